"""The front end in a console window of its own: Wine's windowed console on a virtual X display
(Xvfb), read back by a small program of ours that runs the front end in that console and then
reads the console's screen buffer and output mode.

Wine's windowed console takes the flag that asks a console to read control sequences but
prints them as text: the front end must find that out and draw with the cursor calls there.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, FRONT_END, IS_WINE, WINE, SessionTestCase, native_path

HEADER = "Lumaxel command line helper."
PROBE = os.path.join(BUILD_DIR, "tests", "console_window_probe.exe")
# A prefix of the test's own, so that its console windows and display meet no other run's.
PREFIX = os.path.join(BUILD_DIR, "wineprefix-window")


@unittest.skipUnless(IS_WINE, "a Windows console window: Wine only")
@unittest.skipUnless(shutil.which("Xvfb"), "no virtual X display (Debian package xvfb)")
class ConsoleWindowTest(SessionTestCase):
    @classmethod
    def setUpClass(cls):
        # Xvfb picks a free display itself and tells its number.
        read_end, write_end = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                     "-screen", "0", "1024x768x24"], pass_fds=(write_end,),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            display = f.readline().strip()
        cls.env = dict(os.environ, DISPLAY=":" + display, WINEPREFIX=PREFIX, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([WINE, "wineboot", "--init"], env=cls.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait(timeout=30)

    def setUp(self):
        super().setUp()
        self.settings.env = dict(self.env)

    def run_in_window(self, script, hidden=False):
        """Runs the session in a new console window (hidden before the front end starts, when
        told); the probe's report as a dict, with the rows from the top of the buffer to the
        cursor's under "rows"."""
        self.install({"Run": script})
        report = os.path.join(tempfile.mkdtemp(prefix="lumaxel-window-"), "report.txt")
        self.addCleanup(shutil.rmtree, os.path.dirname(report), True)
        subprocess.run([WINE, "wineconsole", native_path(PROBE), *(["/hidden"] if hidden else []),
                        native_path(report), native_path(FRONT_END), "/Session:Run"],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)
        result = {"rows": []}
        with open(report, encoding="utf-8") as f:
            for line in f.read().splitlines():
                name, _, value = line.partition("=")
                if name == "row":
                    result["rows"].append(value)
                else:
                    result[name] = value
        return result

    def at_pct(self, report, text, pct):
        return text.ljust(int(report["width"]) - 5) + pct

    def test_header_step_and_percentage_at_the_margin_and_the_mode_given_back(self):
        report = self.run_in_window("step Copying files\nprogress 42\nsleep 1500\n")
        # The last row is ended: what comes next starts in column 0 of a row of its own.
        self.assertEqual(report["rows"],
                         [HEADER, "", self.at_pct(report, "Copying files", "42%"), ""], report)
        self.assertEqual(report["cursor"], "0,3", report)
        self.assertEqual(report["exit"], "0", report)
        self.assertEqual(report["mode_after"], report["mode_before"], report)

    def test_after_a_flood_the_last_step_and_percentage_and_nothing_lost(self):
        count = 5000
        steps = "".join("step Flood %d\nprogress %d\n" % (i, i % 101) for i in range(count))
        report = self.run_in_window(steps + "step Last\nprogress 77\nsleep 1500\n")
        rows = report["rows"]
        self.assertEqual(rows[-1], "", report)
        rows = rows[:-1]
        self.assertEqual(rows[-1], self.at_pct(report, "Last", "77%"), report)
        # The rows above it are the flood's last steps, in order, each without a percentage.
        above = rows[-len(rows) + 2:-1] if len(rows) > 2 else []
        first = count - len(above)
        self.assertEqual(above, ["Flood %d" % i for i in range(first, count)], report)
        self.assertEqual(report["mode_after"], report["mode_before"], report)

    def test_a_hidden_window_is_shown_again_for_the_process_that_shares_it(self):
        # The probe stays attached to the console, as the shell that started the front end
        # would: the window it hid for its run is shown again when it ends, and one that was
        # hidden before it started stays hidden.
        self.settings.set_dword("Software\\Quorvane\\Brevandor\\SessionManager",
                                "HideCommandLineWindow", 1)
        for hidden_before, visible_after in [(False, "1"), (True, "0")]:
            with self.subTest(hidden_before=hidden_before):
                report = self.run_in_window("step Working\nsleep 300\nexit 4\n", hidden_before)
                self.assertEqual(report["exit"], "4", report)
                self.assertEqual(report["visible_after"], visible_after, report)


if __name__ == "__main__":
    unittest.main()
