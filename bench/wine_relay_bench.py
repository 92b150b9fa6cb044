#!/usr/bin/env python3
"""The Windows relay under Wine: the x86-64 front end against the sample converter sending N
step-plus-progress messages as fast as it can, with standard output on Wine's console in a
terminal (a tmux pane of 80 x 24) and, in the same run, redirected to a file.

    python3 bench/wine_relay_bench.py [--build DIR] [--count N] [--repetitions R]
                                      [--calls] [--label TEXT]

Each repetition times both, from the start of the front end to its end; the medians and the
median of the repetitions' own ratios console / file are printed. With --calls, one more run
on the console with Wine's relay trace counts the console calls the front end makes
(WriteConsoleW, GetConsoleScreenBufferInfo, SetConsoleCursorPosition) per message; the trace
slows the run, so it is not timed. The runs use a Wine prefix of their own in the build tree
(DIR/wineprefix-bench) and a temporary install folder. Run by hand, not by ctest.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
WIDTH, HEIGHT = 80, 24
CALLS = ("WriteConsoleW", "GetConsoleScreenBufferInfo", "SetConsoleCursorPosition")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Bench:
    def __init__(self, build, count):
        self.build = os.path.abspath(build)
        self.count = count
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.build, "wineprefix-bench"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.env.pop("TMUX", None)
        self.folder = tempfile.mkdtemp(prefix="lumaxel-wine-bench ")
        os.makedirs(os.path.join(self.folder, "sessions"))
        shutil.copy(os.path.join(self.build, "converter", "Lumaxel.exe"), self.folder)
        with open(os.path.join(self.folder, "sessions", "Flood.session"), "w") as f:
            for i in range(count):
                f.write("step Copying table %d\nprogress %d\n" % (i, i % 101))
        subprocess.run([WINE, "wineboot", "--init"], env=self.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.reg("add", "HKCU\\Software\\Quorvane\\Brevandor\\Common", "/v", "HomeDir", "/t",
                 "REG_SZ", "/d", windows_path(self.folder) + "\\", "/f")
        self.reg("add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                 "/d", ";".join("KERNEL32." + c for c in CALLS), "/f")

    def reg(self, *args):
        subprocess.run([WINE, "reg", *args], env=self.env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def front_end(self):
        return [WINE, os.path.join(self.build, "Lumaxel_Cons.exe"), "/Session:Flood"]

    def to_file(self):
        out = os.path.join(self.folder, "out.txt")
        with open(out, "wb") as f:
            start = time.monotonic()
            status = subprocess.run(self.front_end(), env=self.env, stdout=f,
                                    stdin=subprocess.DEVNULL, timeout=600).returncode
            seconds = time.monotonic() - start
        with open(out, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        if status != 0 or len(lines) != 1 + self.count or lines[-1] != "Copying table %d" % (
                self.count - 1):
            raise RuntimeError("file run: status %d, %d lines" % (status, len(lines)))
        return seconds

    def on_console(self, relay_log=None):
        """Runs the front end in a tmux pane; its time, or with relay_log its calls."""
        server = "lumaxel-wine-bench-%d" % os.getpid()
        timing = os.path.join(self.folder, "time.txt")
        if os.path.exists(timing):
            os.unlink(timing)
        env = dict(self.env)
        redirect = ""
        if relay_log:
            env["WINEDEBUG"] = "-all,+relay"
            redirect = " 2>'%s'" % relay_log
        script = ("start=$(date +%%s%%N); %s%s; status=$?; end=$(date +%%s%%N); "
                  "echo $status $((end - start)) > '%s'" %
                  (" ".join("'%s'" % a for a in self.front_end()), redirect, timing))
        tmux = ["tmux", "-L", server, "-f", "/dev/null"]
        subprocess.run(tmux + ["new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT), "sh",
                               "-c", script + "; sleep 600"], env=env, check=True, timeout=30)
        try:
            deadline = time.monotonic() + 1800
            while not os.path.exists(timing) or os.path.getsize(timing) == 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("console run did not end")
                time.sleep(0.05)
            time.sleep(0.1)
            status, nanoseconds = open(timing).read().split()
            rows = subprocess.run(tmux + ["capture-pane", "-p"], env=env, check=True,
                                  stdout=subprocess.PIPE, timeout=30).stdout.decode()
        finally:
            subprocess.run(tmux + ["kill-server"], env=env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        last = "Copying table %d" % (self.count - 1)
        if status != "0" or last not in rows:
            raise RuntimeError("console run: status %s, screen:\n%s" % (status, rows))
        return int(nanoseconds) / 1e9

    def calls(self):
        log = os.path.join(self.folder, "relay.log")
        self.on_console(relay_log=log)
        counts = dict.fromkeys(CALLS, 0)
        with open(log, errors="replace") as f:
            for line in f:
                for call in CALLS:
                    if ":Call KERNEL32.%s(" % call in line:
                        counts[call] += 1
        return counts

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                        "windows-x64"))
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--calls", action="store_true")
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    bench = Bench(args.build, args.count)
    try:
        files, consoles, ratios = [], [], []
        for _ in range(args.repetitions):
            files.append(bench.to_file())
            consoles.append(bench.on_console())
            ratios.append(consoles[-1] / files[-1])
        print("%s%d messages, %d repetitions" % (args.label and args.label + ": ", args.count,
                                                 args.repetitions))
        print("  file     median %.2f s (%s)" % (statistics.median(files),
                                                 ", ".join("%.2f" % s for s in files)))
        print("  console  median %.2f s (%s)" % (statistics.median(consoles),
                                                 ", ".join("%.2f" % s for s in consoles)))
        print("  console / file: median %.2f (%s)" % (statistics.median(ratios),
                                                      ", ".join("%.2f" % r for r in ratios)))
        if args.calls:
            counts = bench.calls()
            total = sum(counts.values())
            print("  console calls per message: %.3f (%s)" % (
                total / args.count, ", ".join("%s %d" % item for item in counts.items())))
    finally:
        bench.remove()


if __name__ == "__main__":
    main()
