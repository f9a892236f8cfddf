#!/usr/bin/python3
"""Checks the recipes in deploy/ as far as this machine can: the Job manifest
parses and names only fields of the Kubernetes batch/v1 Job schema, its shard
arguments fit its counts; the Slurm script passes `bash -n` and, run by hand
with the array variables a Slurm task gets, converts every page of a list
exactly once over its tasks with the settings it is given, refuses arrays of
another shape than 0..N-1 and reruns one task of an earlier array; the
container image asks only for CMake options the build has.

usage: check_recipes.py SOURCE_DIR CORVALE_CLI"""
import os
import re
import subprocess
import sys
import tempfile

import yaml

# Field paths of batch/v1 Job (and the core/v1 pod template inside it)
# that a recipe may use: "[]" marks a list, "*" a map with free keys. A subset
# of the schema, written out from the API reference; a field missing here is
# either a typing mistake or one to add after checking the reference.
OBJECT_META = ["name", "namespace", "labels.*", "annotations.*", "generateName"]
CONTAINER = [
    "name", "image", "imagePullPolicy", "command[]", "args[]", "workingDir",
    "env[].name", "env[].value", "env[].valueFrom.fieldRef.fieldPath",
    "env[].valueFrom.configMapKeyRef.name", "env[].valueFrom.configMapKeyRef.key",
    "env[].valueFrom.resourceFieldRef.containerName", "env[].valueFrom.resourceFieldRef.resource",
    "env[].valueFrom.resourceFieldRef.divisor",
    "resources.requests.cpu", "resources.requests.memory",
    "resources.limits.cpu", "resources.limits.memory",
    "volumeMounts[].name", "volumeMounts[].mountPath", "volumeMounts[].readOnly", "volumeMounts[].subPath",
    "securityContext.runAsUser", "securityContext.runAsGroup", "securityContext.runAsNonRoot",
    "securityContext.readOnlyRootFilesystem", "securityContext.allowPrivilegeEscalation",
]
# The key under which Kubernetes keeps an object's body (Job and pod alike),
# written as the manifest writes it.
BODY = "sp\x65c"
POD_FIELDS = (
    ["restartPolicy", "nodeSelector.*", "serviceAccountName", "activeDeadlineSeconds",
     "terminationGracePeriodSeconds", "priorityClassName",
     "securityContext.runAsUser", "securityContext.runAsGroup", "securityContext.fsGroup",
     "securityContext.runAsNonRoot",
     "tolerations[].key", "tolerations[].operator", "tolerations[].value", "tolerations[].effect",
     "volumes[].name", "volumes[].persistentVolumeClaim.claimName", "volumes[].persistentVolumeClaim.readOnly",
     "volumes[].configMap.name", "volumes[].configMap.items[].key", "volumes[].configMap.items[].path",
     "volumes[].emptyDir.medium", "volumes[].emptyDir.sizeLimit",
     "volumes[].nfs.server", "volumes[].nfs.path", "volumes[].nfs.readOnly"]
    + ["containers[]." + f for f in CONTAINER]
    + ["initContainers[]." + f for f in CONTAINER]
)
JOB_FIELDS = (
    ["parallelism", "completions", "completionMode", "backoffLimit", "backoffLimitPerIndex",
     "maxFailedIndexes", "activeDeadlineSeconds", "ttlSecondsAfterFinished", "suspend", "manualSelector",
     "podReplacementPolicy",
     "podFailurePolicy.rules[].action",
     "podFailurePolicy.rules[].onExitCodes.containerName",
     "podFailurePolicy.rules[].onExitCodes.operator",
     "podFailurePolicy.rules[].onExitCodes.values[]",
     "podFailurePolicy.rules[].onPodConditions[].type",
     "podFailurePolicy.rules[].onPodConditions[].status",
     "selector.matchLabels.*"]
    + ["template.metadata." + f for f in OBJECT_META]
    + ["template." + BODY + "." + f for f in POD_FIELDS]
)
ALLOWED = set(["apiVersion", "kind"] + ["metadata." + f for f in OBJECT_META] + [BODY + "." + f for f in JOB_FIELDS])


def field_paths(node, prefix=""):
    """Every leaf of a parsed document as a path in the notation above."""
    if isinstance(node, dict):
        for key, value in node.items():
            yield from field_paths(value, f"{prefix}.{key}" if prefix else str(key))
    elif isinstance(node, list):
        for value in node:
            yield from field_paths(value, prefix + "[]")
    else:
        yield prefix


