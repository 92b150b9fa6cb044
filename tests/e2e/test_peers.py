"""Who is heard on the status pipe and what the pipe folder tells: the converter's helpers are
heard also when they talked while the front end was suspended or had ended before it looked,
anyone else is refused with one line on standard error, a process left holding the pipe does
not hold the front end, and a busy pipe folder or a missing watch never makes a converter that
made no pipe look as if it had."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import FAILED, FRONT_END, IS_WINE, READ_AFTER_FINISH, SessionTestCase

HEADER = "Lumaxel command line helper."
CHECK_SESSION_NAME = "-- Error connecting to converter. Check session name."
REFUSED = re.compile(r"^-- Status pipe: refused the connection of process (\d+), which is "
                     r"neither the converter nor started by it$")
TALK = "step One\nstep Two\nstep Three\n"
# Wine starts a process in about a second.
SLOW = 4 if IS_WINE else 1


def helper_pids(install):
    return [int(l[len("helper-pid="):]) for l in install.log() if l.startswith("helper-pid=")]


def kernel_numbers_processes_in_order():
    """Whether the kernel's pidfs numbers processes in the order they were made, across CPUs:
    some kernels give each CPU a batch of numbers of its own. Processes made from two CPUs in
    turn tell it."""
    cpus = sorted(os.sched_getaffinity(0))[:2]
    if len(cpus) < 2:
        return os.cpu_count() == 1
    before = os.sched_getaffinity(0)
    numbers = []
    try:
        for turn in range(5):
            os.sched_setaffinity(0, {cpus[turn % 2]})
            child = subprocess.Popen(["sleep", "5"])
            try:
                fd = os.pidfd_open(child.pid)
                numbers.append(os.fstat(fd).st_ino)
                os.close(fd)
            finally:
                child.kill()
                child.wait()
    finally:
        os.sched_setaffinity(0, before)
    return all(a < b for a, b in zip(numbers, numbers[1:]))


class StatusPeerTest(SessionTestCase):
    def run_script(self, sessions):
        install = self.install(sessions)
        proc = self.start(install, "/Session:Run")
        out, err = proc.communicate(timeout=120)
        return install, proc.returncode, out.decode("utf-8").splitlines(), \
            err.decode("utf-8").splitlines()

    def test_who_is_heard(self):
        cases = [
            # what, sessions, runs, lines shown, whether the helper is refused
            ("the converter itself (control)", {"Run": "step Own\nsleep 100\nexit 0\n"}, 1,
             ["Own"], False),
            # Its steps are sent before the check can look at it: it may have ended by then.
            ("a child that sends and ends at once",
             {"Run": "status none\nhelper Talk\nhelper-wait\nsleep %d\nexit 0\n" % (300 * SLOW),
              "Talk": TALK}, 5, ["One", "Two", "Three"], False),
            ("a helper whose parent has ended",
             {"Run": "status none\nhelper-orphan Linger\nsleep %d\nexit 0\n" % (1500 * SLOW),
              "Linger": "step Orphan\nsleep %d\n" % (1500 * SLOW)}, 1, [], True),
        ]
        for what, sessions, runs, shown, refused in cases:
            for run in range(runs):
                with self.subTest(what, run=run):
                    install, status, lines, err = self.run_script(sessions)
                    if refused:
                        install.wait_for_log("helper-exit=0", timeout=60)
                    self.assertEqual((status, lines), (0, [HEADER] + shown), (err, install.log()))
                    expected = ["-- Status pipe: refused the connection of process %d, which is "
                                "neither the converter nor started by it" % pid
                                for pid in helper_pids(install)] if refused else []
                    self.assertEqual(err, expected, install.log())

    @unittest.skipIf(IS_WINE, "a suspended process is a Linux signal's doing")
    def test_a_helper_that_talked_while_the_front_end_was_stopped_is_heard(self):
        install = self.install({"Run": "status none\nsleep 1000\nhelper Talk\nhelper-wait\n"
                                       "sleep 300\nexit 0\n", "Talk": TALK})
        proc = self.start(install, "/Session:Run")
        try:
            install.wait_for_log("status=absent")
            os.kill(proc.pid, signal.SIGSTOP)
            # Connected, sent its steps, ended and was reaped while the front end stood still.
            install.wait_for_log("helpers=ended")
            self.assertIn("helper-status=connected", install.log())
        finally:
            os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, out.decode().splitlines(), err.decode()),
                         (0, [HEADER, "One", "Two", "Three"], ""))

    @unittest.skipIf(IS_WINE, "pid namespaces are Linux's")
    @unittest.skipIf(os.geteuid() != 0, "forcing a process number takes root in a pid namespace")
    def test_an_ended_outsider_is_not_taken_for_the_helper_that_got_its_number(self):
        install = self.install({"Run": "status none\nsleep 1500\nhelper Linger\nsleep 500\n"
                                       "exit 0\n", "Linger": "status none\nsleep 2000\n"})
        runtime_dir = tempfile.mkdtemp(prefix="lumaxel-peers-")
        self.addCleanup(shutil.rmtree, runtime_dir, True)
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path,
                   XDG_RUNTIME_DIR=runtime_dir)
        driver = subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", sys.executable, "-c", PID_REUSE,
             FRONT_END, runtime_dir, install.log_path, json.dumps(env)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if driver.returncode != 0:
            self.skipTest("no pid namespace here: " + driver.stderr.decode(errors="replace"))
        result = json.loads(driver.stdout)
        if result["helper"] != result["outsider"]:
            self.skipTest("the helper did not get the outsider's number")
        if not kernel_numbers_processes_in_order():
            # Then a reaped peer cannot be placed before or after the converter: it is taken.
            self.skipTest("this kernel does not number processes in the order they are made")
        self.assertEqual(result["status"], 0)
        self.assertEqual(result["out"], [HEADER])
        self.assertEqual(result["err"], ["-- Status pipe: refused the connection of process %d, "
                                         "which is neither the converter nor started by it"
                                         % result["outsider"]])


class TheEndTest(SessionTestCase):
    def test_a_process_left_holding_the_status_pipe_does_not_hold_the_front_end(self):
        # A timing test: the front end ends with the converter, well within the time allowed
        # for what is queued after the end (READ_AFTER_FINISH, from the session's timings),
        # after showing every step the converter sent.
        cases = [("a process left holding the pipe", "lend-status 5000\n"),
                 ("nothing left behind (control)", "")]
        for what, lend in cases:
            with self.subTest(what):
                install = self.install({"Run": "step Started\n" + lend +
                                               "sleep 200\nstep Last\nexit 5\n"})
                # Files, not pipes: what the holder may have inherited does not hold the
                # reading of the output.
                out = tempfile.TemporaryFile()
                proc = self.start(install, "/Session:Run", stdout=out)
                install.wait_for_log("exit=5")
                converter_ended = time.monotonic()
                proc.wait(timeout=60)
                lag = time.monotonic() - converter_ended
                proc.stderr.close()
                out.seek(0)
                self.assertEqual((proc.returncode, out.read().decode().splitlines()),
                                 (5, [HEADER, "Started", "Last"]))
                self.assertLess(lag, READ_AFTER_FINISH * 0.75)


# In a pid namespace of its own: an outsider, started before the front end, connects to the
# status pipe while the front end is stopped, sends and ends; the converter's next process
# is then given the outsider's number before the front end goes on.
PID_REUSE = r"""
import json, os, signal, subprocess, sys, time
front_end, runtime_dir, log_path, env = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
go = os.path.join(runtime_dir, "go")
outsider = subprocess.Popen([sys.executable, "-c", '''
import os, socket, sys, time
folder, go = sys.argv[1], sys.argv[2]
while not os.path.exists(go):
    time.sleep(0.005)
name = [n for n in os.listdir(folder) if n.endswith("_Status")][0]
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(os.path.join(folder, name))
s.send("<OPERATION>Outsider</OPERATION>".encode("utf-16-le") + bytes(2))
''', runtime_dir, go])
def log():
    try:
        return open(log_path).read().splitlines()
    except FileNotFoundError:
        return []
