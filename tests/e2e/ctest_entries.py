"""Lists the CTest entries of the end-to-end suites, for tests/CMakeLists.txt.

Each test is an entry of its own, so that `ctest -j` runs them side by side; a class that sets
something up once for all its tests (setUpClass) stays one entry, so that what it sets up is
neither made twice nor shared between two runs at once. New tests in these files and new
classes are picked up the next time the build tree is configured (CMake does that by itself
when a test file changes).

Usage: ctest_entries.py SUITE... (test_SUITE.py in this folder). Prints one line per entry:
"<entry name> <unittest name> <how many tests>", e.g.
"e2e_screen.RunTest.test_x test_screen.RunTest.test_x 1".
"""
import os
import sys
import unittest


def entries(suite):
    """(entry name, unittest name, how many tests it runs) for each entry of a suite."""
    module = "test_" + suite
    counts = {}

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                walk(test)
                continue
            cls = type(test)
            shared = any("setUpClass" in vars(base) for base in cls.__mro__
                         if not base.__module__.startswith("unittest"))
            name = "%s.%s" % (module, cls.__qualname__)
            if not shared:
                name += "." + test._testMethodName
            counts[name] = counts.get(name, 0) + 1

    walk(unittest.defaultTestLoader.loadTestsFromName(module))
    return [("e2e_" + name[len("test_"):], name, count) for name, count in counts.items()]


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for suite in sys.argv[1:]:
        for entry in entries(suite):
            print(*entry)


if __name__ == "__main__":
    main()
