"""What the end-to-end runners share: failing with a message, seeding a sandbox's data folder,
the dialogue's expected screen, and the checks every case ends with, on the trash and the data
folder."""

import itertools
import os
import urllib.parse

from cases import (BANNER, CLOSING, CYAN, FOLDERS, GREEN, GREY, INSTRUCTION, LOCKED_FILE, NEIGHBOURS,
                   OTHERS_ITEM, PROMPT_END, PROMPTS, RED, others_recycle)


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
    expected = sorted([FOLDERS[n - 1] for n in case.recycled] +
                      ([OTHERS_ITEM] if others_recycle(case) else []))
    expect_equal(trashed, expected, "folders in the trash")
    for number, folder in enumerate(FOLDERS, 1):
        original = sandbox.kelvane / folder
        if number in case.data.locked:
            # Deleted up to the file it could not delete: that file, at least, is still there.
            if not (original / LOCKED_FILE).exists():
                fail(f"{LOCKED_FILE} of {folder}, which cannot be deleted, is gone")
            continue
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
