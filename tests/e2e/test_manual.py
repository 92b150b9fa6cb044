"""The manual page's examples, run as the page writes them: the crontab line with its flock,
the systemd unit's ExecStart line run by hand and stopped as its KillMode stops it, and the
container's command as the first process of a pid namespace. Each command is read from the
page's source, so that a test fails when the page and the program part."""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import FRONT_END, IS_WINE, STOP_GRACE, Install, SessionTestCase, slack

HEADER = "Lumaxel command line helper."
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAN_PAGE = os.path.join(SOURCE_DIR, "man", "Lumaxel_Cons.1.in")
README = os.path.join(SOURCE_DIR, "README.md")

# The roff escapes the page's displays use, and what each stands for.
ESCAPES = {"-": "-", "e": "\\", "(aq": "'", "(dq": '"', "&": "", " ": " ",
           "fB": "", "fI": "", "fR": "", "fP": ""}


def unescape(line):
    def one(match):
        if match.group(1) not in ESCAPES:
            raise ValueError("an escape this test does not know: \\" + match.group(1))
        return ESCAPES[match.group(1)]
    return re.sub(r"\\(\(..|f.|.)", one, line)


def example_blocks():
    """The displays (.nf to .fi) of the page's EXAMPLES, each as its lines of text."""
    with open(MAN_PAGE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks, block = [], None
    for line in lines[lines.index(".SH EXAMPLES") + 1:]:
        if line.startswith(".SH "):
            break
        if line == ".nf":
            block = []
        elif line == ".fi":
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(unescape(line))
    return blocks


def example_line(pattern):
    """The match of the one display line of EXAMPLES that matches `pattern` whole."""
    found = [m for block in example_blocks() for line in block
             for m in [re.fullmatch(pattern, line)] if m]
    if len(found) != 1:
        raise AssertionError("%d lines of EXAMPLES match %r" % (len(found), pattern))
    return found[0]


def unit_section(name):
    """The keys of section [name] of the unit files in EXAMPLES."""
    block = next(b for b in example_blocks() if "[%s]" % name in b)
    values = {}
    for line in block[block.index("[%s]" % name) + 1:]:
        if line.startswith(("[", "#")):
            break
        if "=" in line:
            key, value = line.split("=", 1)
            values[key] = value
    return values


def compose_command():
    return json.loads(example_line(r"\s*command: (\[.*\])").group(1))


@unittest.skipIf(IS_WINE, "the manual page is the Linux packages'")
class ExamplesTestCase(SessionTestCase):
    """A user's home with the settings file where the program looks when nothing else is set
    (as for cron, a system service or a container), and the program on PATH as installed."""

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="lumaxel-home-")
        os.mkdir(os.path.join(self.home, "bin"))
        os.symlink(FRONT_END, os.path.join(self.home, "bin", "Lumaxel_Cons"))

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)
        super().tearDown()

    def nightly_copy(self, script):
        install = Install({"Nightly copy": script})
        self.installs.append(install)
        folder = os.path.join(self.home, ".config", "Quorvane")
        os.makedirs(folder, exist_ok=True)
        home_dir = install.home_dir().replace("\\", "\\\\").replace('"', '\\"')
        with open(os.path.join(folder, "user.reg"), "w", encoding="utf-8") as f:
            f.write("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common]\n"
                    '"HomeDir"="%s"\n' % home_dir)
        return install

    def env(self, install):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, PATH=os.path.join(self.home, "bin") + ":/usr/bin:/bin",
                   SAMPLE_CONVERTER_LOG=install.log_path)
        return env

    def start(self, argv, install, **options):
        """Starts a command as its supervisor does, in a session of its own, so that a
        command that hangs is killed with everything it started in its group."""
        return subprocess.Popen(argv, env=self.env(install), start_new_session=True,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **options)

    def finish(self, proc, timeout):
        try:
            out, err = proc.communicate(timeout=slack(timeout))
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            self.fail("the example's command hangs")
        return proc.returncode, out.decode(), err.decode()

    def converter_starts(self, install):
        return sum(line.startswith("argv0=") for line in install.log())


