#!/usr/bin/env python3
"""vellumite-cli as a process: its files, JSON lines, errors, signals, a full volume,
the fill of a volume's free space, reading back and removing.

Usage: cli_process_tests.py [--mounting | --not-mounting] PROGRAM [RUNNER...]
PROGRAM is build/linux/vellumite-cli, or build/windows/vellumite-cli.exe with RUNNER
"wine" (WINEPREFIX from the environment). --mounting runs only the test classes that
mount volumes (MOUNTING), --not-mounting all the others; ctest runs the two apart. VELLUMITE_CLI_ALTERING names the same program
built with a read-back seam that changes a byte (default: tests/cli/ beside PROGRAM).
Volumes (tmpfs, a loop-mounted ext4 image) are mounted when running as root; elsewhere
the tests that need one skip, unless CI=true.

No test depends on how fast the machine is. A moment inside a run is reached from the
run's own JSON events, and held still there (SIGSTOP) where the test looks at the volume;
a run that must last long enough to be seen at work is held to a rate (--rate), which a
slower machine only makes longer. Waits poll for a state, with a limit that only ends a
hung test. What takes how long is measured by scripts/bench.
"""
import calendar
import contextlib
import errno
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import event_schema

MIB = 1048576
PROGRAM = None
RUNNER = []
ON_WINE = False
IN_CI = os.environ.get("CI") == "true"


def native_path(path):
    """The path as the program receives it: Wine reaches the host's files through Z:."""
    return "Z:" + path.replace("/", "\\") if ON_WINE else path


def run_cli(*arguments, timeout=120, program=None, environment=None):
    return subprocess.run(RUNNER + [program or PROGRAM, *arguments], capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL,
                          env={**os.environ, **(environment or {})})


def free_bytes(path):
    """The volume's free space for this user and its allocation unit, as the program sees
    them: Wine tells both in units of 4 KiB, whatever the file system's block size."""
    status = os.statvfs(path)
    free, unit = status.f_bavail * status.f_frsize, status.f_frsize
    if ON_WINE:
        free, unit = free // 4096 * 4096, max(unit, 4096)
    return free, unit


def altering_program():
    """The program built with a read-back seam (VELLUMITE_TEST_ALTER_READ_BACK)."""
    return os.environ.get("VELLUMITE_CLI_ALTERING") or os.path.join(
        os.path.dirname(PROGRAM), "tests", "cli", os.path.basename(PROGRAM).replace(
            "vellumite-cli", "vellumite-cli-altering"))


def local_timestamp():
    """The seconds of the fill file names: the local calendar time counted from 1970."""
    return calendar.timegm(time.localtime())


def events_of(events, kind):
    return [event for event in events if event["event"] == kind]


def json_lines(stdout):
    """The events of a run's standard output, each checked against the events' schema."""
    return [event_schema.parsed(line) for line in stdout.decode("utf-8").splitlines()]


# How long a test waits for a state before it takes the program (or itself) as hung.
HUNG_SECONDS = 60


def wait_until(condition, what, limit=HUNG_SECONDS):
    """Polls until `condition()` holds; fails when it has not within `limit` seconds."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not so after {limit} s")
        time.sleep(0.005)


def threads_stopped(pid):
    """Whether every thread of the process is stopped, or the process is gone."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return True
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/stat") as file:
                state = file.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        if state not in ("T", "t", "Z", "X"):
            return False
    return True


class RunningCli:
    """The program started with --json, its events read as they come. It can be held
    still between two of its events: the events it wrote before are read, and it does
    nothing more until it is let go."""

    def __init__(self, test, *arguments, program=None, prefix=()):
        self.stderr_file = tempfile.TemporaryFile()
        test.addCleanup(self.stderr_file.close)
        # `prefix`: a command that runs the program (another user, another namespace).
        self.process = subprocess.Popen([*prefix, *RUNNER, program or PROGRAM, "--json",
                                         *arguments],
                                        stdout=subprocess.PIPE, stderr=self.stderr_file,
                                        stdin=subprocess.DEVNULL)
        test.addCleanup(self.kill)
        self.events = []
        self.output = b""  # all it wrote on its standard output
        self._read = 0  # events handed out by next_event
        self._pending = b""
        self._closed = False
        self._output = self.process.stdout.fileno()
        os.set_blocking(self._output, False)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()

    def _take(self, wait):
        """Reads what the program has written; with `wait`, waits for some first.
        Answers whether more may come."""
        if self._closed:
            return False
        if wait and not select.select([self._output], [], [], HUNG_SECONDS)[0]:
            raise AssertionError(f"the program wrote nothing for {HUNG_SECONDS} s")
        while True:
            try:
                chunk = os.read(self._output, 65536)
            except BlockingIOError:
                return True
            if not chunk:
                self._closed = True
                return False
            self.output += chunk
            *lines, self._pending = (self._pending + chunk).split(b"\n")
            self.events += [event_schema.parsed(line) for line in lines if line.strip()]

    def next_event(self):
        """The next event not handed out yet; None once the program wrote its last."""
        while self._read == len(self.events):
            if not self._take(wait=True):
                return None
        self._read += 1
        return self.events[self._read - 1]

    def until(self, condition, what):
        """Reads events until one meets `condition`; answers it."""
        while (event := self.next_event()) is not None:
            if condition(event):
                return event
        raise AssertionError(f"the run ended before {what}: {self.events[-3:]}")

    def events_of(self, kind):
        return events_of(self.events, kind)

    @contextlib.contextmanager
    def held(self):
        """The run held still (SIGSTOP) for the block: every event it wrote before is
        in self.events, and it writes nothing more until the block ends."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            wait_until(lambda: threads_stopped(self.process.pid), "the run held still")
            self._take(wait=False)
            yield
        finally:
            self.process.send_signal(signal.SIGCONT)

    def finish(self):
        """Reads the rest of the events and waits for the end; answers the exit code."""
        while self._take(wait=True):
            pass
        return self.process.wait(timeout=HUNG_SECONDS)

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read()

    def completed(self):
        """Once the program has ended: the process as subprocess.run answers it."""
        returncode = self.finish()
        return subprocess.CompletedProcess(self.process.args, returncode, self.output,
                                           self.stderr())


def fill_files(directory):
    """The fill files in the order of their index."""
    names = [name for name in os.listdir(directory) if re.fullmatch(r"zero\d+\.-?\d+", name)]
    return sorted(names, key=lambda name: int(name[4:].split(".")[0]))


def assert_whole_blocks_of(test, path, pattern_byte):
    """Every block of the file is whole and (for zero/one) holds only the pattern."""
    size = os.path.getsize(path)
    test.assertEqual(size % MIB, 0, f"{path}: {size} bytes is not whole MiB")
    if pattern_byte is None:
        return
    expected = bytes([pattern_byte]) * MIB
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(MIB), b""):
            test.assertEqual(block, expected, f"{path}: a block is not all {pattern_byte:#04x}")


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vellumite-cli-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def mount_volume(self, kind, size_mib=None):
        """A small volume of its own: a size-limited tmpfs (7300 KiB unless given) or a
        loop-mounted ext4 image (20 MiB, 1 KiB blocks, unless given). Mounted for every
        process to see: Wine's server opens the files itself."""
        volume = self.path(kind)
        os.mkdir(volume)
        if os.geteuid() != 0:
            if IN_CI:
                self.fail("mounting a volume needs root")
            self.skipTest("mounting a volume needs root")
        if kind == "tmpfs":
            size = f"{size_mib}m" if size_mib else "7300k"
            command = ["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", volume]
        else:
            image = self.path(kind + ".img")
            with open(image, "wb") as file:
                file.truncate((size_mib or 20) * MIB)
            # No blocks kept for root, who runs these tests and may write into them: the
            # free space that statvfs tells is then all there is, and a run that leaves
            # its tail unwritten leaves it free.
            subprocess.run(["mkfs.ext4", "-q", "-m", "0", image], check=True, capture_output=True)
            command = ["mount", "-o", "loop", image, volume]
        mounted = subprocess.run(command, capture_output=True)
        if mounted.returncode != 0:
            self.fail(f"cannot mount {kind}: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", volume], capture_output=True)
        return volume

    def stop_mid_run(self, stop_signal, *options, directory=None):
        directory = directory or self.path("long")
        # A run far longer than the test; the signal comes once a progress event shows
        # that it writes. The limit on the wait only keeps a broken program from
        # filling the disk.
        run = RunningCli(self, "-n", "2", "-s", "8192", *options, native_path(directory))
        run.until(lambda event: event["event"] == "progress", "a progress event")
        run.process.send_signal(stop_signal)
        returncode = run.finish()
        return returncode, run.events, run.stderr(), directory


