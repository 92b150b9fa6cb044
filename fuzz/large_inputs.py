#!/usr/bin/env python3
"""Writes large inputs for each fuzz target, to time one run on them: DIR/<target>-<N>mb."""
import os
import sys

HEADER = "Windows Registry Editor Version 5.00\n\n"


def whole_lines(lines, size):
    """The lines that fit in `size` bytes, then a comment line filling what is left."""
    out = []
    total = 0
    for line in lines:
        data = line.encode()
        if total + len(data) > size:
            break
        out.append(data)
        total += len(data)
    if size - total >= 2:
        out.append(b";" + b"x" * (size - total - 2) + b"\n")
    return b"".join(out)


def reg_file(size):
    # Mostly CJK text, so that the UTF-16LE forms (with CR LF too) stay within the 16 MiB
    # the reader takes: every form of a 10 MB file is read in full.
    cjk = "".join(chr(0x8868 + i) for i in range(40))

    def lines():
        yield HEADER
        n = 0
        while True:
            yield ('[HKEY_CURRENT_USER\\Software\\%s%d]\n"Text"="%s\\\\%d \\"q\\""\n'
                   '"Count"=dword:%08x\n"Blob"=hex:01,02,\\\n  03,04\n'
                   % (cjk[:8], n // 4, cjk, n, n & 0xFFFFFFFF))
            n += 1

    return whole_lines(lines(), size)


def command_line(size):
    # Install folder and pipe identifier, then a session name of backslashes, quotes and blanks.
    head = b"/opt/lumaxel/\\ {G}\\ "
    unit = b'a\\\\" b\\'
    return head + unit * ((size - len(head)) // len(unit))


def status(size):
    # The width byte, then messages of a step and a percentage, every 50th one longer than
    # the pipe's buffer, drawn every 64 messages.
    out = [b"\x50"]
    total = 1
    n = 0
    while True:
        text = "<OPERATION>Copying table %d \u00e9\u20ac</OPERATION><PROGRESS>%d</PROGRESS>" % (
            n, n % 100)
        if n % 50 == 49:
            text = "<OPERATION>" + "long \u00e9\u20ac " * 900 + "</OPERATION>"
        data = text.encode("utf-16-le")
        header = len(data) | (0x800000 if n % 64 == 63 else 0)
        if total + 3 + len(data) > size:
            break
        out.append(header.to_bytes(3, "little") + data)
        total += 3 + len(data)
        n += 1
    return b"".join(out)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, make in (("reg_file", reg_file), ("command_line", command_line),
                       ("status", status)):
        for mb in (1, 10):
            with open(os.path.join(out, "%s-%dmb" % (name, mb)), "wb") as f:
                f.write(make(mb * 1000 * 1000))


main()
