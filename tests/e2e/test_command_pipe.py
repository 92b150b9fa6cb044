"""The command pipe and the converter's end under odd but possible conditions: a listener that
never takes a connection, a pipe of that name that another process serves, a converter that is
a wrapper around the program that serves its pipe, and the front end as process 1 of a pid
namespace (a container), where the converter's orphans come to it."""
import os
import socket
import subprocess
import sys
import textwrap
import time
import unittest

from harness import (BUILD_DIR, EXE, FAILED, FRONT_END, IS_WINE, STOP_NOTICE, TERMINATED,
                     SessionTestCase, base_env,
                     command, slack)

HEADER = "Lumaxel command line helper."
CHECK_SESSION_NAME = "-- Error connecting to converter. Check session name."
SQUATTER = os.path.join(BUILD_DIR, "tests", "pipe_squatter" + EXE)
# How often the front end tries the command pipe (timings.h).
RETRY_S = 0.05


def pipe_of(install):
    """The command pipe's name and the folder its socket is in, as the converter was told."""
    log = install.log()
    name = [l for l in log if l.startswith("arg=/Pipe_Command:")][0][len("arg=/Pipe_Command:"):]
    folder = [l for l in log if l.startswith("runtime-dir=")][0][len("runtime-dir="):]
    return name, folder


def socket_path(name, folder):
    return os.path.join(folder or "/tmp", name.rsplit("\\", 1)[1])


