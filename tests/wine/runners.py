"""The runners of the end-to-end cases (tests/wine/cases.py): one per kind of drive, then the
checks every case shares, on the exit code, the trash and the data folder."""

import itertools
import os
import pathlib
import re
import shutil
import shlex
import signal
import subprocess
import tempfile
import time
import urllib.parse

import cases
from cases import (BANNER, CLICKS, CLOSING, CYAN, DIALOG, FOLDERS, GONE, GREEN, GREY, HOLD,
                   INSTRUCTION, NEIGHBOURS, NO_WINDOW, PROMPT_END, PROMPTS, RED, REPORT_LINE, REST,
                   STILL, TYPE, XTEST, YES_THEN_CTRL_C)
from winekit import (CONFIRM_TITLE, ROOT, Desktop, Pane, Sandbox, first_question_colour,
                     init_prefix, poll_until, stays_for, windows_path)

SKIPPED = 77
# The helpers the cases run, as the build names them (e2e.py sets them from CMake's paths).
BUILT = {"driver": None, "probe": None, "guard": None, "sweep": None}
# X's auto-repeat on the desktop: the first repeat after 200 ms, then 30 a second (Windows allows
# 250 ms at the shortest).
REPEAT_DELAY_MS, REPEAT_RATE = 200, 30
# The shell's window takes no key and no click for a second after it appears; a click meant as an
# answer comes after that, with a margin for the time the window took to be seen drawn.
SHELL_WINDOW_DEAF_SECONDS = 1.1
# A signal handed on ends the program at once; the launcher's KILL fallback comes after 5 s.
SIGNAL_ENDS_PROGRAM_SECONDS = 2.5
FALLBACK_ENDS_PROGRAM_SECONDS = 8.0
# Stands in for the Wine loader: asks question 1 and reads the terminal like the program, but
# ignores every signal it is handed (KILL aside). It ends by itself once the terminal is gone.
STUBBORN_LOADER = """#!/bin/bash
trap '' HUP INT QUIT TERM PIPE USR1 USR2 ALRM
echo "Do you want to delete your Temporary Dream cache? (Y/N)"
while [[ -t 0 ]]; do read -r -t 1 _ || :; done
"""


# Stands in for the Wine loader: asks question 1, and writes down the signal it is handed.
RECORDING_LOADER = """#!/bin/bash
for signal in INT HUP TERM; do trap "echo $signal > \\"\\$KTC_SIGNAL_LOG\\"; exit 1" $signal; done
echo "Do you want to delete your Temporary Dream cache? (Y/N)"
while [[ -t 0 ]]; do read -r -t 1 _ || :; done
"""


# Stands in for the Wine loader: leaves a process named conhost.exe behind, as a Wine console
# can stay after its program, asks question 1 and ends by itself 2 s later.
CONSOLE_LEAVING_LOADER = """#!/bin/bash
ln -sf /bin/sleep "$(dirname "$KTC_SIGNAL_LOG")/conhost.exe"
"$(dirname "$KTC_SIGNAL_LOG")/conhost.exe" 600 &
echo "Do you want to delete your Temporary Dream cache? (Y/N)"
sleep 2
"""


def fail(message):
    raise AssertionError(message)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def snapshot(folder):
    """Every file below folder, relative, with its content."""
    if not folder.exists():
        return None
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def seed(sandbox, case, elsewhere):
    for number, folder in enumerate(FOLDERS, 1):
        if number in case.data.missing:
            continue
        base = sandbox.kelvane / folder
        if number in case.data.unrecyclable:
            target = elsewhere / folder
            target.mkdir(parents=True)
            base.parent.mkdir(parents=True, exist_ok=True)
            base.symlink_to(target, target_is_directory=True)
        for relative in ("a.txt", "sub/b.dat", "sub/deeper/c.bin"):
            write(base / relative, f"{folder}/{relative}\n")
        if case.data.huge and number == 1:
            # Wine's deletion for good slows down with every file it has deleted: 2,000 files
            # take it about 4 s, 4,000 over a minute.
            for i in range(2000):
                write(base / "bulk" / f"d{i // 20}" / f"f{i}.tmp", str(i))
        if case.data.large and number == 1:
            for i in range(3000):
                write(base / "bulk" / f"d{i % 7}" / f"e{i % 11}" / f"f{i}.tmp", str(i))
            deep = base.joinpath(*[f"level{depth}" for depth in range(25)])
            for i in range(50):
                write(deep / f"g{i}.tmp", str(i))
    for relative in NEIGHBOURS:
        write(sandbox.kelvane / relative, relative)


def prompt_count(lines):
    return sum(1 for line in lines if line.endswith(PROMPT_END))


def exit_line(lines):
    return next((line for line in lines if line.startswith("EXIT=")), None)


def exit_code(lines):
    """The exit code that the EXIT=N line among lines (or the first line) gives."""
    return int(exit_line(lines)[len("EXIT="):])


def dialogue_screen(echoes, coloured):
    """The screen of a whole dialogue, without the exit line."""
    g, r, c, d = (GREEN, RED, CYAN, GREY) if coloured else ("", "", "", "")
    lines = [g + BANNER[0], *BANNER[1:], "", r + INSTRUCTION, ""]
    for number, ((before, name), echo) in enumerate(zip(PROMPTS, echoes), 1):
        lines.append((d if number == 1 else "") + f"{before}{c}{name}{d}{PROMPT_END}")
        lines.extend(echo.split("\n"))
    return lines + CLOSING


def expected_screen(case, coloured):
    screen = getattr(case.drive, "screen", None)
    body = list(screen) if screen is not None else dialogue_screen(case.echoes, coloured)
    return body + [f"EXIT={case.exit_code}"]


def without_early_echo(case, lines):
    """The screen without the terminal's own echo of the keys typed before Wine took it out of
    line mode: the characters, on the first line, and the line that Enter ended."""
    early = "".join(key for key in getattr(case.drive, "early", ()) if len(key) == 1)
    if early and lines and lines[0] == early:
        return lines[1:]
    return lines


def finish_dialogue(case, pane):
    lines = without_early_echo(case, pane.wait_for(exit_line, "the program to end"))
    expect_equal(lines, expected_screen(case, False), "screen")
    if getattr(case.drive, "screen", None) is None:
        expect_equal(without_early_echo(case, pane.screen(colours=True)),
                     expected_screen(case, True), "coloured screen")
    return exit_code(lines)


