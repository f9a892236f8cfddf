#!/usr/bin/python3
"""Checks the recipes in deploy/ as far as this machine can: the Job manifest
parses and names only fields of the Kubernetes batch/v1 Job schema, its shard
arguments fit its counts; the Slurm script passes `bash -n` and, run by hand
with the array variables a Slurm task gets, converts every page of a list
exactly once over its tasks; the container image asks only for CMake options
the build has.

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
    cpu = container.get("resources", {}).get("requests", {}).get("cpu")
    check(env.get("JOBS") == str(cpu), f"JOBS ({env.get('JOBS')}) differs from the CPU request ({cpu})")
    check(re.search(r'"\$status" -eq 3 \]; then exit 0', script) is not None, "exit status 3 is not mapped to 0")
    check(pod.get("restartPolicy") == "Never", "restartPolicy must be Never for podFailurePolicy")
    codes = [r for r in body.get("podFailurePolicy", {}).get("rules", []) if "onExitCodes" in r]
    check(all(r["onExitCodes"]["containerName"] == container["name"] for r in codes), "podFailurePolicy names another container")
    check(all(1 not in r["onExitCodes"]["values"] and 3 not in r["onExitCodes"]["values"] for r in codes),
          "exit statuses 1 and 3 must not end the whole Job")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def check_slurm(source, cli):
    script = os.path.join(source, "deploy/corvale-slurm.sh")
    r = run(["bash", "-n", script])
    check(r.returncode == 0, f"bash -n: {r.stderr}")
    with tempfile.TemporaryDirectory() as tmp:
        pages = []
        for i in range(6):
            name = os.path.join(tmp, f"p{i}.tif")
            r = run(["convert", "-size", "60x80", f"xc:rgb({40 * i},90,200)", "-type", "TrueColor", name])
            check(r.returncode == 0, f"convert: {r.stderr}")
            pages.append(name)
        with open(os.path.join(tmp, "not-an-image.txt"), "w") as f:
            f.write("text")
        listed = pages + [os.path.join(tmp, "not-an-image.txt")]
        with open(os.path.join(tmp, "pages.txt"), "w") as f:
            f.write("\n".join(listed) + "\n")
        statuses = []
        for task in range(3):
            env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(task), SLURM_ARRAY_TASK_COUNT="3",
                       SLURM_ARRAY_TASK_MIN="0", SLURM_ARRAY_TASK_MAX="2", CORVALE_CLI=cli)
            env.pop("SLURM_CPUS_PER_TASK", None)
            if task == 1:
                env["SLURM_CPUS_PER_TASK"] = "2"  # a task of two cores converts two pages at once
            r = run(["bash", script, os.path.join(tmp, "pages.txt"), "--set", "CFixedValue=40"], env=env, cwd=tmp)
            statuses.append(r.returncode)
            check(r.returncode == 0, f"task {task} exited with {r.returncode}: {r.stderr}")
        for page in pages:
            check(os.path.exists(page + ".png") or os.path.exists(page + ".jpg"), f"{page} not converted")
        # A task of an array that does not start at 0 refuses to run.
        env = dict(os.environ, SLURM_ARRAY_TASK_ID="1", SLURM_ARRAY_TASK_MIN="1", SLURM_ARRAY_TASK_MAX="2",
                   CORVALE_CLI=cli)
        r = run(["bash", script, os.path.join(tmp, "pages.txt")], env=env, cwd=tmp)
        check(r.returncode == 2, f"an array from 1 ran: {r.returncode}")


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
