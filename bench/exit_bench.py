"""How soon the front end follows its converter, against coreutils' timeout and tini around the
same converter, in one run (Linux):

  exit lag   from the converter's last moment (the time it writes just before it exits) to its
             parent's exit, as the caller's wait sees it; N runs of each
  wake-ups   context switches of every thread of the parent while the converter sleeps, over
             8 s of a 10 s session (from /proc/PID/task/*/status)

    python3 bench/exit_bench.py [--runs 30] [--build build/linux] [--idle-seconds 10]

The converter is a stand-in (a Python script) that makes its command pipe, connects to the status
pipe and sends one step when it is given the pipes, and then ends or sleeps; timeout and tini run
it without pipes. The figures are printed as one table, with the front end's as ratios against
timeout's of the same run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

STAND_IN = r"""#!/usr/bin/env python3
import os, socket, sys, time
def leaf(arg, prefix):
    return arg[len(prefix):].split("\\")[-1]
folder = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
held = []
for arg in sys.argv[1:]:
    if arg.startswith("/Pipe_Command:"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(os.path.join(folder, leaf(arg, "/Pipe_Command:")))
        s.listen(1)
        held.append(s)
for arg in sys.argv[1:]:
    if arg.startswith("/Pipe_Status:"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        for _ in range(1000):
            try:
                s.connect(os.path.join(folder, leaf(arg, "/Pipe_Status:")))
                break
            except OSError:
                time.sleep(0.005)
        s.send("<OPERATION>Working</OPERATION>".encode("utf-16-le") + bytes(2))
        held.append(s)
idle = float(os.environ.get("EXIT_BENCH_IDLE", "0"))
if idle:
    time.sleep(idle)
with open(os.environ["EXIT_BENCH_STAMP"], "w") as f:
    f.write(str(time.monotonic_ns()))
os._exit(0)
"""


class Setup:
    def __init__(self, build):
        self.front_end = os.path.join(build, "Lumaxel_Cons")
        self.dir = tempfile.mkdtemp(prefix="lumaxel-exit-bench-")
        self.install = os.path.join(self.dir, "install")
        os.makedirs(self.install)
        self.converter = os.path.join(self.install, "Lumaxel.exe")
        with open(self.converter, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.converter, 0o755)
        config = os.path.join(self.dir, "config")
        os.makedirs(os.path.join(config, "Quorvane"))
        with open(os.path.join(config, "Quorvane", "user.reg"), "w") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common]\r\n"
                    '"HomeDir"="%s/"\r\n' % self.install)
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.stamp = os.path.join(self.dir, "stamp")
        self.env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                        EXIT_BENCH_STAMP=self.stamp)

    def commands(self):
        return {
            "front end": [self.front_end, "/Session:Bench"],
            "timeout": ["timeout", "60", self.converter],
            "tini": ["tini", "-s", "--", self.converter],
        }

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def exit_lag(setup, command):
    """Seconds from the converter's last moment to its parent's exit."""
    proc = subprocess.Popen(command, env=dict(setup.env, EXIT_BENCH_IDLE="0"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    proc.wait()
    ended = time.monotonic_ns()
    if proc.returncode != 0:
        raise RuntimeError("%s ended with %d" % (command[0], proc.returncode))
    with open(setup.stamp) as f:
        converter_ended = int(f.read())
    return (ended - converter_ended) / 1e9


def switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def idle_wakeups(setup, command, seconds):
    """Context switches of the parent's threads over all but the first and last second of a
    session whose converter sleeps `seconds`."""
    proc = subprocess.Popen(command, env=dict(setup.env, EXIT_BENCH_IDLE=str(seconds)),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    try:
        time.sleep(1)
        before = switches(proc.pid)
        time.sleep(seconds - 2)
        after = switches(proc.pid)
    finally:
        proc.wait()
    return after - before, seconds - 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                         "linux"))
    parser.add_argument("--idle-seconds", type=int, default=10)
    args = parser.parse_args()
    for tool in ("timeout", "tini"):
        if not shutil.which(tool):
            sys.exit("%s is not installed (scripts/setup.sh installs it)" % tool)
    setup = Setup(os.path.abspath(args.build))
    try:
        commands = setup.commands()
        lags = {name: [] for name in commands}
        # Interleaved, so that a busy moment of the machine falls on all three alike.
        for _ in range(args.runs):
            for name, command in commands.items():
                lags[name].append(exit_lag(setup, command))
        wakeups = {name: idle_wakeups(setup, command, args.idle_seconds)
                   for name, command in commands.items()}
    finally:
        setup.remove()

    print("exit after the converter's, %d runs each (ms)" % args.runs)
    print("%-10s %8s %8s %8s" % ("", "median", "max", "wake-ups"))
    for name in commands:
        count, span = wakeups[name]
        print("%-10s %8.3f %8.3f %5d in %d s" % (name, statistics.median(lags[name]) * 1e3,
                                                 max(lags[name]) * 1e3, count, span))
    front, timeout = lags["front end"], lags["timeout"]
    median_ratio = statistics.median(front) / statistics.median(timeout)
    max_ratio = max(front) / max(timeout)
    print("front end / timeout: median %.2fx (limit 2x), max %.2fx (limit 3x, or 2 ms: %.3f ms)"
          % (median_ratio, max_ratio, max(front) * 1e3))
    ok = median_ratio <= 2 and (max_ratio <= 3 or max(front) <= 0.002) and \
        wakeups["front end"][0] == 0
    print("within the limits" if ok else "OUTSIDE THE LIMITS")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
