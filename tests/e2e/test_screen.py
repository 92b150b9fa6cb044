"""What the front end draws in a real terminal (80 columns wide unless a test says otherwise):
natively, and under Wine, whose console draws into the terminal.

The console probe draws exact layouts operation by operation; the front end itself runs whole
sessions against the sample converter.
"""
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (BUILD_DIR, EXE, FAILED, FRONT_END, IS_WINE, PROBE, STOP_NOTICE,
                     SessionTestCase, base_env, check_session_name, command, native_path)
from screen import HEIGHT, WIDTH, Terminal

HEADER = "Lumaxel command line helper."
USAGE = ["Invalid arguments.", "", "Usage:", '  Lumaxel_Cons%s /Session:"Session Name"' % EXE]
# The percentage starts this many columns before the right edge.
PCT_COLUMN = WIDTH - 5
# The probe keeps running so that the screen can be read.
HOLD = "sleep:600000"
# A converter script ends like this; the front end's Ctrl-C then stops it.
HOLD_SCRIPT = "sleep 60000\n"


def per_target(native, wine):
    """Expected (rows, cursor) where a native terminal and Wine's console differ."""
    return wine if IS_WINE else native


def at_pct(text, pct):
    """A row: text from column 0, pct from the percentage column on."""
    return text.ljust(PCT_COLUMN) + pct