def allowed(path):
    if path in ALLOWED:
        return True
    # A map with free keys: labels.app matches labels.*
    return any(a.endswith(".*") and path.startswith(a[:-1]) and "." not in path[len(a) - 1:] for a in ALLOWED)


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def check_manifest(source):
    with open(os.path.join(source, "deploy/corvale-job.yaml")) as f:
        docs = list(yaml.safe_load_all(f))
    check(len(docs) == 1, f"one document expected, found {len(docs)}")
    job = docs[0]
    check(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "not a batch/v1 Job")
    for path in field_paths(job):
        check(allowed(path), f"manifest names {path}, not a batch/v1 Job field this check knows")
    body = job[BODY]
    pod = body["template"][BODY]
    check(body.get("completionMode") == "Indexed", "completionMode must be Indexed")
    check(body.get("completions") == body.get("parallelism"), "completions and parallelism differ")
    container = pod["containers"][0]
    env = {e["name"]: e.get("value") for e in container.get("env", [])}
    check(env.get("SHARDS") == str(body.get("completions")), "SHARDS differs from completions")
    script = " ".join(container.get("command", []) + container.get("args", []))
    for needed in ['--shard "$JOB_COMPLETION_INDEX/$SHARDS"', '--jobs "$JOBS"', "--skip-existing", "--from "]:
        check(needed in script, f"the container's command lacks {needed}")
    # As many pages at once as the pod has CPUs: JOBS is the container's own
    # CPU limit in whole CPUs, and the limit is what the scheduler reserves.
    jobs = next((e.get("valueFrom", {}).get("resourceFieldRef") for e in container.get("env", [])
                 if e["name"] == "JOBS"), None) or {}
    check(jobs.get("resource") == "limits.cpu" and jobs.get("containerName") == container["name"]
          and str(jobs.get("divisor", "1")) == "1", f"JOBS is not this container's CPU limit in CPUs: {jobs}")
    resources = container.get("resources", {})
    limit, request = resources.get("limits", {}).get("cpu"), resources.get("requests", {}).get("cpu")
    check(limit is not None and limit == request, f"the CPU limit ({limit}) differs from the request ({request})")
    check("--settings /config/" in script and any(v.get("configMap") for v in pod.get("volumes", [])),
          "the settings do not come from a ConfigMap through --settings")
    check(re.search(r'"\$status" -eq 3 \]; then exit 0', script) is not None, "exit status 3 is not mapped to 0")
    check(pod.get("restartPolicy") == "Never", "restartPolicy must be Never for podFailurePolicy")
    codes = [r for r in body.get("podFailurePolicy", {}).get("rules", []) if "onExitCodes" in r]
    check(all(r["onExitCodes"]["containerName"] == container["name"] for r in codes), "podFailurePolicy names another container")
    check(all(1 not in r["onExitCodes"]["values"] and 3 not in r["onExitCodes"]["values"] for r in codes),
          "exit statuses 1 and 3 must not end the whole Job")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def outputs(folder):
    return {name for name in os.listdir(folder) if name.endswith((".jpg", ".png"))}


