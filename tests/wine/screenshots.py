#!/usr/bin/env python3
"""Takes the README's pictures from the real program under Wine, on a virtual display of its own:
the Wine test kit's picture maker, which tools/screenshots.sh runs.

  screenshots.py FOLDER

FOLDER/console-window.png: the console window after three answers, with the fourth question
waiting. FOLDER/confirm-deletion.png: the shell's window when the Recycle Bin cannot take a cache.
Each picture is cropped to its window and reduced to a small palette.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

import cases
from winekit import (CONFIRM_TITLE, ROOT, Desktop, Sandbox, convert_tool, first_question_colour,
                     init_prefix, seed_kelvane, windows_path)

BUILD = ROOT / "build" / "windows"


def shrink(path):
    subprocess.run([convert_tool(), str(path), "-colors", "16", "-strip", f"png8:{path}"],
                   check=True)


def take(out, work, trash_root=None, answers=(), dialog=False):
    exe = BUILD / "KelvaneTempClear.exe"
    driver = BUILD / "tests" / "wine" / "ConsoleInputDriver.exe"
    with Sandbox(work / "sandbox", work / "template", trash_root) as sandbox, Desktop() as desktop:
        seed_kelvane(sandbox.kelvane, cases.FOLDERS, cases.NEIGHBOURS)
        sandbox.display = desktop.display
        empty = sandbox.root / "no-records.txt"
        empty.write_text("#\n")
        console = subprocess.Popen(
            [sandbox.wine, "wineconsole", str(driver), "--timeout", "60", windows_path(exe),
             windows_path(empty)], cwd=sandbox.scratch, env=sandbox.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = desktop.wait_for_window("ConsoleInputDriver")
            desktop.wait_for_colour(window, first_question_colour, "the first question")
            before = desktop.picture(window)
            for key in answers:
                desktop.key(window, key)
            if dialog:
                target = desktop.wait_for_window(CONFIRM_TITLE)
                desktop.wait_until_drawn(target)
            else:
                desktop.wait_for_change(window, before)
                target = window
                desktop.wait_until_drawn(window)
            desktop.screenshot(out, target)
        finally:
            console.kill()
    shrink(out)
    print(f"{out}: {out.stat().st_size // 1024} KiB")


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "docs").resolve()
    folder.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="ktc-pictures-"))
    trash = pathlib.Path(tempfile.mkdtemp(prefix="ktc-pictures-trash-", dir="/dev/shm"))
    try:
        init_prefix(work / "template", work / "xdg", work)
        take(folder / "console-window.png", work, answers=("y", "n", "shift+y"))
        take(folder / "confirm-deletion.png", work, trash_root=trash, answers=("y",), dialog=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(trash, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
