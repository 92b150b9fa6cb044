"""The log form of plain output (the DetailedLog setting): each line with its local time,
percentages as lines of their own at a bounded rate, and an end line with the status and the
time the run took; off by default."""
import re
import time
import unittest

from harness import FAILED, IS_WINE, SessionTestCase, check_session_name, slack

HEADER = "Lumaxel command line helper."
SESSION_MANAGER = "Software\\Quorvane\\Brevandor\\SessionManager"
STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (.*)$")
END = re.compile(r"^Ended with exit status (-?\d+) after (\d+):(\d\d):(\d\d)$")


class DetailedLogTest(SessionTestCase):
    SCRIPT = ("sleep 200\nstep Copying\nprogress 5\nprogress 8\nprogress 20\nprogress 25\n"
              "step Verifying\nerror Table not found\nprogress 100\nexit 3\n")

    def logged(self, lines):
        """The lines after the header without their times, each time checked against now."""
        self.assertEqual(lines[0], HEADER)  # written before the settings are read
        texts = []
        for line in lines[1:]:
            match = STAMP.match(line)
            self.assertIsNotNone(match, line)
            stamp = time.mktime(tuple(int(g) for g in match.groups()[:6]) + (0, 0, -1))
            # Local time, as the machine tells it (a margin for a slow run).
            self.assertLess(abs(stamp - time.time()), slack(120), line)
            texts.append(match.group(7))
        return texts

    def test_times_percentages_at_a_bounded_rate_and_the_end(self):
        install = self.install({"Run": self.SCRIPT})
        self.settings.set_dword(SESSION_MANAGER, "DetailedLog", 1)
        status, lines = self.run_session(install, "/Session:Run")
        self.assertEqual(status, 3)
        texts = self.logged(lines)
        # 8 and 25 came too soon after 5 and 20, less than 10 points on.
        self.assertEqual(texts[:-1], ["Copying", "5%", "20%", "Verifying", "Table not found",
                                      "100%"])
        end = END.match(texts[-1])
        self.assertIsNotNone(end, texts[-1])
        self.assertEqual(int(end.group(1)), 3)
        self.assertLess(int(end.group(4)) + 60 * int(end.group(3)), slack(30))

    def test_a_percentage_that_moves_little_is_written_once_the_time_has_passed(self):
        # Timing: the second percentage comes 31 s after the first, past the 30 s of the rate.
        install = self.install({"Run": "step Slow\nprogress 1\nsleep 31000\nprogress 2\nexit 0\n"})
        self.settings.set_dword(SESSION_MANAGER, "DetailedLog", 1)
        status, lines = self.run_session(install, "/Session:Run", timeout=120)
        self.assertEqual(status, 0)
        texts = self.logged(lines)
        self.assertEqual(texts[:-1], ["Slow", "1%", "2%"])
        end = END.match(texts[-1])
        self.assertEqual((int(end.group(1)), int(end.group(2)), int(end.group(3))), (0, 0, 0))
        self.assertGreaterEqual(int(end.group(4)), 31)

    def test_a_failure_tells_its_time_and_status(self):
        install = self.install({})
        self.settings.set_dword(SESSION_MANAGER, "DetailedLog", 1)
        status, lines, errors = self.run_session_streams(install, "/Session:Nobody")
        self.assertEqual(status, FAILED)
        texts = self.logged(lines)
        self.assertEqual(len(texts), 1, texts)
        self.assertEqual(END.match(texts[0]).group(1), str(FAILED if not IS_WINE else -1))
        self.assertEqual(len(errors), 1, errors)
        match = STAMP.match(errors[0])
        self.assertIsNotNone(match, errors)
        self.assertEqual(match.group(7), check_session_name("Nobody", 2))

    def test_off_by_default_and_with_0(self):
        for value in (None, 0):
            with self.subTest(value=value):
                install = self.install({"Run": self.SCRIPT})
                if value is not None:
                    self.settings.set_dword(SESSION_MANAGER, "DetailedLog", value)
                self.assertEqual(self.run_session(install, "/Session:Run"),
                                 (3, [HEADER, "Copying", "Verifying", "Table not found"]))


if __name__ == "__main__":
    unittest.main()
