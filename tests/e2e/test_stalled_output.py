"""A stop while standard output takes nothing: a pipe nobody reads, `| less` at its prompt, a
console whose terminal is not read. "<STOP>" goes out at once, the grace and the termination
keep their time, and a stop after the converter's end ends the front end at once."""
import fcntl
import os
import pty
import shutil
import subprocess
import termios
import threading
import time
import unittest

from harness import (FAILED, FRONT_END, IS_WINE, STOP_GRACE, STOP_NOTICE, TERMINATED,
                     SessionTestCase, cmdline, command, processes_naming, slack)
from screen import Terminal

HEADER = "Lumaxel command line helper."
# More than a pipe of one page holds, little enough for the front end to have read all of it
# from the status pipe (of 4 KiB on Windows) by the time its output is full: the converter
# sends it all and goes on to wait.
STEPS = 30
STEP = "s" * 150


def flood_script(on_stop, steps=STEPS, step=STEP, settings=""):
    return ("%son-stop %s\n" % (settings, on_stop) +
            "".join("step %d %s\n" % (i, step) for i in range(steps)) + "sleep 120000\n")


def converters_of(install):
    return processes_naming(os.path.basename(install.dir))


def end_converters(install):
    """A front end killed by a test leaves its converter running."""
    for pid in converters_of(install):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def pipe_holding(size):
    """A pipe that holds `size` bytes until it is read: (read end, write end)."""
    read, write = os.pipe()
    fcntl.fcntl(write, fcntl.F_SETPIPE_SZ, size)
    return read, write


