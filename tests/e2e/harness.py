"""Runs the front end for real against the sample converter, natively or under Wine.

E2E_TARGET is "linux" or "wine"; E2E_BUILD_DIR is the build tree of that target.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

TARGET = os.environ.get("E2E_TARGET", "linux")
BUILD_DIR = os.environ.get("E2E_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build/linux"))
WINE = "/usr/lib/wine/wine64"
IS_WINE = TARGET == "wine"
EXE = ".exe" if IS_WINE else ""

FRONT_END = os.path.join(BUILD_DIR, "Lumaxel_Cons" + EXE)
CONVERTER = os.path.join(BUILD_DIR, "converter", "Lumaxel.exe")
PROBE = os.path.join(BUILD_DIR, "tests", "console_probe" + EXE)

# The front end's result -1 as a process exit status.
FAILED = 255

# The programs under test start as a shell in a terminal starts them, with the stop signals at
# their defaults, however this runner was started: a background job of a script ignores
# SIGINT and SIGQUIT, nohup SIGHUP, and a program inherits what its parent ignores (never a
# handler).
for _signo in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
    if signal.getsignal(_signo) == signal.SIG_IGN:
        signal.signal(_signo, signal.SIG_DFL if _signo != signal.SIGINT else
                      signal.default_int_handler)

# ---- Time ----
# Every test that times a process or waits for one (or for a terminal) takes its margins from
# here: a bound the product promises (a grace, a read that ends 2 seconds after the end) is
# checked as the promise plus slack(), and a wait for something that comes at once gives up
# after slack(). SLOWER is one factor for how much slower than an idle machine this run may
# be: E2E_SLOWER (default 1; scripts/test.sh raises it, for its suites side by side on a full
# machine), three times that under the sanitizers (LUMAXEL_SANITIZER).
SLOWER = float(os.environ.get("E2E_SLOWER") or 1)
if os.environ.get("LUMAXEL_SANITIZER"):
    SLOWER *= 3


def slack(seconds):
    """A margin of time: `seconds` on an idle machine, SLOWER times that in this run."""
    return seconds * SLOWER


def wine_prefix():
    """The Wine prefix of this test: under ctest, the one of the prefixes that CTest gave it
    (tests/wine-prefixes.json, made by tests/wine_prefixes.py), so that tests running side by
    side never share a registry; run by hand, the build tree's own."""
    given = re.match(r"id:(\w+)", os.environ.get("CTEST_RESOURCE_GROUP_0_WINEPREFIX", ""))
    return os.path.join(BUILD_DIR, "wineprefix-" + given.group(1) if given else "wineprefix")


def _timing_seconds(name):
    """A figure of the session's timings (src/session/timings.h, their one home), in seconds."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "session",
                        "timings.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # "kName = 50;" or "kName{2};"
    match = re.search(r"\b%s(?:\s*=\s*|\{)(\d+)" % name, text)
    value = int(match.group(1))
    return value / 1000 if name.endswith("Ms") else value


# How long what is queued after the converter's end is still read at most.
READ_AFTER_FINISH = _timing_seconds("kReadAfterFinish")
# How long a converter has after "<STOP>" before it is terminated.
STOP_GRACE = _timing_seconds("kStopGraceMs")

# The front end's own lines about a stop: once it is acted on, and after the grace.
STOP_NOTICE = "-- Converter asked to stop: terminated in %d seconds if it has not ended" % STOP_GRACE


def check_session_name(name, exit_code):
    """The front end's line for a converter that ended without showing that it knew its
    session `name` (plain text, no character that needs making visible)."""
    return ('-- Error connecting to converter. Check session name. Session name: "%s"; the '
            "converter's exit code: %d" % (name, exit_code))


TERMINATED = ("-- The converter did not end within %d seconds of the stop request and was "
              "terminated" % STOP_GRACE)


def cmdline(pid):
    """The arguments of process `pid`, joined again with the blanks that separated them; empty
    once it has gone."""
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\0", " ")
    except OSError:
        return ""


def processes_naming(text):
    """The ids of the processes whose command line holds `text` (Wine's included)."""
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and text in cmdline(p)]


