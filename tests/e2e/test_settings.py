"""Settings files written as the registry editor takes them: the front end reads HomeDir from
them natively, and where Wine is installed its registry editor imports the same files to the
same values."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, FAILED, IS_WINE, WINE, SessionTestCase

HEADER = "Lumaxel command line helper."
COMMON = "HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common"
PROBE = os.path.join(BUILD_DIR, "tests", "reg_file_probe")


def hex_lines(text, per_line=16):
    """text as the bytes of a REG_EXPAND_SZ (UTF-16LE with its NUL), in lines of hex bytes;
    each line but the last ends with a comma."""
    data = (text + "\0").encode("utf-16-le")
    items = ["%02x" % b for b in data]
    rows = [items[i:i + per_line] for i in range(0, len(items), per_line)]
    return [",".join(row) + ("," if i + 1 < len(rows) else "") for i, row in enumerate(rows)]


def settings_file(home_dir, utf16, line_end="\r\n", joint="\\", between=()):
    """A settings file, in UTF-16LE with its BOM as the registry editor exports or in UTF-8,
    with HomeDir as hex(2) over continued lines: `joint` ends each line that goes on, and the
    lines `between` stand between each line and the next."""
    rows = hex_lines(home_dir)
    value = ['"HomeDir"=hex(2):' + rows[0]] + ["  " + row for row in rows[1:]]
    lines = ["Windows Registry Editor Version 5.00", "", "[%s]" % COMMON]
    for i, line in enumerate(value):
        if i + 1 < len(value):
            lines += [line + joint, *between]
        else:
            lines.append(line)
    lines += ['"Other"=dword:00000007', ""]
    text = line_end.join(lines)
    return b"\xff\xfe" + text.encode("utf-16-le") if utf16 else text.encode("utf-8")


# label, file keywords, whether HomeDir is read from it
CASES = [
    ("CR line ends", dict(line_end="\r"), True),
    ("CR CR LF line ends", dict(line_end="\r\r\n"), True),
    ("LF line ends", dict(line_end="\n"), True),
    ("blank lines between the continued lines", dict(between=("", "  \t")), True),
    ("comment lines between the continued lines",
     dict(between=("; a comment", '  ;"quoted \\', "")), True),
    ("a comment after the backslash", dict(joint="\\ ; more follows"), True),
    ("a comment right after the backslash, CR line ends",
     dict(joint='\\;"x', line_end="\r"), True),
    # Strict where the registry editor is strict too.
    ("text after the backslash", dict(joint="\\ 00,"), False),
    ("a value line cutting the continued lines short", dict(between=('"x"=dword:00000001',)),
     False),
]


@unittest.skipIf(IS_WINE, "settings files are Linux's; Windows reads the registry")
class SettingsFileTest(SessionTestCase):
    def write_settings(self, data):
        folder = os.path.join(self.settings.config, "Quorvane")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "user.reg"), "wb") as f:
            f.write(data)

    def test_home_dir_is_read_from_every_form_the_registry_editor_imports(self):
        install = self.install({"Run": "step Working\nsleep 300\nexit 5\n"})
        for label, form, read in CASES:
            for utf16 in (False, True):
                with self.subTest(label, utf16=utf16):
                    self.write_settings(settings_file(install.home_dir(), utf16, **form))
                    status, lines = self.run_session(install, "/Session:Run")
                    if read:
                        self.assertEqual((status, lines), (5, [HEADER, "Working"]))
                    else:
                        self.assertEqual(status, FAILED, lines)
                        self.assertTrue(lines[-1].startswith("-- Error creating process: "),
                                        lines)


@unittest.skipIf(IS_WINE, "the reader's probe is a Linux program")
@unittest.skipUnless(os.path.exists(WINE), "Wine is not installed")
class RegistryEditorAgreesTest(unittest.TestCase):
    """Wine's registry editor imports each file into a Wine prefix of this test's own; what it
    stored, exported again, is what the reader reads from the file itself. The files are
    UTF-16LE, as the editor writes them: from a file without a BOM it would take the bytes of
    a hex(2) value for ANSI text and widen them."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="lumaxel-regedit-")
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.dir, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-k"], env=cls.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def wine(self, *args):
        subprocess.run([WINE, *args], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)

    def probe(self, name):
        out = subprocess.run([PROBE, os.path.join(self.dir, name)], check=True,
                             stdout=subprocess.PIPE, timeout=60).stdout.decode("utf-8")
        return out.splitlines()

    def test_the_registry_editor_imports_what_the_reader_reads(self):
        home_dir = "/opt/lumaxel install/\u00e9t\u00e9/"
        for label, form, read in CASES:
            with self.subTest(label):
                with open(os.path.join(self.dir, "case.reg"), "wb") as f:
                    f.write(settings_file(home_dir, True, **form))
                self.wine("reg", "delete", "HKCU\\Software\\Quorvane", "/f")
                if os.path.exists(os.path.join(self.dir, "export.reg")):
                    os.remove(os.path.join(self.dir, "export.reg"))
                self.wine("regedit", "/s", "case.reg")
                self.wine("reg", "export", "HKCU\\Software\\Quorvane", "export.reg", "/y")
                imported = self.probe("export.reg")
                read_here = self.probe("case.reg")
                self.assertEqual(read_here, imported)
                home = [l for l in read_here if l.split("\t")[1] == "HOMEDIR"]
                expected = "\t".join(["SOFTWARE\\QUORVANE\\BREVANDOR\\COMMON", "HOMEDIR", "2",
                                      (home_dir + "\0").encode("utf-16-le").hex()])
                self.assertEqual(home, [expected] if read else [])
                self.assertIn("\t".join(["SOFTWARE\\QUORVANE\\BREVANDOR\\COMMON", "OTHER", "4",
                                         "07000000"]), read_here)


if __name__ == "__main__":
    unittest.main()
