"""The runners of the cases in a terminal (tmux): keys typed, console input records written by
ConsoleInputDriver.exe, the key sweep, no console input, output redirected, and the resource
probe."""

import os
import pathlib
import shutil
import subprocess
import time

from cases import BANNER, CLOSING, INSTRUCTION, PROMPT_END, PROMPTS, REPORT_LINE, STILL
from winekit import Pane, poll_until, program_processes, windows_path
from checks import exit_code, exit_line, expect_equal, fail, finish_dialogue, prompt_count


def run_keys(case, sandbox, built):
    with Pane(sandbox.shell_command(built.exe), sandbox.env()) as pane:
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


def driver_command(sandbox, built, script, options=()):
    return sandbox.shell_command(built.driver, *options, windows_path(built.exe),
                                 windows_path(script))


def run_records(case, sandbox, built):
    script = sandbox.root / "records.txt"
    script.write_text("\n".join(case.drive.script) + "\n")
    command = driver_command(sandbox, built, script, case.drive.driver_options)
    with Pane(command, sandbox.env()) as pane:
        if case.drive.wait_cpu_share is not None:
            check_wait_cpu(case, sandbox, built.exe, pane)
        return finish_dialogue(case, pane)


def cpu_seconds(pid):
    """The user and system CPU time a process has used so far."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def check_wait_cpu(case, sandbox, exe, pane):
    """Measures the program's CPU time over 2 s of the wait after question 1's answer."""
    def program():  # the program itself, not the driver that names it on its command line
        for pid in program_processes(sandbox.prefix, exe):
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


def run_sweep(case, sandbox, built):
    script, expected = sandbox.root / "sweep.txt", sandbox.root / "sweep-expected.txt"
    # Built for the host, in the host build of tests/wine/CMakeLists.txt.
    subprocess.run([built.sweep, str(script), str(expected)], check=True,
                   stdout=subprocess.DEVNULL)
    runs = expected.read_text().split()
    command = driver_command(sandbox, built, script, ("--timeout", "5"))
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


def run_no_input(case, sandbox, built):
    with Pane(sandbox.shell_command(built.exe, stdin=os.devnull), sandbox.env()) as pane:
        lines = pane.wait_for(exit_line, "the program to end")
    expected_start = [*BANNER, "", INSTRUCTION, "", PROMPTS[0][0] + PROMPTS[0][1] + PROMPT_END]
    expect_equal(lines[:7], expected_start, "screen before the report")
    report = lines[7:]
    if not (len(report) == 4 and report[0].startswith(REPORT_LINE) and report[0].endswith(".")
            and report[1] == "I/O error 6." and report[2] == "" and report[3].startswith("EXIT=1")):
        fail("unexpected report on screen:\n" + "\n".join(lines))
    return exit_code(lines)


def run_redirected(case, sandbox, built):
    out_path = sandbox.root / "stdout.bin"
    exe = built.exe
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


def run_bin_probe(case, sandbox, built):
    done = sandbox.run(built.bin_probe, capture_output=True, text=True, timeout=60)
    expect_equal(done.stdout.splitlines(), [
        "before: 0", "after a sibling whose name begins the same: 0", "after the cache: 1",
        "the same path in other letters: 1", "a file recycled from inside a folder: 1"],
        "what the probe counted")
    # What the probe recycled is its own: the checks every case ends with look at the caches.
    for name in ("Cache", "Cache Twin", "c.dat"):
        for item in (sandbox.trash / "files" / name, sandbox.trash / "info" / f"{name}.trashinfo"):
            if not item.exists():
                fail(f"the probe's {name} is not in the trash as {item.name}")
            if item.is_dir():
                shutil.rmtree(item)
            else:
                item.unlink()
    return done.returncode


def run_probe(case, sandbox, built):
    done = sandbox.run(built.probe, capture_output=True, text=True, timeout=60)
    expect_equal(done.stdout, "long string: 600 units, whole\nmissing string: empty\n",
                 "what the probe read")
    return done.returncode
