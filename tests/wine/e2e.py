#!/usr/bin/env python3
"""End-to-end tests: KelvaneTempClear.exe under Wine, in a real terminal.

Each case runs the program in a private copy of a Wine prefix whose C:\\ProgramData holds a
seeded Kelvane data folder. Interactive cases run it in a tmux pane, type real keys with
send-keys and read the real screen with capture-pane; redirected cases run it directly. Every
case then checks the screen (text and colours), the exit code, what reached the freedesktop
trash that Wine uses as the Recycle Bin, and that nothing else moved.

  e2e.py --list                       names of the cases
  e2e.py --exe X --work DIR --setup   create the template prefix (once per test run)
  e2e.py --exe X --work DIR --case N  run one case

Standard library only. Exit code 0 passed, 1 failed, 77 skipped.
"""

import argparse
import dataclasses
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIPPED = 77
POLL_SECONDS = 0.05
WAIT_SECONDS = 20.0
# A step that checks that the question is still waiting: the screen stays as it is this long.
STILL = "still"
STILL_SECONDS = 0.5

ESC = "\x1b"
GREEN, RED, CYAN, GREY = ESC + "[92m", ESC + "[91m", ESC + "[96m", ESC + "[39m"

BANNER = [
    "Kelvane Temporary Folder Clearing Utility",
    "Copyright (c) 2026 Brindlewood. All rights reserved.",
    "https://www.brindlewood.example/kelvane",
]
INSTRUCTION = "Press a key to answer queries, you do not need to press enter."
# (text before the cache name, cache name) of each question, in the order asked.
PROMPTS = [
    ("Do you want to delete your ", "Temporary Dream"),
    ("Do you want to clear the ", "Standard Portrait"),
    ("Do you want to delete your ", "Animated Portrait"),
    ("Do you want to delete your ", "Dynamic Avatar"),
    ("Do you want to delete your ", "Permanent Map"),
    ("Do you want to delete your ", "Temporary Patch"),
]
PROMPT_END = " cache? (Y/N)"
FOLDERS = ["Temporary Dreams", "Portrait Cache", "Temporary Files",
           "Dynamic Avatars", "Permanent Maps", "Temporary Patches"]
CLOSING = ["That's all, folks!", "Press any key to end..."]
# Things in the data folder that no answer may touch.
NEIGHBOURS = ["Settings/config.dat", "kelvane.ini", "Temporary Dreams Backup/keep.txt",
              "Temporary Dreams Backup/deep/er/keep.bin"]
REPORT_LINE = "Exception EInOutError in module KelvaneTempClear.exe at "


@dataclasses.dataclass
class Case:
    name: str
    # Interactive: one entry per question, each a list of tmux keys sent once that question's
    # prompt is on screen; "-l:" sends the rest literally. Empty for a redirected run.
    answers: list = dataclasses.field(default_factory=list)
    echoes: list = dataclasses.field(default_factory=list)  # visible echo line per question
    recycled: tuple = ()       # question numbers (1..6) whose folder must reach the trash
    final: list = dataclasses.field(default_factory=lambda: ["q"])
    exit_code: int = 0
    stdout: str = "console"    # console, file, pipe
    stdin: str = "console"     # console, devnull
    missing: tuple = ()        # question numbers whose folder is not seeded
    large: bool = False        # seed question 1 with thousands of files in a deep tree
    trash_elsewhere: bool = False  # the trash on another filesystem than the prefix
    colours: bool = True       # compare the coloured screen too
    # What the shell answers for the machine-wide application-data folder, set in the prefix's
    # registry; None leaves Wine's C:\ProgramData.
    data_folder: str = None


def keys(*answers):
    return [[a] if isinstance(a, str) else list(a) for a in answers]


