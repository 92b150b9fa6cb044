"""The progress in the terminal's tab and taskbar (OSC 9;4): the raw bytes the front end writes
to a pseudo-terminal, natively.

Under Wine the console is drawn with cursor calls, which have no way to pass the sequence on.
"""
import os
import pty
import re
import signal
import subprocess
import time
import unittest

from harness import FRONT_END, IS_WINE, SessionTestCase, command

KEY = "Software\\Quorvane\\Brevandor\\SessionManager"
OSC = re.compile(rb"\x1b\]9;4;(\d+);(\d+)\x1b\\")
SCRIPT = ("step Copy\nprogress 5\nsleep 300\nerror Disk full\nsleep 300\nstep Next\n"
          "progress 150\nsleep 300\n")
HOLD = "step Copy\nprogress 42\nsleep 60000\n"


def states(data):
    """The (state, percent) pairs written, in order."""
    return [(int(s), int(p)) for s, p in OSC.findall(data)]


@unittest.skipIf(IS_WINE, "a console drawn with cursor calls shows no terminal progress")
class TerminalProgressTest(SessionTestCase):
    def run_pty(self, env, args=("/Session:Run",), interrupt_on=None):
        """Runs the front end on a pseudo-terminal; all it wrote, and its exit status."""
        argv = command(FRONT_END, *args)
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(argv[0], argv, env)
        data = b""
        interrupted = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            if interrupt_on and not interrupted and interrupt_on in data:
                os.kill(pid, signal.SIGINT)
                interrupted = True
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        return data, os.waitstatus_to_exitcode(status)

    def env(self, install, setting=None, **extra):
        if setting is not None:
            self.settings.set_dword(KEY, "TerminalProgress", setting)
        env = dict(self.settings.env, TERM="xterm", SAMPLE_CONVERTER_LOG=install.log_path)
        for name in ("WT_SESSION", "ConEmuANSI", "TERM_PROGRAM"):
            env.pop(name, None)
        env.update(extra)
        return env

    def test_the_states_of_a_session(self):
        install = self.install({"Run": SCRIPT})
        data, status = self.run_pty(self.env(install, setting=1))
        self.assertEqual(status, 0, data)
        written = states(data)
        collapsed = [s for i, (s, _) in enumerate(written) if i == 0 or written[i - 1][0] != s]
        self.assertEqual(collapsed, [3, 1, 2, 1, 0], written)
        # The error keeps the last percentage; a percentage over 100 is shown as 100.
        self.assertIn((2, 5), written)
        self.assertIn((1, 100), written)
        self.assertEqual(written[-1], (0, 0))
        # Only changes: never the state just written again. (The next step may bring back the
        # state before the error when it comes in a drawing of its own.)
        self.assertFalse([w for i, w in enumerate(written) if i and written[i - 1] == w], written)

    def test_a_stop_is_paused_then_removed(self):
        # (name, script, what on the terminal shows that the state to stop in is reached)
        cases = [
            ("a stop while the percentage is shown", HOLD, b"42%"),
            # The converter says nothing more after the stop, which would end the error state.
            ("a stop while the converter's error is shown",
             "on-stop ignore\nstep Copy\nprogress 42\nerror Disk full\nsleep 2000\nexit 3\n",
             b"\x1b]9;4;2;42"),
        ]
        for name, script, shown in cases:
            with self.subTest(name):
                install = self.install({"Run": script})
                data, _ = self.run_pty(self.env(install, setting=1), interrupt_on=shown)
                self.assertEqual(states(data)[-2:], [(4, 42), (0, 0)], data)

    def test_removed_after_the_front_ends_own_failure(self):
        install = self.install({})
        data, status = self.run_pty(self.env(install, setting=1), args=("/Session:Nobody",))
        self.assertEqual(status, 255, data)
        self.assertIn(b"-- Error connecting", data)
        self.assertEqual(states(data), [(3, 0), (0, 0)], data)

    def test_where_it_is_written(self):
        # (name, setting, the environment's marks, whether it is written); the cases with the
        # setting come last, as it stays once made.
        cases = [
            ("no known terminal", None, {}, False),
            ("Windows Terminal", None, {"WT_SESSION": "1"}, True),
            ("ConEmu", None, {"ConEmuANSI": "ON"}, True),
            ("WezTerm", None, {"TERM_PROGRAM": "WezTerm"}, True),
            ("a terminal that takes OSC 9 for a notification", None,
             {"TERM_PROGRAM": "iTerm.app"}, False),
            ("setting 0 in a known terminal", 0, {"WT_SESSION": "1"}, False),
            ("setting 1 in any terminal", 1, {}, True),
        ]
        install = self.install({"Run": "step Copy\nprogress 5\n"})
        for name, setting, marks, written in cases:
            with self.subTest(name):
                data, _ = self.run_pty(self.env(install, setting, **marks))
                self.assertIn(b"Copy", data)
                self.assertEqual(bool(states(data)), written, data)

    def test_nothing_in_plain_output(self):
        install = self.install({"Run": SCRIPT})
        env = self.env(install, setting=1)
        out = subprocess.run(command(FRONT_END, "/Session:Run"), env=env, stdout=subprocess.PIPE,
                             timeout=60).stdout
        self.assertIn(b"Next", out)
        self.assertNotIn(b"\x1b", out)


if __name__ == "__main__":
    unittest.main()
