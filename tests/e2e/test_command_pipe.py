"""The command pipe and the converter's end under odd but possible conditions: a listener that
never takes a connection, a converter that is a wrapper around the program that serves its pipe,
and the front end as process 1 of a pid namespace (a container), where the converter's orphans
come to it, with or without a /proc of its own."""
import os
import signal
import subprocess
import textwrap
import time
import unittest

from harness import (FAILED, FRONT_END, IS_WINE, STOP_NOTICE, TERMINATED, SessionTestCase,
                     slack)

HEADER = "Lumaxel command line helper."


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
#   helped-wrapper  a child serves the command pipe and ends with 3 on "<STOP>"; a helper whose
#                   parent ends at once sends the step "Helper" on the status pipe and logs
#                   "helper sent"; the converter waits for the child and ends with its code
STAND_IN = textwrap.dedent(r'''
    #!/usr/bin/env python3
    import os, socket, sys, time
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    mode = open(sys.argv[0] + ".plan").read().strip()
    def log(line):
        with open(os.path.join(here, "stand-in.log"), "a") as f:
            f.write(line + "\n")
    def pipe_path(switch):
        arg = [a for a in sys.argv[1:] if a.startswith(switch)][0]
        return os.path.join(os.environ.get("XDG_RUNTIME_DIR") or "/tmp", arg.rsplit("\\", 1)[1])
    def listen(backlog):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(pipe_path("/Pipe_Command:"))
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
    if mode == "helped-wrapper":
        child = os.fork()
        if child == 0:
            server = listen(1)
            log("child %d" % os.getpid())
            client, _ = server.accept()
            while True:
                message = client.recv(4096)
                if not message or message.decode("utf-16-le").rstrip("\0") == "<STOP>":
                    os._exit(3)
        go_between = os.fork()
        if go_between == 0:
            if os.fork() == 0:
                status = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                for _ in range(1000):
                    try:
                        status.connect(pipe_path("/Pipe_Status:"))
                        break
                    except OSError:
                        time.sleep(0.01)
                status.send("<OPERATION>Helper</OPERATION>".encode("utf-16-le") + bytes(2))
                log("helper sent")
            os._exit(0)
        os.waitpid(go_between, 0)
        sys.exit(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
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
    connection."""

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


@unittest.skipIf(IS_WINE, "pid namespaces are Linux's")
class ProcessOneTest(StandInTestCase):
    """The front end as process 1 of a pid namespace: with its own /proc, with one that shows
    another namespace's processes (unshare --pid --fork without --mount-proc), or with no /proc
    at all."""

    NAMESPACES = [
        ("the host's /proc", ["unshare", "--pid", "--fork"]),
        ("no /proc", ["unshare", "--mount", "--pid", "--fork", "sh", "-c",
                      'mount -t tmpfs none /proc && exec "$0" "$@"']),
        ("its own /proc (control)", ["unshare", "--pid", "--fork", "--mount-proc"]),
    ]

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("a pid namespace needs root")
        if subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "true"],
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

    def test_a_helper_is_heard_and_a_wrapped_converter_takes_the_stop_at_once(self):
        # The user is what counts, never who started whom.
        for what, namespace in self.NAMESPACES:
            with self.subTest(what):
                if "control" not in what and os.environ.get("LUMAXEL_SANITIZER") == "asan":
                    # The leak checker stops the program's threads through the /proc of its own
                    # pid namespace, and fails where it finds none or another's.
                    continue
                install = self.stand_in("helped-wrapper")
                proc = subprocess.Popen(namespace + [FRONT_END, "/Session:Run"],
                                        env=self.settings.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    child = int(self.wait_for_stand_in(install, "child ").split()[1])
                    self.addCleanup(lambda pid=child: process_state(pid) and os.kill(pid, 9))
                    self.wait_for_stand_in(install, "helper sent")
                    with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                        front_end = int(f.read().split()[0])
                    os.kill(front_end, signal.SIGTERM)
                    stopped = time.monotonic()
                finally:
                    status, lines, _ = self.finish(proc, 60)
                self.assertEqual((status, lines), (3, [HEADER, "Helper"]))
                self.assertLess(time.monotonic() - stopped, slack(5))


if __name__ == "__main__":
    unittest.main()