class ScreenCase(unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.terminals = []

    def tearDown(self):
        # The programs stop before the install folders and settings go.
        for terminal in self.terminals:
            terminal.close()
        super().tearDown()

    def terminal(self, argv, env, width=WIDTH, height=HEIGHT):
        terminal = Terminal(argv, env, width, height)
        self.terminals.append(terminal)
        return terminal

    def assertScreen(self, screen, rows, cursor="any", status=None):
        """The screen shows exactly rows from the top and nothing below them."""
        expected = list(rows) + [""] * (HEIGHT - len(rows))
        self.assertEqual(screen.rows, expected, screen)
        if cursor != "any":
            self.assertEqual(screen.cursor, cursor, screen)
        if status is not None:
            self.assertEqual(screen.status, status, screen)

    @staticmethod
    def shows(rows, cursor="any"):
        expected = list(rows) + [""] * (HEIGHT - len(rows))
        return lambda s: s.rows == expected and (cursor == "any" or s.cursor == cursor)


X79 = "x" * 79
A80 = "a" * 80
B100 = "b" * 100
C170 = "".join(chr(ord("0") + i % 10) for i in range(170))
# A wide character takes two cells, a combining mark none.
WIDE = "\u6f22"
W40 = WIDE * 40
MARKED78 = "e\u0301" * 78

# (name, probe operations, rows from the top, cursor (column, row)).
LAYOUTS = [
    ("header alone: cursor at the start of the next row",
     ["res:103"], [HEADER], (0, 1)),
    ("first step after the header: one row between, no line break after the step",
     ["res:103", "op:Copying"], [HEADER, "", "Copying"], (7, 2)),
    ("a step leaves the row it leaves whole where no percentage was drawn",
     ["write:" + X79, "op:Next"], [X79, "Next"], (4, 1)),
    ("steps follow each other row by row",
     ["op:One", "op:Two", "op:Three"], ["", "One", "Two", "Three"], (5, 3)),
    ("percentage in columns 75-77 of the cursor's row",
     ["op:Step", "pct:42"], ["", at_pct("Step", "42%")], (78, 1)),
    ("a shorter percentage takes the longer one's place",
     ["op:Step", "pct:100", "pct:5"], ["", at_pct("Step", "5%")], (79, 1)),
    ("100 fills columns 75-78",
     ["op:Step", "pct:100"], ["", at_pct("Step", "100%")], (79, 1)),
    ("negative percentage",
     ["op:Step", "pct:-5"], ["", at_pct("Step", "-5%")], (78, 1)),
    ("zero percentage",
     ["op:Step", "pct:0"], ["", at_pct("Step", "0%")], (77, 1)),
    ("percentage right after the header, before any step",
     ["res:103", "pct:42"], [HEADER, at_pct("", "42%")], (78, 1)),
    ("the next step wipes the percentage",
     ["op:One", "pct:42", "op:Two"], ["", "One", "Two"], (3, 2)),
    ("the front end's own error wipes it too and is marked",
     ["op:One", "pct:100", "err:Broken"], ["", "One", "-- Broken"], (9, 2)),
    ("own error after the header: on a row of its own",
     ["res:103", "err:Error connecting to converter."],
     [HEADER, "", "-- Error connecting to converter."], (33, 2)),
    ("a long step wraps; the percentage goes on the row the text ended on",
     ["op:" + B100, "pct:42"], ["", B100[:80], at_pct(B100[80:], "42%")], (78, 2)),
    ("the next step after a wrapped one starts below its last row",
     ["op:" + B100, "pct:42", "op:Next"], ["", B100[:80], B100[80:], "Next"], (4, 3)),
    ("a step over two full rows and more",
     ["op:" + C170, "pct:7"], ["", C170[:80], C170[80:160], at_pct(C170[160:], "7%")], (77, 3)),
    # A text that fills the row exactly: the cursor goes on to the next row, whether the
    # console holds it on the full row until the next character comes or wraps at once.
    ("a step of exactly one row, then a percentage",
     ["op:" + A80, "pct:42"], ["", A80, at_pct("", "42%")], (78, 2)),
    ("a step of exactly one row, then the next step",
     ["op:" + A80, "op:Next"], ["", A80, "Next"], (4, 2)),
    ("a percentage over the step's end: the next step puts the step's text back",
     ["op:" + "a" * 78, "pct:42", "op:Next"], ["", "a" * 78, "Next"], (4, 2)),
    ("a percentage wider than the margin ends in the last column, and does not wrap",
     ["op:Wide", "pct:10000"], ["", "Wide".ljust(WIDTH - 6) + "10000%"], (0, 1)),
    ("the widest percentage, then a narrow one in its place, then the next step",
     ["op:Wide", "pct:-2147483648", "pct:7", "op:Next"], ["", "Wide", "Next"], (4, 2)),
    ("a step of exactly one row of wide characters, then the next step",
     ["op:" + W40, "op:Next"], ["", W40, "Next"], (4, 2)),
    ("combining marks take no cell: a percentage over the end of a step, then the next step",
     ["op:" + MARKED78, "pct:42", "op:Next"], ["", MARKED78, "Next"], (4, 2),
     "Wine's console counts combining marks its own way: the step's text spreads over two rows"),
]

# Wide characters under the percentage, in cells: one that it covers half of is blanked whole
# and put back whole.
WIDE_LAYOUTS = [
    ("a percentage over the second half of a wide character blanks it",
     ["op:" + WIDE * 38, "pct:42"], ["", WIDE * 37 + " 42%"], (78, 1)),
    ("the next step puts that wide character back",
     ["op:" + WIDE * 38, "pct:42", "op:Next"], ["", WIDE * 38, "Next"], (4, 2)),
    ("a percentage over the first half of a wide character blanks it",
     ["op:" + "a" * 77 + WIDE, "pct:42"], ["", at_pct("a" * 75, "42%")], (79, 1)),
    ("the next step puts that one back too",
     ["op:" + "a" * 77 + WIDE, "pct:42", "op:Next"], ["", "a" * 77 + WIDE, "Next"], (4, 2)),
    ("a wide character that does not fit in the row's last cell goes to the next row",
     ["op:" + "a" * 79 + WIDE * 2, "pct:5"],
     ["", "a" * 79, WIDE * 2 + " " * 71 + "5%"], (77, 2)),
]


class LayoutTest(ScreenCase):
    """Exact layouts drawn by the console probe."""

    def draw(self, ops):
        return self.terminal(command(PROBE, *ops, HOLD), base_env())

    def test_layouts(self):
        # A layout with a fifth element is one that Wine's console shows its own way, named.
        for name, ops, rows, cursor, *wine_differs in LAYOUTS:
            with self.subTest(name):
                if IS_WINE and wine_differs:
                    self.skipTest(wine_differs[0])
                term = self.draw(ops)
                screen = term.wait_for(self.shows(rows, cursor))
                self.assertScreen(screen, rows, cursor)
                term.close()


    def test_a_percentage_as_wide_as_the_terminal_is_drawn_whole(self):
        # Three columns: 42% takes the whole row, from its first column to its last, without
        # wrapping; the cursor goes back to the row's start. A wider one is cut to the row.
        cases = [
            ("alone", ["pct:42"], ["42%"], (0, 0)),
            ("on the last row of a step", ["op:Step", "pct:42"], ["", "Ste", "42%"], (0, 2)),
            ("then the next step puts the step's text back",
             ["op:Step", "pct:42", "op:Next"], ["", "Ste", "p", "Nex", "t"], (1, 4)),
            ("a narrower one from the row's start", ["pct:5"], ["5%"], (2, 0)),
            ("a wider one cut to the row", ["pct:100"], ["100"], (0, 0)),
        ]
        for name, ops, rows, cursor in cases:
            with self.subTest(name):
                term = self.terminal(command(PROBE, *ops, HOLD), base_env(), width=3)
                screen = term.wait_for(self.shows(rows, cursor))
                self.assertScreen(screen, rows, cursor)
                term.close()

    @unittest.skipIf(IS_WINE, "Wine's console does not blank a wide character written over in "
                     "part: its buffer and the terminal's screen part")
    def test_wide_characters_under_the_percentage(self):
        for name, ops, rows, cursor in WIDE_LAYOUTS:
            with self.subTest(name):
                term = self.draw(ops)
                screen = term.wait_for(self.shows(rows, cursor))
                self.assertScreen(screen, rows, cursor)
                term.close()

    def test_full_rows_stay_lines_of_their_own_in_a_copy_and_after_a_resize(self):
        # Steps that fill their rows exactly (ASCII, with a percentage on the row after one,
        # and wide characters), then the next step: a copy of the screen that joins the rows
        # the terminal marked as wrapped (tmux capture-pane -J), and the terminal itself after a
        # resize, which reflows those rows, keep each step on a line of its own. A step longer
        # than a row stays one line.
        a, b = "a" * WIDTH, "b" * WIDTH
        term = self.draw(["op:" + a, "op:" + b, "pct:42", "op:" + W40, "op:" + B100, "op:Next",
                          HOLD])
        rows = ["", a, b, "", W40, B100[:WIDTH], B100[WIDTH:], "Next"]
        # Wine's console puts each row it draws on the terminal in place itself, wrapped or not:
        # a copy does not join a step longer than a row there.
        lines = per_target(["", a, b, "", W40, B100, "Next"], rows)
        screen = term.wait_for(self.shows(rows))
        self.assertScreen(screen, rows)
        self.assertEqual(term.joined_lines(), lines)
        if IS_WINE:
            self.skipTest("Wine's console keeps the width of its buffer and draws its rows again "
                          "after a resize")
        for width in (WIDTH + 30, WIDTH - 20):
            with self.subTest("resized to %d columns" % width):
                term.resize(width)
                deadline = time.monotonic() + 10
                while term.joined_lines() != lines and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(term.joined_lines(), lines)
        # Wider than every step, each one is a row of its own.
        term.resize(WIDTH + 30)
        screen = term.wait_for(lambda s: s.rows[:len(lines)] == lines)
        self.assertEqual(screen.rows[:len(lines)], lines, screen)

    @unittest.skipIf(IS_WINE, "Wine's console keeps the width of its buffer")
    def test_a_resized_terminal_gets_the_next_percentage_at_its_new_margin(self):
        term = self.draw(["op:Step", "pct:42", "sleep:3000", "op:Next", "pct:7"])
        term.wait_for(self.shows(["", at_pct("Step", "42%")]))
        term.resize(WIDTH + 20)
        # The old percentage is wiped where it was drawn.
        rows = ["", "Step", "Next".ljust(WIDTH + 20 - 5) + "7%"]
        screen = term.wait_for(self.shows(rows))
        self.assertScreen(screen, rows, (WIDTH + 20 - 3, 2))


    @unittest.skipIf(IS_WINE, "TERM is read by the Linux build")
    def test_a_terminal_that_cannot_draw_gets_plain_lines(self):
        # (name, the environment's change to TERM, whether the output draws)
        cases = [
            ("TERM unset", ["-u", "TERM"], False),
            ("empty", ["TERM="], False),
            ("dumb", ["TERM=dumb"], False),
            ("xterm", ["TERM=xterm"], True),
            # Whatever its description says: every terminal in use takes the column move.
            ("vt100", ["TERM=vt100"], True),
            ("a TERM without a description", ["TERM=lumaxel-none"], True),
        ]
        for name, term_env, draws in cases:
            with self.subTest(name):
                term = self.terminal([*term_env, PROBE, "op:One", "pct:42", "op:Two", HOLD],
                                     base_env())
                rows = ["", "One", "Two"] if draws else ["One", "Two"]
                screen = term.wait_for(self.shows(rows))
                self.assertScreen(screen, rows)
                term.close()


class RunTest(ScreenCase, SessionTestCase):
    """Whole runs of the front end against the sample converter."""

    def run_front_end(self, install, *args):
        env = dict(self.settings.env)
        if install:
            env["SAMPLE_CONVERTER_LOG"] = install.log_path
        return self.terminal(command(FRONT_END, *args), env)

    def stop(self, term):
        term.interrupt()
        return term.wait_until_ended()

    def test_header_steps_and_percentage(self):
        install = self.install({"Run": "step Copying files\nprogress 42\nstep Verifying\n"
                                       "progress 100\nprogress 5\n" + HOLD_SCRIPT})
        term = self.run_front_end(install, "/Session:Run")
        rows = [HEADER, "", "Copying files", at_pct("Verifying", "5%")]
        screen = term.wait_for(self.shows(rows))
        # After the 5% of the 100%'s cells, or, when the two came in one batch, after the 5%.
        self.assertScreen(screen, rows)
        self.assertIn(screen.cursor, [(79, 3), (77, 3)], screen)
        if not IS_WINE:
            # No blanks where no percentage was drawn.
            self.assertEqual(screen.raw[1], "", screen)
        # Ctrl-C: the stop is said once, in place; the converter's last step comes after it; its
        # exit code is the result.
        screen = self.stop(term)
        self.assertScreen(screen, [HEADER, "", "Copying files", "Verifying", STOP_NOTICE,
                                   "Stopped on request"], status=3)

    def test_percentages_on_a_row_the_step_nearly_fills(self):
        # Many percentages on one row, after a step that leaves just the margin free, drawn
        # in batches: Wine's console keeps the control sequences as characters of the row, and
        # this must not push the percentage or the next row elsewhere.
        step = "d" * (PCT_COLUMN - 1)
        progress = "".join("progress %d\n" % i for i in range(101))
        install = self.install({"Run": "step " + step + "\n" + progress + "progress 5\n"
                                       "step Next\nprogress 7\n" + HOLD_SCRIPT})
        term = self.run_front_end(install, "/Session:Run")
        rows = [HEADER, "", step, at_pct("Next", "7%")]
        screen = term.wait_for(self.shows(rows, (77, 3)))
        self.assertScreen(screen, rows, (77, 3))

    def test_last_message_of_a_flood_is_on_the_screen_while_the_converter_waits(self):
        # The burst ends and nothing else comes: what was read is drawn without waiting for
        # more. (Standard output caught in a pipe shows that nothing is lost when the
        # converter ends right after a burst.)
        steps = "".join("step Flood %d\nprogress %d\n" % (i, i % 101) for i in range(2000))
        install = self.install({"Run": steps + "step Last\nprogress 77\n" + HOLD_SCRIPT})
        term = self.run_front_end(install, "/Session:Run")
        last = ["Flood 1999", at_pct("Last", "77%")]
        screen = term.wait_for(lambda s: [r for r in s.rows if r][-2:] == last)
        self.assertEqual([r for r in screen.rows if r][-2:], last, screen)
        self.assertEqual(screen.cursor, (78, HEIGHT - 1), screen)

    def test_converter_error_is_shown_as_a_step_is(self):
        install = self.install({"Run": "step Working\nprogress 30\nerror Disk full\nprogress 0\n"
                                       + HOLD_SCRIPT})
        term = self.run_front_end(install, "/Session:Run")
        # No "-- " mark; it wipes the percentage as a step does, and a 0 still shows.
        rows = [HEADER, "", "Working", at_pct("Disk full", "0%")]
        screen = term.wait_for(self.shows(rows))
        self.assertScreen(screen, rows, (77, 3))

    def test_a_step_longer_than_the_pipes_buffer_wraps_as_one_line(self):
        # 2,100 characters: more than one 4096-byte read of the pipe.
        text = "".join(" %04d" % i for i in range(0, 2100, 5))[:2100]
        install = self.install({"Run": "step %s\nstep Next\nprogress 42\n" % text
                                + HOLD_SCRIPT})
        term = self.run_front_end(install, "/Session:Run")
        # The step's last rows, then the next step on the row after them.
        last = [text[1920:2000], text[2000:2080], text[2080:], at_pct("Next", "42%")]
        screen = term.wait_for(lambda s: s.rows[-len(last):] == last)
        self.assertEqual(screen.rows[-len(last):], last, screen)
        self.assertEqual(screen.cursor, (78, HEIGHT - 1), screen)

    def test_own_failures_are_marked_on_a_row_of_their_own(self):
        # (name, converter installed, the message, whether the system's text follows it)
        cases = [
            ("no converter in the install folder", False, "Error creating process: ", True),
            ("converter that does not know the session", True,
             check_session_name("Nobody", 2)[3:], False),
        ]
        for name, with_converter, message, system_text in cases:
            with self.subTest(name):
                install = self.install({}, with_converter=with_converter)
                screen = self.run_front_end(install, "/Session:Nobody").wait_until_ended()
                self.assertEqual(screen.status, FAILED, screen)
                self.assertEqual(screen.rows[:2], [HEADER, ""], screen)
                # A line longer than the row wraps onto the rows after it.
                end = screen.rows.index("", 2)
                line = "".join(screen.rows[2:end])
                if system_text:
                    self.assertTrue(line.startswith("-- " + message), screen)
                    self.assertGreater(len(line), len("-- " + message), screen)
                else:
                    self.assertEqual(line, "-- " + message, screen)
                self.assertFalse(any(screen.rows[end:]), screen)

    def test_escape_sequences_from_the_converter_are_shown_not_obeyed(self):
        script = ("step Erase\x1b[2Jall\n"
                  "step Title\x1b]0;pwned\x07set\n"
                  "error C1\u009b2J\n"
                  "progress 42\n" + HOLD_SCRIPT)
        install = self.install({"Run": script})
        term = self.run_front_end(install, "/Session:Run")
        rows = [HEADER, "", "Erase\ufffd[2Jall", "Title\ufffd]0;pwned\ufffdset",
                at_pct("C1\ufffd2J", "42%")]
        screen = term.wait_for(self.shows(rows))
        self.assertScreen(screen, rows, (78, 4))
        self.assertNotIn("pwned", screen.title)

    @unittest.skipUnless(IS_WINE, "a console's output mode: Windows only")
    def test_the_console_gets_its_mode_back(self):
        # A program of ours runs the front end in the same console and reads the console's
        # output mode before and after (see console_window_probe.cpp).
        window_probe = os.path.join(BUILD_DIR, "tests", "console_window_probe.exe")
        cases = [
            ("normal end", {"Run": "step One\nprogress 5\nsleep 500\n"}, True, "0"),
            ("usage error", None, False, str(-1)),
            ("session failed: no converter", {}, True, str(-1)),
        ]
        for name, sessions, with_session, status in cases:
            with self.subTest(name):
                install = self.install(sessions or {}, with_converter=sessions != {})
                folder = tempfile.mkdtemp(prefix="lumaxel-mode-")
                self.addCleanup(shutil.rmtree, folder, True)
                report = os.path.join(folder, "report.txt")
                args = ["/Session:Run"] if with_session else []
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                term = self.terminal(command(window_probe, native_path(report),
                                             native_path(FRONT_END), *args), env)
                screen = term.wait_until_ended()
                self.assertEqual(screen.status, 0, screen)
                with open(report, encoding="utf-8") as f:
                    values = dict(line.partition("=")[::2] for line in f.read().splitlines())
                self.assertEqual(values["exit"], status, values)
                self.assertEqual(values["mode_after"], values["mode_before"], values)
                # The front end drew with control sequences: the console took the flag.
                self.assertIn(HEADER, screen.rows, screen)

    def test_the_next_output_starts_a_row_of_its_own(self):
        # A shell runs the front end, then prints a word: after a normal end, with the
        # percentage left on the last row, and after Ctrl-C.
        cases = [
            ("normal end", "step Copy\nprogress 7\nsleep 500\n", False,
             [HEADER, "", at_pct("Copy", "7%"), "NEXT"]),
            ("Ctrl-C", "step Copy\nprogress 7\n" + HOLD_SCRIPT, True,
             [HEADER, "", "Copy", STOP_NOTICE, "Stopped on request", "NEXT"]),
        ]
        for name, script, interrupt, rows in cases:
            with self.subTest(name):
                install = self.install({"Run": script})
                env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
                shell = '"$@"; printf NEXT; sleep 600'
                term = self.terminal(["sh", "-c", shell, "sh",
                                      *command(FRONT_END, "/Session:Run")], env)
                if interrupt:
                    term.wait_for(self.shows(rows[:2] + ["Copy".ljust(PCT_COLUMN) + "7%"]))
                    term.interrupt_child()
                screen = term.wait_for(self.shows(rows))
                self.assertScreen(screen, rows, (4, len(rows) - 1))
                term.close()

    def test_the_header_follows_a_prompt_left_mid_row(self):
        # A shell's prompt, then the front end (here with no arguments): the header goes on
        # at the cursor, also on the last row within 5 columns of its edge, nothing stray.
        cases = [
            ("mid-row", "prompt$ ", lambda rows: rows[0] == "prompt$ " + HEADER),
            ("last row, 4 columns left", "\n" * (HEIGHT - 1) + "x" * (WIDTH - 4),
             lambda rows: rows[-7:-5] == ["x" * (WIDTH - 4) + HEADER[:4], HEADER[4:]]),
        ]
        for name, prompt, check in cases:
            with self.subTest(name):
                shell = 'printf "%s" "$0"; "$@"; sleep 600'
                term = self.terminal(["sh", "-c", shell, prompt, *command(FRONT_END)],
                                     self.settings.env)
                screen = term.wait_for(lambda s: USAGE[-1] in s.rows)
                self.assertTrue(check(screen.rows), screen)
                self.assertEqual(sum(HEADER[4:] in row for row in screen.rows), 1, screen)
                term.close()

    def test_steps_around_the_row_width_stay_whole(self):
        # Steps from 6 columns short of the row to one past it, each followed by the next
        # step, with and without a percentage (100%: the widest from 0 to 100) between. One
        # session per terminal width plays the whole table; a marker step of two characters
        # starts each case. The step's text must be on the screen whole, also where the
        # percentage covered it, and the next step must start on the row after it: directly
        # after a step that ended in a row's last column, one row further when a percentage
        # went on the row it stepped off to.
        height = 50
        for width in (WIDTH, 20, 2):
            cases = [(length, pct) for pct in (None, 100)
                     for length in range(max(1, width - 6), width + 2)]
            markers = ["@" + "0123456789abcdefghijklmnopqrstuvwxyz"[i]
                       for i in range(len(cases))] + ["@!"]
            script = []
            expected = []  # per case: (name, its rows from its marker on)
            for i, (length, pct) in enumerate(cases):
                text = "".join(chr(ord("A") + (i + k) % 26) for k in range(length))
                script += ["step " + markers[i], "step " + text]
                if pct is not None:
                    script.append("progress %d" % pct)
                rows = [markers[i]] + [text[k:k + width] for k in range(0, length, width)]
                if pct is not None and length % width == 0:
                    rows.append("")
                expected.append(("width %d, step of %d, %s" % (
                    width, length, "then %d%%" % pct if pct is not None else "no percentage"),
                                 rows))
            script.append("step " + markers[-1])
            install = self.install({"Run": "\n".join(script) + "\n" + HOLD_SCRIPT})
            env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
            term = self.terminal(command(FRONT_END, "/Session:Run"), env, width, height)
            table = [row for _, rows in expected for row in rows] + [markers[-1]]

            def tail(screen):
                # The rows from the first marker on (the header above it wraps at width 2).
                rows = screen.rows
                return rows[rows.index(markers[0]):] if markers[0] in rows else []

            screen = term.wait_for(lambda s: tail(s) == table + [""] * (len(tail(s)) - len(table)))
            # Each case is found by its marker, so that one that goes wrong is named alone.
            for i, (name, rows) in enumerate(expected + [("the last marker", [markers[-1]])]):
                with self.subTest(name):
                    self.assertIn(markers[i], screen.rows, screen)
                    at = screen.rows.index(markers[i])
                    following = screen.rows[at + len(rows)] if at + len(rows) < height else ""
                    self.assertEqual(screen.rows[at:at + len(rows)] + [following],
                                     rows + [markers[i + 1] if i + 1 < len(markers) else ""],
                                     screen)
            term.close()

    def test_a_random_stream_gives_the_screen_of_the_drawing_rules(self):
        # Steps and converter errors of random lengths (wrapping ones, ones that fill their
        # rows exactly) with percentages between them (100 then 5, wider than the margin,
        # negative), drawn in whatever batches the front end reads them in, against a model
        # of the rules: each line starts a row of its own; a percentage goes on the row the
        # cursor is on (the next one after a line that filled its last row) from
        # width - max(5, its length), over the row's text, cut to the width; the next one or
        # the next line puts that text back.
        width, height, seed = 30, 60, 20261217
        rng = random.Random(seed)
        script = []
        rows = [HEADER, ""]  # the rows' own texts
        pct_row, pct = None, None  # the percentage drawn since the last line

        def number():
            return rng.choice([100, 5, 0, 42, -7, 10000, rng.randint(0, 100)])

        # Every length that matters once, in a random order, and a few more.
        lengths = [1, 5, width - 5, width - 4, width - 3, width - 2, width - 1, width,
                   width + 1, 2 * width] + [rng.randint(1, 3 * width) for _ in range(4)]
        rng.shuffle(lengths)
        lines = [(rng.choice(["step", "step", "error"]), length,
                  rng.choice([[], [number()], [100, 5], [number(), number()]]))
                 for length in lengths]
        # The last one leaves its percentage over the step's end: the 5 where the 100 was.
        lines.append(("step", width - 2, [100, 5]))
        for i, (kind, length, numbers) in enumerate(lines):
            text = "".join(chr(ord("a") + (i + k) % 26) for k in range(length))
            script.append("%s %s" % (kind, text))
            rows += [text[k:k + width] for k in range(0, length, width)]
            pct = None
            for n in numbers:
                script.append("progress %d" % n)
                if pct is None:
                    if length % width == 0:
                        rows.append("")
                    pct_row = len(rows) - 1
                pct = ("%d%%" % n)[:width]
        if pct is not None:
            start = max(0, width - max(5, len(pct)))
            own = rows[pct_row].ljust(width)
            rows[pct_row] = (own[:start] + pct + own[start + len(pct):]).rstrip(" ")
        install = self.install({"Run": "\n".join(script) + "\n" + HOLD_SCRIPT})
        env = dict(self.settings.env, SAMPLE_CONVERTER_LOG=install.log_path)
        term = self.terminal(command(FRONT_END, "/Session:Run"), env, width, height)
        expected = rows + [""] * (height - len(rows))
        screen = term.wait_for(lambda s: s.rows == expected)
        self.assertEqual(screen.rows, expected, "script:\n%s\n%s" % ("\n".join(script), screen))

    def test_no_arguments_shows_the_usage(self):
        screen = self.run_front_end(None).wait_until_ended()
        self.assertScreen(screen, [HEADER] + USAGE, status=FAILED)
        if not IS_WINE:
            self.assertEqual(screen.raw[3], "Usage: ", screen)


if __name__ == "__main__":
    unittest.main()
