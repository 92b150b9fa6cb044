"""The converter started, supervised and stopped for real."""
import fcntl
import os
import pty
import re
import shutil
import signal
import termios
import subprocess
import sys
import time
import unittest

from harness import (CONVERTER, FAILED, FRONT_END, IS_WINE, STOP_GRACE, STOP_NOTICE, TERMINATED,
                     SessionTestCase, check_session_name, command, native_path,
                     processes_naming, slack)

HEADER = "Lumaxel command line helper."


class ExitCodeTest(SessionTestCase):
    def test_exit_code_passes_through(self):
        for code in (0, 3, 42):
            with self.subTest(code=code):
                install = self.install({"Run": "step Working\nsleep 500\nexit %d\n" % code})
                status, lines = self.run_session(install, "/Session:Run")
                self.assertEqual(status, code)
                self.assertEqual(lines, [HEADER, "Working"])
                # Nothing was sent on the command pipe without a stop request.
                self.assertFalse([l for l in install.log() if l.startswith("command=")])

    def test_converter_starts_in_its_install_folder(self):
        install = self.install({"Run": "sleep 500\nexit 0\n"})
        self.assertEqual(self.run_session(install, "/Session:Run")[0], 0)
        self.assertIn("cwd=" + native_path(install.dir), install.log())

    @unittest.skipIf(IS_WINE, "descriptors and signal state are Linux's")
    def test_converter_inherits_no_descriptor_and_default_signals(self):
        install = self.install({"Run": "sleep 500\nexit 0\n"})
        # The front end itself holds more than its standard streams: a pipe from its parent.
        extra_read, extra_write = os.pipe()
        try:
            env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
            proc = subprocess.Popen([FRONT_END, "/Session:Run"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, pass_fds=(extra_read, extra_write))
            proc.communicate(timeout=60)
        finally:
            os.close(extra_read)
            os.close(extra_write)
        self.assertEqual(proc.returncode, 0)
        log = install.log()
        self.assertIn("fds=0:/dev/null 1:/dev/null 2:/dev/null", log)
        self.assertIn("SigBlk=0000000000000000", log)
        ignored = int([l for l in log if l.startswith("SigIgn=")][0][7:], 16)
        # Nothing the front end ignores (SIGPIPE above all) stays ignored; signals from 32 on
        # belong to the C library.
        self.assertEqual(ignored & 0x7FFFFFFF, 0, hex(ignored))

    def test_session_name_arrives_exactly(self):
        names = ['Nightly copy', 'a "quoted" name', 'back\\slash\\', 'x" /Pipe_Command:"evil',
                 '\\\\server\\share "x"\\\\', 'caf\u00e9 \u20ac']
        for name in names:
            with self.subTest(name=name):
                install = self.install({name: "sleep 500\nexit 7\n"})
                status, _ = self.run_session(install, "/Session:" + name)
                self.assertEqual(status, 7, install.log())
                args = [l[4:] for l in install.log() if l.startswith("arg=")]
                self.assertEqual(len(args), 3, args)
                self.assertEqual(args[-3], "/Session:" + name)
                self.assertTrue(args[-2].startswith("/Pipe_Command:\\\\.\\pipe\\{"))
                self.assertTrue(args[-1].startswith("/Pipe_Status:\\\\.\\pipe\\{"))


class StopTest(SessionTestCase):
    def test_ctrl_c_sends_stop_and_the_converter_result_is_kept(self):
        # Ctrl-C; on Linux also Ctrl-\ (for Ctrl-Break), a terminal that went away, and a
        # termination request.
        signals = [signal.SIGINT] if IS_WINE else [signal.SIGINT, signal.SIGQUIT, signal.SIGHUP,
                                                    signal.SIGTERM]
        for signo in signals:
            with self.subTest(signal=signo.name):
                install = self.install({"Long": "on-stop exit 3\nstep Working\nsleep 60000\n"})
                proc = self.start(install, "/Session:Long")
                install.wait_for_log("status=connected")
                time.sleep(0.3)  # the front end has opened the command pipe by now
                os.kill(proc.pid, signo)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 3)
                self.assertIn("command=<STOP> bytes=14", install.log())
                self.assertIn("exit=3", install.log())
                self.assertIn("Stopped on request", out.decode())
                # Said once, where a scheduler reads the front end's own lines.
                self.assertEqual(err.decode().splitlines(), [STOP_NOTICE])

    def test_hidden_console_window_changes_nothing_else(self):
        install = self.install({"Run": "sleep 300\nstep Working\nexit 8\n"})
        self.settings.set_dword("Software\\Quorvane\\Brevandor\\SessionManager",
                                "HideCommandLineWindow", 1)
        status, lines = self.run_session(install, "/Session:Run")
        self.assertEqual((status, lines), (8, [HEADER, "Working"]))

    def test_ctrl_c_before_the_command_pipe_exists_is_sent_once_it_does(self):
        install = self.install({"Late": "command-pipe delay 2000\non-stop exit 5\nsleep 60000\n"})
        proc = self.start(install, "/Session:Late")
        install.wait_for_log("session=Late")
        self.interrupt(proc)
        out, _ = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 5)
        log = install.log()
        self.assertLess(log.index("command-pipe=ready"), log.index("command=<STOP> bytes=14"))

    def test_converter_that_ignores_stop_is_terminated_after_20_seconds(self):
        install = self.install({"Stubborn": "on-stop ignore\nstep Busy\nsleep 120000\n"})
        proc = self.start(install, "/Session:Stubborn")
        install.wait_for_log("status=connected")
        time.sleep(0.3)
        self.interrupt(proc)
        install.wait_for_log("command=<STOP> bytes=14")
        stopped = time.monotonic()
        out, err = proc.communicate(timeout=60)
        waited = time.monotonic() - stopped
        # A forced end is a failure, whatever code the termination left.
        self.assertEqual(proc.returncode, FAILED)
        self.assertEqual(out.decode().splitlines(), [HEADER, "Busy"])
        self.assertEqual(err.decode().splitlines(), [STOP_NOTICE, TERMINATED])
        # Timing: the grace, and the time it takes to end the converter.
        self.assertGreaterEqual(waited, STOP_GRACE - 0.5)
        self.assertLess(waited, STOP_GRACE + slack(10))
        self.assertNotIn("exit=", "\n".join(install.log()))  # it never ended by itself


