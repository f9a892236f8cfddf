#!/usr/bin/python3
"""Runs deploy/corvale-slurm.sh on a real single-node Slurm cluster made for
the test in a temporary folder: munged, slurmctld and slurmd run in the
foreground as children of this script, on loopback ports, and each is stopped
by its own PID when the test ends, however it ends (an exception, a signal,
or this script being killed: the daemons die with their parent).

Over a small tree (plain colour and grey pages, a file that is no image, a ZIP
archive whose members go to the folder named after it) a 3-task array must
write exactly what one corvale-cli run writes, byte for byte; submitted again
after some outputs were deleted, it must write those and touch nothing else;
after one task was cancelled mid-run, submitting again must finish the work;
no temporary file may be left in the tree.

usage: slurm_cluster.py SOURCE_DIR CORVALE_CLI [--recipe SCRIPT]
Exits 0 when every check holds, 1 otherwise, 77 when this machine cannot run
the cluster (not root, or slurm-wlm and munge not installed)."""
import argparse
import ctypes
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77
DAEMONS = ["munged", "slurmctld", "slurmd"]
CLIENTS = ["sbatch", "squeue", "scancel", "scontrol", "sinfo"]

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    # Runs in the daemon's process before exec: a SIGKILL of this script
    # takes the daemon along.
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