def run_keys(case, sandbox, exe):
    with Pane(sandbox.shell_command(exe), sandbox.env()) as pane:
        for step in case.drive.early:
            pane.send(step)
        if case.data.data_folder is not None:
            lines = pane.wait_for(lambda lines: exit_line(lines) or prompt_count(lines),
                                  "the program to end or ask")
            expected = ["Cannot find the machine-wide application data folder. "
                        "Nothing was removed.", f"EXIT={case.exit_code}"]
            expect_equal(lines, expected, "screen")
            expect_equal(pane.screen(colours=True), expected, "coloured screen (no colour set)")
            return exit_code(lines)
        for number, answer in enumerate(case.drive.answers, 1):
            pane.wait_for(lambda lines, n=number: prompt_count(lines) >= n, f"question {number}")
            if number == 1:
                pane.wait_for_raw_terminal()
            for step in answer:
                if step == STILL:
                    pane.expect_still(f"question {number} to keep waiting")
                else:
                    pane.send(step)
        pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
        for step in case.drive.final:
            pane.send(step)
        return finish_dialogue(case, pane)


def driver_command(sandbox, exe, script, options=()):
    return sandbox.shell_command(BUILT["driver"], *options, windows_path(exe),
                                 windows_path(script))


def run_records(case, sandbox, exe):
    script = sandbox.root / "records.txt"
    script.write_text("\n".join(case.drive.script) + "\n")
    command = driver_command(sandbox, exe, script, case.drive.driver_options)
    with Pane(command, sandbox.env()) as pane:
        if case.drive.wait_cpu_share is not None:
            check_wait_cpu(case, sandbox, exe, pane)
        return finish_dialogue(case, pane)


def cpu_seconds(pid):
    """The user and system CPU time a process has used so far."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def check_wait_cpu(case, sandbox, exe, pane):
    """Measures the program's CPU time over 2 s of the wait after question 1's answer."""
    def program():  # the program itself, not the driver that names it on its command line
        for pid in program_processes(sandbox, exe):
            try:
                if pathlib.Path(f"/proc/{pid}/comm").read_text().startswith("KelvaneTemp"):
                    return pid
            except OSError:
                continue
        return None

    pane.wait_for(lambda lines: any(line.endswith(PROMPT_END) for line in lines[:-1]) and
                  lines[-1] == case.echoes[0].split("\n")[0], "question 1's answer")
    pid = poll_until(program, "the program's process")
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(2.0)  # the span measured, not a wait for anything
    used, span = cpu_seconds(pid) - before, time.monotonic() - started
    print(f"the wait used {used:.2f} s of CPU in {span:.2f} s")
    if used > case.drive.wait_cpu_share * span:
        fail(f"the wait used {used:.2f} s of CPU in {span:.2f} s: it spins")


def run_sweep(case, sandbox, exe):
    script, expected = sandbox.root / "sweep.txt", sandbox.root / "sweep-expected.txt"
    # Built for the host, in the host build of tests/wine/CMakeLists.txt.
    subprocess.run([BUILT["sweep"], str(script), str(expected)], check=True,
                   stdout=subprocess.DEVNULL)
    runs = expected.read_text().split()
    command = driver_command(sandbox, exe, script, ("--timeout", "5"))
    with Pane(command, sandbox.env(), history=100000) as pane:
        lines = pane.wait_for(exit_line, "the sweep to end", seconds=150, history=True)
    seen, current = [], None
    for index, line in enumerate(lines):
        if line.startswith("== run "):
            current = []
            seen.append(current)
        elif line.endswith(PROMPT_END) and current is not None:
            current.append(lines[index + 1])
    wrong = [f"run {n}: echoes {''.join(got)!r}, expected {want!r}"
             for n, (got, want) in enumerate(zip(seen, runs), 1) if "".join(got) != want]
    if len(seen) != len(runs):
        wrong.append(f"{len(seen)} runs ended, of {len(runs)}: " +
                     ", ".join(line for line in lines if line.startswith("== exit")
                               and not line.endswith(" 0")))
    if wrong:
        fail(f"{len(wrong)} of {len(runs)} sweep runs differ from the key translation:\n" +
             "\n".join(wrong[:10]))
    return exit_code(lines)


def run_no_input(case, sandbox, exe):
    with Pane(sandbox.shell_command(exe, stdin=os.devnull), sandbox.env()) as pane:
        lines = pane.wait_for(exit_line, "the program to end")
    expected_start = [*BANNER, "", INSTRUCTION, "", PROMPTS[0][0] + PROMPTS[0][1] + PROMPT_END]
    expect_equal(lines[:7], expected_start, "screen before the report")
    report = lines[7:]
    if not (len(report) == 4 and report[0].startswith(REPORT_LINE) and report[0].endswith(".")
            and report[1] == "I/O error 6." and report[2] == "" and report[3].startswith("EXIT=1")):
        fail("unexpected report on screen:\n" + "\n".join(lines))
    return exit_code(lines)


def run_redirected(case, sandbox, exe):
    out_path = sandbox.root / "stdout.bin"
    if case.drive.module != pathlib.Path(exe).name:
        renamed = sandbox.root / case.drive.module
        shutil.copyfile(exe, renamed)
        exe = str(renamed)
    report_line = f"Exception EInOutError in module {case.drive.module} at ".encode("cp437")
    with open(os.devnull, "rb") as devnull:
        if case.drive.stdout == "file":
            with open(out_path, "wb") as out:
                done = sandbox.run(exe, stdin=devnull, stdout=out, stderr=subprocess.PIPE,
                                   timeout=60)
            stdout = out_path.read_bytes()
        else:
            done = sandbox.run(exe, stdin=devnull, capture_output=True, timeout=60)
            stdout = done.stdout
    expect_equal(stdout, b"Kelvane Temporary Folder Clearing Utility\n", "standard output bytes")
    lines = done.stderr.split(b"\r\n")
    if not (len(lines) == 4 and lines[0].startswith(report_line)
            and lines[0].endswith(b".") and lines[1] == b"I/O error 6." and lines[2:] == [b"", b""]):
        fail(f"unexpected report on standard error: {done.stderr!r}")
    return done.returncode


def run_probe(case, sandbox, exe):
    done = sandbox.run(BUILT["probe"], capture_output=True, text=True, timeout=60)
    expect_equal(done.stdout, "long string: 600 units, whole\nmissing string: empty\n",
                 "what the probe read")
    return done.returncode


def descendants(pid):
    children = pathlib.Path(f"/proc/{pid}/task/{pid}/children")
    found = []
    for child in children.read_text().split() if children.exists() else []:
        found += [int(child), *descendants(int(child))]
    return found


def program_processes(sandbox, exe, prefix=None):
    """The processes that run the program in this sandbox's prefix (as its processes name it),
    wherever they hang now."""
    prefix = prefix or sandbox.prefix
    found = []
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            command = (proc / "cmdline").read_bytes()
            environment = (proc / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if (pathlib.Path(exe).name.encode() in command
                and f"WINEPREFIX={prefix}".encode() in environment
                and not command.startswith((b"tmux", b"sh\0", b"env\0"))):
            found.append(int(proc.name))
    return found


def left_consoles(sandbox, prefix=None):
    """Wine consoles (conhost.exe) of this sandbox's prefix still there, zombies included: read
    through any of their threads."""
    prefix = str(prefix or sandbox.prefix)
    found = []
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            if (proc / "comm").read_text().strip() != "conhost.exe":
                continue
            environments = [task.read_bytes() for task in proc.glob("task/*/environ")]
        except OSError:
            continue
        if any(f"WINEPREFIX={prefix}".encode() in env.split(b"\0") for env in environments):
            found.append(int(proc.name))
    return found


def terminal_is_cooked(pane):
    """True when the pane's terminal is back in line mode with echo, as a shell expects it."""
    tty = subprocess.run(pane.tmux + ["display-message", "-p", "-t", "e2e", "#{pane_tty}"],
                         check=True, capture_output=True, text=True).stdout.strip()
    settings = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout
    return "-icanon" not in settings.split() and "-echo" not in settings.split()