@unittest.skipUnless(IS_WINE, "batch files are Windows'")
class BatchFileTest(SessionTestCase):
    """A batch file reads the front end's status in %ERRORLEVEL%: a converter terminated
    after the grace is a failure there too; one that takes the stop keeps its code."""

    def test_errorlevel_after_a_stop(self):
        for what, on_stop, expected in [("terminated after the grace", "ignore", -1),
                                        ("takes the stop (control)", "exit 3", 3)]:
            with self.subTest(what):
                # A name of its own tells this front end from any other that runs.
                name = "Run%d" % os.getpid()
                install = self.install({name: "on-stop %s\nstep Busy\nsleep 120000\n" % on_stop})
                batch = os.path.join(install.dir, "run.bat")
                with open(batch, "w", newline="\r\n") as f:
                    f.write('@echo off\n"%s" "/Session:%s"\necho errorlevel=%%ERRORLEVEL%%\n'
                            % (native_path(FRONT_END), name))
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                proc = subprocess.Popen(command("cmd", "/c", native_path(batch)), env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                try:
                    install.wait_for_log("status=connected")
                    time.sleep(slack(0.3))
                    # Ctrl-C for the front end alone, not for the batch file's interpreter.
                    front_ends = processes_naming("Lumaxel_Cons.exe /Session:%s" % name)
                    self.assertEqual(len(front_ends), 1, front_ends)
                    os.kill(front_ends[0], signal.SIGINT)
                    out, _ = proc.communicate(timeout=STOP_GRACE + slack(30))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertIn("errorlevel=%d" % expected, out.decode("utf-8").splitlines())


class FailureTest(SessionTestCase):
    """The front end's own failures: one "-- " line each, on standard error where standard
    output is a file or a pipe."""

    def assertFailure(self, lines, errors, message):
        self.assertEqual(lines, [HEADER])
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("-- " + message), errors)

    def test_no_converter_in_the_install_folder(self):
        install = self.install({"Run": "exit 0\n"}, with_converter=False)
        status, lines, errors = self.run_session_streams(install, "/Session:Run")
        self.assertEqual(status, FAILED)
        self.assertFailure(lines, errors, "Error creating process: ")
        self.assertGreater(len(errors[0]), len("-- Error creating process: "))  # the system's text

    def test_a_converter_that_is_no_program_is_named_in_the_systems_text(self):
        # The system's text for such a file names the file on Windows ("%1 is not a valid
        # Win32 application."): it is shown with the converter's path in place of its insert.
        for label, content in [("a text file", b"not a program\r\n"), ("an empty file", b""),
                               ("a renamed batch file", b"@echo off\r\nexit /b 3\r\n")]:
            with self.subTest(label):
                install = self.install({"Run": "exit 0\n"}, with_converter=False)
                exe = os.path.join(install.dir, "Lumaxel.exe")
                with open(exe, "wb") as f:
                    f.write(content)
                os.chmod(exe, 0o755)
                status, lines, errors = self.run_session_streams(install, "/Session:Run")
                self.assertEqual(status, FAILED)
                self.assertFailure(lines, errors, "Error creating process: ")
                failure = errors[0]
                self.assertNotRegex(failure, r"%[0-9]", "an insert left unfilled")
                if IS_WINE:
                    self.assertIn(native_path(exe), failure)

    def test_the_front_ends_own_line_goes_to_standard_error_unless_drawn_on(self):
        # Standard output a file, a pipe, /dev/null (as a cron line has it): the steps there,
        # the failure on standard error. A terminal draws it in place (the screen tests).
        install = self.install({"Wrong": "command-pipe stream\nstep One\nsleep 200\nexit 2\n"})
        out_file = os.path.join(install.dir, "out.txt")
        for target in ("a file", "a pipe", "/dev/null"):
            with self.subTest(target):
                stdout = (open(out_file, "wb") if target == "a file" else
                          open(os.devnull, "wb") if target == "/dev/null" else subprocess.PIPE)
                try:
                    proc = self.start(install, "/Session:Wrong", stdout=stdout)
                    out, err = proc.communicate(timeout=60)
                finally:
                    if stdout is not subprocess.PIPE:
                        stdout.close()
                if target == "a file":
                    with open(out_file, "rb") as f:
                        out = f.read()
                self.assertEqual(proc.returncode, FAILED)
                if target != "/dev/null":
                    self.assertEqual(out.decode().splitlines(), [HEADER, "One"])
                self.assertEqual(err.decode().splitlines(), ["-- Error creating command pipe"])

    def test_a_start_that_fails_names_the_program_tried(self):
        sep = "\\" if IS_WINE else "/"
        missing = os.strerror(2)
        # what, HomeDir (None: the install folder with its separator), what is then tried
        for what, home_dir, hint in [
            ("no converter in the folder", None, ""),
            ("a missing folder", "missing" + sep, ""),
            ("HomeDir without its separator", "", "; HomeDir does not end with a separator"),
        ]:
            with self.subTest(what):
                install = self.install({}, with_converter=False)
                base = install.home_dir()
                home = base if home_dir is None else (base + home_dir if home_dir else base[:-1])
                self.settings.set_home_dir(home)
                status, lines, errors = self.run_session_streams(install, "/Session:Run")
                self.assertEqual((status, lines), (FAILED, [HEADER]))
                self.assertEqual(len(errors), 1, errors)
                # The system's own text (Wine's for a missing folder is its own), then the path.
                self.assertRegex(errors[0], r"^-- Error creating process: %s \(tried %s%s\)$" % (
                    re.escape(missing) if not IS_WINE else ".+",
                    re.escape(home + "Lumaxel.exe"), re.escape(hint)))

    def test_a_session_name_not_known_is_shown_as_given_with_the_converters_code(self):
        # A stray CR (a crontab saved on Windows), a blank at the end, quotes inside the
        # argument, and the plain name (the control).
        for given, shown in [("Nightly\r", "Nightly\\r"), ("Nightly ", "Nightly "),
                             ('"Nightly"', '\\"Nightly\\"'), ("Nightly", "Nightly")]:
            with self.subTest(given=given):
                install = self.install({"Other": "exit 0\n"})
                status, lines, errors = self.run_session_streams(install, "/Session:" + given)
                self.assertEqual((status, lines), (FAILED, [HEADER]))
                # The sample converter's code for a session it does not know.
                self.assertEqual(errors, [check_session_name(shown, 2)])

    def test_converter_that_does_not_know_the_session(self):
        install = self.install({})
        status, lines, errors = self.run_session_streams(install, "/Session:Nobody")
        self.assertEqual(status, FAILED)
        self.assertFailure(lines, errors, "Error connecting to converter. Check session name.")

    def test_command_pipe_of_the_wrong_kind(self):
        install = self.install({"Bytes": "command-pipe stream\non-stop exit 0\nsleep 2000\n"})
        status, lines, errors = self.run_session_streams(install, "/Session:Bytes")
        self.assertEqual(status, FAILED)
        self.assertEqual((lines, errors), ([HEADER], ["-- Error creating command pipe"]))

    @unittest.skipIf(IS_WINE or os.geteuid() != 0, "needs a second user: runs as root on Linux")
    def test_command_pipe_served_by_another_user(self):
        install = self.install({})
        # A converter whose command pipe is served by a process of another user.
        fake = os.path.join(install.dir, "Lumaxel.exe")
        with open(fake, "w") as f:
            f.write(FOREIGN_LISTENER % sys.executable)
        os.chmod(fake, 0o755)
        status, lines, errors = self.run_session_streams(install, "/Session:Any")
        self.assertEqual(status, FAILED)
        self.assertEqual((lines, errors), ([HEADER], ["-- Error connecting to converter."]))