def wait_for(test):
    deadline = time.monotonic() + 30
    while not test():
        assert time.monotonic() < deadline, log()
        time.sleep(0.005)
proc = subprocess.Popen([front_end, "/Session:Run"], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
wait_for(lambda: "status=absent" in log())
os.kill(proc.pid, signal.SIGSTOP)
open(go, "w").close()
outsider.wait()
with open("/proc/sys/kernel/ns_last_pid", "w") as f:
    f.write(str(outsider.pid - 1))
wait_for(lambda: [l for l in log() if l.startswith("helper-pid=")])
helper = int([l for l in log() if l.startswith("helper-pid=")][0][len("helper-pid="):])
os.kill(proc.pid, signal.SIGCONT)
out, err = proc.communicate(timeout=60)
print(json.dumps({"outsider": outsider.pid, "helper": helper, "status": proc.returncode,
                  "out": out.decode().splitlines(), "err": err.decode().splitlines()}))
"""


@unittest.skipIf(IS_WINE, "pipes are files in a folder on Linux only")
class PipeFolderWatchTest(SessionTestCase):
    NO_PIPES = "command-pipe none\nstatus none\nsleep 300\nexit 0\n"

    def private_runtime_dir(self):
        path = tempfile.mkdtemp(prefix="lumaxel-runtime-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_a_flood_in_the_pipe_folder_is_not_taken_for_the_command_pipe(self):
        with open("/proc/sys/fs/inotify/max_queued_events") as f:
            flood = int(f.read()) + 4000  # more than the watch's queue keeps
        cases = [
            # what, script (before its end), flood, its exit code, status, errors
            ("no pipe, flood", "command-pipe none\nstatus none\n", True, 0, FAILED,
             [CHECK_SESSION_NAME]),
            ("no pipe (control)", "command-pipe none\nstatus none\n", False, 0, FAILED,
             [CHECK_SESSION_NAME]),
            ("its pipe, flood (control)", "status none\n", True, 4, 4, []),
        ]
        for what, script, flooded, code, status, errors in cases:
            with self.subTest(what):
                install = self.install({})
                flooded_mark = os.path.join(install.dir, "flooded")
                with open(os.path.join(install.dir, "sessions", "Run.session"), "w") as f:
                    f.write(script + "wait-file %s\nexit %d\n" % (flooded_mark, code))
                runtime_dir = self.private_runtime_dir()
                self.settings.env["XDG_RUNTIME_DIR"] = runtime_dir
                proc = self.start(install, "/Session:Run", stderr=subprocess.STDOUT)
                install.wait_for_log("status=absent")
                if flooded:
                    subprocess.run(["touch"] + ["flood-%d" % i for i in range(flood)],
                                   cwd=runtime_dir, check=True)
                open(flooded_mark, "w").close()
                out, _ = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, out.decode().splitlines()[1:]), (status, errors))

    def test_without_a_watch_the_session_still_tells_what_it_can(self):
        # No inotify instance can be had: the user's limit is 0 in a user namespace of the
        # test's own, which leaves everyone else's alone.
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "true"],
                               stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no user namespaces here")
        cases = [
            # what, sessions, session, status, lines
            ("unknown session", {"Known": "step Never\n"}, "Unknown", FAILED, [CHECK_SESSION_NAME]),
            ("no pipe ever made", {"Run": self.NO_PIPES}, "Run", FAILED, [CHECK_SESSION_NAME]),
            ("a quick converter that talked", {"Run": "step Quick\nexit 6\n"}, "Run", 6, ["Quick"]),
            ("a converter that keeps its pipe", {"Run": "step Working\nsleep 300\nexit 4\n"},
             "Run", 4, ["Working"]),
        ]
        for what, sessions, session, status, lines in cases:
            with self.subTest(what):
                install = self.install(sessions)
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                proc = subprocess.run(
                    ["unshare", "--user", "--map-root-user", "sh", "-c",
                     'echo 0 > /proc/sys/user/max_inotify_instances && exec "$0" "$@"',
                     FRONT_END, "/Session:" + session], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
                self.assertEqual((proc.returncode, proc.stdout.decode().splitlines()[1:]),
                                 (status, lines))


if __name__ == "__main__":
    unittest.main()