CASES = [
    # Whole runs with mixed answers.
    Case("mixed_answers", keys("y", "Y", "n", "N", "5", "Enter"),
         ["y", "Y", "n", "N", "5", ""], recycled=(1, 2)),
    Case("control_keys", keys("BSpace", "Tab", "Space", "y", "0", "n"),
         ["", "", "", "y", "0", "n"], recycled=(4,)),
    Case("all_yes", keys(*"yYyYyY"), list("yYyYyY"), recycled=(1, 2, 3, 4, 5, 6)),
    Case("all_no", keys(*"nNnNnN"), list("nNnNnN")),
    # Keys without a character, as terminal sequences: each answers its own question "no" and is
    # echoed as NUL, which a Wine console shows as "?". The next question waits for its own key.
    Case("extended_keys", keys("F1", "C-Up", "S-F12", "M-F1", "C-F1", "M-Up"), ["?"] * 6),
    Case("cursor_block", keys("IC", "DC", "PPage", "NPage", "C-Left", "F12"), ["?"] * 6),
    # Shift+F6 holds the code 0x59, a "Y": it must not answer the next question.
    Case("shift_f6_answers_once", keys("S-F6", "n", "S-F6", "y", "n", "n"),
         ["?", "n", "?", "y", "n", "n"], recycled=(4,)),
    # Keys that map to nothing leave the question waiting. Wine delivers Home and End with
    # virtual key 0 and Escape without a character. Shift+Tab carries the Tab character.
    Case("unmapped_keys_wait",
         keys(("Home", STILL, "y"), ("End", STILL, "n"), ("Escape", STILL, "n"), "BTab", "y", "n"),
         ["y", "n", "n", "", "y", "n"], recycled=(1, 5)),
    # The final wait ends on an extended key too.
    Case("final_extended_key", keys(*"nnnnnn"), list("nnnnnn"), final=["F1"]),
    # Not here, because a Wine console cannot show them (the unit tests cover them): Ctrl+C as a
    # key (Wine turns it into SIGINT), Escape's character 27, and the numeric keypad (it arrives
    # as plain digits).
    # A missing cache: no message, the run goes on.
    Case("missing_caches", keys(*"yyynny"), list("yyynny"), recycled=(1, 3, 6), missing=(2, 5)),
    # A large cache is recycled whole, as one move.
    Case("large_cache", keys(*"ynnnnn"), list("ynnnnn"), recycled=(1,), large=True),
    # A letter outside Latin-1 whose low byte is "Y" (U+0159) or "y" (U+0179, U+0459) means no;
    # the echo is the character through the ANSI code page (best fit).
    Case("non_latin1", keys("-l:\u0159", "-l:\u0179", "-l:\u0459", "y", "n", "n"),
         ["r", "Z", "?", "y", "n", "n"], recycled=(4,)),
    # The trash on another filesystem: the shell may not silently destroy the caches instead.
    Case("trash_elsewhere", keys(*"yyyyyy"), list("yyyyyy"), trash_elsewhere=True),
    # The shell answers with a relative folder. Cache paths built on it would land in the current
    # folder, which holds a decoy Kelvane tree: the run must refuse, ask nothing, remove nothing.
    Case("relative_data_folder", keys(*"yyyyyy"), data_folder="ProgramData", exit_code=1),
    # Redirected runs: the first banner line, the report, exit code 1, nothing removed.
    Case("stdout_to_file", stdout="file", stdin="devnull", exit_code=1),
    Case("stdout_to_pipe", stdout="pipe", stdin="devnull", exit_code=1),
    # Input from /dev/null with the output on a console: the report, not an endless loop.
    Case("stdin_devnull", stdin="devnull", exit_code=1),
]
CASES_BY_NAME = {case.name: case for case in CASES}


def fail(message):
    raise AssertionError(message)