def launcher_pid(pane_pid):
    """The bash that runs tools/wine-run.sh in the pane."""
    for pid in descendants(pane_pid):
        try:
            argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv[0] == b"bash" and len(argv) > 1 and argv[1].endswith(b"wine-run.sh"):
            return pid
    return None


def launcher_command(exe):
    """The shell words that run the program through tools/wine-run.sh, as a user types them."""
    return shlex.join(["bash", str(ROOT / "tools" / "wine-run.sh"), exe])


def stand_in_loader(case, sandbox, signal_log):
    """The words that put a stand-in in the Wine loader's place, for the cases that ask for one;
    empty otherwise."""
    stand_in = (STUBBORN_LOADER if case.drive.stubborn_loader else
                RECORDING_LOADER if case.drive.recording_loader else
                CONSOLE_LEAVING_LOADER if case.drive.console_leaving_loader else None)
    if not stand_in:
        return ""
    stub = sandbox.root / "stand-in-loader.sh"
    stub.write_text(stand_in)
    stub.chmod(0o755)  # tools/wine.sh takes only an executable KTC_WINE
    return (f"KTC_WINE={shlex.quote(str(stub))} "
            f"KTC_SIGNAL_LOG={shlex.quote(str(signal_log))} ")


def check_the_scratch_folder(pane, temp, project):
    """At question 1: one empty scratch folder in TMPDIR, the program's current folder, and not
    the user's. Returns the pane's process id and the folder."""
    folders = list(temp.glob("ktc-run.*"))  # Wine keeps folders of its own there too
    if len(folders) != 1 or any(folders[0].iterdir()):
        fail(f"expected one empty scratch folder in TMPDIR, found {folders}")
    pane_pid = int(subprocess.run(pane.tmux + ["display-message", "-p", "-t", "e2e",
                                               "#{pane_pid}"], capture_output=True,
                                  text=True, check=True).stdout)
    folders_in_use = {os.path.realpath(f"/proc/{pid}/cwd") for pid in descendants(pane_pid)
                      if os.path.exists(f"/proc/{pid}/cwd")}
    if os.path.realpath(folders[0]) not in folders_in_use or str(project) in folders_in_use:
        fail(f"the program did not run in the scratch folder: {folders_in_use}")
    return pane_pid, folders[0]


def signal_number(name):
    """A signal's number from its name as the cases give it: TERM, RTMIN+3."""
    if name.startswith("RTMIN+"):
        return signal.SIGRTMIN + int(name[len("RTMIN+"):])
    return getattr(signal, f"SIG{name}")


def signal_the_launcher(case, sandbox, exe, pane, pane_pid, temp, folder, signal_log):
    """Hands the launcher the case's signal at question 1 and checks what it leaves; returns
    the exit status."""
    sent = time.monotonic()
    os.kill(launcher_pid(pane_pid), signal_number(case.drive.signal))
    # The program must end by the signal it is handed, well before the launcher's 5 s fallback
    # would kill it.
    poll_until(lambda: not program_processes(sandbox, exe), "the program to end",
               seconds=(FALLBACK_ENDS_PROGRAM_SECONDS if case.drive.stubborn_loader
                        else SIGNAL_ENDS_PROGRAM_SECONDS),
               detail=lambda: f"still running: {program_processes(sandbox, exe)}")
    lines = pane.wait_for(exit_line, "the launcher to end")
    if case.drive.recording_loader:
        handed = signal_log.read_text().strip() if signal_log.exists() else "nothing"
        expect_equal(handed, "TERM", "the signal the program was handed")
    if case.drive.signal != "KILL":
        # Nothing of Wine's may be left reading the terminal, which must be as the shell left it.
        poll_until(lambda: not left_consoles(sandbox), "Wine's console to go", seconds=2.0,
                   detail=lambda: f"left: {left_consoles(sandbox)}")
        poll_until(lambda: terminal_is_cooked(pane), "the terminal's mode to come back",
                   seconds=2.0)
    # Typed at the shell now: a program left running would take it for a yes.
    pane.send("y")
    pane.send("Enter")
    stays_for(lambda: not any((sandbox.trash / "files").glob("*")),
              "the trash to stay empty after a y at the shell")
    print(f"the program ended {time.monotonic() - sent:.2f} s after SIG{case.drive.signal}")
    if case.drive.signal == "KILL":
        # Nothing survives SIGKILL to remove the folder; it must be the one it made.
        expect_equal(list(temp.glob("ktc-run.*")), [folder], "the scratch folder a SIGKILL leaves")
        shutil.rmtree(folder)
    return exit_code(lines)


