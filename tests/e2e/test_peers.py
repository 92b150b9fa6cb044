"""Who is heard on the status pipe and what a converter that ended leaves behind: the first
client of the user is heard, whoever started it (the converter, a helper of it, one whose
parent has ended, one that talked while the front end was suspended), a process left holding the
pipe does not hold the front end, and what is still there when the converter has ended (its
command pipe, its status connection) tells that it knew its session."""
import os
import shutil
import signal
import tempfile
import time
import unittest

from harness import (FAILED, IS_WINE, READ_AFTER_FINISH, SessionTestCase, check_session_name,
                     slack)

HEADER = "Lumaxel command line helper."
TALK = "step One\nstep Two\nstep Three\n"
# Wine starts a process in about a second.
SLOW = 4 if IS_WINE else 1


class StatusPeerTest(SessionTestCase):
    def run_script(self, sessions):
        install = self.install(sessions)
        proc = self.start(install, "/Session:Run")
        out, err = proc.communicate(timeout=120)
        return install, proc.returncode, out.decode("utf-8").splitlines(), \
            err.decode("utf-8").splitlines()

    def test_who_is_heard(self):
        cases = [
            # what, sessions, runs, lines shown
            ("the converter itself (control)", {"Run": "step Own\nsleep 100\nexit 0\n"}, 1,
             ["Own"]),
            # Its steps are sent before anyone could look at it: it may have ended by then.
            ("a child that sends and ends at once",
             {"Run": "status none\nhelper Talk\nhelper-wait\nsleep %d\nexit 0\n" % (300 * SLOW),
              "Talk": TALK}, 5, ["One", "Two", "Three"]),
            ("a double-forked helper, whose parent has ended",
             {"Run": "status none\nhelper-orphan Linger\nsleep %d\nexit 0\n" % (1500 * SLOW),
              "Linger": "step Orphan\nsleep %d\n" % (300 * SLOW)}, 1, ["Orphan"]),
        ]
        for what, sessions, runs, shown in cases:
            for run in range(runs):
                with self.subTest(what, run=run):
                    install, status, lines, err = self.run_script(sessions)
                    self.assertEqual((status, lines, err), (0, [HEADER] + shown, []),
                                     install.log())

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

    def test_what_a_converter_that_runs_on_sends_is_read_for_a_bounded_time(self):
        # The session fails (the command pipe is a byte stream) while the converter runs on and
        # sends a step every 100 ms: what it sends is read for READ_AFTER_FINISH, no longer.
        ticks = "step tick\nsleep 100\n" * int(READ_AFTER_FINISH * 30)
        install = self.install({"Run": "command-pipe stream\non-stop ignore\n" + ticks +
                                       "exit 0\n"})
        started = time.monotonic()
        status, lines = self.run_session_merged(install, "/Session:Run")
        took = time.monotonic() - started
        install.wait_for_log("exit=0", timeout=60)
        self.assertEqual((status, lines[-1]), (FAILED, "-- Error creating command pipe"))
        self.assertGreater(lines.count("tick"), READ_AFTER_FINISH * 10 / 2)
        self.assertGreater(took, READ_AFTER_FINISH * 0.9)
        self.assertLess(took, READ_AFTER_FINISH + slack(1.5) * SLOW)


# A converter of the test's own: makes its command pipe's socket without listening on it (a
# connection to it is refused, as to a pipe not made yet), leaves it behind and ends with 4.
LEAVES_ITS_PIPE = r"""#!/usr/bin/env python3
import os, socket, sys
arg = [a for a in sys.argv[1:] if a.startswith("/Pipe_Command:")][0]
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
if open(sys.argv[0] + ".plan").read().strip() == "pipe":
    s.bind(os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp", arg.rsplit("\\", 1)[1]))
os._exit(4)
"""


class EvidenceTest(SessionTestCase):
    """A converter that ended before its command pipe could be opened knew its session when
    its command pipe is still there or it connected to the status pipe; otherwise the session
    name is taken for unknown."""

    def test_what_is_still_there_keeps_the_converters_code(self):
        cases = [
            # what, sessions, session, status, lines
            ("unknown session", {"Known": "step Never\n"}, "Unknown", FAILED,
             [check_session_name("Unknown", 2)]),
            ("no pipe ever made", {"Run": "command-pipe none\nstatus none\nexit 0\n"}, "Run",
             FAILED, [check_session_name("Run", 0)]),
            ("a quick converter that talked, without a command pipe",
             {"Run": "command-pipe none\nstep Quick\nexit 6\n"}, "Run", 6, ["Quick"]),
            ("a converter that keeps its pipe", {"Run": "step Working\nsleep 300\nexit 4\n"},
             "Run", 4, ["Working"]),
        ]
        for what, sessions, session, status, lines in cases:
            with self.subTest(what):
                install = self.install(sessions)
                self.assertEqual(self.run_session_merged(install, "/Session:" + session),
                                 (status, [HEADER] + lines))

    @unittest.skipIf(IS_WINE, "a named pipe goes with the last handle of its maker")
    def test_a_command_pipe_left_behind_keeps_the_converters_code(self):
        for plan, status, lines in (("pipe", 4, []), ("nothing (control)", FAILED,
                                                       [check_session_name("Run", 4)])):
            with self.subTest(plan):
                install = self.install_stand_in(LEAVES_ITS_PIPE, plan)
                runtime_dir = tempfile.mkdtemp(prefix="lumaxel-runtime-")
                self.addCleanup(shutil.rmtree, runtime_dir, True)
                self.settings.env["XDG_RUNTIME_DIR"] = runtime_dir
                self.assertEqual(self.run_session_merged(install, "/Session:Run"),
                                 (status, [HEADER] + lines))


if __name__ == "__main__":
    unittest.main()