def held_in_write(pid):
    """Whether a thread of process `pid` waits in a write to a full pipe."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                if "pipe_write" in f.read():
                    return True
        except OSError:
            pass
    return False


class StalledPipeTest(SessionTestCase):
    """Standard output a pipe whose reader takes nothing (a Windows parent that does not read
    its pipe, under Wine), against the same pipe read (the control)."""

    PIPE_SIZE = 4096

    def start_flooding(self, on_stop, read_output):
        install = self.install({"Flood": flood_script(on_stop)})
        read, write = pipe_holding(self.PIPE_SIZE)
        proc = self.start(install, "/Session:Flood", stdout=write)
        os.close(write)
        self.addCleanup(os.close, read)
        self.addCleanup(end_converters, install)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        output = bytearray()
        if read_output:
            def drain():
                while True:
                    data = os.read(read, 65536)
                    if not data:
                        return
                    output.extend(data)
            reader = threading.Thread(target=drain, daemon=True)
            reader.start()
            self.addCleanup(reader.join, slack(10))
        install.wait_for_log("status=connected")
        if not read_output:
            # The front end is held: the pipe is full and more waits to be written.
            deadline = time.monotonic() + slack(20)
            while not held_in_write(proc.pid) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(held_in_write(proc.pid), "the output never filled")
        else:
            deadline = time.monotonic() + slack(20)
            while output.count(b"\n") < STEPS + 1 and time.monotonic() < deadline:
                time.sleep(0.02)
        return install, proc, output

    def test_a_stop_is_passed_on_at_once_and_a_stop_after_the_end_ends_the_front_end(self):
        for read_output in (False, True):
            with self.subTest(read_output=read_output):
                install, proc, output = self.start_flooding("exit 3", read_output)
                self.interrupt(proc)
                # Timing: at once, whatever the output does.
                install.wait_for_log("command=<STOP> bytes=14", timeout=2)
                install.wait_for_log("exit=3", timeout=5)
                if not read_output:
                    # Still held by its output: the converter's end is told to no one yet.
                    time.sleep(slack(0.3))
                    self.assertIsNone(proc.poll(), "ended though the output took nothing")
                    self.interrupt(proc)
                proc.wait(timeout=slack(2))  # timing: at once
                self.assertEqual(proc.returncode, 3)
                self.assertEqual(proc.stderr.read().decode().splitlines(), [STOP_NOTICE])
                if read_output:
                    lines = output.decode().splitlines()
                    self.assertEqual(lines[:2], [HEADER, "0 " + STEP])
                    self.assertEqual(lines[-1], "Stopped on request")

    def test_the_grace_and_the_termination_keep_their_time(self):
        install, proc, _ = self.start_flooding("ignore", False)
        self.interrupt(proc)
        install.wait_for_log("command=<STOP> bytes=14", timeout=2)
        stopped = time.monotonic()
        while converters_of(install) and time.monotonic() - stopped < STOP_GRACE + slack(10):
            time.sleep(0.1)
        waited = time.monotonic() - stopped
        self.assertEqual(converters_of(install), [], "the converter was never terminated")
        self.assertGreaterEqual(waited, STOP_GRACE - 0.5)
        # Timing: the grace, and the time it takes to end the converter.
        self.assertLess(waited, STOP_GRACE + slack(10))
        # After the converter's end, a stop ends the front end at once, with the failure.
        self.interrupt(proc)
        proc.wait(timeout=slack(2))
        self.assertEqual(proc.returncode, FAILED)
        self.assertEqual(proc.stderr.read().decode().splitlines(), [STOP_NOTICE, TERMINATED])


@unittest.skipIf(IS_WINE, "less runs natively")
@unittest.skipUnless(shutil.which("less"), "less is not installed")
class LessTest(SessionTestCase):
    """`Lumaxel_Cons ... | less` in a terminal, less waiting at its prompt: Ctrl-C typed."""

    def test_ctrl_c_while_less_waits_at_its_prompt(self):
        # More than the pipe and less's first reads take (steps of 8,000 characters), all of
        # it sent: the converter may queue that much on its status connection.
        for stalled in (True, False):
            with self.subTest(stalled=stalled):
                steps = 30 if stalled else 3  # the control: all of it fits on less's screen
                step = "s" * (8000 if stalled else 10)
                install = self.install({"Paged": flood_script(
                    "exit 3", steps, step, "status send-buffer 4194304\n")})
                self.addCleanup(end_converters, install)
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                status_file = os.path.join(install.dir, "status")
                shell = '"$@" | less; echo "${PIPESTATUS[0]}" > "%s"; sleep 600' % status_file
                term = Terminal(["bash", "-c", shell, "bash", FRONT_END, "/Session:Paged"], env)
                self.addCleanup(term.close)
                install.wait_for_log("status=connected")
                term.wait_for(lambda s: any(r.startswith("2 s") for r in s.rows))
                front_end = self.front_end_of(term)
                if stalled:
                    deadline = time.monotonic() + slack(20)
                    while not held_in_write(front_end) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertTrue(held_in_write(front_end), "less took everything")
                term._tmux("send-keys", "C-c")
                install.wait_for_log("command=<STOP> bytes=14", timeout=2)
                install.wait_for_log("exit=3", timeout=5)
                if stalled:
                    time.sleep(slack(0.3))
                    self.assertTrue(os.path.exists("/proc/%d" % front_end),
                                    "ended though less took nothing more")
                    term._tmux("send-keys", "C-c")
                # Timing: at once after the converter's end (the control ends by itself).
                deadline = time.monotonic() + slack(2)
                while cmdline(front_end) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(cmdline(front_end), "", "the front end runs on")
                term._tmux("send-keys", "q")
                deadline = time.monotonic() + slack(10)
                while not os.path.exists(status_file) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(status_file) as f:
                    self.assertEqual(f.read().strip(), "3")

    @staticmethod
    def front_end_of(term):
        """The front end that the pane's shell started."""
        shell = int(term._tmux("display-message", "-p", "#{pane_pid}").strip())
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            children = [int(pid) for pid in f.read().split()]
        return [pid for pid in children if cmdline(pid).startswith(FRONT_END + " ")][0]