def process_state(pid):
    """The state letter of a process (Z for a zombie), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def ended_within(pid, seconds):
    """Whether the process has ended (gone or a zombie) within `seconds`: a SIGKILL is only
    queued when kill() returns, and the process ends once it next runs. A timing check: the
    caller takes `seconds` from slack()."""
    deadline = time.monotonic() + seconds
    while process_state(pid) not in (None, "Z"):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def zombie_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found


# A converter of the test's own, told by the word in the plan beside it what to do:
#   child-listener  a child listens on the command pipe with a queue of one and never takes a
#                   connection; the converter ends with 4 three seconds later
#   wrapper         a child serves the command pipe, logs each connection ("connected") and
#                   each message ("command TEXT") and never ends; the converter waits for it
#   orphans         serves its own command pipe, leaves three processes behind that end soon
#                   after, logs "orphans" and ends with 5 three seconds later
STAND_IN = textwrap.dedent(r'''
    #!/usr/bin/env python3
    import os, socket, sys, time
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    mode = open(sys.argv[0] + ".plan").read().strip()
    def log(line):
        with open(os.path.join(here, "stand-in.log"), "a") as f:
            f.write(line + "\n")
    def listen(backlog):
        arg = [a for a in sys.argv[1:] if a.startswith("/Pipe_Command:")][0]
        path = os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp", arg.rsplit("\\", 1)[1])
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(path)
        s.listen(backlog)
        return s
    if mode == "child-listener":
        if os.fork() == 0:
            held = listen(1)
            log("child %d" % os.getpid())
            time.sleep(3600)
        time.sleep(3)
        sys.exit(4)
    if mode == "wrapper":
        child = os.fork()
        if child == 0:
            server = listen(8)
            log("child %d" % os.getpid())
            while True:
                client, _ = server.accept()
                log("connected")
                while True:
                    message = client.recv(4096)
                    if not message:
                        break
                    log("command " + message.decode("utf-16-le").rstrip("\0"))
                client.close()
        os.waitpid(child, 0)
        sys.exit(1)
    if mode == "orphans":
        held = listen(1)
        for _ in range(3):
            helper = os.fork()
            if helper == 0:
                if os.fork() == 0:
                    time.sleep(0.3)
                os._exit(0)
            os.waitpid(helper, 0)
        log("orphans")
        time.sleep(3)
        sys.exit(5)
''').lstrip()


class StandInTestCase(SessionTestCase):
    def stand_in(self, mode):
        return self.install_stand_in(STAND_IN, mode)

    def stand_in_log(self, install):
        try:
            with open(os.path.join(install.dir, "stand-in.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_stand_in(self, install, prefix, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.stand_in_log(install):
                if line.startswith(prefix):
                    return line
            time.sleep(0.02)
        self.fail("the stand-in never logged %r: %r" % (prefix, self.stand_in_log(install)))

    def finish(self, proc, timeout):
        """Waits for the front end to end: (status, output lines, error lines), or fails when it
        hangs."""
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the front end hangs")
        return proc.returncode, out.decode("utf-8").splitlines(), err.decode("utf-8").splitlines()


@unittest.skipIf(IS_WINE, "a listener's queue is a Unix socket's")
class NonAcceptingListenerTest(StandInTestCase):
    """A process that listens on the command pipe's name with a queue of one and never takes a
    connection: once the queue is full, trying it again must not wait for it."""

    def listen_on_the_command_pipe(self, install):
        install.wait_for_log("session=Run")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(listener.close)
        listener.bind(socket_path(*pipe_of(install)))
        listener.listen(1)

    def test_the_converters_end_and_a_stop_are_still_seen(self):
        # (what, a stop at 1 s, the converter's status); the converter makes its own pipe in
        # place of the listener's 3 s after its start, and then ends or takes the stop.
        cases = [("the converter ends", False, 4), ("Ctrl-C", True, 3)]
        for what, stop, expected in cases:
            with self.subTest(what):
                install = self.install({"Run": "command-pipe delay 3000\n%s" % (
                    "sleep 60000\nexit 9\n" if stop else "exit 4\n")})
                started = time.monotonic()
                proc = self.start(install, "/Session:Run")
                self.listen_on_the_command_pipe(install)
                if stop:
                    time.sleep(1)
                    self.interrupt(proc)
                status, _, _ = self.finish(proc, 20)
                self.assertEqual(status, expected, install.log())
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual("command=<STOP> bytes=14" in install.log(), stop)

    def test_a_child_of_the_converter_that_never_accepts_holds_nothing_up(self):
        install = self.stand_in("child-listener")
        started = time.monotonic()
        proc = self.start(install, "/Session:Run")
        child = int(self.wait_for_stand_in(install, "child ").split()[1])
        self.addCleanup(lambda: process_state(child) and os.kill(child, 9))
        status, lines, _ = self.finish(proc, 20)
        self.assertEqual((status, lines), (4, [HEADER]))
        self.assertLess(time.monotonic() - started, 10)


@unittest.skipIf(IS_WINE, "the stand-in converter speaks Unix sockets")
class WrapperTest(StandInTestCase):
    def test_the_pipe_of_a_wrapped_converter_is_used_once_and_the_grace_ends_both(self):
        # The converter is a wrapper that does not exec: its child serves the command pipe,
        # ignores the stop, and is terminated with it after the grace.
        install = self.stand_in("wrapper")
        proc = self.start(install, "/Session:Run")
        try:
            child = int(self.wait_for_stand_in(install, "child ").split()[1])
            self.addCleanup(lambda: process_state(child) and os.kill(child, 9))
            self.wait_for_stand_in(install, "connected")
            time.sleep(1)
            self.assertEqual(self.stand_in_log(install).count("connected"), 1,
                             "the pipe is tried again and again")
            self.interrupt(proc)
            self.wait_for_stand_in(install, "command <STOP>")
            stopped = time.monotonic()
            status, lines, errors = self.finish(proc, 40)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual((status, lines, errors), (FAILED, [HEADER], [STOP_NOTICE, TERMINATED]))
        self.assertGreaterEqual(time.monotonic() - stopped, 19.5)
        self.assertTrue(ended_within(child, slack(2)), "the wrapped converter runs on")
        self.assertEqual(self.stand_in_log(install).count("connected"), 1)


class ForeignCommandPipeTest(SessionTestCase):
    """A converter that never makes its command pipe ends while another process of the user
    serves a pipe of that name: that pipe was never the converter's."""

    # Long enough for the squatter to be in place; Wine starts a program slowly.
    RUN_MS = 5000 if IS_WINE else 1500

    def test_a_pipe_another_process_serves_never_counts_as_made(self):
        for squatted in (True, False):
            with self.subTest(squatted=squatted):
                install = self.install({"Run": "command-pipe none\nstatus none\nsleep %d\nexit 0\n"
                                               % self.RUN_MS})
                record = os.path.join(install.dir, "squatter.log")
                proc = self.start(install, "/Session:Run")
                squatter = None
                try:
                    install.wait_for_log("command-pipe=none")
                    if squatted:
                        squatter = self.squat(install, record)
                    squatted_at = time.monotonic()
                    out, err = proc.communicate(timeout=60)
                    squatted_for = time.monotonic() - squatted_at
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    if squatter:
                        squatter.kill()
                        squatter.wait()
                lines = out.decode("utf-8").splitlines()
                errors = err.decode("utf-8").splitlines()
                self.assertEqual((proc.returncode, lines, errors),
                                 (FAILED, [HEADER], [CHECK_SESSION_NAME]))
                if squatted:
                    # Tried once a retry slice at most, never written to.
                    with open(record) as f:
                        seen = f.read().splitlines()
                    self.assertLessEqual(seen.count("connected"), squatted_for / RETRY_S + 2)
                    self.assertEqual([l for l in seen if l.startswith("received")], [])

    def squat(self, install, record):
        name, folder = pipe_of(install)
        env = base_env()
        if folder:
            env["XDG_RUNTIME_DIR"] = folder
        squatter = subprocess.Popen(command(SQUATTER, name, record if not IS_WINE else
                                            "Z:" + record.replace("/", "\\")), env=env)
        deadline = time.monotonic() + 30
        while True:
            try:
                with open(record) as f:
                    if "ready" in f.read().split():
                        break
            except FileNotFoundError:
                pass
            self.assertIsNone(squatter.poll(), "the squatter could not make the pipe")
            self.assertLess(time.monotonic(), deadline, "the squatter never made the pipe")
            time.sleep(0.01)
        self.assertNotIn("exit=0", install.log(), "the squatter came too late")
        return squatter


@unittest.skipIf(IS_WINE, "pid namespaces are Linux's")
class ProcessOneTest(StandInTestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("a pid namespace needs root")
        if subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            raise unittest.SkipTest("no pid namespace to be had here")

    def test_orphans_of_the_converter_are_reaped(self):
        install = self.stand_in("orphans")
        env = dict(self.settings.env)
        proc = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", FRONT_END,
                                 "/Session:Run"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.wait_for_stand_in(install, "orphans")
            time.sleep(1)  # the orphans have ended by now
            with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                front_end = int(f.read().split()[0])
            self.assertEqual(zombie_children(front_end), [])
        finally:
            status, lines, _ = self.finish(proc, 20)
        self.assertEqual((status, lines), (5, [HEADER]))


if __name__ == "__main__":
    unittest.main()