def base_env():
    env = dict(os.environ)
    if IS_WINE:
        env.update(WINEPREFIX=wine_prefix(), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def command(exe, *args):
    return ([WINE] if IS_WINE else []) + [exe, *args]


def native_path(path):
    """The path as the program under test sees it."""
    if IS_WINE:
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    return os.path.abspath(path)


def encode_session_name(name):
    out = []
    for ch in name:
        if ch.isascii() and (ch.isalnum() or ch in " _.-"):
            out.append(ch)
        else:
            out.extend("%%%02X" % b for b in ch.encode("utf-8"))
    return "".join(out)


class Install:
    """A converter install folder of a test's own: the sample converter, its sessions and a log."""

    def __init__(self, sessions, with_converter=True):
        # A blank in the folder's name: the install folder is no single word.
        self.dir = tempfile.mkdtemp(prefix="lumaxel install ")
        os.makedirs(os.path.join(self.dir, "sessions"))
        if with_converter:
            shutil.copy(CONVERTER, os.path.join(self.dir, "Lumaxel.exe"))
        for name, script in sessions.items():
            path = os.path.join(self.dir, "sessions", encode_session_name(name) + ".session")
            with open(path, "w", encoding="utf-8") as f:
                f.write(script)
        self.log_path = os.path.join(self.dir, "converter.log")

    def home_dir(self):
        return native_path(self.dir) + ("\\" if IS_WINE else "/")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_log(self, line, timeout=20):
        deadline = time.monotonic() + slack(timeout)
        while time.monotonic() < deadline:
            if line in self.log():
                return True
            time.sleep(0.02)
        raise AssertionError("converter never logged %r; log: %r" % (line, self.log()))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Settings:
    """The per-user settings the front end reads: a settings file of the test's own on Linux,
    the Wine prefix's registry under Wine."""

    KEY = "Software\\Quorvane\\Brevandor\\Common"

    def __init__(self):
        self.config = tempfile.mkdtemp(prefix="lumaxel-config-")
        self.env = base_env()
        self.env["XDG_CONFIG_HOME"] = self.config
        self._lines = {}  # one value line per key and name, for the settings file

    def set_home_dir(self, home_dir):
        if IS_WINE:
            self._wine_reg("add", "HKCU\\" + self.KEY, "/v", "HomeDir", "/t", "REG_SZ", "/d", home_dir, "/f")
            return
        value = home_dir.replace("\\", "\\\\").replace('"', '\\"')
        self._lines[self.KEY + "\0HomeDir"] = (self.KEY, '"HomeDir"="%s"' % value)
        self._write_file()

    def set_dword(self, key, name, number):
        if IS_WINE:
            self._wine_reg("add", "HKCU\\" + key, "/v", name, "/t", "REG_DWORD", "/d", str(number), "/f")
            return
        self._lines[key + "\0" + name] = (key, '"%s"=dword:%08x' % (name, number))
        self._write_file()

    def _write_file(self):
        os.makedirs(os.path.join(self.config, "Quorvane"), exist_ok=True)
        text = "Windows Registry Editor Version 5.00\r\n"
        for key, line in self._lines.values():
            text += "\r\n[HKEY_CURRENT_USER\\%s]\r\n%s\r\n" % (key, line)
        with open(os.path.join(self.config, "Quorvane", "user.reg"), "w", encoding="utf-8") as f:
            f.write(text)

    def clear(self):
        if IS_WINE:
            self._wine_reg("delete", "HKCU\\Software\\Quorvane", "/f")
        shutil.rmtree(self.config, ignore_errors=True)

    def _wine_reg(self, *args):
        subprocess.run([WINE, "reg", *args], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)


class SessionTestCase(unittest.TestCase):
    """Each test gets settings of its own; installs made with install() are removed after it."""

    def setUp(self):
        self.settings = Settings()
        self.installs = []

    def tearDown(self):
        for install in self.installs:
            install.remove()
        self.settings.clear()

    def install(self, sessions, with_converter=True):
        install = Install(sessions, with_converter)
        self.installs.append(install)
        self.settings.set_home_dir(install.home_dir())
        return install

    def install_stand_in(self, script, plan):
        """An install whose converter is `script` (a Python program), with `plan` beside it
        in Lumaxel.exe.plan for the script to read."""
        install = self.install({}, with_converter=False)
        exe = os.path.join(install.dir, "Lumaxel.exe")
        with open(exe, "w") as f:
            f.write(script)
        os.chmod(exe, 0o755)
        with open(exe + ".plan", "w") as f:
            f.write(plan)
        return install

    def start(self, install, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
        """Starts the front end with these arguments (usually the one /Session: argument)."""
        env = dict(self.settings.env)
        if install:
            env["SAMPLE_CONVERTER_LOG"] = install.log_path
        return subprocess.Popen(command(FRONT_END, *args), env=env, stdout=stdout,
                                stderr=stderr, stdin=subprocess.DEVNULL)

    def run_session(self, install, session_arg, timeout=60):
        """Runs to the end with standard output redirected: (exit status, output lines)."""
        return self.run_session_streams(install, session_arg, timeout)[:2]

    def run_session_merged(self, install, session_arg, timeout=60):
        """Runs to the end with standard output and error in one pipe, as `2>&1 | ...` has
        them: (exit status, lines in the order written)."""
        proc = self.start(install, session_arg, stderr=subprocess.STDOUT)
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode("utf-8").splitlines()

    def run_session_streams(self, install, session_arg, timeout=60):
        """Runs to the end with standard output and error redirected: (exit status, output
        lines, error lines). Where standard output is not drawn on, the front end's own "-- "
        lines are on standard error."""
        proc = self.start(install, session_arg)
        out, err = proc.communicate(timeout=timeout)
        return (proc.returncode, out.decode("utf-8").splitlines(),
                err.decode("utf-8").splitlines())

    def interrupt(self, proc):
        """Ctrl-C, as the platform delivers it to the front end."""
        os.kill(proc.pid, signal.SIGINT)