def run_launcher(case, sandbox, exe):
    project = sandbox.root / "project"  # where the user starts it from: must stay as it is
    write(project / "notes.txt", "the user's own file")
    temp = sandbox.root / "tmp"
    temp.mkdir()
    tmpdir = os.path.relpath(temp, project) if case.drive.relative_tmpdir else str(temp)
    signal_log = sandbox.root / "signal.txt"
    loader = stand_in_loader(case, sandbox, signal_log)
    command = (f"cd {shlex.quote(str(project))} && TMPDIR={shlex.quote(tmpdir)} {loader}"
               f"{launcher_command(exe)}; "
               "echo EXIT=$?; sleep 600")
    with Pane(command, sandbox.env()) as pane:
        pane.wait_for(lambda lines: prompt_count(lines) >= 1, "question 1")
        pane_pid, folder = check_the_scratch_folder(pane, temp, project)
        if not loader:
            pane.wait_for_raw_terminal()
        if case.drive.to_group:
            os.killpg(os.getpgid(launcher_pid(pane_pid)), signal_number(case.drive.signal))
            poll_until(lambda: not program_processes(sandbox, exe), "the program to end",
                       detail=lambda: f"still running: {program_processes(sandbox, exe)}")
            poll_until(lambda: not list(temp.glob("ktc-run.*")), "the scratch folder to go")
            code = case.exit_code  # the pane's shell, which would print it, went with the group
        elif case.drive.console_leaving_loader:
            code = exit_code(pane.wait_for(exit_line, "the launcher to end"))
            poll_until(lambda: not left_consoles(sandbox), "the console left behind to go",
                       seconds=3.0, detail=lambda: f"left: {left_consoles(sandbox)}")
        elif case.drive.signal:
            code = signal_the_launcher(case, sandbox, exe, pane, pane_pid, temp, folder,
                                       signal_log)
        else:
            for number, answer in enumerate(case.drive.answers, 1):
                pane.wait_for(lambda lines, n=number: prompt_count(lines) >= n,
                              f"question {number}")
                pane.send(answer[0])
            pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
            pane.send(case.drive.final[0])
            code = finish_dialogue(case, pane)
    expect_equal(list(temp.glob("ktc-run.*")), [], "scratch folders left after the run")
    expect_equal(snapshot(project), {"notes.txt": b"the user's own file"}, "the user's folder")
    return code


def run_shell(case, sandbox, exe):
    """The launcher typed at an interactive bash, as a user starts it, with job control."""
    project = sandbox.root / "project"
    project.mkdir()
    command = (f"cd {shlex.quote(str(sandbox.scratch))} && TMPDIR={shlex.quote(str(sandbox.root))} "
               "PS1='ready$ ' HISTFILE=/dev/null exec bash --norc --noprofile -i")
    env, prefix = sandbox.env(), None
    if case.drive.default_prefix:
        # A home whose ~/.wine is the sandbox's prefix, and no WINEPREFIX anywhere.
        home = sandbox.root / "home"
        home.mkdir()
        (home / ".wine").symlink_to(sandbox.prefix, target_is_directory=True)
        env = dict(env, HOME=str(home))
        del env["WINEPREFIX"]
        prefix = home / ".wine"
    with Pane(command, env) as pane:
        pane.wait_for(lambda lines: lines and lines[-1].startswith("ready$"), "the shell")
        pane.send("-l:" + f"cd {shlex.quote(str(project))} && {launcher_command(exe)}")
        pane.send("Enter")
        pane.wait_for(lambda lines: prompt_count(lines) >= 1, "question 1")
        pane.wait_for_raw_terminal()
        if case.drive.keys == "suspend":
            pane.send("C-z")
            pane.wait_for(lambda lines: any("Stopped" in line for line in lines), "the job to stop")
            pane.wait_for(lambda lines: lines[-1].startswith("ready$"), "the shell's prompt")
            pane.send("-l:fg")
            pane.send("Enter")
            pane.wait_for_raw_terminal()
            pane.send("y")
            pane.wait_for(lambda lines: prompt_count(lines) >= 2, "question 2")
            poll_until(lambda: (sandbox.trash / "files" / FOLDERS[0]).exists(),
                       "the first cache in the trash")
            for _ in range(5):
                pane.send("n")
            pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
            pane.send("q")
        else:
            pane.send("C-\\")
            poll_until(lambda: not program_processes(sandbox, exe, prefix), "the program to end")
            pane.wait_for(lambda lines: lines[-1].startswith("ready$"), "the shell's prompt")
            marker = sandbox.root / "the-shell-ran-it"
            pane.send("-l:" + f"touch {shlex.quote(str(marker))}")
            pane.send("Enter")
            poll_until(marker.exists, "the shell to run the command typed at it",
                       detail=lambda: "screen:\n" + "\n".join(pane.screen()))
        pane.wait_for(lambda lines: lines[-1].startswith("ready$"), "the shell's prompt")
        pane.send("-l:echo EXIT=$?")
        pane.send("Enter")
        lines = pane.wait_for(exit_line, "the exit status")
        return 0 if case.drive.keys == "quit" else exit_code(lines)


def run_first_run(case, sandbox, exe):
    """tools/run.sh as a newcomer runs it, with a Wine prefix that does not exist yet."""
    prefix = sandbox.root / "new-prefix"
    env = dict(sandbox.env(), WINEPREFIX=str(prefix))
    setting_up = (f"Setting up Wine in {prefix}; this happens only on the first run and takes a "
                  "few seconds.")
    if case.drive.interrupt:
        return run_first_run_interrupted(sandbox, env, prefix, setting_up)
    command = (f"TMPDIR={shlex.quote(str(sandbox.root))} "
               f"bash {shlex.quote(str(ROOT / 'tools' / 'run.sh'))}; echo EXIT=$?; sleep 600")
    started = time.monotonic()
    with Pane(command, env, width=400) as pane:  # the line names the prefix, unwrapped
        lines = pane.wait_for(lambda lines: prompt_count(lines) >= 1 or exit_line(lines),
                              "question 1 on a new prefix", seconds=120)
        print(f"question 1 after {time.monotonic() - started:.1f} s, the prefix made first")
        expect_equal(lines[:lines.index(BANNER[0])], [setting_up], "what comes before the banner")
        # run.sh hands over to the launcher with exec, and its exit trap never runs: its logs
        # must be gone before.
        expect_equal(sorted(path.name for path in sandbox.root.glob("ktc-*")
                            if not path.name.startswith("ktc-run.")), [],
                     "run.sh's logs while the program runs (the launcher's scratch folder apart)")
        for _ in range(6):
            pane.send("n")
        pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
        pane.send("q")
        lines = pane.wait_for(exit_line, "the run to end")
    return exit_code(lines)


