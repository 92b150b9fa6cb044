"""The status channel end to end, with standard output redirected (plain output)."""
import os
import signal
import time
import unittest

from harness import EXE, IS_WINE, SessionTestCase

HEADER = "Lumaxel command line helper."
# The longest status message the front end takes, in bytes; the rest of a longer one is
# dropped.
MESSAGE_BOUND = 64 * 1024


def utf16(text, nul=True):
    return (text + ("\0" if nul else "")).encode("utf-16-le")


class StatusChannelTest(SessionTestCase):
    def run_script(self, script, expected_status):
        # A pause first, so that the front end has opened the command pipe before the converter
        # can end.
        install = self.install({"S": "sleep 300\n" + script})
        status, lines = self.run_session(install, "/Session:S")
        self.assertEqual(status, expected_status, install.log())
        self.assertEqual(lines[0], HEADER)
        return lines[1:]

    def test_messages_show_as_lines(self):
        script = "\n".join([
            "step Reading schema",
            "progress 40",
            "error Table not found",
            "send <OPERATION>Copying table A</OPERATION><PROGRESS>5</PROGRESS>",
            "send <operation>lower case</operation>",
            "send text outside any element",
            "send <OPERATION></OPERATION>",
            "send-nonul <OPERATION>no NUL</OPERATION>",
            "send <ERROR>e</ERROR><OPERATION>o</OPERATION>",
            "exit 0", ""])
        self.assertEqual(self.run_script(script, 0),
                         ["Reading schema", "Table not found", "Copying table A", "no NUL", "o", "e"])

    def test_last_messages_before_the_converter_ends_are_shown(self):
        steps = ["step Last %d" % i for i in range(20)]
        self.assertEqual(self.run_script("\n".join(steps) + "\nexit 6\n", 6),
                         ["Last %d" % i for i in range(20)])

    def test_a_flood_of_messages_loses_nothing(self):
        # As fast as the pipe takes them: the front end reads many at a time.
        lines = []
        for i in range(3000):
            lines.append("step Flood %d" % i)
            lines.append("progress %d" % (i % 101))
            if i % 7 == 0:
                lines.append("error Flood error %d" % i)
        expected = []
        for i in range(3000):
            expected.append("Flood %d" % i)
            if i % 7 == 0:
                expected.append("Flood error %d" % i)
        self.assertEqual(self.run_script("\n".join(lines) + "\nexit 0\n", 0), expected)

    def test_messages_left_when_the_converter_ends_are_all_shown(self):
        # 5,000 steps sent at once, then the converter exits. On Linux the socket's large send
        # buffer lets them all wait in it; with the front end stopped meanwhile, they are all
        # still waiting when it goes on and finds the converter ended.
        steps = ["step Queued %d" % i for i in range(5000)]
        script = "status send-buffer 4194304\nsleep 3000\n" + "\n".join(steps) + "\nexit 7\n"
        for stopped in (False, True):
            if stopped and IS_WINE:
                continue  # a Windows pipe makes its writer wait for the reader
            with self.subTest(stopped=stopped):
                install = self.install({"S": script})
                proc = self.start(install, "/Session:S")
                if stopped:
                    # The front end opens the command pipe within 50 ms of its making: a
                    # converter that ended before that would count as one that does not know
                    # the session.
                    install.wait_for_log("status=connected")
                    time.sleep(1)
                    os.kill(proc.pid, signal.SIGSTOP)
                    try:
                        install.wait_for_log("exit=7", timeout=60)
                    finally:
                        os.kill(proc.pid, signal.SIGCONT)
                out, _ = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 7, install.log())
                lines = out.decode("utf-8").splitlines()
                self.assertEqual(lines, [HEADER] + ["Queued %d" % i for i in range(5000)])

    def test_long_messages_show_whole(self):
        step = "Copying " + "x" * 2100 + " (table <ERROR>Disk full</ERROR> is fine)"
        error = "".join("%05d " % i for i in range(0, 10000, 6))[:10000]
        # Exactly the bound: an error element that ends at its last byte; after it, text
        # that is dropped.
        bounded = "<ERROR>" + "e" * (MESSAGE_BOUND // 2 - 15) + "</ERROR>"
        over = bounded + "<OPERATION>Dropped</OPERATION>" + "d" * (50 * 1024 - len(bounded) - 31)
        assert len(utf16(over)) == 100 * 1024
        script = "\n".join(["step " + step, "step After the step",
                            "error " + error, "step After the error",
                            "send " + over, "step After the long one", "exit 0", ""])
        self.assertEqual(self.run_script(script, 0),
                         # The error element inside the step's text counts as the message's
                         # error, as in a message of any length.
                         [step, "Disk full", "After the step",
                          error, "After the error",
                          "e" * (MESSAGE_BOUND // 2 - 15), "After the long one"])

    def test_untrusted_text_cannot_drive_the_terminal(self):
        lines = self.run_script("send <OPERATION>a\\e[2Jb\\u009bc\\u007fd</OPERATION>\nexit 0\n", 0)
        self.assertEqual(lines, ["a\ufffd[2Jb\ufffdc\ufffdd"])

    def test_invalid_utf16_shows_replacement_characters(self):
        lone = utf16("<OPERATION>a", nul=False) + b"\x00\xd8" + utf16("b</OPERATION>")
        odd = utf16("<ERROR>c</ERROR>", nul=False) + b"d"
        lines = self.run_script("send-raw %s\nsend-raw %s\nexit 0\n" % (lone.hex(), odd.hex()), 0)
        self.assertEqual(lines, ["a\ufffdb", "c"])

    def test_converter_that_never_connects(self):
        install = self.install({"Quiet": "status none\nsleep 500\nexit 9\n"})
        status, lines = self.run_session(install, "/Session:Quiet")
        self.assertEqual(status, 9)
        self.assertEqual(lines, [HEADER])

    def test_converter_closes_the_status_pipe_while_a_read_is_pending(self):
        lines = self.run_script("step A\nsleep 300\nclose-status\nsleep 500\nexit 4\n", 4)
        self.assertEqual(lines, ["A"])

    def test_plain_output_has_the_platform_line_ends(self):
        install = self.install({"S": "sleep 300\nstep Working\nprogress 50\nexit 0\n"})
        proc = self.start(install, "/Session:S")
        out, _ = proc.communicate(timeout=60)
        end = b"\r\n" if IS_WINE else b"\n"
        self.assertEqual(out, HEADER.encode() + end + b"Working" + end)

    def test_usage_text_in_plain_output(self):
        for args in ([], ["/session:x"], ["/Session:"], ["/Session:a", "b"]):
            with self.subTest(args=args):
                proc = self.start(None, *args)
                out, _ = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 255)
                self.assertEqual(out.decode().splitlines(),
                                 [HEADER, "Invalid arguments.", "", "Usage: ",
                                  '  Lumaxel_Cons%s /Session:"Session Name"' % EXE])


if __name__ == "__main__":
    unittest.main()