FOREIGN_LISTENER = """#!%s
import os, socket, sys, time
name = [a for a in sys.argv if a.startswith("/Pipe_Command:")][0].split("\\\\")[-1]
runtime = os.environ.get("XDG_RUNTIME_DIR", "")
path = os.path.join(runtime if runtime.startswith("/") else "/tmp", name)
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.bind(path)  # in the front end's private folder, which the other user cannot write to
# A listening socket's peer is whoever called listen().
os.setgid(65534)
os.setuid(65534)
s.listen(1)
time.sleep(5)
"""


# CreateProcessW's limits, each counting the terminating NUL: the command line, and the path of
# the program (MAX_PATH).
COMMAND_LINE_LIMIT = 32767
PATH_LIMIT = 260
# What the command line holds besides the install folder and the session name: the quotes,
# "Lumaxel.exe", the switches and the two pipe names.
COMMAND_LINE_FRAME = 167


@unittest.skipUnless(IS_WINE, "the limits are Windows'")
class WindowsLimitsTest(SessionTestCase):
    """A start beyond the system's limits is refused before anything runs; one just within
    them runs as any other."""

    def install_of_length(self, length, sessions):
        """An install folder whose HomeDir is `length` characters as the program sees it."""
        install = self.install(sessions)
        base = install.home_dir()
        pad = "p" * (length - len(base) - 1)
        self.assertTrue(0 < len(pad) < 250, len(pad))
        folder = os.path.join(install.dir, pad)
        os.makedirs(folder)
        shutil.copy(CONVERTER, os.path.join(folder, "Lumaxel.exe"))
        shutil.copytree(os.path.join(install.dir, "sessions"), os.path.join(folder, "sessions"))
        self.settings.set_home_dir(base + pad + "\\")
        return install

    def test_starts_beyond_the_limits_are_refused_with_the_systems_text_for_them(self):
        exe = len("Lumaxel.exe")
        plain = self.install({})
        longest_name = COMMAND_LINE_LIMIT - 1 - COMMAND_LINE_FRAME - len(plain.home_dir())
        cases = [
            ("program path of the path limit", self.install_of_length(PATH_LIMIT - exe, {}), "x"),
            ("install folder of 255", self.install_of_length(255, {}), "x"),
            ("command line over the limit", plain, "s" * (longest_name + 1)),
            ("session name of 32,700", plain, "s" * 32700),
        ]
        errors = set()
        for label, install, name in cases:
            with self.subTest(label):
                status, lines, failures = self.run_session_streams(install, "/Session:" + name)
                self.assertEqual(status, FAILED)
                self.assertEqual(lines, [HEADER])
                self.assertEqual(len(failures), 1, failures)
                self.assertTrue(failures[0].startswith("-- Error creating process: "), failures)
                self.assertEqual(install.log(), [], "a converter ran")
                errors.add(failures[0])
        # One condition, one text of the system's: not what a missing program gives.
        self.assertEqual(len(errors), 1, errors)
        missing = self.install({}, with_converter=False)
        self.assertNotIn(self.run_session_streams(missing, "/Session:x")[2][0], errors)

    def test_starts_just_within_the_limits_run(self):
        exe = len("Lumaxel.exe")
        with self.subTest("program path one below the path limit"):
            install = self.install_of_length(PATH_LIMIT - 1 - exe, {"Run": "sleep 500\nexit 4\n"})
            self.assertEqual(self.run_session(install, "/Session:Run"), (4, [HEADER]))
            self.assertIn("exit=4", install.log())
        with self.subTest("the longest command line"):
            # It reaches the converter whole; the converter knows no such session.
            install = self.install({})
            name = "s" * (COMMAND_LINE_LIMIT - 1 - COMMAND_LINE_FRAME - len(install.home_dir()))
            status, lines, errors = self.run_session_streams(install, "/Session:" + name)
            self.assertEqual((status, lines), (FAILED, [HEADER]))
            self.assertTrue(errors[0].startswith(
                "-- Error connecting to converter. Check session name."), errors)
            self.assertIn("arg=/Session:" + name, install.log())


class TerminalTest(SessionTestCase):
    def test_ctrl_c_typed_at_the_terminal_reaches_the_converter_only_as_stop(self):
        install = self.install({"Long": "on-stop exit 3\nstep Working\nsleep 60000\n"})
        master, slave = pty.openpty()
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        # The front end leads a session of its own with the terminal as its controlling
        # terminal, as a shell would start it in the foreground.
        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(command(FRONT_END, "/Session:Long"), stdin=slave, stdout=slave,
                                stderr=slave, env=env, preexec_fn=take_terminal)
        os.close(slave)
        try:
            install.wait_for_log("status=connected")
            time.sleep(0.3)
            os.write(master, b"\x03")  # Ctrl-C typed: SIGINT to the terminal's foreground group
            proc.wait(timeout=30)
        finally:
            os.close(master)
        self.assertEqual(proc.returncode, 3)
        log = install.log()
        self.assertIn("command=<STOP> bytes=14", log)
        self.assertIn("exit=3", log)  # it ended by itself, not by the signal


if __name__ == "__main__":
    unittest.main()
