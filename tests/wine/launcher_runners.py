"""The runners of tools/wine-run.sh, the launcher, in a terminal: its signals, its first run,
its usage and its checks; and the /proc helpers that find the processes it leaves."""

import os
import shutil
import shlex
import signal
import subprocess
import time

from cases import BANNER, CLOSING, FOLDERS, PROMPT_END
from winekit import (ROOT, Pane, descendants, launcher_command, launcher_pid, left_consoles,
                     poll_until, program_processes, stays_for)
from checks import (exit_code, exit_line, expect_equal, fail, finish_dialogue, prompt_count,
                    snapshot, write)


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


# Stands in for the Wine loader: sets the terminal's mode as Wine's console does, leaves a
# process named conhost.exe behind, as a Wine console can stay after its program, asks question 1
# and ends by itself 2 s later, or at once by HUP or TERM (INT and QUIT it ignores, as a
# background command of a script).
CONSOLE_LEAVING_LOADER = """#!/bin/bash
stty -icanon -echo
ln -sf /bin/sleep "$(dirname "$KTC_SIGNAL_LOG")/conhost.exe"
"$(dirname "$KTC_SIGNAL_LOG")/conhost.exe" 600 &
echo "Do you want to delete your Temporary Dream cache? (Y/N)"
end=$((SECONDS + 2))
while ((SECONDS < end)); do read -r -t 1 _ || :; done
"""


def terminal_is_cooked(pane):
    """True when the pane's terminal is back in line mode with echo, as a shell expects it."""
    tty = subprocess.run(pane.tmux + ["display-message", "-p", "-t", "e2e", "#{pane_tty}"],
                         check=True, capture_output=True, text=True).stdout.strip()
    settings = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout
    return "-icanon" not in settings.split() and "-echo" not in settings.split()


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
    poll_until(lambda: not program_processes(sandbox.prefix, exe), "the program to end",
               seconds=(FALLBACK_ENDS_PROGRAM_SECONDS if case.drive.stubborn_loader
                        else SIGNAL_ENDS_PROGRAM_SECONDS),
               detail=lambda: f"still running: {program_processes(sandbox.prefix, exe)}")
    lines = pane.wait_for(exit_line, "the launcher to end")
    if case.drive.recording_loader:
        handed = signal_log.read_text().strip() if signal_log.exists() else "nothing"
        expect_equal(handed, "TERM", "the signal the program was handed")
    if case.drive.signal != "KILL":
        # Nothing of Wine's may be left reading the terminal, which must be as the shell left it.
        poll_until(lambda: not left_consoles(sandbox.prefix), "Wine's console to go", seconds=2.0,
                   detail=lambda: f"left: {left_consoles(sandbox.prefix)}")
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


def wait_for_the_first_question(pane, said):
    """Waits for question 1 in the pane. When it never comes, fails with what the launcher and
    Wine wrote to standard error, the log said (its last 3000 characters; nothing when there is
    no log)."""
    try:
        pane.wait_for(lambda lines: prompt_count(lines) >= 1, "question 1")
    except AssertionError as error:
        fail(f"{error}\nwhat the launcher and Wine wrote to standard error: "
             f"{said.read_text(errors='replace')[-3000:] if said.exists() else ''!r}")


