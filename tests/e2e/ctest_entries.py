"""Lists the CTest entries of the end-to-end suites, for tests/CMakeLists.txt.

Each test is an entry of its own, so that `ctest -j` runs them side by side; a class that sets
something up once for all its tests (setUpClass) stays one entry, so that what it sets up is
neither made twice nor shared between two runs at once. New tests in these files and new
classes are picked up the next time the build tree is configured (CMake does that by itself
when a test file changes).

Usage: ctest_entries.py SUITE... (test_SUITE.py in this folder). Prints one line per entry:
"<entry name> <unittest name>", e.g. "e2e_screen.RunTest.test_x test_screen.RunTest.test_x".
"""
import os
import sys
import unittest


def entries(suite):
    module = "test_" + suite
    loaded = unittest.defaultTestLoader.loadTestsFromName(module)
    seen = set()

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                yield from walk(test)
                continue
            cls = type(test)
            shared = "setUpClass" in vars(cls) or any(
                "setUpClass" in vars(base) for base in cls.__mro__[1:]
                if base.__module__ not in ("unittest.case", "unittest"))
            name = "%s.%s" % (module, cls.__qualname__)
            if not shared:
                name += "." + test._testMethodName
            if name not in seen:
                seen.add(name)
                yield "e2e_" + name[len("test_"):], name

    return walk(loaded)


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for suite in sys.argv[1:]:
        for entry, name in entries(suite):
            print(entry, name)


if __name__ == "__main__":
    main()
