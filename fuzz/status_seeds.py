#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_status: python3 fuzz/status_seeds.py fuzz/corpus/status

Each seed is a width byte, then records of a two-byte little-endian header (the message's
length in bytes; the top bit draws after it) and the message as UTF-16LE."""
import os
import struct
import sys

DRAW = 0x8000


def record(message, draw=True, raw=None):
    data = raw if raw is not None else message.encode("utf-16-le")
    return struct.pack("<H", len(data) | (DRAW if draw else 0)) + data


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
