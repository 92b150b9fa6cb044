"""Settings files written as the registry editor takes them: the front end reads HomeDir from
them natively, says which lines it could not take, and where Wine is installed its registry
editor imports the same files to the same values."""
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

from harness import (BUILD_DIR, CONVERTER, FAILED, FRONT_END, IS_WINE, WINE, SessionTestCase,
                     command, native_path)
from reg_forms import Generator

HEADER = "Lumaxel command line helper."
COMMON = "HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common"
PROBE = os.path.join(BUILD_DIR, "tests", "reg_file_probe")
# How many generated files are compared with the registry editor's import.
GENERATED = int(os.environ.get("SETTINGS_GENERATED_FILES", "300"))


def hex_lines(data, per_line=16):
    """bytes as lines of hex bytes; each line but the last ends with a comma."""
    items = ["%02x" % b for b in data]
    rows = [items[i:i + per_line] for i in range(0, len(items), per_line)]
    return [",".join(row) + ("," if i + 1 < len(rows) else "") for i, row in enumerate(rows)]


def settings_file(home_dir, utf16, line_end="\r\n", joint="\\", between=()):
    """A settings file, in UTF-16LE with its BOM as the registry editor exports or in UTF-8,
    with HomeDir as hex(2) over continued lines (UTF-16LE bytes in the one, the text's own
    bytes in the other, as the editor reads each): `joint` ends each line that goes on, and the
    lines `between` stand between each line and the next."""
    data = (home_dir + "\0").encode("utf-16-le" if utf16 else "utf-8")
    rows = hex_lines(data)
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
    def settings_path(self):
        return os.path.join(self.settings.config, "Quorvane", "user.reg")

    def write_settings(self, data):
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "wb") as f:
            f.write(data)

    def run_with_errors(self, install, *args):
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        proc = subprocess.run([os.path.join(BUILD_DIR, "Lumaxel_Cons"), *args], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        return (proc.returncode, proc.stdout.decode("utf-8").splitlines(),
                proc.stderr.decode("utf-8").splitlines())

    def not_set(self):
        return "-- HomeDir is not set; the settings are looked for in " + self.settings_path()

    def test_home_dir_is_read_from_every_form_the_registry_editor_imports(self):
        install = self.install({"Run": "step Working\nsleep 300\nexit 5\n"})
        for label, form, read in CASES:
            for utf16 in (False, True):
                with self.subTest(label, utf16=utf16):
                    self.write_settings(settings_file(install.home_dir(), utf16, **form))
                    status, lines, errors = self.run_with_errors(install, "/Session:Run")
                    if read:
                        self.assertEqual((status, lines), (5, [HEADER, "Working"]))
                    else:
                        self.assertEqual((status, lines), (FAILED, [HEADER]))
                        self.assertEqual(errors[-1], self.not_set(), errors)

    def test_forms_people_write_by_hand(self):
        install = self.install({"Run": "step Working\nsleep 300\nexit 5\n"})
        home = install.home_dir()
        key = "[%s]" % COMMON
        for label, text in [
            ("REGEDIT4", "REGEDIT4\r\n\r\n%s\r\n\"HomeDir\"=\"%s\"\r\n" % (key, home)),
            ("blanks around =", "REGEDIT4\n%s\n\"HomeDir\" = \"%s\"\n" % (key, home)),
            ("a comment after the value and the key",
             "REGEDIT4\n%s ; mine\n\"HomeDir\"=\"%s\" ; mine\n" % (key, home)),
            ("the key repeated, the last value wins",
             "REGEDIT4\n%s\n\"HomeDir\"=\"/nowhere/\"\n[%s\\x]\n%s\n\"HomeDir\"=\"%s\"\n"
             % (key, COMMON, key, home)),
        ]:
            with self.subTest(label):
                self.write_settings(text.encode("utf-8"))
                self.assertEqual(self.run_session(install, "/Session:Run"),
                                 (5, [HEADER, "Working"]))

    def test_a_line_not_understood_is_told_once_and_the_session_goes_on(self):
        install = self.install({"Run": "step Working\nsleep 300\nexit 5\n"})
        self.write_settings(("Windows Registry Editor Version 5.00\n"
                             "[%s]\n"
                             "\"HomeDir\"=\"%s\"\n"
                             "\"Hide\"=DWORD:00000001\n"           # line 4: upper case
                             "[HKEY_CURRENT_USER\\Software\\Someone\\Else]\n"
                             "\"x\"=DWORD:00000001\n"              # not ours: not told
                             "[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\SessionManager]\n"
                             "\"HideCommandLineWindow\"=dword:1 2\n"  # line 8
                             % (COMMON, install.home_dir())).encode("utf-8"))
        status, lines, errors = self.run_with_errors(install, "/Session:Run")
        self.assertEqual((status, lines), (5, [HEADER, "Working"]))
        path = self.settings_path()
        self.assertEqual(errors, ["-- Settings file %s, line 4: not understood" % path,
                                  "-- Settings file %s, line 8: not understood" % path])

    def test_lines_that_void_or_end_the_import_are_named(self):
        install = self.install({"Run": "step Working\nsleep 300\nexit 5\n"})
        header = "Windows Registry Editor Version 5.00\n"
        home = "[%s]\n\"HomeDir\"=\"%s\"\n" % (COMMON, install.home_dir())
        ran = (5, [HEADER, "Working"], [])
        not_set = (FAILED, [HEADER], [self.not_set()])
        # label, file, (status, output, the session's failure), the lines named
        cases = [
            ("a blank first line before the header", "\n" + header + home, not_set, [1]),
            ("the current user's root deleted, with a backslash",
             header + "[-HKEY_CURRENT_USER\\]\n" + home, not_set, [2]),
            ("the current user's root deleted, alone",
             header + "[-HKEY_CURRENT_USER]\n" + home, not_set, [2]),
            ("a key of the current user's deleted", header + "[-%s\\Old]\n" % COMMON + home,
             ran, []),
        ]
        for label, text, result, named in cases:
            with self.subTest(label):
                self.write_settings(text.encode("utf-8"))
                status, lines, errors = self.run_with_errors(install, "/Session:Run")
                self.assertEqual((status, lines, errors[len(named):]), result)
                self.assertEqual(errors[:len(named)],
                                 ["-- Settings file %s, line %d: not understood"
                                  % (self.settings_path(), n) for n in named])

    def test_a_file_full_of_lines_not_understood_names_the_first_and_counts_the_rest(self):
        install = self.install({"Run": "step Working\nexit 5\n"})
        head = "REGEDIT4\n[%s]\n\"HomeDir\"=\"%s\"\n" % (COMMON, install.home_dir())
        size = 16 * 1024 * 1024
        count = (size - len(head)) // 2
        self.write_settings((head + "x\n" * count).encode("utf-8"))
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        # Standard error is read only once the front end has ended: what it says there must
        # fit in a pipe's buffer, or it never ends.
        proc = subprocess.Popen([os.path.join(BUILD_DIR, "Lumaxel_Cons"), "/Session:Run"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            status = proc.wait(timeout=60)
        finally:
            proc.kill()
            errors = proc.stderr.read().decode("utf-8").splitlines()
            proc.stderr.close()
        path = self.settings_path()
        self.assertEqual(status, 5)
        self.assertEqual(errors, ["-- Settings file %s, line %d: not understood" % (path, n)
                                  for n in range(4, 24)]
                         + ["-- Settings file %s: %d more lines not understood"
                            % (path, count - 20)])

    def test_no_home_dir_says_where_the_settings_are_looked_for(self):
        install = self.install({"Run": "exit 0\n"})
        cases = [
            ("no settings file", None, {}),
            ("HomeDir deleted", b"REGEDIT4\n[%s]\n\"HomeDir\"=\"/opt/\"\n\"HomeDir\"=-\n"
             % COMMON.encode(), {}),
            ("no XDG_CONFIG_HOME", None, {"XDG_CONFIG_HOME": None}),
        ]
        for label, data, env_change in cases:
            with self.subTest(label):
                if os.path.exists(self.settings_path()):
                    os.remove(self.settings_path())
                if data is not None:
                    self.write_settings(data)
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                expected = self.settings_path()
                for name, value in env_change.items():
                    env.pop(name, None)
                    home = tempfile.mkdtemp(prefix="lumaxel-home-")
                    self.addCleanup(shutil.rmtree, home, True)
                    env["HOME"] = home
                    expected = os.path.join(home, ".config", "Quorvane", "user.reg")
                proc = subprocess.run([os.path.join(BUILD_DIR, "Lumaxel_Cons"), "/Session:Run"],
                                      env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                lines = proc.stdout.decode("utf-8").splitlines()
                errors = proc.stderr.decode("utf-8").splitlines()
                self.assertEqual((proc.returncode, lines, errors),
                                 (FAILED, [HEADER], ["-- HomeDir is not set; the settings are "
                                                     "looked for in " + expected]))
                self.assertEqual(install.log(), [])

    def test_a_settings_file_that_cannot_be_read_is_named_with_the_reason(self):
        install = self.install({"Run": "exit 0\n"})
        os.remove(self.settings_path())
        os.makedirs(self.settings_path())  # a folder where the file should be
        status, lines, errors = self.run_with_errors(install, "/Session:Run")
        self.assertEqual((status, lines, errors),
                         (FAILED, [HEADER], ["-- Error reading the settings in %s: %s"
                                             % (self.settings_path(), os.strerror(21))]))
        self.assertEqual(install.log(), [])


class RelativeHomeDirTest(SessionTestCase):
    """A relative HomeDir names a folder in the one the front end was started in, on both
    builds, as CreateProcessW takes it: the converter run is the one it names, and it runs in
    that folder. A decoy under the wrong folder (install/install/Lumaxel.exe, where the
    relative path would lead from inside install/) is never run."""

    def make_converter(self, folder, step, code):
        os.makedirs(os.path.join(folder, "sessions"))
        shutil.copy(CONVERTER, os.path.join(folder, "Lumaxel.exe"))
        with open(os.path.join(folder, "sessions", "Run.session"), "w") as f:
            f.write("step %s\nexit %d\n" % (step, code))

    def run_in(self, start_folder):
        log = os.path.join(start_folder, "converter.log")
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=log)
        proc = subprocess.run(command(FRONT_END, "/Session:Run"), env=env, cwd=start_folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        lines = (proc.stdout + proc.stderr).decode("utf-8").splitlines()
        cwd = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                cwd = [l[len("cwd="):] for l in f.read().splitlines() if l.startswith("cwd=")]
        return proc.returncode, lines, cwd

    def test_a_relative_home_dir_is_taken_from_the_starting_folder(self):
        separator = "\\" if IS_WINE else "/"
        for label, right, decoy, home_dir in [
                ("absolute (control)", True, True, None),
                ("relative", True, True, "install" + separator),
                ("relative, only the decoy there", False, True, "install" + separator),
        ]:
            with self.subTest(label):
                start = tempfile.mkdtemp(prefix="lumaxel-start-")
                self.addCleanup(shutil.rmtree, start, True)
                install = os.path.join(start, "install")
                os.makedirs(install)
                if right:
                    self.make_converter(install, "Right", 7)
                if decoy:
                    self.make_converter(os.path.join(install, "install"), "Decoy", 9)
                self.settings.set_home_dir(home_dir or native_path(install) + separator)
                status, lines, cwd = self.run_in(start)
                if right:
                    self.assertEqual((status, lines, cwd),
                                     (7, [HEADER, "Right"], [native_path(install)]))
                else:
                    self.assertEqual(status, FAILED, lines)
                    self.assertTrue(lines[1].startswith("-- Error creating process: "), lines)
                    self.assertEqual(cwd, [], "the decoy ran")


@unittest.skipIf(IS_WINE, "settings files are Linux's; Windows reads the registry")
class SettingsPlaceTest(SessionTestCase):
    """Where the settings file is looked for, as the XDG rules say: a relative XDG_CONFIG_HOME
    is ignored, and without HOME the home folder is the password database's; a failure line
    says what was passed over and why."""

    NOT_SET = HEADER, "-- HomeDir is not set; the settings are looked for in "

    def settings_file(self, folder, home_dir):
        path = os.path.join(folder, "Quorvane", "user.reg")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write('REGEDIT4\n[%s]\n"HomeDir"="%s"\n' % (COMMON, home_dir))

    def folder(self, prefix):
        made = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, made, True)
        return made

    def run_front_end(self, env, cwd=None, prefix=()):
        proc = subprocess.run(list(prefix) + [FRONT_END, "/Session:Run"], env=env, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        return proc.returncode, (proc.stdout + proc.stderr).decode("utf-8").splitlines()

    def env(self, **changes):
        env = dict(self.settings.env)
        for name, value in changes.items():
            env.pop(name, None)
            if value is not None:
                env[name] = value
        return env

    def test_a_relative_xdg_config_home_is_ignored(self):
        right = self.install({"Run": "exit 7\n"})
        decoy = self.install({"Run": "exit 9\n"})
        start, home = self.folder("lumaxel-start-"), self.folder("lumaxel-home-")
        # The relative value would name start/cfg: the decoy's settings are there.
        self.settings_file(os.path.join(start, "cfg"), decoy.home_dir())
        ignored = "XDG_CONFIG_HOME is ignored, as it is not an absolute path: cfg"
        expected = os.path.join(home, ".config", "Quorvane", "user.reg")
        self.assertEqual(self.run_front_end(self.env(XDG_CONFIG_HOME="cfg", HOME=home), start),
                         (FAILED, [self.NOT_SET[0], self.NOT_SET[1] + expected +
                                   " (%s)" % ignored]))
        self.settings_file(os.path.join(home, ".config"), right.home_dir())
        self.assertEqual(self.run_front_end(self.env(XDG_CONFIG_HOME="cfg", HOME=home), start),
                         (7, [HEADER]))
        # Control: an absolute one is taken.
        self.assertEqual(self.run_front_end(
            self.env(XDG_CONFIG_HOME=os.path.join(start, "cfg"), HOME=home), start), (9, [HEADER]))

    def test_without_home_the_password_database_gives_the_home_folder(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to put a folder of the test's own at the user's home")
        install = self.install({"Run": "exit 6\n"})
        home = pwd.getpwuid(os.geteuid()).pw_dir
        stand_in = self.folder("lumaxel-home-")
        # The user's home folder replaced by the test's own, in a mount namespace.
        prefix = ["unshare", "--mount", "sh", "-c",
                  'mount --bind "$0" "$1" && shift && exec "$@"', stand_in, home]
        env = self.env(XDG_CONFIG_HOME=None, HOME=None)
        expected = os.path.join(home, ".config", "Quorvane", "user.reg")
        self.assertEqual(self.run_front_end(env, prefix=prefix),
                         (FAILED, [self.NOT_SET[0], self.NOT_SET[1] + expected + " (HOME is not "
                                   "set: the home folder is the password database's)"]))
        self.settings_file(os.path.join(stand_in, ".config"), install.home_dir())
        self.assertEqual(self.run_front_end(env, prefix=prefix), (6, [HEADER]))

    def test_no_home_folder_anywhere_is_said(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as a user the password database does not know")
        prefix = ["setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"]
        place = "$HOME/.config/Quorvane/user.reg"
        for label, config, note in [
                ("neither set", None,
                 "neither XDG_CONFIG_HOME nor HOME is set, and the password database has no "
                 "home folder for this user"),
                ("XDG_CONFIG_HOME relative", "cfg",
                 "XDG_CONFIG_HOME is ignored, as it is not an absolute path: cfg; HOME is not "
                 "set, and the password database has no home folder for this user")]:
            with self.subTest(label):
                env = self.env(XDG_CONFIG_HOME=config, HOME=None)
                self.assertEqual(self.run_front_end(env, cwd="/", prefix=prefix),
                                 (FAILED, [self.NOT_SET[0], self.NOT_SET[1] + place +
                                           " (%s)" % note]))


@unittest.skipIf(IS_WINE, "the reader's probe is a Linux program")
@unittest.skipUnless(os.path.exists(WINE), "Wine is not installed")
class RegistryEditorAgreesTest(unittest.TestCase):
    """Wine's registry editor imports each file into a Wine prefix of this test's own; what it
    stored, exported again, is what the reader reads from the file itself. All files are
    imported by a few command interpreters side by side, each file by an editor of its own
    under a key of its own, and exported once."""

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

    def probe(self, name):
        out = subprocess.run([PROBE, os.path.join(self.dir, name)], check=True,
                             stdout=subprocess.PIPE, timeout=60).stdout.decode("utf-8")
        return out.splitlines()

    # The imports run in this many command interpreters side by side; each file is still
    # imported by an editor of its own, under keys of its own.
    BATCHES = 3

    def wine(self, *command_line):
        """Starts a Wine program in the test's prefix and folder, without address
        randomization (cmake/mingw-x86_64.cmake says why)."""
        return subprocess.Popen(["setarch", "-R", WINE, *command_line], env=self.env,
                                cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def import_all(self, files):
        """Imports each of `files` (bytes the editor is given) with a registry editor of its
        own, as `regedit /s FILE` does, and returns the probe's lines of the export of all of
        them.

        Each editor is a Wine program of its own, and Wine now and then failed to start one
        at all while the address space was randomized: of 300 editors, one in about ten runs
        was lost that way and its file never imported, which looked like a disagreement. So
        each editor's status is checked too (the editor itself always ends with 0): an import
        that did not happen is told as such."""
        for name in os.listdir(self.dir):
            if name.endswith((".reg", ".bat", ".txt")):
                os.remove(os.path.join(self.dir, name))
        self.wine("reg", "delete", "HKCU\\Software\\Quorvane", "/f").wait(timeout=600)
        batches = []
        for batch in range(self.BATCHES):
            script = ["@echo off"]
            for i in range(batch, len(files), self.BATCHES):
                with open(os.path.join(self.dir, "%d.reg" % i), "wb") as f:
                    f.write(files[i])
                script += ["regedit /s %d.reg" % i,
                           "if errorlevel 1 echo %d.reg>>not-imported-%d.txt" % (i, batch)]
            with open(os.path.join(self.dir, "import-%d.bat" % batch), "w") as f:
                f.write("\r\n".join(script) + "\r\n")
            batches.append(self.wine("cmd", "/c", "import-%d.bat" % batch))
        for batch in batches:
            batch.wait(timeout=900)
        self.wine("reg", "export", "HKCU\\Software\\Quorvane", "export.reg", "/y").wait(timeout=300)
        not_imported = []
        for name in sorted(os.listdir(self.dir)):
            if name.startswith("not-imported-"):
                with open(os.path.join(self.dir, name)) as f:
                    not_imported += f.read().split()
        self.assertEqual(not_imported, [], "Wine did not start the registry editor for these")
        self.assertTrue(os.path.exists(os.path.join(self.dir, "export.reg")),
                        "the registry editor exported nothing")
        return self.probe("export.reg")

    @staticmethod
    def below(lines, key):
        key = key.upper()
        return [l for l in lines if l.split("\t")[0] == key or l.startswith(key + "\\")]

    def test_the_registry_editor_imports_what_the_reader_reads(self):
        # Non-ASCII bytes of a hex(2) value in an 8-bit file are the file's kind of text: UTF-8
        # here, the code page in the editor. Only the UTF-16LE files hold them.
        def home_dir(utf16):
            return "/opt/lumaxel install/" + ("\u00e9t\u00e9/" if utf16 else "ete/")

        files = [settings_file(home_dir(utf16), utf16, **form).replace(
                     b"Brevandor" if not utf16 else "Brevandor".encode("utf-16-le"),
                     ("T%d" % i).encode("utf-16-le" if utf16 else "ascii"))
                 for i, (utf16, (label, form, read)) in enumerate(
                     (u, c) for c in CASES for u in (True, False))]
        # The UTF-8 files hold non-ASCII text, which the editor reads in its code page: it is
        # given the same text in Latin-1.
        editor = [f if f.startswith(b"\xff\xfe") else f.decode("utf-8").encode("latin-1")
                  for f in files]
        exported = self.import_all(editor)
        for i, (utf16, (label, form, read)) in enumerate((u, c) for c in CASES
                                                         for u in (True, False)):
            with self.subTest(label, utf16=utf16):
                with open(os.path.join(self.dir, "here.reg"), "wb") as f:
                    f.write(files[i])
                key = "SOFTWARE\\QUORVANE\\T%d\\COMMON" % i
                read_here = self.below(self.probe("here.reg"), key)
                self.assertEqual(read_here, self.below(exported, key))
                home = [l for l in read_here if l.split("\t")[1] == "HOMEDIR"]
                expected = "\t".join([key, "HOMEDIR", "2",
                                      (home_dir(utf16) + "\0").encode("utf-16-le").hex()])
                self.assertEqual(home, [expected] if read else [])

    def test_generated_files_agree_with_the_registry_editor(self):
        generated = [Generator(i, "Software\\Quorvane\\T%d" % i).file() for i in range(GENERATED)]
        exported = self.import_all([editor for _, _, _, editor in generated])
        disagree = []
        for i, (encoding, line_end, here, _) in enumerate(generated):
            with open(os.path.join(self.dir, "here.reg"), "wb") as f:
                f.write(here)
            key = "SOFTWARE\\QUORVANE\\T%d" % i
            mine = self.below(self.probe("here.reg"), key)
            theirs = self.below(exported, key)
            if mine != theirs:
                disagree.append("%d.reg (%s, %r): here %s, the editor %s"
                                % (i, encoding, line_end, mine, theirs))
        self.maxDiff = None
        self.assertEqual(disagree, [], "%d of %d files disagree" % (len(disagree), GENERATED))


if __name__ == "__main__":
    unittest.main()
