#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_status: python3 fuzz/status_seeds.py fuzz/corpus/status

Each seed is a width byte, then records of a three-byte little-endian header (the message's
length in bytes in the low 23 bits; the top bit draws after it) and the message as UTF-16LE."""
import os
import struct
import sys

DRAW = 0x800000
# The longest message the front end takes, in bytes; the rest of a longer one is dropped.
BOUND = 64 * 1024


def record(message, draw=True, raw=None):
    data = raw if raw is not None else message.encode("utf-16-le")
    return (len(data) | (DRAW if draw else 0)).to_bytes(3, "little") + data


def seed(width, *records):
    return struct.pack("<b", width) + b"".join(records)


SEEDS = {
    "steps": seed(80, record("<OPERATION>Copying table A</OPERATION><PROGRESS>5</PROGRESS>"),
                  record("<PROGRESS>42</PROGRESS>", draw=False),
                  record("<OPERATION>Copying table B</OPERATION>")),
    "errors": seed(40, record("<ERROR>Table not found</ERROR>"),
                   record("</ERROR>closed first<ERROR>"),
                   record("<OPERATION>a<OPERATION>b</OPERATION><ERROR>e\r\n</ERROR>")),
    "progress": seed(3, record("<PROGRESS> 7 words</PROGRESS>", draw=False),
                     record("<PROGRESS>-2147483649</PROGRESS>", draw=False),
                     record("<PROGRESS>letters</PROGRESS>")),
    "long": seed(0, record("<OPERATION>" + "\u00e9x\u20ac" * 1400 + "</OPERATION>"
                           "<PROGRESS>99</PROGRESS>")),
    # A step far longer than the pipe's buffer, with a text inside that looks like an element.
    "tag-inside": seed(80, record("<OPERATION>" + "x" * 2100 + " (table <ERROR>Disk full</ERROR>"
                                  " is fine)</OPERATION>"),
                       record("<OPERATION>next</OPERATION>")),
    # Past the bound: an error that ends at the bound, then text that is dropped.
    "over-bound": seed(80, record("<ERROR>" + "e" * (BOUND // 2 - 15) + "</ERROR>"
                                  "<OPERATION>dropped</OPERATION>" + "d" * 2000),
                       record("<OPERATION>next</OPERATION>")),
    "escape": seed(-1, record("<OPERATION>a\x1b[2J\x1b]0;title\x07b\u009b31m\tc</OPERATION>")),
    "invalid-utf16": seed(120, record("", raw=b"<\x00O\x00\x00\xd8x\x00\x00\xdc\x00\x00z"),
                          record("", raw="<ERROR>\U0001F600".encode("utf-16-le") + b"\x3d\xd8"
                                 + "</ERROR>".encode("utf-16-le") + b"\x41")),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