class RunTests(Scratch):
    def test_each_pattern_writes_its_files_whole(self):
        for pattern, byte in (("zero", 0x00), ("one", 0xFF), ("random", None)):
            with self.subTest(pattern=pattern):
                directory = self.path(pattern)
                result = run_cli("-n", "3", "-s", "2", "-p", pattern, native_path(directory))
                self.assertEqual(result.returncode, 0, result.stderr)
                # Nothing on standard output without --json; standard error is not a
                # terminal here, so it holds the summary line and no progress.
                self.assertEqual(result.stdout, b"")
                self.assertNotIn(b"\r", result.stderr)
                self.assertRegex(result.stderr.decode(),
                                 r"^vellumite-cli: completed: 3 files, 6 MiB in [0-9.]+ s")
                names = fill_files(directory)
                self.assertEqual([name.split(".")[0] for name in names],
                                 ["zero0", "zero1", "zero2"])
                for name in names:
                    self.assertEqual(os.path.getsize(os.path.join(directory, name)), 2 * MIB)
                    assert_whole_blocks_of(self, os.path.join(directory, name), byte)
                if byte is None:
                    blocks = set()
                    for name in names:
                        with open(os.path.join(directory, name), "rb") as file:
                            blocks.update(iter(lambda: file.read(MIB), b""))
                    self.assertEqual(len(blocks), 6, "random blocks repeat each other")

    def test_defaults_and_empty_runs(self):
        # Count 0 writes nothing; size 0 makes empty files: both complete.
        result = run_cli("--count", "0", native_path(self.path("none")))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(fill_files(self.path("none")), [])
        result = run_cli("--count=2", "--size=0", native_path(self.path("empty")))
        self.assertEqual(result.returncode, 0, result.stderr)
        names = fill_files(self.path("empty"))
        self.assertEqual(len(names), 2)
        self.assertTrue(all(os.path.getsize(self.path("empty", n)) == 0 for n in names))

    def test_json_lines_add_up_to_the_bytes_on_disk(self):
        # A name beyond ASCII: the command line and the JSON paths carry it whole.
        directory = self.path("json-\u00fc\u20ac \u6f22")
        result = run_cli("--json", "-n", "2", "-s", "3", "-p", "one", native_path(directory))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        kinds = [event["event"] for event in events]
        self.assertEqual(kinds[0], "start")
        self.assertEqual(kinds[-1], "end")
        # A root run first puts back what a killed run on this machine released (another
        # test's, maybe): leftover events, about no file of this run.
        self.assertEqual([k for k in kinds if k not in ("progress", "leftover")],
                         ["start", "phase", "file", "file", "end"])
        self.assertEqual(events_of(events, "phase"), [{"event": "phase", "phase": "data"}])
        start, end = events[0], events[-1]
        self.assertEqual((start["pattern"], start["files"], start["size_mib"], start["planned_bytes"]),
                         ("one", 2, 3, 6 * MIB))
        self.assertGreater(start["free_bytes"], 0)
        files = [event for event in events if event["event"] == "file"]
        self.assertEqual([event["file"] for event in files], [1, 2])
        on_disk = 0
        for event in files:
            self.assertTrue(event["path"].startswith(native_path(directory)), event["path"])
            name = re.split(r"[\\/]", event["path"])[-1]
            size = os.path.getsize(os.path.join(directory, name))
            self.assertEqual(event["bytes"], size)
            on_disk += size
        self.assertEqual(end, {**end, "status": "completed", "files": 2, "written_bytes": on_disk,
                               "exit_code": 0})
        self.assertEqual(on_disk, 6 * MIB)

    def test_progress_events_add_up(self):
        # Many small files read back: most progress events fall in a later file, where
        # the run's bytes and the file's differ. Held to 256 MiB/s, the run lasts over a
        # second on any machine: several progress events, most after its first file.
        result = run_cli("--json", "--verify", "--rate", "256", "-n", "40", "-s", "8",
                         "-p", "random", native_path(self.path("progress")))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        progress, end = events_of(events, "progress"), events[-1]
        self.assertTrue(progress, "a run of over a second shows its progress")
        written, verified = 0, (0, 0)
        for event in progress:
            self.assertGreaterEqual(event["written_bytes"], written, event)
            self.assertGreaterEqual(event["written_bytes"], event["file_bytes"], event)
            self.assertLessEqual(event["written_bytes"], end["written_bytes"], event)
            self.assertLessEqual(event["file_bytes"], 8 * MIB, event)
            written = event["written_bytes"]
            if event["verified_bytes"] is not None:
                self.assertLessEqual(event["verified_bytes"], event["file_bytes"], event)
                if event["file"] == verified[0]:
                    self.assertGreaterEqual(event["verified_bytes"], verified[1], event)
                verified = (event["file"], event["verified_bytes"])
        self.assertTrue(any(event["file"] > 1 and event["written_bytes"] > event["file_bytes"]
                            for event in progress), progress)

    def test_phases_are_told_in_order_and_each_progress_event_names_its_own(self):
        # A run without --all has the data phase, then with --remove the removal; the
        # metadata phase belongs to --all, whose runs fill a whole volume (mounted ones).
        # Held to 128 MiB/s, the run lasts over a second on any machine.
        result = run_cli("--json", "--verify", "--remove", "--rate", "128", "-n", "24", "-s", "8",
                         "-p", "random", native_path(self.path("phases")))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        self.assertEqual([event["phase"] for event in events_of(events, "phase")],
                         ["data", "remove"])
        told = [event for event in events if event["event"] != "leftover"]
        self.assertEqual(told[1], {"event": "phase", "phase": "data"}, events[:3])
        phase = None
        for event in events:
            if event["event"] == "phase":
                phase = event["phase"]
            elif event["event"] == "progress":
                self.assertEqual(event["phase"], phase, event)
                self.assertNotIn("metadata_files", event)
        self.assertTrue(events_of(events, "progress"), "a run of over a second shows its progress")
        end = events[-1]
        for key in ("metadata_files", "metadata_limit", "held_back_bytes", "unreached_bytes",
                    "unreached"):
            self.assertNotIn(key, end)

    def run_on_a_terminal(self, *arguments):
        """Standard error on a pseudo-terminal; answers what the terminal received."""
        import pty
        controller, terminal = pty.openpty()
        try:
            result = subprocess.run(RUNNER + [PROGRAM, *arguments], stdout=subprocess.PIPE,
                                    stderr=terminal, stdin=subprocess.DEVNULL, timeout=120)
            os.close(terminal)
            terminal = None
            received = b""
            while True:
                try:
                    chunk = os.read(controller, 65536)
                except OSError:  # the terminal's other side is closed: all is read
                    break
                if not chunk:
                    break
                received += chunk
            return result, received.decode()
        finally:
            os.close(controller)
            if terminal is not None:
                os.close(terminal)

    def test_a_terminal_sees_one_progress_line_redrawn_in_place(self):
        if ON_WINE:
            self.skipTest("the Windows console is not a pseudo-terminal")
        # Held to 16 MiB/s, a run of about a second on any machine: several 200 ms redraws.
        result, shown = self.run_on_a_terminal("--rate", "16", "-n", "2", "-s", "8",
                                               self.path("tty"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        lines = shown.replace("\r\n", "\n").split("\n")
        self.assertRegex(lines[0], r"^\rfile [12]/2  \d+ of 16 MiB  [0-9.]+%  [0-9.]+ MiB/s  "
                                   r"[0-9:-]+ left")
        self.assertRegex(lines[0], r"\rvellumite-cli: completed: 2 files, 16 MiB")
        result, shown = self.run_on_a_terminal("--quiet", "-n", "1", "-s", "8", self.path("tty"))
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("file 1/1", shown)
        self.assertIn("vellumite-cli: completed: 1 file, 8 MiB", shown)

    def test_help_and_version_go_to_standard_output(self):
        for option in ("-h", "--help"):
            result = run_cli(option)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"Usage: vellumite-cli [OPTIONS] DIRECTORY", result.stdout)
            for name in (b"--count", b"--size", b"--pattern", b"--json", b"--quiet", b"--version",
                         b"--all", b"--reserve", b"--remove", b"--verify", b"--trim",
                         b"--background", b"--rate", b"--dry-run"):
                self.assertIn(name, result.stdout)
        for option in ("-V", "--version"):
            result = run_cli(option)
            self.assertEqual((result.returncode, result.stdout.strip()), (0, b"vellumite-cli 0.1"))


class ErrorTests(Scratch):
    USAGE_ERRORS = [
        # arguments, text the message must name
        (["-n", "abc"], "--count: 'abc'"),
        (["-n", "1x"], "--count: '1x'"),
        (["--count", "-5"], "--count: '-5'"),
        (["-n", "$1F"], "--count: '$1F'"),
        (["-n", "2147483648"], "--count: '2147483648'"),
        (["-n", ""], "--count: ''"),
        (["-s", "1e3"], "--size: '1e3'"),
        (["-s", " 5"], "--size: ' 5'"),
        (["-s", "99999999999999999999"], "--size: '99999999999999999999'"),
        (["-p", "zeroes"], "--pattern: 'zeroes'"),
        (["--bogus"], "--bogus"),
        (["--all", "-n", "5"], "--all and --count"),
        (["-r", "1M"], "--reserve '1M'"),
        (["--all", "-s", "0"], "--size: '0'"),
        (["--all", "-r", "1m"], "--reserve: '1m'"),
        (["--all", "-r", "1.5G"], "--reserve: '1.5G'"),
        (["--all", "-r", "-1"], "--reserve: '-1'"),
        (["--all", "-r", "10 M"], "--reserve: '10 M'"),
        (["--all", "-r", "1MB"], "--reserve: '1MB'"),
        (["--all", "-r", "K"], "--reserve: 'K'"),
        (["--all", "-r", ""], "--reserve: ''"),
        (["--all", "-r", "8388608T"], "--reserve: '8388608T'"),
        (["--all", "-r", "9223372036854775808"], "--reserve: '9223372036854775808'"),
        (["--trim"], "--trim needs --remove"),
        (["--all", "--trim"], "--trim needs --remove"),
        (["--rate", "0"], "--rate: '0'"),
        (["--rate", "x"], "--rate: 'x'"),
        (["--rate", "-3"], "--rate: '-3'"),
        (["--rate", "1.5"], "--rate: '1.5'"),
        (["--rate", "2147483648"], "--rate: '2147483648'"),
        (["--audit", "-n", "3"], "--audit and --count"),
        (["--audit", "--all"], "--audit after --all needs --remove"),
        (["--audit", "--remove"], "--remove with --audit needs --all"),
        (["--audit", "-s", "4"], "--size with --audit needs --all"),
        (["--audit", "--verify"], "--verify with --audit needs --all"),
        (["--audit", "-p", "random"], "--pattern random with --audit"),
        (["-n"], "--count"),
        ([], "DIRECTORY"),
    ]

    def test_usage_errors_exit_2_and_create_nothing(self):
        for arguments, named in self.USAGE_ERRORS:
            with self.subTest(arguments=arguments):
                target = self.path("target")
                if arguments and arguments != ["-n"]:
                    arguments = arguments + [native_path(target)]
                result = run_cli(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertTrue(lines[0].startswith("vellumite-cli: "), lines)
                self.assertIn(named, lines[0])
                self.assertIn("vellumite-cli --help", lines[1])
                self.assertEqual(os.listdir(self.root), [])

    def test_unusable_directories_exit_1_and_change_nothing(self):
        existing_file = self.path("a-file")
        with open(existing_file, "wb") as file:
            file.write(b"keep me")
        for name, directory in (("missing parent", self.path("missing", "child")),
                                ("a file", existing_file)):
            for json_option in ([], ["--json"]):
                with self.subTest(name=name, json=bool(json_option)):
                    result = run_cli(*json_option, "-n", "1", "-s", "1", native_path(directory))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertTrue(result.stderr.startswith(b"vellumite-cli: "))
                    self.assertIn(os.path.basename(directory).encode(), result.stderr)
                    self.assertEqual(sorted(os.listdir(self.root)), ["a-file"])
                    with open(existing_file, "rb") as file:
                        self.assertEqual(file.read(), b"keep me")
                    if json_option:
                        (end,) = json_lines(result.stdout)
                        self.assertEqual((end["event"], end["status"], end["exit_code"]),
                                         ("end", "failed", 1))
                        self.assertTrue(end["error"])
                    else:
                        self.assertEqual(result.stdout, b"")
                    # A dry run says the same: the exit status, and why in its plan event.
                    told = run_cli("--dry-run", *json_option, "--all", native_path(directory))
                    self.assertEqual(told.returncode, 1, told.stderr)
                    self.assertIn(os.path.basename(directory).encode(), told.stderr)
                    if json_option:
                        (plan,) = json_lines(told.stdout)
                        self.assertEqual((plan["event"], plan["exit_code"]), ("plan", 1))
                        self.assertIn(os.path.basename(directory), plan["error"])
                    else:
                        self.assertEqual(told.stdout, b"")
                    self.assertEqual(sorted(os.listdir(self.root)), ["a-file"])


    def test_an_audit_that_cannot_be_made_says_why_in_one_line(self):
        # Windows offers no map of a volume's free blocks; on Linux a memory file system
        # keeps none. Alone the audit cannot start; a run goes on without it.
        if ON_WINE:
            directory = self.path("audit")
            why = "not offered on Windows"
        else:
            if not os.path.isdir("/dev/shm"):
                self.skipTest("no /dev/shm")
            directory = tempfile.mkdtemp(prefix="vellumite-audit-", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
            why = "cannot list its free blocks"
        os.makedirs(directory, exist_ok=True)
        alone = run_cli("--json", "--audit", native_path(directory))
        self.assertEqual(alone.returncode, 1, alone.stderr)
        lines = alone.stderr.decode().strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("vellumite-cli: --audit: "), lines)
        self.assertIn(why, lines[0])
        self.assertEqual(json_lines(alone.stdout)[-1]["status"], "failed")
        self.assertEqual(os.listdir(directory), [])
        # A run that fills all but 4 MiB of the free space keeps its own status.
        free, _ = free_bytes(directory)
        run = run_cli("--json", "--all", "--remove", "--audit", "--reserve", str(max(free - 4 * MIB, 0)),
                      native_path(os.path.join(directory, "fill")))
        self.assertEqual(run.returncode, 0, run.stderr)
        end = json_lines(run.stdout)[-1]
        self.assertEqual(end["status"], "completed")
        self.assertIn(why, end["audit"]["error"])
        self.assertIn("the run goes on without it", run.stderr.decode())


class SignalTests(Scratch):
    def check_stop(self, stop_signal, exit_code, name):
        returncode, events, stderr, directory = self.stop_mid_run(stop_signal)
        self.assertEqual(returncode, exit_code, stderr)
        self.assertIn(f"stopped by {name}".encode(), stderr)
        end = events[-1]
        self.assertEqual((end["event"], end["status"], end["exit_code"]),
                         ("end", "interrupted", exit_code))
        # The files the file events name, each of whole blocks, and no more: the stop
        # came before the run's end.
        names = fill_files(directory)
        self.assertTrue(names)
        for name in names:
            assert_whole_blocks_of(self, os.path.join(directory, name), 0x00)
        sizes = [os.path.getsize(os.path.join(directory, n)) for n in names]
        self.assertEqual([e["bytes"] for e in events_of(events, "file")], sizes)
        self.assertEqual(end["written_bytes"], sum(sizes))
        self.assertGreater(sum(sizes), 0)
        self.assertLess(sum(sizes), events[0]["planned_bytes"])

    def test_sigint_stops_after_a_whole_block(self):
        # Under Wine, SIGINT arrives as the console's Ctrl+C.
        self.check_stop(signal.SIGINT, 130, "SIGINT")

    def test_sigterm_stops_after_a_whole_block(self):
        if ON_WINE:
            self.skipTest("Windows has no SIGTERM; Wine ends the process on it")
        self.check_stop(signal.SIGTERM, 143, "SIGTERM")


class FullVolumeTests(Scratch):
    def setUp(self):
        super().setUp()
        self.volume = self.path("volume")
        os.mkdir(self.volume)
        mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=4500k", "tmpfs", self.volume],
            capture_output=True).returncode == 0
        if not mounted:
            if IN_CI:
                self.fail("cannot mount a small tmpfs (run as root)")
            self.skipTest("mounting a small tmpfs needs root")
        self.addCleanup(subprocess.run, ["umount", "-l", self.volume], capture_output=True)

    def test_a_full_volume_ends_the_run_short(self):
        result = run_cli("--json", "-n", "5", "-s", "2", "-p", "one", native_path(self.volume))
        self.assertEqual(result.returncode, 3, result.stderr)
        events = json_lines(result.stdout)
        end = events[-1]
        self.assertEqual((end["status"], end["exit_code"]), ("short", 3))
        names = fill_files(self.volume)
        sizes = [os.path.getsize(os.path.join(self.volume, name)) for name in names]
        # Whole blocks only, no empty file left behind, and nothing after the refusal.
        self.assertTrue(names)
        self.assertTrue(all(size > 0 for size in sizes), sizes)
        for name in names:
            assert_whole_blocks_of(self, os.path.join(self.volume, name), 0xFF)
        self.assertEqual(end["written_bytes"], sum(sizes))
        self.assertEqual(end["files"], len(names))
        self.assertLess(sum(sizes), 10 * MIB)
        self.assertIn(b"short", result.stderr)


class VolumeFillTests(Scratch):
    """--all: the free space of a volume, to its last block or to a reserve."""

    def test_all_fills_the_volume_to_its_last_block(self):
        for kind, pattern, byte in (("tmpfs", "one", 0xFF), ("ext4", "zero", 0x00)):
            with self.subTest(kind=kind):
                volume = self.mount_volume(kind)
                directory = os.path.join(volume, "fill")
                os.mkdir(directory)  # its block is not the run's to count
                free_before, unit = free_bytes(volume)
                result = run_cli("--json", "--all", "-s", "2", "-p", pattern, native_path(directory))
                self.assertEqual(result.returncode, 0, result.stderr)
                events = json_lines(result.stdout)
                start, end = events[0], events[-1]
                self.assertEqual((start["free_bytes"], start["planned_bytes"], start["files"],
                                  start["size_mib"], start["all"]),
                                 (free_before, free_before, -(-free_before // (2 * MIB)), 2, True))
                self.assertEqual((end["status"], end["exit_code"]), ("completed", 0))
                # Every free block overwritten: less than one file-system block stays free.
                self.assertLess(free_bytes(volume)[0], unit)
                sizes = [os.path.getsize(os.path.join(directory, n)) for n in fill_files(directory)]
                self.assertEqual(end["written_bytes"], sum(sizes))
                self.assertGreaterEqual(sum(sizes), free_before - unit, end)
                self.assertTrue(all(size == 2 * MIB for size in sizes[:-1]), sizes)
                self.assertEqual(sizes[-1] % unit, 0)
                for name in fill_files(directory):
                    with open(os.path.join(directory, name), "rb") as file:
                        self.assertEqual(file.read().strip(bytes([byte])), b"", name)

    def test_a_reserve_stays_free(self):
        for kind, reserve, text in (("tmpfs", 2500 * 1024, "2500K"), ("ext4", 3 * MIB, "3M")):
            with self.subTest(kind=kind):
                volume = self.mount_volume(kind)
                directory = os.path.join(volume, "fill")
                os.mkdir(directory)
                free_before, _ = free_bytes(volume)
                result = run_cli("--json", "-a", "-r", text, "-s", "1", native_path(directory))
                self.assertEqual(result.returncode, 0, result.stderr)
                start, end = json_lines(result.stdout)[0], json_lines(result.stdout)[-1]
                self.assertEqual(start["reserve_bytes"], reserve)
                self.assertEqual(start["planned_bytes"], (free_before - reserve) // MIB * MIB)
                free_after, _ = free_bytes(volume)
                self.assertGreaterEqual(free_after, reserve)
                self.assertLess(free_after, reserve + MIB)
                self.assertEqual(end["free_bytes"], free_after)
                names = fill_files(directory)
                for name in names:
                    assert_whole_blocks_of(self, os.path.join(directory, name), 0x00)
                self.assertEqual(end["files"], len(names))

    def test_a_volume_at_its_reserve_gets_nothing(self):
        volume = self.mount_volume("tmpfs")
        result = run_cli("--json", "--all", "--reserve", "1T", native_path(volume))
        self.assertEqual(result.returncode, 0, result.stderr)
        start, end = json_lines(result.stdout)[0], json_lines(result.stdout)[-1]
        self.assertEqual((start["files"], start["planned_bytes"]), (0, 0))
        self.assertEqual((end["status"], end["files"], end["written_bytes"]), ("completed", 0, 0))
        self.assertEqual(fill_files(volume), [])

    def test_the_whole_wipe_fills_reads_back_and_gives_the_space_back(self):
        volume = self.mount_volume("tmpfs")
        free_before, _ = free_bytes(volume)
        result = run_cli("--json", "--all", "--verify", "--remove", "-s", "3", "-p", "random",
                         native_path(volume))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        files, end = events_of(events, "file"), events[-1]
        self.assertTrue(files and all(event["verified"] for event in files), files)
        self.assertEqual(sum(event["bytes"] for event in files), free_before)
        self.assertEqual((end["status"], end["removed"], end["removed_files"], end["removed_bytes"]),
                         ("completed", True, len(files), free_before))
        self.assertEqual((end["free_bytes"], free_bytes(volume)[0]), (free_before, free_before))
        self.assertEqual(fill_files(volume), [])
        self.assertRegex(result.stderr.decode(), r"removed \d+ files, 7 MiB came back")


class ServerOptionTests(Scratch):
    """--background, --rate and --trim: a wipe that a server survives."""

    def start_run(self, *options):
        """A run started; answers it once its writing thread has shown progress."""
        run = RunningCli(self, *options, native_path(self.path("run")))
        run.until(lambda event: event["event"] == "progress", "a progress event")
        return run

    @staticmethod
    def thread_priorities(pid):
        """(nice, I/O class) of every thread of the process, read from the system."""
        priorities = []
        for thread in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{thread}/stat") as file:
                # The fields after the command name, which may hold spaces; nice is the 19th.
                fields = file.read().rsplit(")", 1)[1].split()
            io_class = subprocess.run(["ionice", "-p", thread], capture_output=True,
                                      text=True).stdout.split(":")[0].strip()
            priorities.append((int(fields[16]), io_class))
        return priorities

    def test_background_lowers_the_priority_of_every_thread(self):
        if ON_WINE:
            self.skipTest("the Windows priorities are Wine's; see the Wine test below")
        # Without it, a run keeps the priority it was started with: this process's.
        own = self.thread_priorities(os.getpid())[0]
        for options, expected in ((["--background"], (19, "idle")), ([], own)):
            with self.subTest(options=options):
                # Held to 20 MiB/s, 600 MiB is half a minute of writing on any machine:
                # still going when its threads are looked at, held still meanwhile.
                run = self.start_run(*options, "--rate", "20", "-n", "1", "-s", "600")
                with run.held():
                    priorities = self.thread_priorities(run.process.pid)
                run.process.send_signal(signal.SIGINT)
                self.assertEqual(run.finish(), 130, run.stderr())
                self.assertEqual(run.events[0].get("background"), True if options else None)
                # The main thread and the writing thread, both.
                self.assertGreaterEqual(len(priorities), 2, priorities)
                self.assertEqual(set(priorities), {expected})

    def test_background_is_told_and_never_fatal(self):
        # Where the system refuses (Wine may), the run says so and goes on.
        result = run_cli("--json", "--background", "-n", "1", "-s", "2",
                         native_path(self.path("told")))
        self.assertEqual(result.returncode, 0, result.stderr)
        start, end = json_lines(result.stdout)[0], json_lines(result.stdout)[-1]
        self.assertIn(start["background"], (True, False))
        self.assertEqual((end["status"], end["written_bytes"]), ("completed", 2 * MIB))
        if start["background"]:
            self.assertNotIn(b"--background", result.stderr)
        else:
            self.assertRegex(result.stderr.decode(), r"--background: cannot take the lowest "
                                                     r"priority \(.+\); the run goes on")

    def test_rate_holds_the_writes_back(self):
        # By its own clock, the run never writes ahead of the cap by more than a block:
        # its seconds, taken after its last write, tell how much it may have written.
        # A slower machine only takes longer; how closely the cap is held, and the
        # progress events' MiB/s, are measured in scripts/bench.
        volume = self.mount_volume("tmpfs", size_mib=64)
        rate = 20 * MIB
        result = run_cli("--json", "--rate", "20", "-n", "2", "-s", "20", "-p", "random",
                         native_path(volume))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        end = events[-1]
        self.assertEqual((end["status"], end["written_bytes"]), ("completed", 40 * MIB))
        # The seconds are rounded to the millisecond.
        self.assertLessEqual(end["written_bytes"] - MIB, rate * (end["seconds"] + 0.0005), end)
        # The events are those of any run.
        self.assertEqual({event["event"] for event in events},
                         {"start", "phase", "progress", "file", "end"})
        self.assertEqual([os.path.getsize(os.path.join(volume, n)) for n in fill_files(volume)],
                         [20 * MIB] * 2)

    def test_a_volume_that_cannot_trim_says_why_and_the_run_completes(self):
        volume = self.mount_volume("tmpfs")
        for json_option in (["--json"], []):
            with self.subTest(json=bool(json_option)):
                result = run_cli(*json_option, "--all", "--remove", "--trim", "-s", "2",
                                 native_path(volume))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stderr.decode(), r"removed \d+ files, 7 MiB came back; "
                                                         r"(the metadata sweep made [\d,]+ files; )?"
                                                         r"not trimmed: \S.*; 7 MiB free")
                if json_option:
                    end = json_lines(result.stdout)[-1]
                    self.assertEqual((end["status"], end["removed"], end["trimmed"]),
                                     ("completed", True, False))
                    self.assertTrue(end["trim_error"].strip(), end)
                self.assertEqual(fill_files(volume), [])

    def test_trim_gives_a_sparse_images_space_back(self):
        """ext4 in a sparse image on a loop device, which passes the discards on to the
        image file as holes: its allocated size is what tells."""
        if ON_WINE:
            self.skipTest("Wine's system has no retrim of a Linux volume")
        if os.geteuid() != 0:
            if IN_CI:
                self.fail("mounting an image needs root")
            self.skipTest("mounting an image needs root")
        image, volume = self.path("sparse.img"), self.path("sparse")
        os.mkdir(volume)
        with open(image, "wb") as file:
            file.truncate(256 * MIB)
        subprocess.run(["mkfs.ext4", "-q", image], check=True, capture_output=True)
        mounted = subprocess.run(["mount", "-o", "loop", image, volume], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount an ext4 image: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", volume], capture_output=True)

        def allocated():
            os.sync()
            return os.stat(image).st_blocks * 512

        # The metadata sweep writes every inode and takes the journal round: those stay
        # in use, and so allocated in the image; nothing of the fill may.
        header = subprocess.run(["dumpe2fs", "-h", image], capture_output=True, text=True).stdout
        field = lambda name: int(re.search(rf"^{name}:\s+(\d+)", header, re.M).group(1))
        journal = re.search(r"^Journal size:\s+(\d+)M", header, re.M)
        metadata = field("Inode count") * field("Inode size") + (int(journal.group(1)) * MIB if journal else 0)
        before = allocated()
        for trim in (False, True):
            with self.subTest(trim=trim):
                result = run_cli("--json", "--all", "--remove", "-s", "64", "-p", "one",
                                 *(["--trim"] if trim else []), os.path.join(volume, "fill"))
                self.assertEqual(result.returncode, 0, result.stderr)
                end = json_lines(result.stdout)[-1]
                self.assertGreater(end["written_bytes"], 200 * MIB)
                if trim:
                    # Also the blocks of the run before, which did not trim.
                    self.assertEqual(end.get("trimmed"), True, end)
                    self.assertLess(allocated(), before + metadata + 4 * MIB)
                    self.assertIn(b"the free space is trimmed", result.stderr)
                else:
                    self.assertNotIn("trimmed", end)
                    self.assertGreater(allocated(), before + 200 * MIB)


class VerifyTests(Scratch):
    def test_each_pattern_reads_back_as_written(self):
        for pattern, byte in (("zero", 0x00), ("one", 0xFF), ("random", None)):
            with self.subTest(pattern=pattern):
                directory = self.path(pattern)
                result = run_cli("--json", "--verify", "-n", "2", "-s", "5", "-p", pattern,
                                 native_path(directory))
                self.assertEqual(result.returncode, 0, result.stderr)
                events = json_lines(result.stdout)
                self.assertEqual([(e["verified"], "difference_offset" in e)
                                  for e in events_of(events, "file")], [(True, False)] * 2)
                self.assertEqual((events[-1]["files_verified"], events[-1]["files_differing"]),
                                 (2, 0))
                self.assertIn(b"read back: 2 as written", result.stderr)
                for name in fill_files(directory):
                    assert_whole_blocks_of(self, os.path.join(directory, name), byte)

    def test_a_byte_the_medium_did_not_keep_is_found_at_its_offset(self):
        altering = altering_program()
        if not os.path.exists(altering):
            self.fail(f"{altering} is missing: build the target vellumite-cli-altering")
        offset = 3 * MIB + 4321
        for pattern in ("zero", "random"):
            with self.subTest(pattern=pattern):
                directory = self.path(pattern)
                result = run_cli("--json", "--verify", "-n", "3", "-s", "4", "-p", pattern,
                                 native_path(directory), program=altering,
                                 environment={"VELLUMITE_TEST_ALTER_READ_BACK": f"zero1.@{offset}"})
                self.assertEqual(result.returncode, 4, result.stderr)
                events = json_lines(result.stdout)
                files = events_of(events, "file")
                self.assertEqual([(e["file"], e["verified"], e.get("difference_offset"))
                                  for e in files],
                                 [(1, True, None), (2, False, offset), (3, True, None)])
                end = events[-1]
                self.assertEqual((end["status"], end["exit_code"], end["files"], end["files_differing"]),
                                 ("verify_failed", 4, 3, 1))
                stderr = result.stderr.decode()
                self.assertIn(f"differs from what was written at byte {offset}", stderr)
                self.assertIn(re.split(r"[\\/]", files[1]["path"])[-1], stderr)
                self.assertIn("verify failed", stderr)

    def test_a_file_the_medium_cannot_read_back_is_a_failure_not_a_difference(self):
        altering = altering_program()
        self.assertTrue(os.path.exists(altering), f"{altering} is missing")
        directory = self.path("unreadable")
        result = run_cli("--json", "--verify", "-n", "3", "-s", "2",
                         native_path(directory), program=altering,
                         environment={"VELLUMITE_TEST_ALTER_READ_BACK": "zero1.@unreadable"})
        self.assertEqual(result.returncode, 5, result.stderr)
        events = json_lines(result.stdout)
        files = events_of(events, "file")
        self.assertEqual([(e["file"], e["verified"], e.get("read_failed")) for e in files],
                         [(1, True, None), (2, False, True)])
        self.assertTrue(files[1]["error"])
        end = events[-1]
        self.assertEqual((end["status"], end["exit_code"], end["operation"], end["files"]),
                         ("io_error", 5, "read back", 2))
        self.assertEqual(end["path"], files[1]["path"])
        self.assertIn("error reading back '", result.stderr.decode())


class RemoveTests(Scratch):
    def prepare_neighbours(self, directory):
        """A file of another name and an older fill file beside the run's files."""
        os.mkdir(directory)
        neighbours = {"notes.txt": b"my notes", "zero0.1000000000": b"an older fill file"}
        for name, data in neighbours.items():
            with open(os.path.join(directory, name), "wb") as file:
                file.write(data)
        return neighbours

    def assert_only_neighbours_left(self, directory, neighbours):
        self.assertEqual(sorted(os.listdir(directory)), sorted(neighbours))
        for name, data in neighbours.items():
            with open(os.path.join(directory, name), "rb") as file:
                self.assertEqual(file.read(), data)

    def test_remove_after_a_completed_run_takes_this_runs_files_only(self):
        directory = self.path("completed")
        neighbours = self.prepare_neighbours(directory)
        result = run_cli("--json", "--remove", "-n", "3", "-s", "2", native_path(directory))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        self.assertEqual(len(events_of(events, "file")), 3)
        end = events[-1]
        self.assertEqual((end["status"], end["removed"], end["removed_files"], end["removed_bytes"]),
                         ("completed", True, 3, 6 * MIB))
        self.assertIn(b"removed 3 files, 6 MiB came back", result.stderr)
        self.assert_only_neighbours_left(directory, neighbours)
        # Files without a name where the temporary directory's file system takes them.
        unnamed = events[0]["unnamed_files"]
        self.assertEqual({file["path"] is None for file in events_of(events, "file")}, {unnamed})

    def test_remove_after_sigint_takes_this_runs_files_only(self):
        directory = self.path("interrupted")
        neighbours = self.prepare_neighbours(directory)
        returncode, events, stderr, _ = self.stop_mid_run(signal.SIGINT, "--remove",
                                                          directory=directory)
        self.assertEqual(returncode, 130, stderr)
        end = events[-1]
        self.assertEqual((end["status"], end["removed"], end["removed_files"]),
                         ("interrupted", True, len(events_of(events, "file"))))
        self.assertGreater(end["removed_bytes"], 0)
        self.assertEqual(end["removed_bytes"], end["written_bytes"])
        self.assert_only_neighbours_left(directory, neighbours)


class UnnamedFileTests(Scratch):
    """--remove writes files without a name where the file system takes them: however
    the process ends, the system gives their space back."""

    def leftovers(self, volume):
        return [name for name in os.listdir(volume) if name != "lost+found"]

    def test_a_killed_run_leaves_neither_files_nor_a_full_volume(self):
        for kind in ("tmpfs", "ext4"):
            with self.subTest(kind):
                volume = self.mount_volume(kind, size_mib=64)
                before = free_bytes(volume)[0]
                # Held to 1 MiB/s, the run's data phase lasts most of a minute on any
                # machine; it is held still once two files hold their space, looked at,
                # and killed.
                run = RunningCli(self, "--all", "--remove", "--rate", "1", "-s", "1",
                                 native_path(volume))
                run.until(lambda event: len(run.events_of("file")) == 2, "two files")
                with run.held():
                    phases = [event["phase"] for event in run.events_of("phase")]
                    during = free_bytes(volume)[0]
                    names_during = self.leftovers(volume)
                    run.process.kill()
                run.finish()
                self.assertEqual(phases, ["data"])
                self.assertEqual(run.events[0]["unnamed_files"], True, run.events[0])
                files = run.events_of("file")
                self.assertGreaterEqual(len(files), 2)
                self.assertEqual({file["path"] for file in files}, {None})
                self.assertLessEqual(during, before - len(files) * MIB)
                if not ON_WINE:  # Windows files have their name while open
                    # No fill file has a name. As root on ext4 the sweep's folder is made
                    # before the data phase (its directories are placed while free blocks
                    # lie in every group); it goes with the run however it ends.
                    self.assertEqual([name for name in names_during
                                      if not name.startswith("vellumite-sweep.")], [])
                # The system gives the space back once the process is gone: how soon is
                # measured in scripts/bench.
                wait_until(lambda: free_bytes(volume)[0] == before, "the space back")
                self.assertEqual(self.leftovers(volume), [])

    def test_a_verifying_run_reads_them_back_and_leaves_nothing(self):
        volume = self.mount_volume("tmpfs")
        before = free_bytes(volume)[0]
        result = run_cli("--json", "--all", "--remove", "--verify", "-s", "2", native_path(volume))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        self.assertEqual(events[0]["unnamed_files"], True)
        files = events_of(events, "file")
        self.assertGreaterEqual(len(files), 3)
        self.assertEqual({(file["path"], file["verified"]) for file in files}, {(None, True)})
        end = events[-1]
        self.assertEqual((end["status"], end["files_verified"], end["removed_files"]),
                         ("completed", len(files), len(files)))
        self.assertEqual(end["removed_bytes"], end["written_bytes"])
        self.assertEqual(free_bytes(volume)[0], before)
        self.assertEqual(self.leftovers(volume), [])

    def test_a_fuse_file_system_gets_named_files_and_says_so(self):
        if ON_WINE:
            self.skipTest("Wine reaches a FUSE volume as any other")
        volume = self.path("exfat")
        os.mkdir(volume)
        if os.geteuid() != 0:
            if IN_CI:
                self.fail("mounting a volume needs root")
            self.skipTest("mounting a volume needs root")
        for tool in ("mkfs.exfat", "mount.exfat-fuse"):
            if not shutil.which(tool):
                if IN_CI:
                    self.fail(f"{tool} is missing (scripts/deps installs it)")
                self.skipTest(f"{tool} is missing (scripts/deps installs it)")
        image = self.path("exfat.img")
        with open(image, "wb") as file:
            file.truncate(16 * MIB)
        subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
        # exfat-fuse takes a block device only.
        loop = subprocess.run(["losetup", "--find", "--show", image], capture_output=True)
        if loop.returncode != 0:
            self.skipTest(f"no loop device: {loop.stderr.decode().strip()}")
        device = loop.stdout.decode().strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        mounted = subprocess.run(["mount.exfat-fuse", device, volume], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount exFAT through FUSE: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", volume], capture_output=True)
        result = run_cli("--json", "--remove", "--verify", "-n", "2", "-s", "1", volume)
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)
        self.assertEqual(events[0]["unnamed_files"], False)
        paths = [file["path"] for file in events_of(events, "file")]
        self.assertEqual(len(paths), 2)
        self.assertTrue(all(path and path.startswith(volume) for path in paths), paths)
        self.assertEqual(events[-1]["removed_files"], 2)
        self.assertEqual(os.listdir(volume), [])


class FullWindowTests(Scratch):
    """--all without --reserve fills down to a working reserve first and then the rest:
    the volume is full only from then until the removal, as the end event tells."""

    def test_another_writer_is_refused_only_while_the_run_says_the_volume_is_full(self):
        volume = self.mount_volume("tmpfs", 16)
        free_before = free_bytes(volume)[0]
        another = os.path.join(volume, "another program")

        def another_write():
            """Another program adds 4 KiB to its file; answers whether the volume took it."""
            try:
                with open(another, "ab", buffering=0) as file:
                    file.write(b"\1" * 4096)
                return True
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                return False

        self.assertTrue(another_write())
        # Held to 4 MiB/s, the run takes seconds; at each of its events it is held
        # still, and another program writes: whether the volume took that write, with
        # the phases the run had told by then.
        run = RunningCli(self, "--all", "--remove", "--rate", "4", "-s", "1", native_path(volume))
        moments = []  # (the last phase told, whether the end was told, the write taken)
        while run.next_event() is not None and run.process.poll() is None:
            with run.held():
                phases = [event["phase"] for event in run.events_of("phase")]
                moments.append((phases[-1] if phases else None, bool(run.events_of("end")),
                                another_write()))
        self.assertEqual(run.finish(), 0, run.stderr())
        end = run.events[-1]
        self.assertEqual((end["status"], end["removed"]), ("completed", True))

        # Before the run's data phase ended, and once it had ended, the volume took every
        # write; in between, while it was full, it may have refused some.
        refused_outside = [(at, phase, ended) for at, (phase, ended, took) in enumerate(moments)
                           if not took and (phase in (None, "data") or ended)]
        self.assertEqual(refused_outside, [], moments)
        told = [phase for phase, _, _ in moments]
        self.assertGreaterEqual(told.count("data"), 10, moments)
        self.assertIn("metadata", told)
        self.assertTrue(another_write(), "refused after the run")
        # All the run's space came back; the other program keeps what it wrote.
        self.assertEqual(free_bytes(volume)[0], free_before - os.path.getsize(another))

        # The window the run tells: within the run, in order, its length the difference
        # of its ends (each rounded to the millisecond).
        self.assertIn("full_from", end)
        self.assertLess(0, end["full_from"])
        self.assertLess(end["full_from"], end["full_until"])
        self.assertLessEqual(end["full_until"], end["seconds"] + 0.001)
        self.assertAlmostEqual(end["full_seconds"], end["full_until"] - end["full_from"],
                               delta=0.0015)

    def test_a_reserve_of_the_runs_own_has_no_full_window(self):
        volume = self.mount_volume("tmpfs")
        result = run_cli("--json", "--all", "--reserve", "1M", "-s", "1", native_path(volume))
        self.assertEqual(result.returncode, 0, result.stderr)
        end = json_lines(result.stdout)[-1]
        self.assertNotIn("full_seconds", end)
        result = run_cli("--json", "--all", "--remove", "-s", "1", native_path(volume))
        self.assertEqual(result.returncode, 0, result.stderr)
        end = json_lines(result.stdout)[-1]
        self.assertGreaterEqual(end["full_seconds"], 0)
        self.assertIn("full_from", end)


class EventSchemaTests(Scratch):
    """docs/vellumite-events.schema.json describes every event, and only what it says:
    json_lines checks each event of every test against it; here, that it refuses."""

    def test_an_event_unlike_the_schema_is_refused(self):
        result = run_cli("--json", "--verify", "--remove", "-n", "2", "-s", "1",
                         native_path(self.path("schema")))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = json_lines(result.stdout)  # each one as the schema describes it
        start, end = events[0], events[-1]
        self.assertEqual(start["format"], [1, 1])
        file = events_of(events, "file")[0]
        changes = [
            # event, the field, its new value (None: taken out), what the fault names
            (file, "bytes", "1048576", "bytes"),
            (end, "exit_code", 2, "exit_code"),
            (end, "seconds", "0.5", "seconds"),
            (end, "removed", 1, "removed"),
            (start, "format", [2, 0], "format"),
            (start, "pattern", None, "pattern"),
            (end, "a_field_the_schema_does_not_know", True, "a_field_the_schema_does_not_know"),
            ({"event": "phase", "phase": "data"}, "event", "phases", "event"),
        ]
        for event, field, value, named in changes:
            with self.subTest(event=event["event"], field=field, value=value):
                changed = {key: old for key, old in event.items() if key != field}
                if value is not None:
                    changed[field] = value
                faults = event_schema.faults(changed)
                self.assertTrue(faults, changed)
                self.assertIn(named, "\n".join(faults))
                with self.assertRaises(event_schema.EventNotInSchema):
                    event_schema.check(changed)


class DryRunTests(Scratch):
    """--dry-run tells what a run would do, and does nothing: no directory made, no file."""

    def test_a_dry_run_tells_the_runs_phases_and_creates_nothing(self):
        directory = self.path("missing")
        for options, phases in ((["-n", "1", "-s", "1"], ["data"]),
                                (["-n", "1", "-s", "1", "--remove"], ["data", "remove"]),
                                (["--all", "--remove", "--trim"],
                                 ["data", "metadata", "held-back", "journal", "remove", "journal",
                                  "trim"])):
            with self.subTest(options=options):
                result = run_cli("--dry-run", "--json", *options, native_path(directory))
                self.assertEqual(result.returncode, 0, result.stderr)
                (plan,) = json_lines(result.stdout)
                self.assertEqual((plan["event"], plan["exit_code"], plan["directory_exists"]),
                                 ("plan", 0, False))
                self.assertEqual([phase["phase"] for phase in plan["phases"]], phases)
                self.assertTrue(all(phase["reaches"] for phase in plan["phases"]), plan)
                self.assertEqual(plan["remove"], "--remove" in options)
                self.assertGreater(plan["total_bytes"], 0)
                # The text: the same phases, the directory that would be made.
                text = run_cli("--dry-run", *options, native_path(directory))
                self.assertEqual(text.returncode, 0, text.stderr)
                shown = text.stdout.decode()
                self.assertIn("missing: the run would create it", shown)
                self.assertEqual(re.findall(r"^phase ([a-z-]+):", shown, re.M), phases)
                self.assertEqual(os.listdir(self.root), [])
        # A real run of the same options has the phases the dry run told.
        told = json_lines(run_cli("--dry-run", "--json", "-n", "1", "-s", "1", "--remove",
                                  native_path(directory)).stdout)[0]
        result = run_cli("--json", "-n", "1", "-s", "1", "--remove", native_path(directory))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([event["phase"] for event in events_of(json_lines(result.stdout), "phase")],
                         [phase["phase"] for phase in told["phases"]])
        self.assertEqual((told["files"], told["planned_bytes"], told["pattern"]), (1, MIB, "zero"))


class PathTests(Scratch):
    """Names as the system knows them, and names that are already taken."""

    def test_a_directory_name_that_is_not_utf8_is_used_exactly(self):
        if ON_WINE:
            self.skipTest("Windows names are UTF-16, never bytes")
        root = os.fsencode(self.root)
        directory = root + b"/fill-\xff\xfe-\xc3("
        result = subprocess.run([PROGRAM, "--json", "-n", "1", "-s", "1", directory],
                                capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(root), [b"fill-\xff\xfe-\xc3("])
        events = json_lines(result.stdout)  # valid UTF-8, valid JSON
        start, file = events[0], events_of(events, "file")[0]
        self.assertEqual(bytes.fromhex(start["directory_bytes"]), directory + b"/")
        self.assertIn("\ufffd", start["directory"])
        written = bytes.fromhex(file["path_bytes"])
        self.assertTrue(written.startswith(directory + b"/zero0."), written)
        self.assertEqual(os.path.getsize(written), MIB)
        self.assertNotIn("directory_bytes", json_lines(run_cli(
            "--json", "-n", "0", native_path(self.path("plain"))).stdout)[0])

    def test_a_link_planted_at_a_fill_files_name_is_never_written_through(self):
        directory = self.path("planted")
        os.mkdir(directory)
        precious = self.path("precious")
        with open(precious, "wb") as file:
            file.write(b"PRECIOUS DATA")
        now = local_timestamp()
        for second in range(now, now + 3):
            os.symlink(precious, os.path.join(directory, f"zero0.{second}"))
        result = run_cli("--json", "-n", "1", "-s", "1", native_path(directory))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(precious, "rb") as file:
            self.assertEqual(file.read(), b"PRECIOUS DATA")
        path = events_of(json_lines(result.stdout), "file")[0]["path"]
        name = re.split(r"[\\/]", path)[-1]
        self.assertGreaterEqual(int(name.split(".")[1]), now + 3)
        self.assertFalse(os.path.islink(os.path.join(directory, name)))
        self.assertEqual(os.path.getsize(os.path.join(directory, name)), MIB)

    def test_a_run_that_cannot_catch_the_stop_signals_does_not_start(self):
        if ON_WINE:
            self.skipTest("the console control handler needs no descriptor")
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("the sanitizers' runtime needs descriptors of its own")
        # Room for the loader's one descriptor at a time, not for the signals' pipe.
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))
        result = subprocess.run([PROGRAM, "--json", "-n", "1", "-s", "1", self.path("signals")],
                                capture_output=True, timeout=60, stdin=subprocess.DEVNULL,
                                preexec_fn=few_descriptors)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"cannot catch the stop signals", result.stderr)
        self.assertEqual(fill_files(self.path("signals")), [])


class MediumFailureTests(Scratch):
    """A medium or a file system that fails is told apart from a full volume: exit 5,
    the cause, and nothing counted that is not on the medium."""

    def require_root(self):
        if os.geteuid() != 0:
            if IN_CI:
                self.fail("these volumes need root")
            self.skipTest("these volumes need root")

    def run_root(self, *command):
        return subprocess.run(list(command), capture_output=True)

    def loop_mounted_ext4(self, image, volume, *mount_options):
        """The image on a loop device of its own, mounted at `volume`; both undone after."""
        loop = self.run_root("losetup", "--find", "--show", image)
        if loop.returncode != 0:
            self.skipTest(f"no loop device: {loop.stderr.decode().strip()}")
        device = loop.stdout.decode().strip()
        self.addCleanup(self.run_root, "losetup", "-d", device)
        os.makedirs(volume, exist_ok=True)
        mounted = self.run_root("mount", *mount_options, device, volume)
        if mounted.returncode != 0:
            self.fail(f"cannot mount {device}: {mounted.stderr.decode().strip()}")
        self.addCleanup(self.run_root, "umount", "-l", volume)
        return device

    def thin_volume(self):
        """An ext4 image of 256 MiB whose backing file lives on a tmpfs of 48 MiB: the
        way a thin virtual disk runs out of backing store."""
        self.require_root()
        backing = self.path("backing")
        os.mkdir(backing)
        mounted = self.run_root("mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs", backing)
        if mounted.returncode != 0:
            self.fail(f"cannot mount a tmpfs: {mounted.stderr.decode().strip()}")
        self.addCleanup(self.run_root, "umount", "-l", backing)
        image = os.path.join(backing, "thin.img")
        with open(image, "wb") as file:
            file.truncate(256 * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-m", "0", "-E",
                        "lazy_itable_init=0,lazy_journal_init=0", image],
                       check=True, capture_output=True)
        volume = self.path("thin")
        device = self.loop_mounted_ext4(image, volume)
        return backing, volume, device

    def assert_failure_told(self, result, errnos):
        self.assertEqual(result.returncode, 5, result.stderr)
        end = json_lines(result.stdout)[-1]
        self.assertEqual((end["status"], end["exit_code"]), ("io_error", 5))
        self.assertIn(end["operation"], ("create", "write", "flush"))
        self.assertTrue(end["error"] and end["path"], end)
        if not ON_WINE:
            self.assertIn(end["errno"], errnos)
        stderr = result.stderr.decode()
        self.assertIn(end["error"], stderr)
        self.assertIn(re.split(r"[\\/]", end["path"])[-1] + "': ", stderr)
        self.assertNotIn("volume is full", stderr)
        return end

    def test_a_thin_device_out_of_backing_store_is_a_failure_with_its_cause(self):
        backing, volume, _ = self.thin_volume()
        directory = os.path.join(volume, "fill")
        result = run_cli("--json", "-n", "4", "-s", "40", "-p", "one", native_path(directory),
                         timeout=300)
        end = self.assert_failure_told(result, ("EIO", "ENOSPC", "EROFS"))
        # What reached the device: remounted with room for its journal, the 0xFF bytes
        # in the run's files. Nothing counted as written may be missing there.
        self.run_root("umount", volume)
        self.run_root("mount", "-o", "remount,size=400m", backing)
        device = self.loop_mounted_ext4(os.path.join(backing, "thin.img"), volume)
        self.assertTrue(device)
        on_device = 0
        for name in fill_files(directory):
            with open(os.path.join(directory, name), "rb") as file:
                on_device += file.read().count(b"\xff")
        self.assertLessEqual(end["written_bytes"], on_device)

    def test_a_file_system_turned_read_only_mid_run_is_a_failure(self):
        self.require_root()
        image = self.path("ro.img")
        with open(image, "wb") as file:
            file.truncate(600 * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-m", "0", image], check=True, capture_output=True)
        volume = self.path("ro")
        device = self.loop_mounted_ext4(image, volume, "-o", "errors=remount-ro")
        trigger = f"/sys/fs/ext4/{os.path.basename(device)}/trigger_fs_error"
        if not os.path.exists(trigger):
            self.skipTest(f"this kernel has no {trigger}")
        # Held to 10 MiB/s, the run is still writing its file long after its first
        # progress event, on any machine: the file system fails under it.
        run = RunningCli(self, "--rate", "10", "-n", "1", "-s", "500",
                         native_path(os.path.join(volume, "fill")))
        run.until(lambda event: event["event"] == "progress", "a progress event")
        with open(trigger, "w") as file:
            file.write("test\n")  # an error of the file system: it turns read-only
        self.assert_failure_told(run.completed(), ("EROFS", "EIO"))


# The test classes that mount volumes of their own (as root).
MOUNTING = ("FullVolumeTests", "VolumeFillTests", "MediumFailureTests", "ServerOptionTests",
            "UnnamedFileTests", "FullWindowTests")


def classes_with_tests():
    return [name for name, value in globals().items()
            if isinstance(value, type) and issubclass(value, unittest.TestCase)
            and unittest.defaultTestLoader.getTestCaseNames(value)]


if __name__ == "__main__":
    arguments = sys.argv[1:]
    selected = []
    if arguments and arguments[0] in ("--mounting", "--not-mounting"):
        mounting = arguments.pop(0) == "--mounting"
        selected = list(MOUNTING) if mounting else [
            name for name in classes_with_tests() if name not in MOUNTING]
    PROGRAM = os.path.abspath(arguments[0])
    RUNNER = arguments[1:]
    ON_WINE = bool(RUNNER)
    unittest.main(argv=[sys.argv[0], "-v", *selected])