def run_first_run_interrupted(sandbox, env, prefix, setting_up):
    """Ctrl+C at tools/run.sh, typed at an interactive bash, while it sets a new prefix up."""
    command = ("PS1='ready$ ' HISTFILE=/dev/null exec bash --norc --noprofile -i")
    with Pane(command, env, width=400) as pane:
        pane.wait_for(lambda lines: lines and lines[-1].startswith("ready$"), "the shell")
        pane.send("-l:" + f"TMPDIR={shlex.quote(str(sandbox.root))} "
                  f"bash {shlex.quote(str(ROOT / 'tools' / 'run.sh'))}")
        pane.send("Enter")
        pane.wait_for(lambda lines: setting_up in lines, "the set-up to begin", seconds=120)
        pane.send("C-c")
        pane.wait_for(lambda lines: lines[-1].startswith("ready$") and len(lines) > 2,
                      "the shell's prompt again")
        pane.send("-l:echo EXIT=$?")
        pane.send("Enter")
        lines = pane.wait_for(exit_line, "the exit status")
        # The terminal echoes the Ctrl+C itself, as ^C, where the cursor is.
        shown = [line.replace("^C", "") for line in lines[lines.index(setting_up):]]
        shown = [line for line in shown if line]
        expect_equal(shown[:2], [setting_up, "Setting up Wine was stopped; nothing was run."],
                     "what the run said")
        if any(line.endswith(PROMPT_END) or line == BANNER[0] for line in lines):
            fail("the program ran after Ctrl+C:\n" + "\n".join(lines))
    if prefix.exists():
        fail(f"the half-made prefix {prefix} was left")
    left = [path.name for path in sandbox.root.glob("ktc-*")]
    expect_equal(left, [], "logs left in TMPDIR")
    return exit_code(lines)


def run_launcher_redirected(case, sandbox, exe):
    out = sandbox.root / "stdout.txt"
    with open(os.devnull, "rb") as devnull, open(out, "wb") as file:
        done = subprocess.run(["bash", str(ROOT / "tools" / "wine-run.sh"), exe], stdin=devnull,
                              stdout=file, stderr=subprocess.DEVNULL, cwd=sandbox.scratch,
                              env=dict(sandbox.env(), TMPDIR=str(sandbox.root)), timeout=60,
                              check=False)
    expect_equal(out.read_bytes(), b"Kelvane Temporary Folder Clearing Utility\n",
                 "what the program wrote")
    expect_equal(list(sandbox.root.glob("ktc-run.*")), [], "scratch folders left")
    return done.returncode


def run_usage(case, sandbox, exe):
    done = subprocess.run(["bash", str(ROOT / "tools" / "wine-run.sh")], capture_output=True,
                          text=True, timeout=30, check=False, cwd=sandbox.scratch)
    expect_equal(done.stderr, "usage: wine-run.sh PROGRAM [ARGUMENT...]\n", "the launcher's words")
    return done.returncode


def run_no_prefix(case, sandbox, exe):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(sandbox.root)}
    done = subprocess.run(["bash", str(ROOT / "tools" / "run.sh")], capture_output=True,
                          text=True, timeout=30, check=False, cwd=sandbox.scratch, env=env)
    expect_equal(done.stderr, "run.sh needs the Wine prefix: set WINEPREFIX, or HOME for the "
                 "default ~/.wine.\n", "what run.sh said")
    return done.returncode


CONFIRM = CONFIRM_TITLE
# Where the shell's confirmation window has its buttons, from its bottom-right corner (Wine 8.0).
BUTTONS = {"Yes": (152, 23), "No": (54, 23)}


def fail_with_screenshot(case, sandbox, desktop, error, seen=""):
    """Fails a desktop case with what it saw, and a screenshot beside its sandbox."""
    shot = sandbox.root.parent / f"{case.name}-failed.png"
    desktop.screenshot(shot)
    fail(f"{error}\n{seen + chr(10) if seen else ''}the screen at the failure: {shot}")


def window_names(desktop):
    """The names of every window on the display."""
    return [desktop.run("xdotool", "getwindowname", window).strip()
            for window in desktop.run("xdotool", "search", "--name", ".").split()]


class ConsoleWindowMissing(AssertionError):
    """wineconsole opened no console window: nothing of the program has run yet."""


def desktop_state(desktop, sandbox):
    """What can be seen when a window does not come: whether the X server and the sandbox's
    wineserver are alive, and the windows on the display."""
    xvfb = "alive" if desktop.process.poll() is None else f"ended with {desktop.process.poll()}"
    servers = []
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            if (proc / "comm").read_text().strip() == "wineserver" and \
                    f"WINEPREFIX={sandbox.prefix}".encode() in (proc / "environ").read_bytes():
                servers.append(proc.name)
        except OSError:
            continue
    names = window_names(desktop)
    return (f"Xvfb {xvfb}; the sandbox's wineserver "
            f"{'alive (' + ', '.join(servers) + ')' if servers else 'not running'}; "
            f"windows on the display: {sorted(set(names))}")


def live_screen(path):
    """The console's screen as ConsoleInputDriver --live last wrote it, without colours; None
    before it has written any."""
    try:
        lines = path.read_text(encoding="utf-8").rstrip("\n").split("\n")
    except OSError:
        return None
    return [re.sub(r"\[[0-9A-F]{2}\]", "", line) for line in lines[1:]]


def waiting_question(lines):
    """The number of the question that waits for its answer on the screen, or None: its prompt
    is the last line with text."""
    while lines and not lines[-1]:
        lines = lines[:-1]
    if lines and lines[-1].endswith(PROMPT_END):
        return sum(1 for line in lines if line.endswith(PROMPT_END))
    return None


def answer_the_rest(case, desktop, live):
    """Answers each question still waiting with the case's echo for it, one deliberate press
    each, until the closing lines show."""
    def shown():
        lines = live_screen(live)
        if lines and (CLOSING[1] in lines or waiting_question(lines)):
            return lines
        return None

    while True:
        lines = poll_until(shown, "a question or the closing lines on the live screen",
                           detail=lambda: f"screen: {live_screen(live)}")
        if CLOSING[1] in lines:
            return
        number = waiting_question(lines)
        desktop.type_keys(*desktop.centre(), f"keydown {case.echoes[number - 1][0]} sleep 0.08 "
                          f"keyup {case.echoes[number - 1][0]}".split())
        poll_until(lambda: waiting_question(live_screen(live) or []) != number,
                   f"question {number} to take its answer",
                   detail=lambda: f"screen: {live_screen(live)}")


def click_button(desktop, dialog, button):
    x, y, width, height = desktop.geometry(dialog)
    from_right, from_bottom = BUTTONS[button]
    desktop.click(x + width - from_right, y + height - from_bottom)


