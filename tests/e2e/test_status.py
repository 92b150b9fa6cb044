"""The status channel end to end, with standard output redirected (plain output)."""
import unittest

from harness import IS_WINE, SessionTestCase

HEADER = "Lumaxel command line helper."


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

    def test_message_longer_than_4096_bytes_arrives_in_parts(self):
        first = utf16("<OPERATION>First</OPERATION>", nul=False)
        first += b"x\0" * ((4096 - len(first)) // 2)
        assert len(first) == 4096
        message = first + utf16("<OPERATION>Second</OPERATION>")
        self.assertEqual(self.run_script("send-raw %s\nexit 0\n" % message.hex(), 0),
                         ["First", "Second"])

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
                                  '  Lumaxel_Cons.exe /Session:"Session Name"'])


if __name__ == "__main__":
    unittest.main()
