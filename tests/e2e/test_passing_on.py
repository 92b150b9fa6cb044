"""What the converter said and did reaches the user as it was: quick sessions keep their
converter's code, the front end's own error comes last, the status channel reads what it owes
and ends when it should, standard output that is slow, non-blocking or failing loses nothing
silently, signals ignored at start stay ignored, and a session name's bytes reach the
converter unchanged."""
import fcntl
import os
import pty
import signal
import subprocess
import textwrap
import time
import unittest

from harness import (BUILD_DIR, FAILED, check_session_name, IS_WINE, READ_AFTER_FINISH, SessionTestCase, command,
                     FRONT_END, slack)

HEADER = "Lumaxel command line helper."


def runs():
    # Each run under Wine costs about a second.
    return 5 if IS_WINE else 20


class QuickSessionTest(SessionTestCase):
    def test_a_converter_that_knew_its_session_keeps_its_code_however_quickly_it_ends(self):
        for delay in (0, 10, 20, 40):
            for code in (5, 0):
                with self.subTest(delay=delay, code=code):
                    install = self.install({"Quick": "step Done quickly\nsleep %d\nexit %d\n"
                                            % (delay, code)})
                    for _ in range(runs()):
                        status, lines = self.run_session(install, "/Session:Quick")
                        self.assertEqual((status, lines), (code, [HEADER, "Done quickly"]))

    def test_a_converter_that_only_connected_to_the_status_pipe_keeps_its_code(self):
        # It never makes its command pipe: its connection is what shows it knew the session.
        for label, script, lines in [
            ("connected and ended", "command-pipe none\nexit 6\n", [HEADER]),
            ("connected, said a step and ended", "command-pipe none\nstep Only\nexit 6\n",
             [HEADER, "Only"]),
        ]:
            with self.subTest(label):
                install = self.install({"StatusOnly": script})
                for _ in range(runs()):
                    self.assertEqual(self.run_session(install, "/Session:StatusOnly"),
                                     (6, lines))
                self.assertIn("command-pipe=none", install.log())
                self.assertIn("status=connected", install.log())

    def test_a_converter_that_did_not_know_its_session_is_still_reported(self):
        install = self.install({"Known": "step Never\n"})
        for _ in range(3):
            status, lines = self.run_session_merged(install, "/Session:Unknown")
            self.assertEqual((status, lines),
                             (FAILED, [HEADER, check_session_name("Unknown", 2)]))
            self.assertIn("unknown-session", install.log())

    def test_the_front_ends_error_comes_after_every_message(self):
        # A command pipe of the wrong kind fails the session at once; the converter still
        # sends its steps afterwards, and they are all shown before the error.
        install = self.install({"Wrong": "command-pipe stream\nstep One\nsleep 300\nstep Two\n"
                                         "exit 2\n"})
        status, lines = self.run_session_merged(install, "/Session:Wrong")
        self.assertEqual(status, FAILED)
        self.assertEqual(lines, [HEADER, "One", "Two", "-- Error creating command pipe"])

    def test_a_converter_that_connects_after_the_front_ends_failure_is_heard(self):
        # Timing: the session fails at once (a command pipe of the wrong kind) while the
        # converter runs on; what it started connects to the status pipe 0.3 s later, well
        # within the time the end allows (READ_AFTER_FINISH), and is still heard.
        install = self.install({"Late": "command-pipe stream\nstatus none\nsleep 300\n"
                                        "helper Helper\nhelper-wait\nexit 2\n",
                                "Helper": "step Late\n"})
        status, lines = self.run_session_merged(install, "/Session:Late")
        self.assertEqual(status, FAILED)
        self.assertEqual(lines, [HEADER, "Late", "-- Error creating command pipe"])


class StatusChannelTest(SessionTestCase):
    def test_a_message_of_no_bytes_is_skipped(self):
        steps = "".join("step After %d\n" % i for i in range(10))
        install = self.install({"Empty": "sleep 200\nstep Before\nsend-raw\n" + steps + "exit 6\n"})
        status, lines = self.run_session(install, "/Session:Empty")
        self.assertEqual(status, 6, lines)
        self.assertEqual(lines, [HEADER, "Before"] + ["After %d" % i for i in range(10)])