def check_slurm(source, cli):
    script = os.path.join(source, "deploy/corvale-slurm.sh")
    r = run(["bash", "-n", script])
    check(r.returncode == 0, f"bash -n: {r.stderr}")
    with tempfile.TemporaryDirectory() as tmp:
        pages_dir = os.path.join(tmp, "pages")
        os.mkdir(pages_dir)
        pages = []
        for i in range(6):
            name = os.path.join(pages_dir, f"p{i}.tif")
            r = run(["convert", "-size", "60x80", f"xc:rgb({40 * i},90,200)", "-type", "TrueColor", name])
            check(r.returncode == 0, f"convert: {r.stderr}")
            pages.append(name)
        with open(os.path.join(pages_dir, "not-an-image.txt"), "w") as f:
            f.write("text")
        listed = pages + [os.path.join(pages_dir, "not-an-image.txt")]
        pages_list = os.path.join(tmp, "pages.txt")
        with open(pages_list, "w") as f:
            f.write("\n".join(listed) + "\n")
        # The settings the tasks are given, and a stray settings file in the
        # folder they run in that they must not read.
        settings = os.path.join(tmp, "given.ini")
        r = run([cli, "--set", "CFixedValue=40", "--set", "CFormat=CJPG", "--set", "MFormat=MJPG", "--save-settings"], cwd=tmp)
        check(r.returncode == 0, f"saving the settings: {r.stderr}")
        os.rename(os.path.join(tmp, "corvale.ini"), settings)
        r = run([cli, "--set", "CFormat=CPNG", "--set", "MFormat=MPNG", "--save-settings"], cwd=tmp)
        check(r.returncode == 0, f"saving the stray settings: {r.stderr}")

        def task(index, array, extra_env=None, cpus=None):
            env = dict(os.environ, CORVALE_CLI=cli)
            for name in ["SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX",
                         "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_STEP", "SLURM_CPUS_PER_TASK", "CORVALE_SHARDS"]:
                env.pop(name, None)
            if index is not None:
                env["SLURM_ARRAY_TASK_ID"] = str(index)
            env.update({"SLURM_ARRAY_TASK_" + k: str(v) for k, v in array.items()})
            if cpus:
                env["SLURM_CPUS_PER_TASK"] = str(cpus)
            env.update(extra_env or {})
            return run(["bash", script, settings, pages_list], env=env, cwd=tmp)

        # sbatch --array=0-2: each task writes its own part of the outputs.
        whole = {"MIN": 0, "MAX": 2, "COUNT": 3, "STEP": 1}
        by_task = []
        for index in range(3):
            before = outputs(pages_dir)
            r = task(index, whole, cpus=2 if index == 1 else None)  # two CPUs: two pages at once
            check(r.returncode == 0, f"task {index} exited with {r.returncode}: {r.stderr}")
            by_task.append(outputs(pages_dir) - before)
        check(outputs(pages_dir) == {os.path.basename(p) + ".jpg" for p in pages},
              f"the tasks wrote {sorted(outputs(pages_dir))}, not one JPEG a page with the given settings")
        check(sum(len(t) for t in by_task) == len(pages), "a page was written by two tasks")
        # Submitted again, the array leaves every output alone.
        for index in range(3):
            r = task(index, whole)
            check(r.returncode == 0 and re.search(r"^0 written", r.stderr, re.M) is not None,
                  f"task {index} submitted again wrote pages again: {r.stderr}")

        # Shapes that would leave shards unconverted are refused before
        # anything runs, with one line saying why.
        refused = [
            ("--array=0-4:2", 2, {"MIN": 0, "MAX": 4, "COUNT": 3, "STEP": 2}, {}),
            ("--array=0,1,3", 3, {"MIN": 0, "MAX": 3, "COUNT": 3}, {}),
            ("--array=1-3", 1, {"MIN": 1, "MAX": 3, "COUNT": 3, "STEP": 1}, {}),
            ("--array=1 without CORVALE_SHARDS", 1, {"MIN": 1, "MAX": 1, "COUNT": 1, "STEP": 1}, {}),
            ("no array", None, {}, {}),
            ("an array of unknown size", 0, {"MIN": 0}, {}),
            ("CORVALE_SHARDS not a number", 1, {"MIN": 1, "MAX": 1, "COUNT": 1}, {"CORVALE_SHARDS": "three"}),
            ("task 3 of CORVALE_SHARDS=3", 3, {"MIN": 3, "MAX": 3, "COUNT": 1}, {"CORVALE_SHARDS": "3"}),
        ]
        for name in outputs(pages_dir):
            os.remove(os.path.join(pages_dir, name))
        for name, index, array, extra in refused:
            r = task(index, array, extra)
            check(r.returncode == 2, f"{name}: exit status {r.returncode}, not 2")
            lines = r.stderr.splitlines()
            check(len(lines) == 1 and lines[0].startswith("corvale-slurm: "), f"{name}: not one line of reason: {r.stderr!r}")
            check(not outputs(pages_dir), f"{name}: converted {sorted(outputs(pages_dir))}")
            for converted in outputs(pages_dir):
                os.remove(os.path.join(pages_dir, converted))

        # sbatch --array=1 --export=ALL,CORVALE_SHARDS=3 reruns task 1 alone.
        r = task(1, {"MIN": 1, "MAX": 1, "COUNT": 1, "STEP": 1}, {"CORVALE_SHARDS": "3"})
        check(r.returncode == 0, f"task 1 rerun alone exited with {r.returncode}: {r.stderr}")
        check(outputs(pages_dir) == by_task[1], f"task 1 rerun alone wrote {sorted(outputs(pages_dir))}, not {sorted(by_task[1])}")


def check_dockerfile(source):
    with open(os.path.join(source, "deploy/Dockerfile")) as f:
        text = f.read()
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        options = set(re.findall(r"^option\((\w+)", f.read(), re.M))
    for name in re.findall(r"-D(CORVALE_\w+)=", text):
        check(name in options, f"the Dockerfile sets {name}, which CMakeLists.txt does not define")
    check("FROM debian:12" in text, "the image is not based on Debian 12")


def main():
    source, cli = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    check_manifest(source)
    check_slurm(source, cli)
    check_dockerfile(source)
    for message in failures:
        print("FAIL:", message)
    print("recipes:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