class StoppableTerminalTestCase(SessionTestCase):
    def start_on_terminal(self, install, session):
        """Starts the front end on a pseudo-terminal whose output Ctrl-S stops, read all along
        by a thread: the process, the terminal's end, the bytes read so far, the thread."""
        master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[0] |= termios.IXON  # Ctrl-S stops the terminal's output
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path, TERM="xterm")
        proc = subprocess.Popen(command(FRONT_END, "/Session:" + session), stdin=slave,
                                stdout=slave, stderr=slave, env=env)
        os.close(slave)
        self.addCleanup(end_converters, install)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        screen = bytearray()

        def read_terminal():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                screen.extend(data)
        reader = threading.Thread(target=read_terminal, daemon=True)
        reader.start()
        return proc, master, screen, reader


@unittest.skipUnless(IS_WINE, "the console is Wine's")
class StalledConsoleTest(StoppableTerminalTestCase):
    """Wine's console on a terminal whose output was stopped (Ctrl-S, XOFF), against the same
    terminal going on."""

    def test_a_stop_is_passed_on_at_once_on_a_console_that_takes_nothing(self):
        for stopped in (True, False):
            with self.subTest(stopped=stopped):
                install = self.install({})
                go = os.path.join(install.dir, "go")
                with open(os.path.join(install.dir, "sessions", "Flood.session"), "w") as f:
                    f.write("on-stop exit 3\nwait-file %s\n" % go + "".join(
                        "step %d\n" % i for i in range(STEPS)) + "sleep 120000\n")
                proc, master, screen, reader = self.start_on_terminal(install, "Flood")
                install.wait_for_log("status=connected")
                if stopped:
                    os.write(master, b"\x13")
                open(go, "w").close()  # the steps come now
                time.sleep(slack(0.5))
                self.interrupt(proc)
                install.wait_for_log("command=<STOP> bytes=14", timeout=2)
                install.wait_for_log("exit=3", timeout=5)
                if stopped:
                    time.sleep(slack(0.3))
                    self.assertIsNone(proc.poll(), "ended though the terminal took nothing")
                    self.assertNotIn(b"Stopped on request", screen)
                    self.interrupt(proc)
                proc.wait(timeout=slack(2))  # timing: at once
                self.assertEqual(proc.returncode, 3)
                os.close(master)
                reader.join(slack(5))


class StoppedTerminalAtTheEndTest(StoppableTerminalTestCase):
    """The session's own failure line is drawn on a terminal whose output was stopped (Ctrl-S):
    a stop then ends the front end at once, with the session's result."""

    def test_a_stop_ends_the_front_end_while_its_last_line_waits(self):
        for stopped in (True, False):
            with self.subTest(stopped=stopped):
                if stopped and os.environ.get("LUMAXEL_SANITIZER") == "tsan":
                    # ThreadSanitizer holds a signal's handler back until the call it came in
                    # returns, and this write never does: the stop is never seen there.
                    continue
                install = self.install({})
                go = os.path.join(install.dir, "go")
                with open(os.path.join(install.dir, "sessions", "Run.session"), "w") as f:
                    # It never makes its pipes: "Check session name." is the session's end.
                    f.write("command-pipe none\nstatus none\nwait-file %s\nexit 0\n" % go)
                proc, master, screen, reader = self.start_on_terminal(install, "Run")
                install.wait_for_log("status=absent")
                deadline = time.monotonic() + slack(10)
                while HEADER.encode() not in screen and time.monotonic() < deadline:
                    time.sleep(0.02)
                if stopped:
                    os.write(master, b"\x13")
                    time.sleep(slack(0.3))  # the terminal has taken the stop by now
                open(go, "w").close()
                install.wait_for_log("exit=0", timeout=5)
                if stopped:
                    time.sleep(slack(0.5))
                    self.assertIsNone(proc.poll(), "ended though its last line waits")
                    self.interrupt(proc)
                proc.wait(timeout=slack(2))  # timing: at once
                self.assertEqual(proc.returncode, FAILED)
                if not stopped:
                    reader.join(slack(5))
                    self.assertIn(b"Check session name.", screen)
                os.close(master)
                reader.join(slack(5))


if __name__ == "__main__":
    unittest.main()
