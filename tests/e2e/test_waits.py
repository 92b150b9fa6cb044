"""How the converter's end is waited for on Linux: with the kernel's pidfd, or where
pidfd_open is refused (a kernel before 5.3, a container runtime's seccomp profile) by other
means, with the same results; and as process 1 of a pid namespace, where the converter's
orphans come to the front end, the converter's own exit code every time."""
import os
import signal
import subprocess
import time
import unittest

from harness import BUILD_DIR, FRONT_END, IS_WINE, SessionTestCase, _timing_seconds, slack

HEADER = "Lumaxel command line helper."
REFUSER = os.path.join(BUILD_DIR, "tests", "pidfd_refused")
GRACE = _timing_seconds("kStopGraceMs")
# How pidfd_open fares: allowed (the control), or refused as old kernels and seccomp do.
WAYS = (None, "ENOSYS", "EPERM")


def refusing(way, args):
    return args if way is None else [REFUSER, way] + args


def can_refuse():
    return subprocess.run([REFUSER, "ENOSYS", "true"]).returncode == 0


def can_be_process_one():
    return os.geteuid() == 0 and subprocess.run(
        ["unshare", "--pid", "--fork", "--mount-proc", "true"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


def children(pid):
    """The children of process `pid`, whichever of its threads started them."""
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def zombie_children(pid):
    found = []
    for child in children(pid):
        try:
            with open("/proc/%d/stat" % child) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    found.append(child)
        except OSError:
            pass
    return found


@unittest.skipIf(IS_WINE, "pidfds are Linux's")
class WithoutPidfdTest(SessionTestCase):
    """Each case runs the same session three times side by side: with pidfd_open allowed, and
    refused with ENOSYS and with EPERM. Every run gives the same status and the same output."""

    def setUp(self):
        super().setUp()
        if not can_refuse():
            self.skipTest("no seccomp filter to be had here")

    def start_all(self, install, session, prefix=()):
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        return {way: subprocess.Popen(list(prefix) + refusing(way, [FRONT_END, session]), env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
                for way in WAYS}

    def finish_all(self, procs, timeout=60):
        results = {}
        for way, proc in procs.items():
            try:
                out, err = proc.communicate(timeout=slack(timeout))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                self.fail("the front end hangs (pidfd_open %s)" % (way or "allowed"))
            results[way] = (proc.returncode, out.decode().splitlines(), err.decode())
        return results

    def assertAll(self, results, status, lines):
        for way, (got_status, got_lines, err) in results.items():
            with self.subTest(pidfd_open=way or "allowed"):
                self.assertEqual((got_status, got_lines), (status, lines), err)

    def wait_for_line(self, procs, text):
        """Reads each front end's output up to the line `text` (the converter connected)."""
        for proc in procs.values():
            while True:
                line = proc.stdout.readline()
                self.assertTrue(line, "the front end ended before %r" % text)
                if line.decode().rstrip("\n") == text:
                    break

    def test_the_exit_code_passes_through(self):
        install = self.install({"Run": "step Working\nsleep 300\nexit 42\n"})
        self.assertAll(self.finish_all(self.start_all(install, "/Session:Run")), 42,
                       [HEADER, "Working"])

    def test_a_converter_killed_by_a_signal_gives_128_and_its_number(self):
        install = self.install({"Run": "step Working\nsleep 60000\nexit 0\n"})
        procs = self.start_all(install, "/Session:Run")
        self.wait_for_line(procs, "Working")
        for proc in procs.values():
            for converter in children(proc.pid):
                os.kill(converter, signal.SIGTERM)
        # What was read up to the line stays read: the rest of the output is empty.
        self.assertAll(self.finish_all(procs), 128 + signal.SIGTERM, [])

    def test_a_stop_reaches_the_converter(self):
        install = self.install({"Run": "on-stop exit 3\nstep Working\nsleep 60000\nexit 0\n"})
        procs = self.start_all(install, "/Session:Run")
        self.wait_for_line(procs, "Working")
        for proc in procs.values():
            proc.send_signal(signal.SIGINT)
        results = self.finish_all(procs)
        self.assertAll(results, 3, results[None][1])
        self.assertEqual(install.log().count("command=<STOP> bytes=14"), len(WAYS))

    def test_a_converter_that_ignores_the_stop_is_ended_after_the_grace(self):
        install = self.install({"Run": "on-stop ignore\nstep Working\nsleep 120000\nexit 0\n"})
        procs = self.start_all(install, "/Session:Run")
        self.wait_for_line(procs, "Working")
        converters = {way: children(proc.pid) for way, proc in procs.items()}
        stopped = time.monotonic()
        for proc in procs.values():
            proc.send_signal(signal.SIGINT)
        results = self.finish_all(procs, GRACE + 30)
        waited = time.monotonic() - stopped
        # Timing: the grace, and the time it takes to end the converters.
        self.assertGreaterEqual(waited, GRACE - 0.5)
        self.assertLess(waited, GRACE + slack(10))
        # Each ended as the one with the pidfd did.
        self.assertAll(results, results[None][0], results[None][1])
        self.assertNotIn("exit=0", install.log())
        for way, pids in converters.items():
            self.assertEqual(len(pids), 1, way)
            self.assertFalse(os.path.exists("/proc/%d" % pids[0]), "a converter runs on")

    def test_as_process_one_the_orphans_are_reaped_and_the_code_kept(self):
        if not can_be_process_one():
            self.skipTest("a pid namespace needs root")
        install = self.install({
            "Run": "step Working\nhelper-orphan Orphan\nhelper-orphan Orphan\nsleep 600\n"
                   "exit 5\n",
            "Orphan": "sleep 100\n"})
        procs = self.start_all(install, "/Session:Run",
                               ["unshare", "--pid", "--fork", "--mount-proc"])
        self.wait_for_line(procs, "Working")
        time.sleep(0.3)  # the orphans have ended, the converter not yet
        for way, proc in procs.items():
            for front_end in children(proc.pid):
                self.assertEqual(zombie_children(front_end), [], way)
        results = self.finish_all(procs)
        for way, (status, _, err) in results.items():
            self.assertEqual(status, 5, "pidfd_open %s: %s" % (way or "allowed", err))


@unittest.skipIf(IS_WINE, "pid namespaces are Linux's")
class ProcessOneExitCodeTest(SessionTestCase):
    """As process 1 the front end reaps every child the converter leaves behind, and waits for
    the converter itself: the two meet when the converter ends as its orphans do. Its own exit
    code must come through every time, so each way is tried many times over."""

    RUNS = 60
    ORPHANS = 10

    def check(self, way):
        # Each run ends with a code of its own, at once, as its orphans do: helpers of a
        # session that does not exist end as soon as they have started.
        sessions = {"Run %d" % run: "helper-orphan Nowhere\n" * self.ORPHANS + "exit %d\n" % (run + 1)
                    for run in range(self.RUNS)}
        install = self.install(sessions)
        env = dict(self.settings.env)
        wrong = []
        for run in range(self.RUNS):
            proc = subprocess.run(
                ["unshare", "--pid", "--fork", "--mount-proc"] +
                refusing(way, [FRONT_END, "/Session:Run %d" % run]), env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                timeout=slack(60))
            if proc.returncode != run + 1:
                wrong.append((run + 1, proc.returncode, proc.stdout.decode().splitlines()[1:]))
        self.assertEqual(wrong, [], "(expected, got, output) of the runs that went wrong")

    def test_with_a_pidfd(self):
        self.check(None)

    def test_without_a_pidfd(self):
        if not can_refuse():
            self.skipTest("no seccomp filter to be had here")
        self.check("ENOSYS")


if __name__ == "__main__":
    unittest.main()
