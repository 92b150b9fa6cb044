"""Hostile and faulty conditions: signal bursts, missing standard streams, a converter that
never makes its command pipe, and too few descriptors."""
import errno
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (FAILED, FRONT_END, IS_WINE, STOP_GRACE, STOP_NOTICE, TERMINATED,
                     SessionTestCase, check_session_name, processes_naming, slack)

HEADER = "Lumaxel command line helper."
FATAL = "Fatal Error: MFC initialization failed"


class FaultTestCase(SessionTestCase):
    @staticmethod
    def converters(install):
        # The install folder's own name is in the converter's command line, natively and as
        # Wine shows a program's path.
        return processes_naming(os.path.basename(install.dir))

    def assertNoConverterLeft(self, install):
        deadline = time.monotonic() + slack(5)
        while self.converters(install) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.converters(install), [], "a converter runs on alone")


@unittest.skipIf(IS_WINE, "stop signals are Linux's")
class SignalBurstTest(FaultTestCase):
    def test_signals_during_the_grace_change_nothing_after_the_first(self):
        # The converter takes the stop, carries on for a while and ends with its own code.
        install = self.install({"Slow": "on-stop ignore\nstep Working\nsleep 4000\nexit 7\n"})
        proc = self.start(install, "/Session:Slow")
        install.wait_for_log("status=connected")
        time.sleep(0.3)
        self.interrupt(proc)
        install.wait_for_log("command=<STOP> bytes=14")
        # Back to back: while one is still pending for the thread that takes it, the next
        # goes to another thread.
        for _ in range(10):
            for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
                os.kill(proc.pid, signo)
            time.sleep(0.05)
        self.assertIsNone(proc.poll(), "the front end ended during the grace")
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 7)
        self.assertEqual(err.decode().splitlines(), [STOP_NOTICE])  # said once
        log = install.log()
        self.assertIn("exit=7", log)  # it ended by itself, not terminated
        self.assertEqual(log.count("command=<STOP> bytes=14"), 1)


