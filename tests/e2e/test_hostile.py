"""The front end under conditions an adversarial user or a careless set-up makes: blanks and
quotes in the install folder, a converter planted in the current folder, a shared /tmp."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import CONVERTER, FAILED, FRONT_END, IS_WINE, SessionTestCase, command

HEADER = "Lumaxel command line helper."
ENOENT_TEXT = os.strerror(2)


def errors(lines):
    """The front end's own error lines, without the empty line a system text may end with."""
    return [l for l in lines[1:] if l]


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
        status, lines = self.run_session(install, "/Session:Run")
        self.assertEqual(status, FAILED)
        self.assertEqual(errors(lines), ["-- Error creating process: " + ENOENT_TEXT])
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
        self.assertEqual(proc.returncode, FAILED, lines)
        self.assertFalse(os.path.exists(log_path), "the planted converter ran")
        self.assertEqual(lines[0], HEADER)
        self.assertEqual(len(errors(lines)), 1, lines)
        if IS_WINE:
            self.assertRegex(errors(lines)[0], r"^-- Error creating process: \S")
        else:
            self.assertEqual(errors(lines), ["-- Error creating process: " + ENOENT_TEXT])


if __name__ == "__main__":
    unittest.main()
