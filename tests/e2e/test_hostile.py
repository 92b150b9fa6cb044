"""The front end under conditions an adversarial user or a careless set-up makes: blanks and
quotes in the install folder, a converter planted in the current folder, a shared /tmp."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from harness import CONVERTER, FAILED, FRONT_END, IS_WINE, SessionTestCase, command, slack

HEADER = "Lumaxel command line helper."


class ProgramPathTest(SessionTestCase):
    def test_converter_gets_its_path_and_arguments_in_position(self):
        install = self.install({"Nightly copy": "sleep 200\nexit 6\n"})
        self.assertIn(" ", install.home_dir())
        status, _ = self.run_session(install, "/Session:Nightly copy")
        self.assertEqual(status, 6, install.log())
        log = install.log()
        self.assertIn("argv0=" + install.home_dir() + "Lumaxel.exe", log)
        args = [l[4:] for l in log if l.startswith("arg=")]
        self.assertEqual(len(args), 3, args)
        self.assertEqual(args[0], "/Session:Nightly copy")
        self.assertRegex(args[1], r"^/Pipe_Command:\\\\\.\\pipe\\\{[0-9A-F-]{36}\}_Command$")
        self.assertEqual(args[2], "/Pipe_Status:" + args[1][len("/Pipe_Command:"):-len("Command")]
                         + "Status")

    @unittest.skipIf(IS_WINE, "a Windows path cannot hold a quote")
    def test_quote_in_the_install_folder_counts_as_not_set(self):
        install = self.install({"Run": "exit 0\n"})
        quoted = tempfile.mkdtemp(prefix='lumaxel "quoted" ')
        self.addCleanup(shutil.rmtree, quoted, True)
        shutil.copytree(install.dir, quoted, dirs_exist_ok=True)
        self.settings.set_home_dir(quoted + "/")
        status, lines, failures = self.run_session_streams(install, "/Session:Run")
        self.assertEqual((status, lines), (FAILED, [HEADER]))
        self.assertEqual(failures, ["-- HomeDir is not set; the settings are looked for in "
                                         + os.path.join(self.settings.config, "Quorvane",
                                                        "user.reg")])
        self.assertEqual(install.log(), [])  # the converter never ran


class NoInstallFolderTest(SessionTestCase):
    def test_a_converter_in_the_current_folder_is_never_started(self):
        # A converter planted in the folder the front end is started from, complete with the
        # session it is asked for.
        planted = tempfile.mkdtemp(prefix="lumaxel planted ")
        self.addCleanup(shutil.rmtree, planted, True)
        shutil.copy(CONVERTER, os.path.join(planted, "Lumaxel.exe"))
        os.makedirs(os.path.join(planted, "sessions"))
        with open(os.path.join(planted, "sessions", "Run.session"), "w") as f:
            f.write("exit 0\n")
        log_path = os.path.join(planted, "converter.log")
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=log_path)
        proc = subprocess.run(command(FRONT_END, "/Session:Run"), env=env, cwd=planted,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        lines = proc.stdout.decode("utf-8").splitlines()
        failures = proc.stderr.decode("utf-8").splitlines()
        self.assertEqual(proc.returncode, FAILED, lines)
        self.assertFalse(os.path.exists(log_path), "the planted converter ran")
        self.assertEqual(lines, [HEADER])
        where = ("HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor" if IS_WINE else
                 os.path.join(self.settings.config, "Quorvane", "user.reg"))
        self.assertEqual(failures,
                         ["-- HomeDir is not set; the settings are looked for in " + where])


@unittest.skipIf(IS_WINE, "pipes are files in a folder on Linux only")
class RuntimeFolderTest(SessionTestCase):
    SCRIPT = "step Working\nsleep 800\nexit 4\n"

    def scratch(self):
        path = tempfile.mkdtemp(prefix="lumaxel-test-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def run_watching(self, runtime_dir):
        """Runs a session with XDG_RUNTIME_DIR set to `runtime_dir` (None: not set). Returns the
        converter's XDG_RUNTIME_DIR, and its status and entries while the converter ran."""
        install = self.install({"Run": self.SCRIPT})
        self.settings.env.pop("XDG_RUNTIME_DIR", None)
        if runtime_dir is not None:
            self.settings.env["XDG_RUNTIME_DIR"] = runtime_dir
        proc = self.start(install, "/Session:Run")
        try:
            install.wait_for_log("status=connected")
            folder = [l for l in install.log() if l.startswith("runtime-dir=")][0][12:]
            info = os.lstat(folder)
            entries = os.listdir(folder)
        finally:
            out, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 4, install.log())
        self.assertIn("Working", out.decode().splitlines())
        return folder, info, entries

    def test_unusable_runtime_dir_is_replaced_by_a_private_folder(self):
        scratch = self.scratch()
        a_file = os.path.join(scratch, "file")
        open(a_file, "w").close()
        shared = os.path.join(scratch, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        too_long = os.path.join(scratch, "l" * 70)
        os.mkdir(too_long, 0o700)
        cases = [("not set", None), ("relative", "run"), ("a file", a_file),
                 ("too long for a socket path", too_long), ("writable by everyone", shared)]
        if os.geteuid() == 0:
            other = os.path.join(scratch, "other")
            os.mkdir(other, 0o700)
            os.chown(other, 65534, 65534)
            cases.append(("another user's", other))
        for what, value in cases:
            with self.subTest(what):
                folder, info, entries = self.run_watching(value)
                self.assertNotEqual(folder, value)
                self.assertTrue(folder.startswith("/tmp/"), folder)
                self.assertTrue(stat.S_ISDIR(info.st_mode))
                self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
                self.assertEqual(info.st_uid, os.geteuid())
                self.assertTrue([e for e in entries if e.endswith("_Command")], entries)
                self.assertFalse(os.path.lexists(folder))  # removed at the end

    def test_usable_runtime_dir_is_passed_on_unchanged(self):
        runtime_dir = self.scratch()
        folder, _, entries = self.run_watching(runtime_dir)
        self.assertEqual(folder, runtime_dir)
        self.assertTrue([e for e in entries if e.endswith("_Command")], entries)
        self.assertTrue(os.path.isdir(runtime_dir))

    @unittest.skipIf(os.geteuid() != 0, "needs a second user: runs as root")
    def test_another_user_squatting_tmp_cannot_disturb_the_session(self):
        for mode in ("listener", "file", "symlink"):
            with self.subTest(mode):
                squatter = subprocess.Popen([sys.executable, "-c", SQUATTER, mode])
                try:
                    # The squatter is at work: it answers a status pipe in /tmp at once.
                    decoy = "/tmp/lumaxel-decoy-%d-%s" % (os.getpid(), mode)
                    open(decoy + "_Status", "w").close()
                    self.addCleanup(lambda d=decoy: [os.path.lexists(p) and os.unlink(p)
                                                     for p in (d + "_Status", d + "_Command")])
                    deadline = time.monotonic() + slack(10)
                    while not os.path.lexists(decoy + "_Command"):
                        self.assertLess(time.monotonic(), deadline, "the squatter never acted")
                        time.sleep(0.01)
                    _, _, entries = self.run_watching(None)
                    self.assertEqual(len([e for e in entries if e.endswith("_Command")]), 1)
                finally:
                    squatter.kill()
                    squatter.wait()


# Run as another user: watches /tmp and every folder in it that it can read, and for each
# NAME_Status it sees makes NAME_Command first: a listening socket, a file, or a symbolic link
# to the status socket.
SQUATTER = """
import os, socket, sys, time
os.setgroups([])
os.setgid(65534)
os.setuid(65534)
mode = sys.argv[1]
held = []
while True:
    folders = ["/tmp"] + [os.path.join("/tmp", d) for d in os.listdir("/tmp")]
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if not name.endswith("_Status"):
                continue
            target = os.path.join(folder, name[:-len("Status")] + "Command")
            try:
                if mode == "listener":
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                    s.bind(target)
                    s.listen(8)
                    held.append(s)
                elif mode == "file":
                    open(target, "x").close()
                else:
                    os.symlink(os.path.join(folder, name), target)
            except OSError:
                pass
    time.sleep(0.002)
"""


if __name__ == "__main__":
    unittest.main()
