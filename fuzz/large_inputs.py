#!/usr/bin/env python3
"""Writes large inputs for each fuzz target, to time one run on them: DIR/<target>-<N>mb."""
import os
import sys

HEADER = "Windows Registry Editor Version 5.00\n\n"


def reg_file(size):
    lines = [HEADER]
    total = len(HEADER)
    n = 0
    while total < size:
        line = ('[HKEY_CURRENT_USER\\Software\\Key%d]\n"Text"="v\\\\%d \\"q\\""\n'
                '"Count"=dword:%08x\n"Blob"=hex:01,02,\\\n  03,04\n' % (n // 4, n, n))
        lines.append(line)
        total += len(line)
        n += 1
    return "".join(lines).encode()[:size]


def command_line(size):
    # Install folder and pipe identifier, then a session name of backslashes, quotes and blanks.
    head = b"/opt/lumaxel/\\ {G}\\ "
    unit = b'a\\\\" b\\'
    return head + unit * ((size - len(head)) // len(unit))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, make in (("reg_file", reg_file), ("command_line", command_line)):
        for mb in (1, 10):
            with open(os.path.join(out, "%s-%dmb" % (name, mb)), "wb") as f:
                f.write(make(mb * 1000 * 1000))


main()