def click_until_gone(desktop, dialog, button, every, start):
    """Clicks the button every so many seconds from start (when the window appeared), as an
    impatient user does, until the window has gone; fails after eight clicks."""
    for clicks in range(1, 9):
        # The user's own pace, not a wait for anything: each click at its time.
        time.sleep(max(0.0, start + clicks * every - time.monotonic()))
        if dialog not in desktop.windows(CONFIRM):
            fail(f"the shell's window closed before click {clicks}")
        click_button(desktop, dialog, button)
        try:
            poll_until(lambda: dialog not in desktop.windows(CONFIRM), "the window to close",
                       seconds=max(0.05, start + (clicks + 1) * every - time.monotonic() - 0.05))
            return
        except AssertionError:
            continue
    fail(f"eight clicks on {button}, {every} s apart, and the shell's window is still open")


def no_window_then_next_question(desktop, live):
    """Waits for the next question on the live screen, and fails if the shell's window came."""
    asked = waiting_question(live_screen(live) or []) or 0
    poll_until(lambda: (waiting_question(live_screen(live) or []) or 0) > asked or
               desktop.windows(CONFIRM), f"question {asked + 1}",
               detail=lambda: f"screen: {live_screen(live)}")
    if desktop.windows(CONFIRM):
        fail("the shell's window opened for a cache that is not there")


def play_window_steps(case, desktop, window, live):
    """Types, holds and clicks each step of a Window case's answers, as a user does."""
    centre = desktop.centre()
    dialog = drawn = appeared = None
    last_input = time.monotonic()
    for answer in case.drive.answers:
        for step in answer:
            if step == DIALOG or step in BUTTONS or step == YES_THEN_CTRL_C or \
                    step.startswith(CLICKS):
                # Wine without a window manager hands keys that arrive while the shell's
                # window is still opening to that window: nothing is typed meanwhile.
                dialog = desktop.wait_for_window(CONFIRM)
                appeared = time.monotonic()
                desktop.wait_until_drawn(dialog)
                drawn = time.monotonic()
            if step in BUTTONS or step == YES_THEN_CTRL_C:
                # The window takes no click until it has been on screen a second with no key:
                # the user's own click comes after that, as a deliberate answer.
                quiet_from = max(drawn, last_input)
                time.sleep(max(0.0, quiet_from + SHELL_WINDOW_DEAF_SECONDS -
                               time.monotonic()))
                if dialog not in desktop.windows(CONFIRM):
                    fail("the shell's window closed before it was clicked")
                before = desktop.picture(window)
                click_button(desktop, dialog, "Yes" if step == YES_THEN_CTRL_C else step)
                desktop.wait_until_gone(CONFIRM)
                if step == YES_THEN_CTRL_C:
                    time.sleep(0.3)  # the user's own pace: the deletion is under way
                    desktop.key(window, "ctrl+c")
                else:
                    desktop.wait_for_change(window, before)
            elif step.startswith(CLICKS):
                button, every = step[len(CLICKS):].split(":")
                click_until_gone(desktop, dialog, button, float(every), appeared)
            elif step == NO_WINDOW:
                no_window_then_next_question(desktop, live)
            elif step == GONE:
                desktop.wait_until_gone(CONFIRM)
            elif step == REST:
                answer_the_rest(case, desktop, live)
            elif step.startswith(XTEST):
                desktop.type_keys(*centre, step[len(XTEST):].split())
            elif step.startswith(TYPE):
                desktop.type_key(*centre, step[len(TYPE):])
            elif step.startswith(HOLD):
                key, seconds = step[len(HOLD):].split(":")
                desktop.hold_key(*centre, key, float(seconds))
            elif step != DIALOG:
                desktop.key(window, step)
            if step not in (DIALOG, GONE, NO_WINDOW, YES_THEN_CTRL_C) and step not in BUTTONS \
                    and not step.startswith(CLICKS):
                last_input = time.monotonic()


def start_openbox(desktop, env, log_file):
    """openbox on the desktop, once it has taken the display (its own check window is there)."""
    if not shutil.which("openbox"):
        fail("this case needs openbox: install it")
    manager = subprocess.Popen(["openbox"], env=env, stdout=log_file, stderr=log_file)
    poll_until(lambda: "window id #" in desktop.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
               "openbox to take the display",
               detail=lambda: f"openbox {'running' if manager.poll() is None else 'ended'}")
    return manager


def run_desktop(case, sandbox, exe):
    driver = BUILT["driver"]
    empty, dump = sandbox.root / "no-records.txt", sandbox.root / "screen.txt"
    live = sandbox.root / "live.txt"
    empty.write_text("# the keys come from the window\n")
    log = sandbox.root / "wineconsole.log"
    manager = None
    with Desktop() as desktop, open(log, "wb") as log_file:
        sandbox.display = desktop.display
        if case.drive.window_manager:
            manager = start_openbox(desktop, sandbox.env(), log_file)
        console = subprocess.Popen(
            [sandbox.wine, "wineconsole", str(driver),
             *(["--keep-mode"] if case.drive.interrupted else []), "--timeout", "120", "--dump",
             windows_path(dump), "--live", windows_path(live), windows_path(exe),
             windows_path(empty)],
            cwd=sandbox.scratch, env=dict(sandbox.env(), WINEDEBUG="err+all"),
            stdout=subprocess.DEVNULL, stderr=log_file)
        try:
            # A new sandbox starts its wineserver and Wine's desktop process first: on a loaded
            # machine that has taken over 20 s.
            def console_state():
                code = console.poll()
                state = "still running" if code is None else f"ended with {code}"
                return (f"wineconsole {state}; {desktop_state(desktop, sandbox)}; Wine said: "
                        f"{log.read_text(errors='replace')[-2000:]!r}")

            try:
                window = poll_until(lambda: desktop.windows("ConsoleInputDriver"),
                                    "the console window", seconds=60, detail=console_state)[0]
            except AssertionError as error:
                raise ConsoleWindowMissing(str(error)) from None
            # Without a window manager the keyboard follows the pointer. The shell's window opens
            # at the screen's centre, which the console window covers too.
            centre = desktop.centre()
            x, y, width, height = desktop.geometry(window)
            if not case.drive.window_manager and \
                    not (x <= centre[0] < x + width and y <= centre[1] < y + height):
                fail(f"the console window {desktop.geometry(window)} is not under {centre}")
            desktop.set_auto_repeat(REPEAT_DELAY_MS, REPEAT_RATE)
            held = case.drive.held_from_start
            if held:
                if desktop.shows_colour(window, first_question_colour):
                    fail("question 1 was on screen before the key could go down")
                desktop.run("xdotool", "mousemove", str(centre[0]), str(centre[1]), "keydown",
                            held[0])
            # The program discards what is typed before its first question: keys are typed once
            # the question's cache name shows, in light cyan.
            desktop.wait_for_colour(window, first_question_colour,
                                    "the first question in the console window")
            if held:
                time.sleep(held[1])  # the hold itself, not a wait for anything
                desktop.run("xdotool", "keyup", held[0])
            play_window_steps(case, desktop, window, live)
            if not case.drive.interrupted:
                desktop.key(window, case.drive.final[0])
            console.wait(timeout=60)
            left = [name for name in window_names(desktop) if name not in ("", "Default IME")]
            if left:
                fail(f"windows left open after the run: {left}")
        except ConsoleWindowMissing:
            raise
        except (AssertionError, subprocess.TimeoutExpired) as error:
            fail_with_screenshot(case, sandbox, desktop, error)
        finally:
            for process in (console, manager):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()
            sandbox.stop()
    lines = dump.read_text(encoding="utf-8").rstrip("\n").split("\n")
    expect_equal(lines, desktop_screen(case), "the console window's screen")
    return exit_code(lines)


