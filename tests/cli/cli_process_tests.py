#!/usr/bin/env python3
"""vellumite-cli as a process: its files, JSON lines, errors, signals and a full volume.

Usage: cli_process_tests.py PROGRAM [RUNNER...]
PROGRAM is build/linux/vellumite-cli, or build/windows/vellumite-cli.exe with RUNNER
"wine" (WINEPREFIX from the environment). Volumes are mounted when running as root;
elsewhere the tests that need one skip, unless CI=true.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

MIB = 1048576
PROGRAM = None
RUNNER = []
ON_WINE = False
IN_CI = os.environ.get("CI") == "true"


def native_path(path):
    """The path as the program receives it: Wine reaches the host's files through Z:."""
    return "Z:" + path.replace("/", "\\") if ON_WINE else path


def run_cli(*arguments, timeout=120):
    return subprocess.run(RUNNER + [PROGRAM, *arguments], capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def json_lines(stdout):
    return [json.loads(line) for line in stdout.decode("utf-8").splitlines()]


def fill_files(directory):
    return sorted(name for name in os.listdir(directory) if re.fullmatch(r"zero\d+\.-?\d+", name))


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
        self.assertEqual([k for k in kinds if k not in ("progress",)], ["start", "file", "file", "end"])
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
        # A run of about a second or more on this machine: several 200 ms redraws.
        result, shown = self.run_on_a_terminal("-n", "2", "-s", "1024", self.path("tty"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        lines = shown.replace("\r\n", "\n").split("\n")
        self.assertRegex(lines[0], r"^\rfile [12]/2  \d+ of 2048 MiB  [0-9.]+%  [0-9.]+ MiB/s  "
                                   r"[0-9:-]+ left")
        self.assertRegex(lines[0], r"\rvellumite-cli: completed: 2 files, 2048 MiB")
        result, shown = self.run_on_a_terminal("--quiet", "-n", "1", "-s", "8", self.path("tty"))
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("file 1/1", shown)
        self.assertIn("vellumite-cli: completed: 1 file, 8 MiB", shown)

    def test_help_and_version_go_to_standard_output(self):
        for option in ("-h", "--help"):
            result = run_cli(option)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"Usage: vellumite-cli [OPTIONS] DIRECTORY", result.stdout)
            for name in (b"--count", b"--size", b"--pattern", b"--json", b"--quiet", b"--version"):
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


class SignalTests(Scratch):
    def stop_mid_run(self, stop_signal):
        directory = self.path("long")
        # A run far longer than the test; the signal comes once a progress event shows
        # that it writes. The guard only keeps a broken program from filling the disk.
        process = subprocess.Popen(RUNNER + [PROGRAM, "--json", "-n", "2", "-s", "8192",
                                             native_path(directory)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        lines = []
        try:
            for line in process.stdout:
                lines.append(line)
                if json.loads(line)["event"] == "progress":
                    break
            process.send_signal(stop_signal)
            rest, stderr = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        events = json_lines(b"".join(lines) + rest)
        return process.returncode, events, stderr, directory

    def check_stop(self, stop_signal, exit_code, name):
        returncode, events, stderr, directory = self.stop_mid_run(stop_signal)
        self.assertEqual(returncode, exit_code, stderr)
        self.assertIn(f"stopped by {name}".encode(), stderr)
        end = events[-1]
        self.assertEqual((end["event"], end["status"], end["exit_code"]),
                         ("end", "interrupted", exit_code))
        names = fill_files(directory)
        self.assertEqual(len(names), 1)
        for name in names:
            assert_whole_blocks_of(self, os.path.join(directory, name), 0x00)
        on_disk = sum(os.path.getsize(os.path.join(directory, n)) for n in names)
        self.assertEqual(end["written_bytes"], on_disk)
        self.assertGreater(on_disk, 0)
        self.assertEqual([e["bytes"] for e in events if e["event"] == "file"], [on_disk])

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


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    RUNNER = sys.argv[2:]
    ON_WINE = bool(RUNNER)
    unittest.main(argv=[sys.argv[0], "-v"])
