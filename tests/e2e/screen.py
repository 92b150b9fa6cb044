"""A real terminal for the screen tests: one tmux pane of a fixed size on a private server.

The program runs in the pane as a shell would start it in a terminal; captures give back the
rows as the terminal shows them, the cursor, and once the program has ended its exit status.
"""
import itertools
import os
import signal
import subprocess
import time

from harness import slack

WIDTH = 80
HEIGHT = 24
DEAD_MARK = "Pane is dead"

_servers = itertools.count()


class Screen:
    """One capture of the pane.

    raw: the terminal's rows with the blanks the terminal keeps at their ends (a blank written
    over an empty cell counts as used); rows: the same without trailing blanks.
    cursor: (column, row) while the program runs, None once it has ended.
    """

    def __init__(self, raw, cursor, status, title, closed=False):
        self.raw = raw
        self.closed = closed  # the program's side of the terminal is closed
        self.rows = [r.rstrip(" ") for r in raw]
        self.cursor = cursor
        self.status = status
        self.title = title

    @property
    def dead(self):
        return self.status is not None

    def __eq__(self, other):
        return isinstance(other, Screen) and (self.raw, self.cursor, self.status) == (
            other.raw, other.cursor, other.status)

    def __str__(self):
        state = "ended with %d" % self.status if self.dead else "cursor %r" % (self.cursor,)
        rows = ["%2d|%s|" % (i, r) for i, r in enumerate(self.raw)]
        return "screen (%s, title %r):\n%s" % (state, self.title, "\n".join(rows))


class Terminal:
    """Runs argv in a width x height pane (WIDTH x HEIGHT unless told) of a tmux server of its
    own, with env as its environment (LANG set to a UTF-8 locale so that the terminal shows any
    character)."""

    def __init__(self, argv, env, width=WIDTH, height=HEIGHT):
        self.width, self.height = width, height
        self.server = "lumaxel-screen-%d-%d" % (os.getpid(), next(_servers))
        self.env = dict(env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        # A fresh server takes the environment of the client that starts it, and the pane
        # takes the server's. The pane stays after the program ends so that its exit status
        # and last screen can still be read. argv starts with "env" so that tmux runs it
        # as it stands rather than through a shell.
        self._tmux("start-server", ";", "set-option", "-g", "remain-on-exit", "on", ";",
                   "new-session", "-d", "-x", str(width), "-y", str(height), "env", *argv)
        self.server_pid, self.socket = self._tmux(
            "display-message", "-p", "#{pid}|#{socket_path}").strip().split("|", 1)

    def _tmux(self, *args):
        result = subprocess.run(["tmux", "-u", "-L", self.server, "-f", "/dev/null", *args],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=30)
        if result.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (args[0], result.stderr.decode(errors="replace")))
        return result.stdout.decode("utf-8")

    def capture(self):
        out = self._tmux("display-message", "-p",
                         "#{pane_dead}|#{pane_dead_status}|#{pane_dead_signal}|#{cursor_x}|"
                         "#{cursor_y}|#{history_size}|#{pane_title}", ";",
                         "capture-pane", "-p", "-N", "-S", "-")
        state, _, text = out.partition("\n")
        closed, status, sig, x, y, history, title = state.split("|", 6)
        lines = text.split("\n")[:-1]
        history = int(history)
        # Once the program has ended, tmux writes its note on the bottom row after a line
        # feed there, which scrolls the whole screen up by one row: the screen as the program
        # left it starts one row higher, in the history. Until the note is there, the pane
        # counts as running.
        note = history - 1 + self.height
        # The note is cut to the row's width, as any text is.
        if closed == "1" and history >= 1 and lines[note].startswith(DEAD_MARK[:self.width]):
            # A program ended by a signal gets the shell's status for it.
            code = int(status) if status else 128 + int(sig or 0)
            return Screen(lines[history - 1:note], None, code, title, True)
        return Screen(lines[history:history + self.height], (int(x), int(y)), None, title,
                      closed == "1")

    def joined_lines(self):
        """The lines of the pane's history and screen as a copy of them gives them: each row
        that the terminal marked as wrapped joined with the next, trailing blanks and the empty
        rows at the end left out."""
        lines = [line.rstrip(" ") for line in
                 self._tmux("capture-pane", "-p", "-J", "-S", "-").split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_for(self, predicate, timeout=90, quiet=15.0):
        """Polls until predicate(screen) holds on two captures in a row, and returns that
        screen. Gives up and returns the last screen once it has not changed for `quiet`
        seconds after something was drawn, or the program has ended, or at the deadline;
        the caller's exact assertions then show what differs. Timing: both waits are
        margins of harness.slack(), so that a slow machine is waited for."""
        deadline = time.monotonic() + slack(timeout)
        quiet = slack(quiet)
        last = None
        last_change = time.monotonic()
        matched = False
        closed_since = None
        while True:
            screen = self.capture()
            now = time.monotonic()
            if screen.closed and not screen.dead:
                # tmux 3.3 now and then misses the SIGCHLD of the pane's program and then
                # never collects its exit status; another SIGCHLD makes it look again.
                closed_since = closed_since or now
                if now - closed_since > 0.5:
                    os.kill(int(self.server_pid), signal.SIGCHLD)
                    closed_since = now
            if screen != last:
                last, last_change = screen, now
                matched = False
            # tmux marks the pane dead when its program ends, which can come before it has
            # read the program's last output from the terminal: an ended screen counts once it
            # has stayed the same for a moment.
            settled = screen.dead and now - last_change >= slack(0.3)
            ok = predicate(screen)
            if ok and ((matched and not screen.dead) or settled):
                return screen
            matched = ok
            drawn = any(screen.rows)
            if not ok and (settled or now > deadline or (drawn and now - last_change > quiet)):
                return screen
            time.sleep(0.1)

    def resize(self, width, height=HEIGHT):
        """Resizes the terminal, as a user dragging its window does."""
        self._tmux("resize-window", "-x", str(width), "-y", str(height))
        self.width, self.height = width, height

    def wait_until_ended(self, timeout=60):
        return self.wait_for(lambda s: s.dead, timeout=timeout, quiet=timeout)

    def interrupt(self):
        """Ctrl-C for the program in the pane: SIGINT to its process (under Wine, the
        process that Wine turns the signal into a Ctrl-C event for)."""
        pid = int(self._tmux("display-message", "-p", "#{pane_pid}").strip())
        os.kill(pid, signal.SIGINT)

    def interrupt_child(self):
        """Ctrl-C for the program that the pane's program started (a shell's command), as
        interrupt() does for the pane's own."""
        pid = int(self._tmux("display-message", "-p", "#{pane_pid}").strip())
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            os.kill(int(f.read().split()[0]), signal.SIGINT)

    def close(self):
        """Stops the program if it still runs, then the server."""
        try:
            if not self.capture().dead:
                # Ctrl-C as a terminal gives it, to the pane's whole process group: a shell
                # that waits for its command ends only once that command has.
                pid = int(self._tmux("display-message", "-p", "#{pane_pid}").strip())
                os.killpg(os.getpgid(pid), signal.SIGINT)
                self.wait_until_ended(timeout=30)
        except (RuntimeError, AssertionError, ProcessLookupError, subprocess.TimeoutExpired):
            pass
        subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        try:
            os.unlink(self.socket)
        except FileNotFoundError:
            pass