GUARD_TITLE = "Guard probe"
# Where the probe's message box has its buttons, from the middle of its bottom edge (Wine 8.0).
GUARD_BUTTONS = {"Yes": (-33, 22), "No": (37, 22)}


def run_guard(case, sandbox, exe):
    """The program's guard around the probe's own Yes/No window, on the thread the case names."""
    log = sandbox.root / "guard.log"
    answers = []
    with Desktop() as desktop, open(log, "wb") as log_file:
        sandbox.display = desktop.display
        probe = subprocess.Popen([sandbox.wine, BUILT["guard"], case.drive.thread, "3"],
                                 cwd=sandbox.scratch, env=sandbox.env(), stdout=subprocess.PIPE,
                                 stderr=log_file, text=True)
        centre = desktop.centre()

        def window():
            box = poll_until(lambda: desktop.windows(title()), f"the probe's window {title()}",
                             seconds=60)[0]
            desktop.wait_until_drawn(box)
            return box

        def title():  # the window that the next answer is for
            return f"{GUARD_TITLE} {len(answers) + 1}$"

        def stays(box, after):
            stays_for(lambda: box in desktop.windows(title()),
                      f"the window to stay after {after}", seconds=0.3)

        def click(box, button):
            x, y, width, height = desktop.geometry(box)
            dx, dy = GUARD_BUTTONS[button]
            desktop.click(x + width // 2 + dx, y + height - dy)

        def answered(box):
            poll_until(lambda: box not in desktop.windows(title()), "the window to close")
            answers.append(probe.stdout.readline().strip())

        try:
            desktop.set_auto_repeat(REPEAT_DELAY_MS, REPEAT_RATE)
            box = window()
            desktop.type_keys(*centre, "keydown Return sleep 0.08 keyup Return".split())
            stays(box, "Enter in its first second")
            click(box, "Yes")
            stays(box, "a click on Yes in its first second")
            desktop.hold_key(*centre, "Escape", 0.8)
            stays(box, "Escape held in its first second")
            time.sleep(SHELL_WINDOW_DEAF_SECONDS)
            click(box, "No")
            answered(box)
            box = window()
            time.sleep(SHELL_WINDOW_DEAF_SECONDS)
            desktop.type_keys(*centre, "keydown Return sleep 0.08 keyup Return".split())
            stays(box, "Enter alone, the focus on Yes")
            time.sleep(SHELL_WINDOW_DEAF_SECONDS)
            desktop.type_keys(*centre, "keydown alt sleep 0.05 keydown y sleep 0.08 keyup y "
                              "sleep 0.05 keyup alt".split())
            answered(box)
            # A repeat that comes more than a second after its key went down: only the repeat
            # flag keeps it out.
            box = window()
            desktop.set_auto_repeat(1100, REPEAT_RATE)
            desktop.hold_key(*centre, "Escape", 1.5)
            stays(box, "Escape held from its first second past the repeat delay")
            desktop.set_auto_repeat(REPEAT_DELAY_MS, REPEAT_RATE)
            time.sleep(SHELL_WINDOW_DEAF_SECONDS)
            click(box, "No")
            answered(box)
            code = probe.wait(timeout=30)
        except (AssertionError, subprocess.TimeoutExpired) as error:
            fail_with_screenshot(case, sandbox, desktop, error,
                                 f"answers so far: {answers}\nwhat the guard saw:\n"
                                 f"{log.read_text(errors='replace')[-3000:]}")
        finally:
            if probe.poll() is None:
                probe.kill()
            sandbox.stop()
    expect_equal(answers, ["No", "Yes", "No"], "the probe's answers")
    return code


def run_guard_fails(case, sandbox, exe):
    """The probe's guarded call with the hooks the case names refused (ERROR_ACCESS_DENIED)."""
    def probe():
        return sandbox.run(BUILT["guard"], "hooks-fail", case.drive.failure, capture_output=True,
                           text=True, timeout=60)
    if case.label == "desktop":
        with Desktop() as desktop:
            sandbox.display = desktop.display
            done = probe()
    else:
        done = probe()
    expect_equal(done.stdout, "guarded 0, error 5, the stand-in asked 0 times, 0 hooks left\n",
                 "what the probe saw")
    return done.returncode


def run_xterm(case, sandbox, exe):
    """tools/wine-run.sh in an xterm under openbox, typed at as a user types."""
    if not shutil.which("xterm"):
        fail("this case needs xterm: install it")
    temp, status = sandbox.root / "tmp", sandbox.root / "status.txt"
    temp.mkdir()
    files = sandbox.trash / "files"
    command = (f"cd {shlex.quote(str(sandbox.scratch))} && TMPDIR={shlex.quote(str(temp))} "
               f"{launcher_command(exe)}; echo $? > {shlex.quote(str(status))}")
    log = sandbox.root / "terminal.log"
    with Desktop() as desktop, open(log, "wb") as log_file:
        sandbox.display = desktop.display
        env = sandbox.env()
        # A terminal mapped before the window manager has taken the display can stay undrawn.
        manager = start_openbox(desktop, env, log_file)
        # The C locale: in a UTF-8 one, xterm draws nothing without an iso10646 bitmap font, and
        # with a TrueType one (-fa) nothing under Xvfb either. What it shows here is ASCII.
        terminal = subprocess.Popen(["xterm", "-title", "ktc-terminal", "-geometry", "120x40",
                                     "-e", "bash", "-c", command], env=dict(env, LC_ALL="C"),
                                    stdout=log_file, stderr=log_file)

        def tap(key):
            desktop.type_keys(*desktop.centre(), f"keydown {key} sleep 0.08 keyup {key}".split())

        try:
            window = poll_until(
                lambda: desktop.windows("ktc-terminal"), "the terminal", seconds=60,
                detail=lambda: (f"xterm {'running' if terminal.poll() is None else 'ended'}, "
                                f"openbox {'running' if manager.poll() is None else 'ended'}; "
                                f"{desktop_state(desktop, sandbox)}"))[0]
            desktop.set_auto_repeat(REPEAT_DELAY_MS, REPEAT_RATE)
            poll_until(lambda: desktop.shows_colour(window, first_question_colour),
                       "question 1 in the terminal", seconds=60,
                       detail=lambda: (f"xterm {'running' if terminal.poll() is None else 'ended'}"
                                       f"; {desktop_state(desktop, sandbox)}; windows: "
                                       f"{desktop.run('xwininfo', '-root', '-tree')[-1500:]!r}"))
            # The window manager gives the keyboard to the window clicked, as a user does.
            x, y, width, height = desktop.geometry(window)
            desktop.click(x + width // 2, y + height // 2)
            tap("y")
            dialog = desktop.wait_for_window(CONFIRM)
            desktop.wait_until_drawn(dialog)
            time.sleep(SHELL_WINDOW_DEAF_SECONDS)
            tap(case.drive.window_key)
            desktop.wait_until_gone(CONFIRM)
            for number in (2, 3):
                tap("y")
                # Well within the 5 s that a key left down for good would hold the wait up.
                poll_until(lambda n=number: (files / FOLDERS[n - 1]).exists(),
                           f"cache {number} in the trash at once", seconds=3.0)
            for key in ("n", "n", "n", "q"):
                time.sleep(0.3)
                tap(key)
            poll_until(status.exists, "the launcher to end")
            code = int(status.read_text())
        except (AssertionError, subprocess.TimeoutExpired) as error:
            fail_with_screenshot(case, sandbox, desktop, error,
                                 "what the terminal and its window manager said: "
                                 f"{log.read_text(errors='replace')[-2000:]!r}")
        finally:
            for process in (terminal, manager):
                if process.poll() is None:
                    process.kill()
                    process.wait()
            sandbox.stop()
    return code


def desktop_screen(case):
    """The screen buffer as ConsoleInputDriver --dump writes it: the exit code, then each row as
    runs of [attribute]text."""
    green, red, grey, cyan = "[0A]", "[0C]", "[07]", "[0B]"
    lines = [f"EXIT={case.exit_code}", *[green + line for line in BANNER], "",
             red + INSTRUCTION, ""]
    for (before, name), echo in zip(PROMPTS, case.echoes):
        lines.append(f"{grey}{before}{cyan}{name}{grey}{PROMPT_END}")
        lines.extend(grey + line if line else "" for line in echo.split("\n"))
    if case.drive.interrupted:
        return lines
    return lines + [grey + line for line in CLOSING]


RUNNERS = {cases.Keys: run_keys, cases.Records: run_records, cases.Sweep: run_sweep,
           cases.NoInput: run_no_input, cases.Redirected: run_redirected, cases.Probe: run_probe,
           cases.Launcher: run_launcher,
           cases.LauncherRedirected: run_launcher_redirected, cases.Shell: run_shell, cases.FirstRun: run_first_run,
           cases.Usage: run_usage, cases.NoPrefix: run_no_prefix, cases.Window: run_desktop,
           cases.Guard: run_guard,
           cases.GuardFails: run_guard_fails, cases.XTerminal: run_xterm}


def expect_equal(actual, expected, what):
    if actual != expected:
        if isinstance(actual, list):
            detail = "\n".join(f"{'  ' if a == e else '! '}{a!r} | expected {e!r}"
                               for a, e in itertools.zip_longest(actual, expected))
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
        if number in case.deleted:
            if original.exists():
                fail(f"{folder} was to be deleted, but is still in place")
            continue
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
    """Runs a case once. A desktop case whose console window never appeared, so that nothing of
    the program ran, runs once more; it says so, and tools/test.sh lists it at the end."""
    try:
        return run_case_once(case, exe, work)
    except ConsoleWindowMissing as error:
        if not isinstance(case.drive, cases.Window):
            raise
        reason = str(error).replace("\n", " ")
        print(f"RETRIED: {case.name}: {reason}")
        with open(work / "retried.txt", "a") as retried:
            retried.write(f"RETRIED: {case.name}: {reason}\n")
        return run_case_once(case, exe, work)


def run_case_once(case, exe, work):
    trash_root = elsewhere = None
    if case.data.trash_elsewhere or case.data.unrecyclable:
        shm = pathlib.Path("/dev/shm")
        if not shm.is_dir() or os.stat(shm).st_dev == os.stat(work).st_dev:
            print("no second filesystem here")
            return SKIPPED
        elsewhere = pathlib.Path(tempfile.mkdtemp(prefix="ktc-elsewhere-", dir=shm))
        trash_root = elsewhere if case.data.trash_elsewhere else None
    try:
        return run_in_sandbox(case, exe, work, trash_root, elsewhere)
    finally:
        if elsewhere is not None:
            shutil.rmtree(elsewhere, ignore_errors=True)


def run_in_sandbox(case, exe, work, trash_root, elsewhere):
    with Sandbox(work / "cases" / case.name, work / "template", trash_root) as sandbox:
        seed(sandbox, case, elsewhere)
        if case.data.data_folder is not None:
            sandbox.set_data_folder(case.data.data_folder)
            for folder in FOLDERS:  # where a relative data folder would point
                write(sandbox.scratch / case.data.data_folder / "Brindlewood" / "Kelvane" / folder /
                      "decoy.txt", folder)
        before = {folder: snapshot(sandbox.kelvane / folder) for folder in FOLDERS}
        scratch_before = snapshot(sandbox.scratch)
        code = RUNNERS[type(case.drive)](case, sandbox, exe)
        expect_equal(code, case.exit_code, "exit code")
        check_folders(case, sandbox, before, scratch_before)
    return 0


def run_unit(program, work):
    """Runs a Windows test program under Wine in a sandbox of its own; its output and exit code
    are the test's."""
    with Sandbox(work / "cases" / "unit-windows", work / "template") as sandbox:
        return sandbox.run(program, timeout=110, check=False).returncode


def setup(work):
    template = work / "template"
    shutil.rmtree(template, ignore_errors=True)
    work.mkdir(parents=True, exist_ok=True)
    init_prefix(template, work / "xdg", work)
    return 0
