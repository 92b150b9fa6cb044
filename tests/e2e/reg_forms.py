"""A generator of settings files in the forms that people and the registry editor write them:
every encoding, line end and value form, with keys and values repeated and deleted.

Each file is built as text and then encoded. What the registry editor is given for a file is
the same file, except where this reader takes more than the editor (UTF-8 read as UTF-8 and a
UTF-8 byte order mark): the editor then gets the same text in Latin-1, which it reads alike.
Only characters of Latin-1 appear, so that this holds."""
import random

HEADER5 = "Windows Registry Editor Version 5.00"
HEADER4 = "REGEDIT4"
ENCODINGS = ("utf16", "ansi", "utf8", "utf8bom")
LINE_ENDS = ("\r\n", "\n", "\r", "mixed")


class Generator:
    def __init__(self, seed, root):
        """root: the key every file's keys stand under, e.g. Software\\Maker\\T12."""
        self.r = random.Random(seed)
        self.root = root

    def pick(self, *items):
        return self.r.choice(items)

    # ---- pieces ---------------------------------------------------------------------------

    def sub(self):
        return self.pick("Common", "SessionManager", "Common\\Deep", "Other", "COMMON", "Ä")

    def key_path(self):
        return "HKEY_CURRENT_USER\\%s\\%s" % (self.root, self.sub())

    def name(self):
        return self.pick('"HomeDir"', '"homedir"', '"HideCommandLineWindow"', '"V1"', '"V2"',
                         "@", '"n\\"q"', '"\u00e9t\u00e9"')

    def text(self):
        pieces = ["/opt/x", " ", "\\\\", '\\"', "\\n", "\\t", "\\q", "\u00e9", ";", "=", "[x]",
                  "\\r", "#"]
        return "".join(self.r.choice(pieces) for _ in range(self.r.randint(0, 5)))

    def hex_bytes(self, count):
        return ["%02x" % self.r.randint(0, 255) for _ in range(count)]

    def string_bytes(self, utf16):
        """The bytes of a text type as the file's kind means them."""
        text = self.pick("/opt/x/", "A", "", "\u00e9t\u00e9")
        if utf16:
            data = list(text.encode("utf-16-le"))
            if self.r.random() < 0.7:
                data += [0, 0]
        else:
            data = list(text.encode("latin-1"))
            if self.r.random() < 0.7:
                data += [0]
        return ["%02x" % b for b in data]

    def join_hex(self, items):
        """Hex bytes in one of the ways people write them, some continued over lines."""
        form = self.pick("plain", "plain", "blank after", "one digit", "0x", "trailing comma",
                         "continued", "continued", "blank before comma", "comment after")
        if form == "one digit":
            items = [i.lstrip("0") or "0" for i in items]
        if form == "0x":
            items = ["0x" + i for i in items]
        if form == "blank after":
            return ", ".join(items)
        if form == "blank before comma":
            return " ,".join(items)
        if form == "trailing comma" and items:
            return ",".join(items) + ","
        if form == "comment after":
            return ",".join(items) + " ;c"
        if form == "continued" and len(items) > 1:
            cut = self.r.randint(1, len(items) - 1)
            between = self.pick([], [""], ["; c"], ["  ", "; c \\"], ["# c"], ['"V9"="cut"'],
                                ["[%s]" % self.key_path()])
            end = self.pick("\\", "\\ ;c", ",\\", " \\")
            first = ",".join(items[:cut]) + ("," if not end.startswith(",") else "") + end.lstrip(",")
            return "\n".join([first, *between, "  " + ",".join(items[cut:])])
        return ",".join(items)

    def data(self, utf16):
        form = self.pick("string", "string", "dword", "dword", "hex", "hex2", "hex7", "hex1",
                         "hexn", "delete", "bad")
        if form == "string":
            text = '"%s"' % self.text()
            return text + self.pick("", "", " ;c", ";c", " junk", "  ")
        if form == "dword":
            n = self.r.choice([0, 1, 7, 0xFFFFFFFF, self.r.getrandbits(32)])
            return self.pick("dword:%08x" % n, "dword:%x" % n, "dword: %08x" % n,
                             "dword:%08x ;c" % n, "dword:%08x;c" % n, "DWORD:%08x" % n,
                             "dword:0x%x" % n, "dword:1%08x" % n, "dword:;c", "dword:\t%x" % n)
        if form == "hex":
            return self.pick("hex:", "HEX:") + self.join_hex(self.hex_bytes(self.r.randint(0, 6)))
        if form in ("hex2", "hex7", "hex1"):
            t = form[3]
            prefix = self.pick("hex(%s):" % t, "hex(%s):" % t, "hex(+%s):" % t, "hex( %s):" % t,
                               "HEX(%s):" % t, "hex(0%s):" % t, "hex(%s) :" % t)
            data = self.string_bytes(utf16)
            if form == "hex1":
                # Ended by exactly one NUL: the editor's export writes these as texts.
                while data[-2 if utf16 else -1:] == (["00", "00"] if utf16 else ["00"]):
                    data = data[:-2 if utf16 else -1]
                data += ["00", "00"] if utf16 else ["00"]
            elif not data:
                return prefix
            return prefix + self.join_hex(data)
        if form == "hexn":
            t, size = self.pick(("0", 3), ("3", 2), ("4", 4), ("b", 8), ("100", 1))
            return "hex(%s):" % t + self.join_hex(self.hex_bytes(size))
        if form == "delete":
            return self.pick("-", "-", " -", "- ;c", "-x", "--")
        return self.pick("", "x", '"unterminated', "qword:01", "hex(z):01", '"a\\0b"')

    def value_line(self, utf16):
        eq = self.pick("=", "=", "=", " = ", "\t=\t", " =", "= ")
        return self.pick("", "", "  ", "\t") + self.name() + eq + self.data(utf16)

    def key_line(self):
        path = self.key_path()
        form = self.pick("plain", "plain", "plain", "comment", "text after", "trailing backslash",
                         "doubled", "lower", "blank inside", "no bracket", "delete", "delete",
                         "delete comment", "other root", "short root")
        if form == "comment":
            return "[%s] ;c" % path
        if form == "text after":
            return "[%s] junk" % path
        if form == "trailing backslash":
            return "[%s\\]" % path
        if form == "doubled":
            return "[%s]" % path.replace(self.root + "\\", self.root + "\\\\")
        if form == "lower":
            return "[%s]" % path.lower()
        if form == "blank inside":
            return "[ %s]" % path
        if form == "no bracket":
            return "[%s" % path
        if form == "delete":
            return "[-%s]" % path
        if form == "delete comment":
            return "[-%s] ;c" % path
        if form == "other root":
            return "[%s]" % path.replace("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE")
        if form == "short root":
            return "[%s]" % path.replace("HKEY_CURRENT_USER", "HKCU")
        return "[%s]" % path

    def header(self):
        header = self.pick(HEADER5, HEADER5, HEADER4)
        if self.r.random() < 0.9:
            return self.pick(header, "  " + header)
        return self.pick(header + " ", "\n" + header, header.lower())

    # ---- a file ---------------------------------------------------------------------------

    def text_file(self, utf16):
        lines = [self.header(), ""]
        for _ in range(self.r.randint(1, 5)):
            lines.append(self.key_line())
            for _ in range(self.r.randint(0, 5)):
                lines.append(self.pick("v", "v", "v", "v", "v", "", "; comment", "garbage"))
                if lines[-1] == "v":
                    lines[-1] = self.value_line(utf16)
        return "\n".join(lines) + self.pick("\n", "")

    def file(self):
        """(encoding, line end, bytes read here, bytes the registry editor is given)"""
        encoding = self.r.choice(ENCODINGS)
        line_end = self.r.choice(LINE_ENDS)
        text = self.text_file(encoding == "utf16")
        if line_end == "mixed":
            parts = text.split("\n")
            text = parts[0] + "".join(self.r.choice(LINE_ENDS[:3]) + p for p in parts[1:])
        else:
            text = text.replace("\n", line_end)
        if encoding == "utf16":
            data = b"\xff\xfe" + text.encode("utf-16-le")
            return encoding, line_end, data, data
        if encoding == "ansi":
            # Not UTF-8 throughout, so that it is read as Latin-1 here too.
            text += self.pick("\r\n; caf\u00e9\r\n", "")
            data = text.encode("latin-1")
            return encoding, line_end, data, data
        data = text.encode("utf-8")
        if encoding == "utf8bom":
            data = b"\xef\xbb\xbf" + data
        return encoding, line_end, data, text.encode("latin-1")