class CronTest(ExamplesTestCase):
    def cron(self, install):
        """The crontab line's command, as cron runs it: by /bin/sh, in the owner's home."""
        command = example_line(r"(?:\S+ ){5}(flock .*)").group(1)
        return self.start(["/bin/sh", "-c", command], install, cwd=self.home)

    def log(self):
        with open(os.path.join(self.home, "lumaxel-nightly.log"), encoding="utf-8") as f:
            return f.read().splitlines()

    def test_one_run_at_a_time_its_steps_in_the_log_and_nothing_to_mail(self):
        go = os.path.join(self.home, "go")
        install = self.nightly_copy("step Copying table Customers\nprogress 50\nwait-file %s\n"
                                    "step Writing indexes\nprogress 100\nexit 0\n" % go)
        first = self.cron(install)
        try:
            install.wait_for_log("status=connected")
            # The next night comes while this one still runs: it gives up at once, and says so.
            self.assertEqual(self.finish(self.cron(install), 10),
                             (0, "", "Nightly copy failed: 1\n"))
            self.assertEqual(self.converter_starts(install), 1)
        finally:
            open(go, "w").close()
        self.assertEqual(self.finish(first, 20), (0, "", ""))
        # The night after: the lock is free again, and the log is added to.
        self.assertEqual(self.finish(self.cron(install), 20), (0, "", ""))
        self.assertEqual(self.log(), [HEADER, "Copying table Customers", "Writing indexes"] * 2)

    def test_a_failed_run_is_mailed_with_its_status_and_why(self):
        settings = os.path.join(self.home, ".config", "Quorvane", "user.reg")
        cases = [
            # The converter's own error goes to the log, its status to the mail.
            ("step Copying table Customers\nerror Table not found\nexit 2\n", False,
             [HEADER, "Copying table Customers", "Table not found"],
             ["Nightly copy failed: 2"]),
            # The front end's own failure goes to the mail, not to the log.
            ("exit 0\n", True, [HEADER],
             ["-- HomeDir is not set; the settings are looked for in " + settings,
              "Nightly copy failed: 255"]),
        ]
        for script, no_settings, log, mail in cases:
            with self.subTest(mail[-1]):
                install = self.nightly_copy(script)
                if no_settings:
                    os.remove(settings)
                status, out, err = self.finish(self.cron(install), 20)
                self.assertEqual((status, out, err.splitlines()), (0, "", mail))
                self.assertEqual(self.log(), log)
                os.remove(os.path.join(self.home, "lumaxel-nightly.log"))


class ServiceTest(ExamplesTestCase):
    def test_execstart_run_by_hand_stops_on_a_sigterm_to_it_alone(self):
        service = unit_section("Service")
        argv = shlex.split(service["ExecStart"])
        self.assertEqual(argv[0], "/usr/bin/Lumaxel_Cons")
        argv[0] = FRONT_END
        install = self.nightly_copy("on-stop exit 3\nstep Copying table Customers\n"
                                    "wait-file %s\n" % os.path.join(self.home, "never"))
        # As systemd starts a service of User=: HOME set, no XDG_ variables, a session of its
        # own, the journal (not a terminal) as output.
        proc = self.start(argv, install)
        try:
            install.wait_for_log("status=connected")
            self.assertEqual(service["KillMode"], "mixed")
            started = time.monotonic()
            os.kill(proc.pid, signal.SIGTERM)
        finally:
            status, out, _ = self.finish(proc, 10)
        self.assertEqual(status, 3)
        self.assertLess(time.monotonic() - started, float(service["TimeoutStopSec"]))
        self.assertIn("command=<STOP> bytes=14", install.log())
        self.assertEqual(out.splitlines()[:2], [HEADER, "Copying table Customers"])


@unittest.skipIf(IS_WINE, "the manual page is the Linux packages'")
class PageTest(unittest.TestCase):
    def test_every_supervisors_stop_timeout_outlasts_the_grace(self):
        docker_run = shlex.split(example_line(r"docker run .*").group(0))
        timeouts = {
            "TimeoutStopSec": unit_section("Service")["TimeoutStopSec"],
            "docker run --stop-timeout": docker_run[docker_run.index("--stop-timeout") + 1],
            "docker stop -t": example_line(r"docker stop -t (\d+) .*").group(1),
            "stop_grace_period": example_line(r"\s*stop_grace_period: (\d+)s").group(1),
        }
        for name, seconds in timeouts.items():
            with self.subTest(name):
                self.assertGreater(int(seconds), STOP_GRACE)
        # The container runs the same command however it is started.
        self.assertEqual(docker_run[-len(compose_command()):], compose_command())

    def test_the_readme_shows_the_pages_examples(self):
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("\n## Examples\n"):]
        section = section[:section.index("\n## ", 1)]
        shown = re.findall(r"```\n(.*?)```", section, re.S)
        self.assertTrue(shown)
        page = {line for block in example_blocks() for line in block}
        for line in "".join(shown).splitlines():
            if line:
                self.assertIn(line, page)


@unittest.skipIf(IS_WINE, "pid namespaces are Linux's")
class ContainerTest(ExamplesTestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("a pid namespace needs root")
        if subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            raise unittest.SkipTest("no pid namespace to be had here")

    def test_the_command_as_first_process_stops_on_the_sigterm_of_docker_stop(self):
        install = self.nightly_copy("on-stop exit 3\nstep Copying table Customers\n"
                                    "wait-file %s\n" % os.path.join(self.home, "never"))
        proc = self.start(["unshare", "--pid", "--fork", "--mount-proc", *compose_command()],
                          install)
        try:
            install.wait_for_log("status=connected")
            with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                first_process = int(f.read().split()[0])
            os.kill(first_process, signal.SIGTERM)
        finally:
            status, out, _ = self.finish(proc, 10)
        self.assertEqual(status, 3)
        self.assertIn("command=<STOP> bytes=14", install.log())
        self.assertEqual(out.splitlines()[:2], [HEADER, "Copying table Customers"])


if __name__ == "__main__":
    unittest.main()