class Cluster:
    """munged, slurmctld and slurmd for one node, all below folder."""

    def __init__(self, folder):
        self.folder = folder
        self.daemons = []  # (name, Popen), in start order
        self.conf = os.path.join(folder, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for name in list(self.env):
            if name.startswith(("SLURM_", "SBATCH_", "SQUEUE_", "SCANCEL_")) and name != "SLURM_CONF":
                del self.env[name]

    def start(self):
        f = self.folder
        for sub in ["munge", "state", "spool", "log"]:
            os.makedirs(os.path.join(f, sub), exist_ok=True)
        os.chmod(os.path.join(f, "munge"), 0o755)  # clients reach the socket through it
        key = os.path.join(f, "munge", "munge.key")
        with open(key, "wb") as out:
            out.write(os.urandom(1024))
        os.chmod(key, 0o400)
        socket_path = os.path.join(f, "munge", "munge.socket")
        self.spawn("munged", ["munged", "--foreground", "--force", "--socket=" + socket_path, "--key-file=" + key,
                              "--pid-file=" + os.path.join(f, "munge", "munged.pid"),
                              "--seed-file=" + os.path.join(f, "munge", "seed"),
                              "--log-file=" + os.path.join(f, "log", "munged.log")])
        wait_for(lambda: os.path.exists(socket_path), 10, "munged's socket")

        node = subprocess.run(["slurmd", "-C"], capture_output=True, text=True).stdout.split()
        fields = dict(item.split("=", 1) for item in node if "=" in item)
        self.node = fields.get("NodeName", socket.gethostname().split(".")[0])
        self.cpus = len(os.sched_getaffinity(0))
        memory = int(fields.get("RealMemory", "1000"))
        ctld_port, slurmd_port = free_ports(2)
        with open(self.conf, "w") as out:
            out.write(f"""ClusterName=corvaletest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={socket_path}
StateSaveLocation={f}/state
SlurmdSpoolDir={f}/spool
SlurmctldPidFile={f}/slurmctld.pid
SlurmdPidFile={f}/slurmd.pid
SlurmctldLogFile={f}/log/slurmctld.log
SlurmdLogFile={f}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} RealMemory={memory} State=UNKNOWN
PartitionName=corvale Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
""")
        self.spawn("slurmctld", ["slurmctld", "-D", "-i", "-f", self.conf])
        self.spawn("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", self.node])
        wait_for(lambda: self.query(["sinfo", "-h", "-o", "%T"]).strip() == "idle", 30, "an idle node")

    def spawn(self, name, command):
        log = open(os.path.join(self.folder, "log", name + ".out"), "w")
        self.daemons.append((name, subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                                    env=self.env, preexec_fn=die_with_parent)))

    def query(self, command):
        return subprocess.run(command, capture_output=True, text=True, env=self.env).stdout

    def submit(self, arguments, cwd):
        r = subprocess.run(["sbatch", "--parsable"] + arguments, capture_output=True, text=True, env=self.env, cwd=cwd)
        if r.returncode != 0:
            raise RuntimeError(f"sbatch {' '.join(arguments)}: {r.stderr.strip()}")
        return r.stdout.strip().split(";")[0]

    def tasks(self, job):
        """{task index: (state, exit code)} of an array job, from slurmctld."""
        out = self.query(["scontrol", "-o", "show", "job", job])
        tasks = {}
        for line in out.splitlines():
            fields = dict(item.split("=", 1) for item in line.split() if "=" in item)
            if "ArrayTaskId" in fields:
                # Tasks not started yet share one record: "1-2".
                task = fields["ArrayTaskId"]
                tasks[int(task) if task.isdigit() else task] = (fields.get("JobState"), fields.get("ExitCode"))
        return tasks

    def wait(self, job, timeout=60):
        ended = ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "OUT_OF_MEMORY", "NODE_FAIL", "PREEMPTED")

        def done():
            tasks = self.tasks(job)
            return tasks if tasks and all(state in ended for state, _ in tasks.values()) else None

        return wait_for(done, timeout, f"job {job} to end")

    def stop(self):
        # Jobs first, so that no step outlives its daemon, then the daemons
        # in reverse order, each by its PID.
        if any(name == "slurmctld" and p.poll() is None for name, p in self.daemons):
            subprocess.run(["scancel", "--full", "-p", "corvale"], capture_output=True, env=self.env)
            try:
                wait_for(lambda: self.query(["squeue", "-h"]).strip() == "", 15, "the jobs to end")
            except RuntimeError:
                pass
        for name, process in reversed(self.daemons):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # Job steps whose slurmd has gone were handed to this process (a
        # subreaper): end each of them by its PID too.
        for pid in children_of(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass

    def log_tail(self):
        text = []
        for name in DAEMONS:
            path = os.path.join(self.folder, "log", name + ".out")
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text.append(f"--- {name}\n" + "".join(f.readlines()[-15:]))
        return "\n".join(text)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def wait_for(condition, timeout, what, interval=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(interval)
    raise RuntimeError(f"timed out waiting for {what}")


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


# ---- the tree ------------------------------------------------------------------

def make_tree(root):
    """Sources: colour and grey pages in two folders, a text file, and an
    archive of pages. Returns the sorted relative paths of the sources."""
    from PIL import Image  # Debian's python3-pil

    rng = random.Random(34)

    def page(mode, width, height):
        image = Image.new(mode, (width, height), "white")
        pixels = image.load()
        ink = (30, 30, 90) if mode == "RGB" else 40
        for _ in range(60):  # lines of "text"
            x, y, w = rng.randrange(width - 200), rng.randrange(height - 10), rng.randrange(40, 200)
            for dx in range(w):
                for dy in range(3):
                    pixels[x + dx, y + dy] = ink
        return image

    os.makedirs(os.path.join(root, "book1"))
    os.makedirs(os.path.join(root, "book2", "letters"))
    for i in range(14):
        page("RGB", 900, 1300).save(os.path.join(root, "book1", f"p{i:03}.tif"))
    for i in range(10):
        page("L", 900, 1300).save(os.path.join(root, "book2", "letters", f"g{i:03}.png"))
    with open(os.path.join(root, "book2", "notes.txt"), "w") as f:
        f.write("not a page\n")
    with zipfile.ZipFile(os.path.join(root, "scans.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(8):
            image = page("RGB" if i % 2 else "L", 800, 1100)
            name = os.path.join(root, f"member{i}.tif")
            image.save(name)
            z.write(name, f"part{i % 2}/m{i:02}.tif")
            os.remove(name)
    # One mtime for every source, so that a copy converts like the original.
    sources = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            os.utime(path, (1_700_000_000, 1_700_000_000))
            sources.append(os.path.relpath(path, root))
    return sorted(sources)


def snapshot(root):
    """{relative path: (bytes, inode, mtime_ns)} of every file below root."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            st = os.stat(path)
            files[os.path.relpath(path, root)] = (data, st.st_ino, st.st_mtime_ns)
    return files


def compare(name, got, want):
    # Temporary files are looked for on their own.
    got = {p: v for p, v in got.items() if not os.path.basename(p).startswith(".")}
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = sorted(p for p in set(got) & set(want) if got[p][0] != want[p][0])
    return check(not missing and not extra and not differ,
                 f"{name}: missing {missing[:5]}, unexpected {extra[:5]}, different bytes {differ[:5]}")


def hidden_files(root):
    return sorted(os.path.relpath(os.path.join(folder, n), root)
                  for folder, _, names in os.walk(root) for n in names if n.startswith("."))


# ---- the test ------------------------------------------------------------------

def say(text, started=time.monotonic()):
    print(f"cluster: {time.monotonic() - started:5.1f} s  {text}", flush=True)


def run_test(tmp, source, cli, recipe):
    cli_env = dict(os.environ)
    cli_env.pop("CORVALE_SHARDS", None)
    pristine = os.path.join(tmp, "pristine")
    sources = make_tree(pristine)

    # The settings the array is given, and a stray corvale.ini in the folder
    # it is submitted from that must not be read.
    submit_dir = os.path.join(tmp, "submit")
    os.makedirs(submit_dir)
    settings = os.path.join(tmp, "settings.ini")
    r = subprocess.run([cli, "--set", "CFixedValue=500", "--set", "CFormat=CJPG", "--set", "MFormat=MPNG",
                        "--save-settings"], cwd=tmp, capture_output=True, text=True, env=cli_env)
    check(r.returncode == 0, f"saving settings: {r.stderr}")
    os.rename(os.path.join(tmp, "corvale.ini"), settings)
    r = subprocess.run([cli, "--set", "CFixedValue=50", "--set", "CFormat=CPNG", "--save-settings"],
                       cwd=submit_dir, capture_output=True, text=True, env=cli_env)
    check(r.returncode == 0, f"saving the stray settings: {r.stderr}")

    def tree(name):
        root = os.path.join(tmp, name)
        shutil.copytree(pristine, root)
        listing = os.path.join(tmp, name + ".txt")
        with open(listing, "w") as f:
            # The archive by its path; every other source file by its own.
            for rel in sources:
                f.write(os.path.join(root, rel) + "\n")
        return root, listing

    say("tree made")
    # What one run writes.
    reference, reference_list = tree("one-run")
    r = subprocess.run([cli, "--settings", settings, "--from", reference_list], capture_output=True, text=True,
                       env=cli_env, cwd=tmp)
    check(r.returncode == 3, f"one run: exit status {r.returncode} (3 expected: a file is no image): {r.stderr}")
    want = snapshot(reference)
    written = sorted(set(want) - set(sources))
    check(len(written) == 14 + 10 + 8, f"one run wrote {len(written)} files: {written}")

    say("one run done")
    cluster = Cluster(os.path.join(tmp, "cluster"))
    try:
        cluster.start()
        say("cluster up")
        cpus_override = [] if cluster.cpus >= 2 else ["--cpus-per-task=1"]
        logs = os.path.join(tmp, "logs")
        os.makedirs(logs)
        work, work_list = tree("array")
        command = cpus_override + [f"--output={logs}/corvale-%A_%a.log", recipe, settings, work_list]
        # The tasks find corvale-cli in the environment sbatch passes on.
        cluster.env["CORVALE_CLI"] = cli

        def array(extra=()):
            job = cluster.submit(["--array=0-2"] + list(extra) + command, submit_dir)
            return job, cluster.wait(job)

        # 1. The array writes what one run writes; exit status 3 of a task
        # (the text file) is a completed task.
        job, tasks = array()
        check(all(t == ("COMPLETED", "0:0") for t in tasks.values()) and len(tasks) == 3,
              f"first array: tasks ended {tasks}")
        compare("first array", snapshot(work), want)
        with open(os.path.join(logs, f"corvale-{job}_1.log")) as f:
            check("written" in f.read(), "task 1's log is not in the folder named by --output")
        check(os.listdir(submit_dir) == ["corvale.ini"], f"the tasks wrote into the submit folder: {os.listdir(submit_dir)}")

        say("first array done")
        # 2. After deleting some outputs, a resubmission writes those and
        # leaves every other file as it was.
        before = snapshot(work)
        deleted = written[::3]
        for rel in deleted:
            os.remove(os.path.join(work, rel))
        job, tasks = array()
        check(all(t == ("COMPLETED", "0:0") for t in tasks.values()), f"resubmission: tasks ended {tasks}")
        after = snapshot(work)
        compare("resubmission after deletions", after, want)
        touched = sorted(p for p in before if p not in deleted and p in after and before[p][1:] != after[p][1:])
        check(not touched, f"resubmission rewrote outputs that were there: {touched[:5]}")

        say("resubmission done")

        # 3. A task cancelled mid-run; the resubmission finishes the work.
        for rel in written:
            os.remove(os.path.join(work, rel))
        # The task of the largest shard is cancelled once it has written its
        # first output: its outputs are known from the shard's queue.
        def shard_outputs(index):
            listing = subprocess.run([cli, "--settings", settings, "--shard", f"{index}/3", "--list", "--from",
                                      work_list], capture_output=True, text=True, env=cli_env, cwd=tmp).stdout
            outs = []
            for line in listing.splitlines():
                entry = line.split("\t")[0]
                if "|" in entry:  # a member's output is in the folder named after its archive
                    archive, member = entry.split("|", 1)
                    entry = os.path.join(archive[:-4], member)
                # Only what one run wrote: the text file has no output.
                candidates = [entry + ".jpg", entry + ".png"]
                if any(os.path.relpath(c, work) in want for c in candidates):
                    outs.append(candidates)
            return outs

        shards = [shard_outputs(index) for index in range(3)]
        victim = max(range(3), key=lambda index: len(shards[index]))

        def victim_written():
            return sum(any(os.path.exists(o) for o in outs) for outs in shards[victim])

        job = cluster.submit(["--array=0-2"] + command, submit_dir)
        wait_for(lambda: victim_written() >= 1, 60, f"task {victim} to write its first output", interval=0.02)
        subprocess.run(["scancel", f"{job}_{victim}"], env=cluster.env, check=True)
        tasks = cluster.wait(job)
        check(tasks.get(victim, ("",))[0] == "CANCELLED", f"task {victim} was not cancelled: {tasks}")
        check(victim_written() < len(shards[victim]), f"task {victim} finished before it was cancelled")
        say(f"task {victim} cancelled")
        job, tasks = array()
        check(all(t == ("COMPLETED", "0:0") for t in tasks.values()), f"resubmission after cancel: tasks ended {tasks}")
        compare("resubmission after a cancelled task", snapshot(work), want)
        say("resubmission after cancel done")
        check(not hidden_files(work), f"temporary files left in the tree: {hidden_files(work)}")
    except Exception:
        print(cluster.log_tail(), file=sys.stderr)
        raise
    finally:
        cluster.stop()
    alive = [name for name, p in cluster.daemons if p.poll() is None]
    check(not alive, f"daemons still running: {alive}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("cli")
    parser.add_argument("--recipe", help="the Slurm script to submit (default: deploy/corvale-slurm.sh)")
    args = parser.parse_args()
    missing = [tool for tool in DAEMONS + CLIENTS if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")]
    if os.geteuid() != 0:
        print("cluster: skipped, the daemons and the jobs run as root")
        return SKIP
    if missing:
        print(f"cluster: skipped, {' '.join(missing)} not installed (scripts/setup --cluster installs them)")
        return SKIP
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    source = os.path.abspath(args.source)
    cli = os.path.abspath(args.cli)
    recipe = os.path.abspath(args.recipe or os.path.join(source, "deploy/corvale-slurm.sh"))

    # In a PID namespace of its own the test is process 1: when it ends,
    # even killed, the kernel ends every process left in it, job steps
    # included (they outlive their slurmd otherwise).
    if os.getpid() != 1 and shutil.which("unshare"):
        namespace = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc"]
        if subprocess.run(namespace + ["true"], capture_output=True).returncode == 0:
            sys.stdout.flush()
            os.execvp("unshare", namespace + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    # Elsewhere orphaned job steps come to this process, which ends them; a
    # signal ends the test through its clean-up.
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def stop(signum, frame):
        raise SystemExit(f"cluster: stopped by signal {signum}")

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)
    started = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="corvale-cluster-")
    try:
        run_test(tmp, source, cli, recipe)
    except Exception as e:
        failures.append(str(e))
        print("FAIL:", e)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"cluster: {'ok' if not failures else f'{len(failures)} failures'} in {time.monotonic() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