class FailingOutputTest(SessionTestCase):
    def test_a_failing_output_is_reported_once_and_the_status_stays(self):
        install = self.install({"Full": "sleep 200\nstep One\nstep Two\nerror Three\nexit 8\n"})
        with open("/dev/full", "w") as full:
            proc = self.start(install, "/Session:Full", stdout=full)
            _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 8)
        lines = err.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 1, lines)
        # The system's own text: Wine words it its own way.
        reason = "Disk full." if IS_WINE else os.strerror(28)
        self.assertEqual(lines[0], "-- Error writing to standard output: " + reason)

    @unittest.skipUnless(IS_WINE, "console handles are Windows'")
    def test_a_console_input_handed_as_standard_output_is_said_once(self):
        # A parent that hands the console's input handle over as standard output: nothing can
        # be shown, and that is said once; the control gets the launcher's own output.
        launcher = os.path.join(BUILD_DIR, "tests", "std_handles_launcher.exe")
        for mode in ("conin", "own"):
            with self.subTest(mode):
                install = self.install({"Run": "sleep 200\nstep One\nstep Two\nexit 7\n"})
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                # A terminal as standard input gives the launcher a console.
                master, slave = pty.openpty()
                try:
                    proc = subprocess.run(command(launcher, mode, FRONT_END, "/Session:Run"),
                                          env=env, stdin=slave, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=60)
                finally:
                    os.close(slave)
                    os.close(master)
                self.assertEqual(proc.returncode, 7, proc.stderr)
                errors = proc.stderr.decode("utf-8").splitlines()
                if mode == "conin":
                    self.assertEqual(len(errors), 1, errors)
                    self.assertTrue(errors[0].startswith("-- Error writing to standard output: "))
                    self.assertGreater(len(errors[0]), len("-- Error writing to standard output: "))
                else:
                    self.assertEqual(errors, [])
                    self.assertEqual(proc.stdout.decode("utf-8").splitlines(),
                                     ["Lumaxel command line helper.", "One", "Two"])


# A stand-in converter of the test's own that leaves a process behind on the status pipe.
LEFT_BEHIND = textwrap.dedent(r'''
    #!/usr/bin/env python3
    import os, socket, sys, time
    def pipe(prefix):
        arg = [a for a in sys.argv[1:] if a.startswith(prefix)][0]
        return os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp",
                            arg.rsplit("\\", 1)[1].strip('"'))
    def message(text):
        return text.encode("utf-16-le") + b"\0\0"
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    command = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    command.bind(pipe("/Pipe_Command:"))
    command.listen(1)
    status = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:  # beyond the system's cap where allowed
        status.setsockopt(socket.SOL_SOCKET, 32, 8 * 1024 * 1024)  # SO_SNDBUFFORCE
    except OSError:
        status.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 * 1024 * 1024)
    status.connect(pipe("/Pipe_Status:"))
    status.send(message("<OPERATION>Started</OPERATION>"))
    command.accept()
    if os.fork() == 0:
        os.setsid()
        plan = sys.argv[0] + ".plan"
        started = time.monotonic()
        for line in open(plan).read().split("\n"):
            kind, _, rest = line.partition(" ")
            if kind == "at":
                at, _, text = rest.partition(" ")
                time.sleep(max(0, started + float(at) - time.monotonic()))
                try:
                    status.send(message("<OPERATION>" + text + "</OPERATION>"))
                except OSError:
                    os._exit(0)
            elif kind == "flood":
                # 1 MiB, of which a line of 2,000 characters counts.
                step = "<OPERATION>" + "x" * 2000 + "</OPERATION>"
                big = message(step + " " * (512 * 1024 - len(step) - 1))
                deadline = time.monotonic() + float(rest)
                while time.monotonic() < deadline:
                    try:
                        status.send(big)
                    except OSError:
                        os._exit(0)
        os._exit(0)
    time.sleep(0.2)  # the child's first messages go out while its parent lives
    with open(os.path.join(here, "ended"), "w") as f:
        f.write(repr(time.time()))
    sys.exit(3)
''').lstrip()