def find_wine():
    for candidate in (os.environ.get("KTC_WINE"), "/usr/lib/wine/wine64", shutil.which("wine64"),
                      shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            server = pathlib.Path(candidate).with_name("wineserver")
            if not server.exists():
                server = pathlib.Path(shutil.which("wineserver") or "wineserver")
            return candidate, str(server)
    fail("Wine not found: install wine64")


class Sandbox:
    """A private prefix, trash, home and scratch folder for one case."""

    def __init__(self, work, name, trash_root=None):
        self.root = work / "cases" / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.prefix = self.root / "prefix"
        self.scratch = self.root / "scratch"   # the program's current folder: stays empty
        self.scratch.mkdir()
        self.xdg = (trash_root or self.root) / "xdg"
        self.xdg.mkdir(parents=True, exist_ok=True)
        self.trash = self.xdg / "Trash"
        self.wine, self.wineserver = find_wine()
        # Hard links make the copy cheap; the registry files are copied for real, because
        # wineserver rewrites them.
        subprocess.run(["cp", "-al", str(work / "template"), str(self.prefix)], check=True)
        for reg in self.prefix.glob("*.reg"):
            data = reg.read_bytes()
            reg.unlink()
            reg.write_bytes(data)
        self.kelvane = self.prefix / "drive_c" / "ProgramData" / "Brindlewood" / "Kelvane"

    def env(self):
        env = dict(os.environ)
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", XDG_DATA_HOME=str(self.xdg),
                   HOME=str(self.root), WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def seed(self, case):
        for number, folder in enumerate(FOLDERS, 1):
            if number in case.missing:
                continue
            base = self.kelvane / folder
            for relative in ("a.txt", "sub/b.dat", "sub/deeper/c.bin"):
                write(base / relative, f"{folder}/{relative}\n")
            if case.large and number == 1:
                for i in range(3000):
                    write(base / "bulk" / f"d{i % 7}" / f"e{i % 11}" / f"f{i}.tmp", str(i))
                deep = base.joinpath(*[f"level{depth}" for depth in range(25)])
                for i in range(50):
                    write(deep / f"g{i}.tmp", str(i))
        for relative in NEIGHBOURS:
            write(self.kelvane / relative, relative)

    def set_data_folder(self, value):
        key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
        subprocess.run([self.wine, "reg", "add", key, "/v", "Common AppData", "/t", "REG_SZ",
                        "/d", value, "/f"], env=self.env(), check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def snapshot(folder):
    """Every file below folder, relative, with its content."""
    if not folder.exists():
        return None
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


class Pane:
    """The program in a tmux pane on a private tmux server."""

    def __init__(self, sandbox, stdin):
        self.socket = f"ktc-{os.getpid()}"
        self.tmux = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        redirect = " </dev/null" if stdin == "devnull" else ""
        command = (f"cd '{sandbox.scratch}' && '{sandbox.wine}' '{sandbox.exe}'{redirect}; "
                   "echo EXIT=$?; sleep 600")
        subprocess.run(self.tmux + ["new-session", "-d", "-s", "e2e", "-x", "120", "-y", "50",
                                    "env", *[f"{k}={v}" for k, v in sandbox.env().items()
                                             if k in ("WINEPREFIX", "WINEDEBUG", "XDG_DATA_HOME",
                                                      "HOME", "WINEDLLOVERRIDES")],
                                    "sh", "-c", command],
                       check=True, env=sandbox.env())

    def wait_for_raw_terminal(self):
        """Waits until Wine has taken the pane's terminal out of line mode.

        Wine does that only once the program first waits for input. A key typed before then is
        echoed by the terminal itself, and shows up twice.
        """
        tty = subprocess.run(self.tmux + ["display-message", "-p", "-t", "e2e", "#{pane_tty}"],
                             check=True, capture_output=True, text=True).stdout.strip()
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            settings = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True,
                                      text=True).stdout.split()
            if "-echo" in settings and "-icanon" in settings:
                return
            time.sleep(POLL_SECONDS)
        fail("timed out waiting for Wine to put the terminal in raw mode")

    def screen(self, colours=False):
        flags = ["-e"] if colours else []
        out = subprocess.run(self.tmux + ["capture-pane", "-p", "-t", "e2e", *flags],
                             check=True, capture_output=True, text=True).stdout
        lines = [line.rstrip() for line in out.split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_for(self, condition, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            lines = self.screen()
            if condition(lines):
                return lines
            time.sleep(POLL_SECONDS)
        fail(f"timed out waiting for {what}; screen:\n" + "\n".join(self.screen()))

    def expect_still(self, what):
        before = self.screen()
        deadline = time.monotonic() + STILL_SECONDS
        while time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
            if self.screen() != before:
                fail(f"expected {what}; screen:\n" + "\n".join(self.screen()))

    def send(self, key):
        if key.startswith("-l:"):
            subprocess.run(self.tmux + ["send-keys", "-t", "e2e", "-l", key[3:]], check=True)
        else:
            subprocess.run(self.tmux + ["send-keys", "-t", "e2e", key], check=True)

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)


def prompt_count(lines):
    return sum(1 for line in lines if line.endswith(PROMPT_END))


def exit_line(lines):
    return next((line for line in lines if line.startswith("EXIT=")), None)


def expected_screen(case, coloured):
    g, r, c, d = (GREEN, RED, CYAN, GREY) if coloured else ("", "", "", "")
    lines = [g + BANNER[0], *BANNER[1:], "", r + INSTRUCTION, ""]
    for number, ((before, name), echo) in enumerate(zip(PROMPTS, case.echoes), 1):
        lines.append((d if number == 1 else "") + f"{before}{c}{name}{d}{PROMPT_END}")
        lines.append(echo)
    return lines + CLOSING + [f"EXIT={case.exit_code}"]


def run_interactive(case, sandbox):
    pane = Pane(sandbox, case.stdin)
    try:
        if case.data_folder is not None:
            lines = pane.wait_for(lambda lines: exit_line(lines) or prompt_count(lines),
                                  "the program to end or ask")
            expect_equal(lines, ["Cannot find the machine-wide application data folder. "
                                 "Nothing was removed.", f"EXIT={case.exit_code}"], "screen")
            return int(exit_line(lines)[5:])
        if case.stdin == "devnull":
            lines = pane.wait_for(exit_line, "the program to end")
            expect_report_on_screen(lines)
            return int(exit_line(lines)[5:])
        for number, answer in enumerate(case.answers, 1):
            pane.wait_for(lambda lines, n=number: prompt_count(lines) >= n, f"question {number}")
            if number == 1:
                pane.wait_for_raw_terminal()
            for key in answer:
                if key == STILL:
                    pane.expect_still(f"question {number} to keep waiting")
                else:
                    pane.send(key)
        pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
        for key in case.final:
            pane.send(key)
        lines = pane.wait_for(exit_line, "the program to end")
        expect_equal(lines, expected_screen(case, False), "screen")
        if case.colours:
            expect_equal(pane.screen(colours=True), expected_screen(case, True), "coloured screen")
        return int(exit_line(lines)[5:])
    finally:
        pane.close()


def expect_report_on_screen(lines):
    expected_start = [*BANNER, "", INSTRUCTION, "",
                      PROMPTS[0][0] + PROMPTS[0][1] + PROMPT_END]
    expect_equal(lines[:7], expected_start, "screen before the report")
    report = lines[7:]
    if not (len(report) == 4 and report[0].startswith(REPORT_LINE) and report[0].endswith(".")
            and report[1] == "I/O error 6." and report[2] == "" and report[3].startswith("EXIT=1")):
        fail("unexpected report on screen:\n" + "\n".join(lines))


def run_redirected(case, sandbox):
    out_path = sandbox.root / "stdout.bin"
    with open(os.devnull, "rb") as devnull:
        if case.stdout == "file":
            with open(out_path, "wb") as out:
                done = subprocess.run([sandbox.wine, sandbox.exe], stdin=devnull, stdout=out,
                                      stderr=subprocess.PIPE, cwd=sandbox.scratch,
                                      env=sandbox.env(), timeout=60)
            stdout = out_path.read_bytes()
        else:
            done = subprocess.run([sandbox.wine, sandbox.exe], stdin=devnull,
                                  capture_output=True, cwd=sandbox.scratch, env=sandbox.env(),
                                  timeout=60)
            stdout = done.stdout
    expect_equal(stdout, b"Kelvane Temporary Folder Clearing Utility\n", "standard output bytes")
    lines = done.stderr.split(b"\r\n")
    if not (len(lines) == 4 and lines[0].startswith(REPORT_LINE.encode())
            and lines[0].endswith(b".") and lines[1] == b"I/O error 6." and lines[2:] == [b"", b""]):
        fail(f"unexpected report on standard error: {done.stderr!r}")
    return done.returncode


def expect_equal(actual, expected, what):
    if actual != expected:
        if isinstance(actual, list):
            detail = "\n".join(f"{'  ' if a == e else '! '}{a!r} | expected {e!r}"
                               for a, e in zip(actual + [None] * len(expected),
                                               expected + [None] * len(actual))
                               if a is not None or e is not None)
        else:
            detail = f"{actual!r}\nexpected {expected!r}"
        fail(f"{what} differs:\n{detail}")


def check_folders(case, sandbox, before, scratch_before):
    files = sandbox.trash / "files"
    trashed = sorted(p.name for p in files.iterdir()) if files.exists() else []
    expected = sorted(FOLDERS[n - 1] for n in case.recycled)
    expect_equal(trashed, expected, "folders in the trash")
    for number, folder in enumerate(FOLDERS, 1):
        original = sandbox.kelvane / folder
        if number in case.recycled:
            if original.exists():
                fail(f"{folder} was recycled but is still in place")
            expect_equal(snapshot(files / folder), before[folder], f"trashed {folder}")
            info = (sandbox.trash / "info" / f"{folder}.trashinfo").read_text()
            path = next(line[5:] for line in info.splitlines() if line.startswith("Path="))
            expect_equal(os.path.realpath(urllib.parse.unquote(path)), os.path.realpath(original),
                         f"Path= of {folder}.trashinfo")
        else:
            expect_equal(snapshot(original), before[folder], f"{folder} left in place")
    for relative in NEIGHBOURS:
        expect_equal((sandbox.kelvane / relative).read_text(), relative, relative)
    expect_equal(snapshot(sandbox.scratch), scratch_before, "the program's current folder")


def run_case(case, exe, work):
    trash_root = None
    if case.trash_elsewhere:
        shm = pathlib.Path("/dev/shm")
        if not shm.is_dir() or os.stat(shm).st_dev == os.stat(work).st_dev:
            print("no second filesystem for the trash here")
            return SKIPPED
        trash_root = pathlib.Path(tempfile.mkdtemp(prefix="ktc-trash-", dir=shm))
    sandbox = Sandbox(work, case.name, trash_root)
    sandbox.exe = exe
    try:
        sandbox.seed(case)
        if case.data_folder is not None:
            sandbox.set_data_folder(case.data_folder)
            for folder in FOLDERS:  # where a relative data folder would point
                write(sandbox.scratch / case.data_folder / "Brindlewood" / "Kelvane" / folder /
                      "decoy.txt", folder)
        before = {folder: snapshot(sandbox.kelvane / folder) for folder in FOLDERS}
        scratch_before = snapshot(sandbox.scratch)
        if case.stdout == "console":
            code = run_interactive(case, sandbox)
        else:
            code = run_redirected(case, sandbox)
        expect_equal(code, case.exit_code, "exit code")
        check_folders(case, sandbox, before, scratch_before)
    finally:
        sandbox.stop()
        if trash_root is not None:
            shutil.rmtree(trash_root, ignore_errors=True)
    return 0


def setup(work):
    template = work / "template"
    shutil.rmtree(template, ignore_errors=True)
    work.mkdir(parents=True, exist_ok=True)
    wine, wineserver = find_wine()
    env = dict(os.environ, WINEPREFIX=str(template), WINEDEBUG="-all", HOME=str(work),
               XDG_DATA_HOME=str(work / "xdg"), WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    subprocess.run([wine, "wineboot", "--init"], env=env, check=True, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([wineserver, "-w"], env=env, check=True, timeout=300)
    if not (template / "system.reg").exists():
        fail("wineboot did not create a prefix")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--setup", action="store_true")
    parser.add_argument("--case")
    parser.add_argument("--exe")
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.list:
        print(";".join(case.name for case in CASES))
        return 0
    work = pathlib.Path(args.work).resolve()
    try:
        if args.setup:
            return setup(work)
        return run_case(CASES_BY_NAME[args.case], str(pathlib.Path(args.exe).resolve()), work)
    except AssertionError as error:
        print(f"FAILED {args.case}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