@unittest.skipIf(IS_WINE, "descriptors are Linux's")
class ClosedStandardStreamsTest(FaultTestCase):
    def test_session_runs_without_standard_streams(self):
        for closed in ((1,), (0,), (2,), (0, 1, 2)):
            with self.subTest(closed=closed):
                install = self.install({"Run": "step Working\nsleep 1500\nexit 6\n"})
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)

                def close_streams():
                    for fd in closed:
                        os.close(fd)

                started = time.monotonic()
                proc = subprocess.Popen([FRONT_END, "/Session:Run"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=close_streams)
                _, status, usage = os.wait4(proc.pid, 0)
                wall = time.monotonic() - started
                proc.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(proc.returncode, 6, install.log())
                self.assertIn("exit=6", install.log())
                # It waited, not spun: its CPU time (the converter's included) is a small
                # share of the time it ran.
                cpu = usage.ru_utime + usage.ru_stime
                self.assertLess(cpu, 0.2 * wall, "cpu %.2f s in %.2f s" % (cpu, wall))


@unittest.skipIf(IS_WINE, "signal dispositions are Linux's")
class InheritedSignalDispositionTest(FaultTestCase):
    def test_an_ignored_sigchld_still_gives_the_converters_code(self):
        # An ignored SIGCHLD lasts across exec; left so, the system would reap the converter
        # before the front end reads its exit code.
        install = self.install({"Run": "step Working\nsleep 300\nexit 42\n"})
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        proc = subprocess.run([FRONT_END, "/Session:Run"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        lines = proc.stdout.decode("utf-8").splitlines()
        self.assertEqual(proc.returncode, 42, lines)
        self.assertEqual(lines, [HEADER, "Working"])
        self.assertNoConverterLeft(install)


class StopWithoutCommandPipeTest(FaultTestCase):
    def test_converter_without_command_pipe_is_terminated_20_seconds_after_the_stop(self):
        install = self.install({"Mute": "command-pipe delay 120000\nexit 0\n"})
        proc = self.start(install, "/Session:Mute")
        install.wait_for_log("session=Mute")
        self.assertTrue(self.converters(install))
        time.sleep(0.3)
        self.interrupt(proc)
        stopped = time.monotonic()
        out, err = proc.communicate(timeout=60)
        waited = time.monotonic() - stopped
        self.assertEqual(proc.returncode, FAILED)  # terminated: its work is not done
        self.assertGreaterEqual(waited, STOP_GRACE - 0.5)
        self.assertLess(waited, STOP_GRACE + slack(10))  # timing: the grace
        self.assertEqual(out.decode("utf-8").splitlines(), [HEADER])
        self.assertEqual(err.decode("utf-8").splitlines(), [STOP_NOTICE, TERMINATED])
        self.assertNotIn("command-pipe=ready", install.log())
        self.assertNoConverterLeft(install)

    def test_grace_runs_from_when_the_command_pipe_opens(self):
        install = self.install({"Late": "command-pipe delay 5000\non-stop ignore\nsleep 120000\n"})
        proc = self.start(install, "/Session:Late")
        install.wait_for_log("session=Late")
        time.sleep(0.3)
        self.interrupt(proc)
        install.wait_for_log("command=<STOP> bytes=14")
        passed_on = time.monotonic()
        _, err = proc.communicate(timeout=60)
        waited = time.monotonic() - passed_on
        self.assertEqual(proc.returncode, FAILED)
        self.assertEqual(err.decode("utf-8").splitlines(), [STOP_NOTICE, TERMINATED])
        self.assertGreaterEqual(waited, STOP_GRACE - 0.5)
        self.assertLess(waited, STOP_GRACE + slack(10))  # timing: the grace
        self.assertNoConverterLeft(install)


class UnreadCommandPipeTest(FaultTestCase):
    """A converter that makes its command pipe and never reads it, whatever room the pipe has
    (a Windows pipe's buffers are its server's to set): the write of "<STOP>" holds nothing
    up, and the converter is terminated 20 s after the stop request."""

    BUFFERS = [0, 13, 4096] if IS_WINE else [4096]

    def test_a_converter_that_never_reads_its_pipe_is_terminated_after_the_grace(self):
        for buffer in self.BUFFERS:
            with self.subTest(buffer=buffer):
                install = self.install({"Deaf": "command-pipe unread\ncommand-pipe buffer %d\n"
                                                "on-stop ignore\nstep Working\nsleep 120000\n"
                                                "exit 9\n" % buffer})
                proc = self.start(install, "/Session:Deaf")
                install.wait_for_log("status=connected")
                time.sleep(slack(0.3))  # the front end opens the pipe within 50 ms
                self.interrupt(proc)
                stopped = time.monotonic()
                try:
                    out, err = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                waited = time.monotonic() - stopped
                self.assertEqual(proc.returncode, FAILED)  # terminated: its work is not done
                self.assertGreaterEqual(waited, STOP_GRACE - 0.5)
                self.assertLess(waited, STOP_GRACE + slack(10))  # timing: the grace
                self.assertEqual(out.decode("utf-8").splitlines(), [HEADER, "Working"])
                self.assertEqual(err.decode("utf-8").splitlines(), [STOP_NOTICE, TERMINATED])
                self.assertNoConverterLeft(install)


@unittest.skipIf(IS_WINE, "the pipe folder is Linux's")
class FullPipeFolderTest(FaultTestCase):
    """$XDG_RUNTIME_DIR usable but full (a tmpfs out of inodes, in a mount namespace of the
    test's own): the status pipe that cannot be made is said, and the session goes on."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a tmpfs takes root")
        if subprocess.run(["unshare", "--mount", "true"], stderr=subprocess.DEVNULL).returncode:
            raise unittest.SkipTest("no mount namespace to be had here")

    def test_a_status_pipe_that_cannot_be_made_is_said_and_the_session_goes_on(self):
        fill = 'i=0; while (: > "$1/f$i") 2>/dev/null; do i=$((i+1)); done; '
        cases = [
            # what, filled, status, lines, standard error
            ("no inode left", True, FAILED, [HEADER],
             "-- Error creating status pipe: %s\n%s\n" % (os.strerror(errno.ENOSPC),
                                                          check_session_name("Run", 4))),
            ("room left (control)", False, 9, [HEADER, "Working"], ""),
        ]
        for what, filled, status, lines, err in cases:
            with self.subTest(what):
                install = self.install({"Run": "step Working\nsleep 200\nexit 9\n"})
                folder = tempfile.mkdtemp(prefix="lumaxel-full-")
                self.addCleanup(shutil.rmtree, folder, True)
                env = dict(self.settings.env, XDG_RUNTIME_DIR=folder,
                           SAMPLE_CONVERTER_LOG=install.log_path)
                script = ('mount -t tmpfs -o size=1m,nr_inodes=64,mode=0700 none "$1" && ' +
                          (fill if filled else "") + 'shift; exec "$@"')
                proc = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", folder,
                                       FRONT_END, "/Session:Run"], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((proc.returncode, proc.stdout.decode().splitlines(),
                                  proc.stderr.decode()), (status, lines, err), install.log())
                self.assertNoConverterLeft(install)


@unittest.skipIf(IS_WINE, "the pipe folder is Linux's")
class PipeFolderNotMadeTest(FaultTestCase):
    def test_the_folder_tried_is_named_and_no_converter_is_started(self):
        # No usable $XDG_RUNTIME_DIR, and a $TMPDIR that is not there: the private folder
        # cannot be made, and the line says where it was looked for.
        install = self.install({"Run": "step Working\nexit 9\n"})
        scratch = tempfile.mkdtemp(prefix="lumaxel-tmpdir-")
        self.addCleanup(shutil.rmtree, scratch, True)
        env = {k: v for k, v in self.settings.env.items() if k != "XDG_RUNTIME_DIR"}
        env.update(TMPDIR=scratch + "/missing", SAMPLE_CONVERTER_LOG=install.log_path)
        proc = subprocess.run([FRONT_END, "/Session:Run"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(
            (proc.returncode, proc.stdout.decode().splitlines(), proc.stderr.decode()),
            (FAILED, [HEADER], "-- Error creating pipe folder: %s (tried %s/missing/lumaxel-XXXXXX)\n"
             % (os.strerror(errno.ENOENT), scratch)))
        self.assertEqual(install.log(), [])  # never started


@unittest.skipIf(IS_WINE, "descriptor limits are Linux's")
@unittest.skipIf(os.environ.get("LUMAXEL_SANITIZER"),
                 "a sanitizer's runtime opens descriptors of its own")
class DescriptorShortageTest(FaultTestCase):
    def test_every_limit_gives_a_defined_end_and_no_lone_converter(self):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        statuses = {}
        first_lines = {}
        # Below 4 the system cannot even load the program.
        for limit in range(4, 17):
            with self.subTest(limit=limit):
                install = self.install({"Run": "step Working\nsleep 200\nexit 9\n"})
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                proc = subprocess.Popen(
                    [FRONT_END, "/Session:Run"], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard)))
                out, err = proc.communicate(timeout=60)
                lines = out.decode("utf-8", "replace").splitlines()
                errors = err.decode("utf-8", "replace").splitlines()
                statuses[limit] = proc.returncode
                # A status pipe that could not be made says so, whatever else failed.
                status_pipe = "-- Error creating status pipe: %s" % os.strerror(errno.EMFILE)
                told_status_pipe = status_pipe in errors
                errors = [e for e in errors if e != status_pipe]
                if proc.returncode == FAILED:
                    # Found before the converter was started: it never ran. The line names
                    # what failed, never as the framework's initialisation.
                    self.assertEqual(lines, [HEADER])
                    self.assertEqual(len(errors), 1, errors)
                    self.assertRegex(errors[0], r"^-- (Error creating event: |Error creating process: |"
                                                r"Error reading the settings in .*: Too many open files)",
                                     errors)
                    self.assertNotIn(FATAL, lines)
                    self.assertEqual(install.log(), [])
                    first_lines[limit] = errors[0]
                else:
                    self.assertEqual(errors, [])
                    # The session ran; the status display is what may go without.
                    self.assertEqual(proc.returncode, 9, (lines, install.log()))
                    if told_status_pipe:
                        self.assertNotIn("Working", lines)
                    self.assertIn("exit=9", install.log())
                self.assertNoConverterLeft(install)
        # The lowest limits end with a line of their own that says so, and a limit well above
        # what a session needs runs it whole.
        self.assertEqual(statuses[4], FAILED, statuses)
        self.assertEqual(first_lines[4], "-- Error creating event: " + os.strerror(errno.EMFILE))
        self.assertEqual(statuses[16], 9, statuses)

if __name__ == "__main__":
    unittest.main()