@unittest.skipIf(IS_WINE, "the stand-in converter speaks Unix sockets")
class AfterTheEndTest(SessionTestCase):
    def left_behind(self, plan):
        return self.install_stand_in(LEFT_BEHIND, plan)

    def converter_ended(self, install):
        with open(os.path.join(install.dir, "ended")) as f:
            return float(f.read())

    def test_a_process_left_holding_the_pipe_does_not_hold_the_front_end(self):
        # A timing test: the front end ends with the converter, well within the time allowed
        # for what is queued after the end (READ_AFTER_FINISH, from the session's timings);
        # the left-behind process's later step is not waited for.
        for plan in ("at 1.2 One second later\n", "at 6 Much later\n"):
            with self.subTest(plan=plan):
                install = self.left_behind(plan)
                status, lines = self.run_session(install, "/Session:Any")
                ended = time.time()
                self.assertEqual(status, 3)
                self.assertEqual(lines, [HEADER, "Started"])
                self.assertLess(ended - self.converter_ended(install), READ_AFTER_FINISH / 2)

    def test_long_messages_after_the_end_do_not_stretch_the_bound(self):
        # The output is read at about 60 KB/s, 30 of the left-behind process's messages a
        # second, so that the status pipe stays full: what waits in it at the end is 8 MiB in
        # a few long messages, read in well under a second.
        install = self.left_behind("flood 30\n")
        proc = self.start(install, "/Session:Any")
        ended = None  # when the front end ended, not when its output was read up
        while proc.stdout.read(4096):
            if ended is None and proc.poll() is not None:
                ended = time.time()
            time.sleep(0.07)
        proc.wait(timeout=60)
        ended = ended or time.time()
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(proc.returncode, 3)
        # Two seconds after the end, the few whole messages that were waiting then, and the
        # last batch of steps drawn on the slow output.
        self.assertLess(ended - self.converter_ended(install), 2 + slack(2))  # timing