def run_launcher(case, sandbox, built):
    project = sandbox.root / "project"  # where the user starts it from: must stay as it is
    write(project / "notes.txt", "the user's own file")
    temp = sandbox.root / "tmp"
    temp.mkdir()
    tmpdir = os.path.relpath(temp, project) if case.drive.relative_tmpdir else str(temp)
    signal_log = sandbox.root / "signal.txt"
    loader = stand_in_loader(case, sandbox, signal_log)
    # What the launcher and Wine write to standard error (Wine's errors included) goes to a log,
    # which a case that never gets to question 1 shows: once in a busy run the program ended with
    # 1 before asking anything, and the screen said no more.
    said = sandbox.root / "stderr.log"
    command = (f"cd {shlex.quote(str(project))} && TMPDIR={shlex.quote(tmpdir)} {loader}"
               f"WINEDEBUG=err+all {launcher_command(built.exe)} 2>{shlex.quote(str(said))}; "
               "echo EXIT=$?; sleep 600")
    with Pane(command, sandbox.env()) as pane:
        wait_for_the_first_question(pane, said)
        pane_pid, folder = check_the_scratch_folder(pane, temp, project)
        if not loader:
            pane.wait_for_raw_terminal()
        if case.drive.to_group:
            os.killpg(os.getpgid(launcher_pid(pane_pid)), signal_number(case.drive.signal))
            poll_until(lambda: not program_processes(sandbox.prefix, built.exe), "the program to end",
                       detail=lambda: f"still running: {program_processes(sandbox.prefix, built.exe)}")
            poll_until(lambda: not list(temp.glob("ktc-run.*")), "the scratch folder to go")
            code = case.exit_code  # the pane's shell, which would print it, went with the group
        elif case.drive.console_leaving_loader and not case.drive.signal:
            code = exit_code(pane.wait_for(exit_line, "the launcher to end"))
            poll_until(lambda: not left_consoles(sandbox.prefix), "the console left behind to go",
                       seconds=3.0, detail=lambda: f"left: {left_consoles(sandbox.prefix)}")
            poll_until(lambda: terminal_is_cooked(pane), "the terminal's mode to come back",
                       seconds=2.0)
        elif case.drive.signal:
            code = signal_the_launcher(case, sandbox, built.exe, pane, pane_pid, temp, folder,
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


def run_shell(case, sandbox, built):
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
        pane.send("-l:" + f"cd {shlex.quote(str(project))} && {launcher_command(built.exe)}")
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
            poll_until(lambda: not program_processes(prefix, built.exe), "the program to end")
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


def run_first_run(case, sandbox, built):
    """tools/run.sh as a newcomer runs it, with a Wine prefix that does not exist yet."""
    prefix = sandbox.root / "new-prefix"
    env = dict(sandbox.env(), WINEPREFIX=str(prefix))
    setting_up = (f"Setting up Wine in {prefix}; this happens only on the first run and takes a "
                  "few seconds.")
    if case.drive.interrupt:
        if case.drive.users_folder:
            write(prefix / "mine.txt", "the user's own file")
        return run_first_run_interrupted(sandbox, env, prefix, setting_up, case.drive.users_folder)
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


def run_first_run_interrupted(sandbox, env, prefix, setting_up, users_folder):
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
    if users_folder:
        mine = prefix / "mine.txt"
        expect_equal(mine.read_text() if mine.exists() else None, "the user's own file",
                     "the user's file in the folder that was to become the prefix")
    elif prefix.exists():
        fail(f"the half-made prefix {prefix} was left")
    left = [path.name for path in sandbox.root.glob("ktc-*")]
    expect_equal(left, [], "logs left in TMPDIR")
    return exit_code(lines)


def run_launcher_redirected(case, sandbox, built):
    out = sandbox.root / "stdout.txt"
    with open(os.devnull, "rb") as devnull, open(out, "wb") as file:
        done = subprocess.run(["bash", str(ROOT / "tools" / "wine-run.sh"), built.exe], stdin=devnull,
                              stdout=file, stderr=subprocess.DEVNULL, cwd=sandbox.scratch,
                              env=dict(sandbox.env(), TMPDIR=str(sandbox.root)), timeout=60,
                              check=False)
    expect_equal(out.read_bytes(), b"Kelvane Temporary Folder Clearing Utility\n",
                 "what the program wrote")
    expect_equal(list(sandbox.root.glob("ktc-run.*")), [], "scratch folders left")
    return done.returncode


def run_usage(case, sandbox, built):
    done = subprocess.run(["bash", str(ROOT / "tools" / "wine-run.sh")], capture_output=True,
                          text=True, timeout=30, check=False, cwd=sandbox.scratch)
    expect_equal(done.stderr, "usage: wine-run.sh PROGRAM [ARGUMENT...]\n", "the launcher's words")
    return done.returncode


def run_no_prefix(case, sandbox, built):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(sandbox.root)}
    done = subprocess.run(["bash", str(ROOT / "tools" / "run.sh")], capture_output=True,
                          text=True, timeout=30, check=False, cwd=sandbox.scratch, env=env)
    expect_equal(done.stderr, "run.sh needs the Wine prefix: set WINEPREFIX, or HOME for the "
                 "default ~/.wine.\n", "what run.sh said")
    return done.returncode
