"""The command line: a session, the usage asked for, the version, and every other argument
answered with the usage and status 255; the header comes first every time."""
import os
import re
import unittest

from harness import EXE, FAILED, SessionTestCase

HEADER = "Lumaxel command line helper."
# The program as it is run on each system.
PROGRAM = "Lumaxel_Cons" + EXE
USAGE = ["Usage: ", '  %s /Session:"Session Name"' % PROGRAM]


def project_version():
    """The version's one home: project(... VERSION) in CMakeLists.txt."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        return re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)


class ArgumentsTest(SessionTestCase):
    def test_help_version_and_wrong_arguments(self):
        version = ["%s %s" % (PROGRAM, project_version())]
        wrong = ["Invalid arguments.", ""] + USAGE
        cases = [
            (["--help"], 0, USAGE),
            (["-h"], 0, USAGE),
            (["/?"], 0, USAGE),
            (["--version"], 0, version),
            (["-V"], 0, version),
            # Anything else is a session argument, or a wrong one.
            ([], FAILED, wrong),
            (["--help", "--version"], FAILED, wrong),
            (["/Session:a", "-h"], FAILED, wrong),
            (["-H"], FAILED, wrong),
            (["-v"], FAILED, wrong),
            (["--Version"], FAILED, wrong),
            (["/session:x"], FAILED, wrong),
            (["/Session:"], FAILED, wrong),
        ]
        for args, status, lines in cases:
            with self.subTest(args=args):
                proc = self.start(None, *args)
                out, err = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, out.decode().splitlines()),
                                 (status, [HEADER] + lines))
                self.assertEqual(err, b"")


if __name__ == "__main__":
    unittest.main()