@unittest.skipIf(IS_WINE, "signals and descriptors are Linux's")
class StandardOutputTest(SessionTestCase):
    def test_a_non_blocking_pipe_read_slowly_gets_every_line(self):
        count = 8000
        steps = "".join("step Step line number %05d\n" % i for i in range(count))
        install = self.install({"Many": "sleep 200\n" + steps + "exit 4\n"})
        read_end, write_end = os.pipe()
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        proc = subprocess.Popen(command(FRONT_END, "/Session:Many"), env=env, stdout=write_end,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        os.close(write_end)
        chunks = []
        while True:  # about 200 KB/s
            chunk = os.read(read_end, 4096)
            if not chunk:
                break
            chunks.append(chunk)
            time.sleep(0.02)
        os.close(read_end)
        proc.wait(timeout=60)
        lines = b"".join(chunks).decode("utf-8").splitlines()
        self.assertEqual(proc.returncode, 4)
        self.assertEqual(lines, [HEADER] + ["Step line number %05d" % i for i in range(count)])
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()

    def test_a_stop_after_the_end_ends_a_front_end_held_by_its_reader(self):
        # More than the pipe holds, to an output nobody reads; little enough for the status
        # pipe to take the rest, so that the converter ends.
        steps = "".join("step Flooding the output %05d %s\n" % (i, "x" * 100) for i in range(150))
        install = self.install({"Flood": steps + "exit 7\n"})
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        env.pop("XDG_RUNTIME_DIR", None)  # a private folder of the run's own
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: one page
        proc = subprocess.Popen(command(FRONT_END, "/Session:Flood"), env=env, stdout=write_end,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.close(write_end)
        try:
            install.wait_for_log("exit=7")
            time.sleep(0.5)
            self.assertIsNone(proc.poll(), "the output was never full")
            os.kill(proc.pid, signal.SIGINT)
            started = time.monotonic()
            proc.wait(timeout=10)
            self.assertLess(time.monotonic() - started, slack(2))  # timing: "at once"
            self.assertEqual(proc.returncode, 7)
            folders = [line[len("runtime-dir="):] for line in install.log()
                       if line.startswith("runtime-dir=")]
            self.assertEqual(len(folders), 1)
            self.assertTrue(folders[0].startswith("/tmp/lumaxel-"), folders)
            self.assertFalse(os.path.exists(folders[0]), "the private folder is left behind")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(read_end)


@unittest.skipIf(IS_WINE, "signal dispositions are Linux's")
class IgnoredSignalsTest(SessionTestCase):
    def test_a_signal_ignored_at_start_stays_ignored(self):
        cases = [
            ((signal.SIGINT, signal.SIGQUIT), signal.SIGINT, False),  # `cmd &` in a script
            ((signal.SIGINT, signal.SIGQUIT), signal.SIGQUIT, False),
            ((signal.SIGHUP,), signal.SIGHUP, False),  # nohup
            ((), signal.SIGINT, True),  # nothing ignored: the stop goes through
            ((), signal.SIGHUP, True),
        ]
        for ignored, sent, stops in cases:
            with self.subTest(ignored=ignored, sent=sent):
                install = self.install({"Run": "step Working\nsleep 1500\nexit 5\n"})
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)

                def ignore(ignored=ignored):
                    for signo in ignored:
                        signal.signal(signo, signal.SIG_IGN)

                proc = subprocess.Popen([FRONT_END, "/Session:Run"], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, preexec_fn=ignore)
                install.wait_for_log("status=connected")
                time.sleep(0.2)
                os.kill(proc.pid, sent)
                out, _ = proc.communicate(timeout=60)
                lines = out.decode("utf-8").splitlines()
                if stops:
                    self.assertIn("command=<STOP> bytes=14", install.log())
                    self.assertEqual(proc.returncode, 3)
                    self.assertEqual(lines, [HEADER, "Working", "Stopped on request"])
                else:
                    self.assertNotIn("command=<STOP> bytes=14", install.log())
                    self.assertEqual(proc.returncode, 5)
                    self.assertEqual(lines, [HEADER, "Working"])


@unittest.skipIf(IS_WINE, "process limits and argument bytes are Linux's")
class StartFailureTest(SessionTestCase):
    @unittest.skipIf(os.environ.get("LUMAXEL_SANITIZER"),
                     "a sanitizer's runtime needs processes of its own at the end")
    def test_a_process_limit_names_the_failure(self):
        import resource

        for limit in (1, 2):
            with self.subTest(limit=limit):
                self.install({"Run": "step Working\nexit 9\n"})
                if os.geteuid() == 0:
                    # The user the test drops to reads these settings as its own.
                    config = self.settings.config
                    for folder in (config, os.path.join(config, "Quorvane")):
                        os.chmod(folder, 0o755)
                    os.chmod(os.path.join(config, "Quorvane", "user.reg"), 0o644)

                def limit_processes(limit=limit):
                    if os.geteuid() == 0:  # the limit does not hold for root
                        os.setgroups([])
                        os.setgid(65534)
                        os.setuid(65534)
                    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))

                proc = subprocess.Popen(
                    [FRONT_END, "/Session:Run"], env=dict(self.settings.env),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                    preexec_fn=limit_processes)
                out, err = proc.communicate(timeout=60)
                lines = out.decode("utf-8").splitlines()
                self.assertEqual(proc.returncode, FAILED)
                self.assertEqual(lines, [HEADER])
                self.assertEqual(err.decode("utf-8").splitlines(),
                                 ["-- Error creating thread: " + os.strerror(11)])

    def test_a_session_name_that_is_no_utf8_reaches_the_converter_as_given(self):
        install = self.install({})
        name = b"Caf\xe9 na\xefve"  # Latin-1
        with open(os.path.join(install.dir, "sessions", "Caf%E9 na%EFve.session"), "w") as f:
            f.write("sleep 200\nstep Latin\nexit 2\n")
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        proc = subprocess.run([FRONT_END.encode(), b"/Session:" + name], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
        with open(install.log_path, "rb") as f:
            log = f.read().splitlines()
        self.assertEqual(proc.returncode, 2, log)
        self.assertIn(b"session=" + name, log)


if __name__ == "__main__":
    unittest.main()
