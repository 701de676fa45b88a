"""The end-to-end cases' dispatch (tests/wine/cases.py): each kind of drive to its runner, with the
executable and the helpers as the build made them; the one retry; the sandbox each case runs in,
and the checks every case ends with."""

import dataclasses
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import cases
from cases import FOLDERS
from checks import check_folders, expect_equal, fail, seed, snapshot, write
from desktop_runners import (ConsoleWindowMissing, run_desktop, run_guard, run_guard_fails,
                             run_xterm)
from launcher_runners import (run_first_run, run_launcher, run_launcher_redirected, run_no_prefix,
                              run_shell, run_usage)
from terminal_runners import (run_bin_probe, run_keys, run_no_input, run_probe, run_records,
                              run_redirected, run_sweep)
from winekit import Sandbox, end_processes_under, init_prefix, processes_under

SKIPPED = 77


@dataclasses.dataclass(frozen=True)
class Built:
    """The executable and the helpers the cases run, as the build names them (e2e.py takes them
    from CMake's paths); each runner gets this one value."""
    exe: str
    driver: str = None  # ConsoleInputDriver.exe
    probe: str = None   # ResourceProbe.exe
    guard: str = None   # ShellGuardProbe.exe
    bin_probe: str = None  # RecycleBinProbe.exe
    sweep: str = None   # the host's KeySweep


RUNNERS = {
    cases.Keys: run_keys,
    cases.Records: run_records,
    cases.Sweep: run_sweep,
    cases.NoInput: run_no_input,
    cases.Redirected: run_redirected,
    cases.Probe: run_probe,
    cases.BinProbe: run_bin_probe,
    cases.Launcher: run_launcher,
    cases.LauncherRedirected: run_launcher_redirected,
    cases.Shell: run_shell,
    cases.FirstRun: run_first_run,
    cases.Usage: run_usage,
    cases.NoPrefix: run_no_prefix,
    cases.Window: run_desktop,
    cases.Guard: run_guard,
    cases.GuardFails: run_guard_fails,
    cases.XTerminal: run_xterm,
}


def run_case(case, built, work):
    """Runs a case once. A desktop case whose console window never appeared, so that nothing of
    the program ran, runs once more; it says so, and tools/test.sh lists it at the end."""
    try:
        return run_case_once(case, built, work)
    except ConsoleWindowMissing as error:
        if not isinstance(case.drive, cases.Window):
            raise
        reason = str(error).replace("\n", " ")
        print(f"RETRIED: {case.name}: {reason}")
        with open(work / "retried.txt", "a") as retried:
            retried.write(f"RETRIED: {case.name}: {reason}\n")
        return run_case_once(case, built, work)


def run_case_once(case, built, work):
    trash_root = elsewhere = None
    if case.data.trash_elsewhere or case.data.unrecyclable:
        shm = pathlib.Path("/dev/shm")
        if not shm.is_dir() or os.stat(shm).st_dev == os.stat(work).st_dev:
            print("no second filesystem here")
            return SKIPPED
        elsewhere = pathlib.Path(tempfile.mkdtemp(prefix="ktc-elsewhere-", dir=shm))
        trash_root = elsewhere if case.data.trash_elsewhere else None
    try:
        return run_in_sandbox(case, built, work, trash_root, elsewhere)
    finally:
        if elsewhere is not None:
            shutil.rmtree(elsewhere, ignore_errors=True)


def run_in_sandbox(case, built, work, trash_root, elsewhere):
    """Runs the case in a sandbox of its own, and ends whatever it left running there, when it
    fails as when it passes: a case that passed and left a process fails."""
    root = work / "cases" / case.name
    try:
        result = run_sandboxed(case, built, work, trash_root, elsewhere, root)
    except BaseException:
        end_processes_left(root)
        raise
    left = end_processes_left(root)
    if left:
        fail("the case left processes running, now ended:\n" +
             "\n".join(f"  {pid}: {command}" for pid, command in left))
    return result


def end_processes_left(root):
    """What is still running under the sandbox's root once the case is done, after a grace of 5 s
    (the sandbox's wineserver ends a moment after it is told to), ended."""
    deadline = time.monotonic() + 5
    while processes_under(root) and time.monotonic() < deadline:
        time.sleep(0.1)
    return end_processes_under(root)


def run_sandboxed(case, built, work, trash_root, elsewhere, root):
    with Sandbox(root, work / "template", trash_root) as sandbox:
        seed(sandbox, case, elsewhere)
        if case.data.data_folder is not None:
            sandbox.set_data_folder(case.data.data_folder)
            for folder in FOLDERS:  # where a relative data folder would point
                write(sandbox.scratch / case.data.data_folder / "Brindlewood" / "Kelvane" / folder /
                      "decoy.txt", folder)
        before = {folder: snapshot(sandbox.kelvane / folder) for folder in FOLDERS}
        scratch_before = snapshot(sandbox.scratch)
        locked = [sandbox.kelvane / FOLDERS[n - 1] / cases.LOCKED_FILE for n in case.data.locked]
        try:
            for path in locked:
                if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode:
                    print(f"cannot make {path} immutable here (chattr needs root)")
                    return SKIPPED
            code = RUNNERS[type(case.drive)](case, sandbox, built)
            expect_equal(code, case.exit_code, "exit code")
            check_folders(case, sandbox, before, scratch_before)
        finally:
            # The sandbox goes with its files: an immutable one would stay behind.
            for path in locked:
                subprocess.run(["chattr", "-i", str(path)], capture_output=True)
    return 0


def run_unit(program, work):
    """Runs a Windows test program under Wine in a sandbox of its own; its output and exit code
    are the test's."""
    name = "unit-windows-" + pathlib.PurePath(program).stem
    with Sandbox(work / "cases" / name, work / "template") as sandbox:
        return sandbox.run(program, timeout=110, check=False).returncode


def setup(work):
    """Makes the run's template prefix, and empties the list of retried cases: it names this
    run's retries only."""
    template = work / "template"
    shutil.rmtree(template, ignore_errors=True)
    work.mkdir(parents=True, exist_ok=True)
    (work / "retried.txt").unlink(missing_ok=True)
    init_prefix(template, work / "xdg", work)
    return 0
