#!/usr/bin/env python3
"""End-to-end tests: KelvaneTempClear.exe under Wine, in a real terminal.

Each case runs the program in a private copy of a Wine prefix whose C:\\ProgramData holds a
seeded Kelvane data folder, with an empty scratch folder as its current folder. Every case has a
kind, which says how the program is driven:

  keys        in a tmux pane; real keys typed with send-keys, the real screen read back
  records     in a tmux pane, under ConsoleInputDriver.exe, which writes input records straight
              into the console: what a terminal cannot type (Esc with 27, Ctrl+C as 3, keypad,
              auto-repeat, surrogate pairs, focus, mouse, menu and size records)
  sweep       records too: a sweep of every virtual key under many modifier states, over many
              runs, against the echoes the portable code predicts (tests/sweep/KeySweep.cpp)
  no_input    in a tmux pane, with standard input from /dev/null
  redirected  standard output to a file or a pipe
  probe       a Windows helper that exercises one part of the Win32 seam
  launcher    in a tmux pane, through tools/wine-run.sh (what tools/run.sh uses), started from a
              folder that stands for the user's project; some send the launcher a signal
  usage       tools/wine-run.sh without the program's path
  desktop     in a real console window (wineconsole) on a virtual display of the case's own
              (Xvfb), where the shell shows its own windows: keys typed with xdotool, buttons
              clicked, and the whole screen buffer, colours included, read back at the end by
              ConsoleInputDriver.exe --dump. Label "desktop" rather than "wine".

Every case that runs the program then checks the exit code, what reached the freedesktop trash
that Wine uses as the Recycle Bin, and that nothing else moved.

  e2e.py --list                       names of the cases
  e2e.py --work DIR --setup           create the template prefix (once per test run)
  e2e.py --exe X --work DIR --case N  run one case

Standard library only. Exit code 0 passed, 1 failed, 77 skipped.
"""

import argparse
import dataclasses
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse

from winekit import (ROOT, Desktop, Pane, Sandbox, WineError, init_prefix, poll_until, stays_for,
                     windows_path)

SKIPPED = 77
# A step that checks that the question is still waiting: the screen stays as it is a while.
STILL = "still"
# A desktop step: wait until the shell's confirmation window is open and drawn.
DIALOG = "dialog"
# Desktop steps typed as a keyboard types (XTEST), where the pointer is: "type:KEY" presses and
# releases a key; "hold:KEY:SECONDS" holds it down that long, with X's auto-repeat.
TYPE, HOLD = "type:", "hold:"
# X's auto-repeat for those cases: the first repeat after 200 ms, then 30 a second (Windows allows
# 250 ms at the shortest).
REPEAT_DELAY_MS, REPEAT_RATE = 200, 30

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
CLOSING = ["That's all, folks!", "Press any key to end..."]
# Things in the data folder that no answer may touch.
NEIGHBOURS = ["Settings/config.dat", "kelvane.ini", "Temporary Dreams Backup/keep.txt",
              "Temporary Dreams Backup/deep/er/keep.bin"]
REPORT_LINE = "Exception EInOutError in module KelvaneTempClear.exe at "


def string_table():
    """The vendor path and the six folder names, in the order asked, from the executable's own
    resource script and identifiers."""
    ids = dict(re.findall(r"#define (IDS_\w+) (\d+)", (ROOT / "res" / "ResourceIds.h").read_text()))
    texts = dict(re.findall(r'^\s*(IDS_\w+)\s+"((?:[^"\\]|\\.)*)"',
                            (ROOT / "res" / "KelvaneTempClear.rc").read_text(), re.MULTILINE))
    by_id = {int(ids[name]): text.replace("\\\\", "\\") for name, text in texts.items()}
    vendor = by_id.pop(int(ids["IDS_VENDOR_PATH"]))
    return vendor, [by_id[number] for number in sorted(by_id)]


VENDOR_PATH, FOLDERS = string_table()

# Virtual keys and control-key states, as Windows names them, for the record cases.
VK = dict(BACK=0x08, TAB=0x09, RETURN=0x0D, SHIFT=0x10, CONTROL=0x11, MENU=0x12, CAPITAL=0x14,
          ESCAPE=0x1B, UP=0x26, LWIN=0x5B, NUMPAD5=0x65, NUMPAD8=0x68, F1=0x70, F6=0x75,
          RMENU=0xA5, **{c: ord(c) for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"})
SHIFT, LEFT_CTRL, LEFT_ALT, RIGHT_ALT = 0x10, 0x08, 0x02, 0x01
CAPS_LOCK, ENHANCED = 0x80, 0x100


def key(vk, char=0, state=0, down=True, repeat=1):
    """One key event record, as a line of ConsoleInputDriver's script."""
    return f"key {int(down)} 0x{vk:02X} 0x{char:04X} 0x{state:X} {repeat}"


def press(vk, char=0, state=0, repeat=1):
    """A key press as a console delivers it: key-down, then key-up."""
    return [key(vk, char, state, True, repeat), key(vk, char, state, False)]


def char(c, state=0):
    """A press of the key that types the character c."""
    return press(VK.get(c.upper(), 0), ord(c), state)


FOCUS, MOUSE, MENU, SIZE = "focus 1", "mouse 5 3 1 0", "menu 0x100", "size 100 40"


@dataclasses.dataclass
class Case:
    name: str
    kind: str                  # keys, records, sweep, no_input, redirected, probe, launcher,
                               # desktop
    # keys: one entry per question, each a list of tmux keys sent once that question's prompt
    # is on screen ("-l:" sends the rest literally). records: the whole script.
    answers: list = dataclasses.field(default_factory=list)
    echoes: list = dataclasses.field(default_factory=list)  # visible echo line per question
    recycled: tuple = ()       # question numbers (1..6) whose folder must reach the trash
    final: list = dataclasses.field(default_factory=lambda: ["q"])
    exit_code: int = 0
    stdout: str = "file"       # redirected: file or pipe
    missing: tuple = ()        # question numbers whose folder is not seeded
    large: bool = False        # seed question 1 with thousands of files in a deep tree
    trash_elsewhere: bool = False  # the trash on another filesystem than the prefix
    # What the shell answers for the machine-wide application-data folder, set in the prefix's
    # registry; None leaves Wine's C:\ProgramData.
    data_folder: str = None
    driver_options: tuple = ()  # records: options of ConsoleInputDriver.exe
    screen: list = None        # records: the exact screen, when it is not a whole dialogue
    module: str = "KelvaneTempClear.exe"  # redirected: the file name the program runs under
    deleted: tuple = ()        # desktop: question numbers whose folder the user deleted for good
    signal: str = None         # launcher: the signal sent to the launcher at question 1
    to_group: bool = False     # launcher: the signal goes to the pane's whole process group
    relative_tmpdir: bool = False  # launcher: TMPDIR relative to the folder it is started from


def keys(*answers):
    return [[a] if isinstance(a, str) else list(a) for a in answers]


def records(*groups):
    return [line for group in groups for line in ([group] if isinstance(group, str) else group)]


CASES = [
    # Whole runs with mixed answers.
    Case("mixed_answers", "keys", keys("y", "Y", "n", "N", "5", "Enter"),
         ["y", "Y", "n", "N", "5", ""], recycled=(1, 2)),
    Case("control_keys", "keys", keys("BSpace", "Tab", "Space", "y", "0", "n"),
         ["", "", "", "y", "0", "n"], recycled=(4,)),
    Case("all_yes", "keys", keys(*"yYyYyY"), list("yYyYyY"), recycled=(1, 2, 3, 4, 5, 6)),
    Case("all_no", "keys", keys(*"nNnNnN"), list("nNnNnN")),
    # Keys without a character, as terminal sequences: each answers its own question "no" and is
    # echoed as NUL, which a Wine console shows as "?". The next question waits for its own key.
    Case("extended_keys", "keys", keys("F1", "C-Up", "S-F12", "M-F1", "C-F1", "M-Up"), ["?"] * 6),
    Case("cursor_block", "keys", keys("IC", "DC", "PPage", "NPage", "C-Left", "F12"), ["?"] * 6),
    # Shift+F6 holds the code 0x59, a "Y": it must not answer the next question.
    Case("shift_f6_answers_once", "keys", keys("S-F6", "n", "S-F6", "y", "n", "n"),
         ["?", "n", "?", "y", "n", "n"], recycled=(4,)),
    # Keys that map to nothing leave the question waiting. Wine's terminal delivers Home and End
    # with virtual key 0 and Escape without a character. Shift+Tab carries the Tab character.
    Case("unmapped_keys_wait", "keys",
         keys(("Home", STILL, "y"), ("End", STILL, "n"), ("Escape", STILL, "n"), "BTab", "y", "n"),
         ["y", "n", "n", "", "y", "n"], recycled=(1, 5)),
    # The final wait ends on an extended key too.
    Case("final_extended_key", "keys", keys(*"nnnnnn"), list("nnnnnn"), final=["F1"]),
    # A missing cache: no message, the run goes on.
    Case("missing_caches", "keys", keys(*"yyynny"), list("yyynny"), recycled=(1, 3, 6),
         missing=(2, 5)),
    # A large cache is recycled whole, as one move.
    Case("large_cache", "keys", keys(*"ynnnnn"), list("ynnnnn"), recycled=(1,), large=True),
    # A letter outside Latin-1 whose low byte is "Y" (U+0159) or "y" (U+0179, U+0459) means no;
    # the echo is the character through the ANSI code page (best fit). An emoji typed in the
    # terminal arrives as two key events, and answers one question.
    Case("non_latin1", "keys", keys("-l:\u0159", "-l:\u0179", "-l:\u0459", "-l:\U0001F600", "y",
                                    "n"),
         ["r", "Z", "?", "??", "y", "n"], recycled=(5,)),
    # The trash on another filesystem: the shell may not silently destroy the caches instead.
    Case("trash_elsewhere", "keys", keys(*"yyyyyy"), list("yyyyyy"), trash_elsewhere=True),
    # The shell answers with a relative folder. Cache paths built on it would land in the current
    # folder, which holds a decoy Kelvane tree: the run must refuse, ask nothing, remove nothing.
    Case("relative_data_folder", "keys", keys(*"yyyyyy"), data_folder="ProgramData", exit_code=1),

    # Records written straight into the console, for what a terminal cannot type.
    # Esc carries 27 and Ctrl+C arrives as character 3 (input mode 0); neither shows on screen.
    Case("esc_and_ctrl_c", "records",
         records(press(VK["ESCAPE"], 27), press(VK["C"], 3, LEFT_CTRL), char("y"), char("n"),
                 press(VK["RETURN"], 13), press(VK["BACK"], 8), press(VK["F1"])),
         ["", "", "y", "n", "", ""], recycled=(3,)),
    # The keypad: Shift+5 without Num Lock is an extended key; a plain keypad 8 without a
    # character and Alt+keypad 5 have no code and are skipped; with Num Lock the digits come as
    # characters; keypad Enter is Enter with the enhanced-key bit.
    Case("keypad", "records",
         records(press(VK["NUMPAD5"], state=SHIFT), press(VK["NUMPAD8"]),
                 press(VK["NUMPAD5"], state=LEFT_ALT), press(VK["NUMPAD5"], ord("5"), 0x20),
                 press(VK["RETURN"], 13, ENHANCED), press(VK["NUMPAD8"], ord("8"), 0x20),
                 char("y"), char("n"), char("q")),
         ["?", "5", "", "8", "y", "n"], recycled=(5,)),
    # Ctrl and Alt with digits, letters and Enter. Ctrl+1, Ctrl+Enter and Ctrl+A without a
    # character have no extended code and are skipped; Alt wins over Ctrl; Alt with a character
    # is that character; Shift+F6 holds a "Y" that must not answer the last wait's question.
    Case("ctrl_and_alt", "records",
         records(press(VK["1"], state=LEFT_CTRL), press(VK["1"], state=LEFT_ALT),
                 press(VK["A"], state=LEFT_ALT), press(VK["RETURN"], state=LEFT_CTRL),
                 press(VK["A"], state=LEFT_CTRL), press(VK["RETURN"], state=LEFT_ALT),
                 press(VK["F1"], state=LEFT_CTRL | LEFT_ALT), press(VK["Y"], ord("y"), LEFT_ALT),
                 press(VK["F6"], state=SHIFT), char("n")),
         ["?", "?", "?", "?", "y", "?"], recycled=(5,)),
    # Keys pressed alone: Shift, Ctrl, Alt, Caps Lock, the Windows key, Alt Gr.
    Case("keys_pressed_alone", "records",
         records(press(VK["SHIFT"], state=SHIFT), press(VK["CONTROL"], state=LEFT_CTRL),
                 press(VK["MENU"], state=LEFT_ALT), press(VK["CAPITAL"], state=CAPS_LOCK),
                 press(VK["LWIN"]), press(VK["RMENU"], state=RIGHT_ALT | ENHANCED), char("y"),
                 *[char("n")] * 5, char("q")),
         ["y", "n", "n", "n", "n", "n"], recycled=(1,)),
    # Focus, mouse, menu and window-size records answer nothing.
    Case("other_records", "records",
         records(FOCUS, MOUSE, MENU, SIZE, char("n"), FOCUS, char("y"), MOUSE, SIZE, MENU,
                 *[char("n")] * 4, FOCUS, char("q")),
         ["n", "y", "n", "n", "n", "n"], recycled=(2,)),
    # A held key: key-downs without key-ups are its auto-repeat, one press in all. A repeat count
    # above 1 is one press too. The last wait skips the repeat of the last answer's held key.
    Case("auto_repeat", "records",
         records(key(VK["Y"], ord("y")), key(VK["Y"], ord("y")), key(VK["Y"], ord("y")),
                 key(VK["Y"], ord("y"), down=False), char("y"),
                 key(VK["F1"]), key(VK["F1"]), key(VK["F1"], down=False),
                 press(VK["Y"], ord("y"), repeat=3), char("n"),
                 key(VK["N"], ord("n")), key(VK["N"], ord("n")), key(VK["N"], ord("n"), down=False),
                 char("q")),
         ["y", "y", "?", "y", "n", "n"], recycled=(1, 2, 4)),
    # A character outside the BMP is two key events, a high and a low surrogate: one press. Wine's
    # ANSI conversion shows the pair as "??" (on one line: one echo). A lone surrogate is a
    # character like any other.
    Case("surrogate_pairs", "records",
         records(press(0, 0xD83D), press(0, 0xDE00), char("y"), press(0, 0xD83D), char("n"),
                 press(0, 0xDE00), char("n"), char("q")),
         ["??", "y", "?", "n", "?", "n"], recycled=(2,)),
    # A held key's repeat between the two halves of an emoji answers nothing: n, then the emoji.
    Case("repeat_between_surrogate_halves", "records",
         records(key(VK["N"], ord("n")), key(0, 0xD83D), key(VK["N"], ord("n")), key(0, 0xDE00),
                 key(0, 0xD83D, down=False), key(0, 0xDE00, down=False),
                 key(VK["N"], ord("n"), down=False), char("y"), *[char("n")] * 3, char("q")),
         ["n", "??", "y", "n", "n", "n"], recycled=(3,)),
    # A focus record ends a held key: its key-up went to another window, and the next key-down
    # of it is a press of its own.
    Case("focus_ends_a_held_key", "records",
         records(key(VK["Y"], ord("y")), FOCUS, key(VK["Y"], ord("y")),
                 key(VK["Y"], ord("y"), down=False), *[char("n")] * 4, char("q")),
         ["y", "y", "n", "n", "n", "n"], recycled=(1, 2)),
    # No standard handle at all (GetStdHandle gives NULL): the fatal I/O error at start-up, with
    # nowhere to report it, and nothing asked or removed.
    Case("no_std_handles", "records", records(*[char("y")] * 7), screen=[], exit_code=1,
         driver_options=("--no-std-handles",)),
    # Every virtual key under many modifier states, through the real console and the Win32 layer.
    Case("key_sweep", "sweep"),

    # Text goes out in the ANSI code page, where e acute is 0xE9; the console shows it in its
    # output code page, the OEM one, where 0xE9 is a capital theta: as on Windows.
    Case("code_page_echo", "keys", keys("-l:\u00e9", "y", "n", "n", "n", "n"),
         ["\u0398", "y", "n", "n", "n", "n"], recycled=(2,)),
    # The report goes out in the OEM code page, where the e acute of the module's name is 0x82.
    Case("code_page_report", "redirected", exit_code=1, module="Kelvan\u00e9.exe"),
    # Redirected runs: the first banner line, the report, exit code 1, nothing removed.
    Case("stdout_to_file", "redirected", stdout="file", exit_code=1),
    Case("stdout_to_pipe", "redirected", stdout="pipe", exit_code=1),
    # Input from /dev/null with the output on a console: the report, not an endless loop.
    Case("stdin_devnull", "no_input", exit_code=1),

    # Long strings come out of the string table whole.
    Case("resource_strings", "probe"),
    # The launcher runs the program in an empty folder of its own, and removes it afterwards.
    Case("launcher_scratch_folder", "launcher", keys(*"ynnnnn"), list("ynnnnn"), recycled=(1,)),
    # With a relative TMPDIR too: the folder is an absolute path, and goes all the same.
    Case("launcher_relative_tmpdir", "launcher", keys(*"ynnnnn"), list("ynnnnn"), recycled=(1,),
         relative_tmpdir=True),
    # A signal to the launcher ends the program before the launcher goes, and the folder with
    # them: a "y" typed at the shell afterwards recycles nothing.
    *[Case(f"launcher_{name.lower()}", "launcher", signal=name, exit_code=128 + number)
      for name, number in (("INT", 2), ("TERM", 15), ("HUP", 1))],
    # Without the program's path, a usage line rather than a shell error.
    Case("launcher_usage", "usage", exit_code=2),
    # The same signal to the whole process group, as a closing terminal or a session manager
    # sends it: the pane's shell goes too, and the clean-up must still finish.
    Case("launcher_term_to_group", "launcher", signal="TERM", to_group=True, exit_code=143),

    # In a console window on a desktop. Answers are xdotool keys; DIALOG waits until the shell's
    # "Confirm file deletion" window is open and drawn; "No" and "Yes" click its button and wait
    # until the console window shows what follows.
    # A whole run: the exact screen and each run of colour.
    Case("whole_run", "desktop", keys("y", "shift+y", "n", "5", "Return", "y"),
         ["y", "Y", "n", "5", "", "y"], recycled=(1, 2, 6)),
    # The Recycle Bin cannot take the caches (the trash on another filesystem): the shell asks
    # whether to delete instead. No keeps the cache and the run goes on; Yes, the shell's own
    # consent, deletes it for good: the one permanent removal the utility can lead to.
    Case("cannot_recycle_no", "desktop", keys(("y", "No"), "n", ("y", "No"), "n", "n", "n"),
         ["y", "n", "y", "n", "n", "n"], trash_elsewhere=True),
    Case("cannot_recycle_yes", "desktop", keys(("y", "Yes"), "n", "n", ("y", "No"), "n", "n"),
         ["y", "n", "n", "y", "n", "n"], trash_elsewhere=True, deleted=(1,)),
    # A key typed into the console window while the shell's window is open answers nothing
    # (measured under Wine without a window manager: the console drops it): the next question
    # waits for a key of its own, typed after the shell's window has closed.
    Case("keys_while_shell_window_open", "desktop",
         keys(("y", DIALOG, "5", "y", "No"), "n", ("y", DIALOG, "5", "No"), "n", "n", "n"),
         ["y", "n", "y", "n", "n", "n"], trash_elsewhere=True),
    # A large cache: whatever the shell shows while it works closes by itself, and the run ends.
    Case("large_cache_window", "desktop", keys(*"ynnnnn"), list("ynnnnn"), recycled=(1,),
         large=True),
    # Typed as a keyboard types, with the pointer over the console window, where the shell's
    # window opens too. A Y held past the repeat delay: the shell's window must not open while
    # it is down (its auto-repeat would answer Yes there, and delete the cache for good). No keeps
    # the cache, and question 2 takes its first press: the Y's key-up reached the console.
    Case("held_y_then_shell_window", "desktop",
         keys((HOLD + "y:1.0", "No"), (TYPE + "y", "No"), *[TYPE + "n"] * 4),
         ["y", "y", "n", "n", "n", "n"], trash_elsewhere=True),
    # A Y held past the repeat delay with a working trash: one answer, one cache.
    Case("held_y_answers_once", "desktop", keys(HOLD + "y:1.0", *[TYPE + "n"] * 5),
         list("ynnnnn"), recycled=(1,)),
]
CASES_BY_NAME = {case.name: case for case in CASES}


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


def seed(sandbox, case):
    for number, folder in enumerate(FOLDERS, 1):
        if number in case.missing:
            continue
        base = sandbox.kelvane / folder
        for relative in ("a.txt", "sub/b.dat", "sub/deeper/c.bin"):
            write(base / relative, f"{folder}/{relative}\n")
        if case.large and number == 1:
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


def dialogue_screen(echoes, coloured):
    """The screen of a whole dialogue, without the exit line."""
    g, r, c, d = (GREEN, RED, CYAN, GREY) if coloured else ("", "", "", "")
    lines = [g + BANNER[0], *BANNER[1:], "", r + INSTRUCTION, ""]
    for number, ((before, name), echo) in enumerate(zip(PROMPTS, echoes), 1):
        lines.append((d if number == 1 else "") + f"{before}{c}{name}{d}{PROMPT_END}")
        lines.append(echo)
    return lines + CLOSING


def expected_screen(case, coloured):
    body = case.screen if case.screen is not None else dialogue_screen(case.echoes, coloured)
    return body + [f"EXIT={case.exit_code}"]


def finish_dialogue(case, pane):
    lines = pane.wait_for(exit_line, "the program to end")
    expect_equal(lines, expected_screen(case, False), "screen")
    if case.screen is None:
        expect_equal(pane.screen(colours=True), expected_screen(case, True), "coloured screen")
    return int(exit_line(lines)[5:])


def run_keys(case, sandbox, exe):
    with Pane(sandbox.shell_command(exe), sandbox.env()) as pane:
        if case.data_folder is not None:
            lines = pane.wait_for(lambda lines: exit_line(lines) or prompt_count(lines),
                                  "the program to end or ask")
            expected = ["Cannot find the machine-wide application data folder. "
                        "Nothing was removed.", f"EXIT={case.exit_code}"]
            expect_equal(lines, expected, "screen")
            expect_equal(pane.screen(colours=True), expected, "coloured screen (no colour set)")
            return int(exit_line(lines)[5:])
        for number, answer in enumerate(case.answers, 1):
            pane.wait_for(lambda lines, n=number: prompt_count(lines) >= n, f"question {number}")
            if number == 1:
                pane.wait_for_raw_terminal()
            for step in answer:
                if step == STILL:
                    pane.expect_still(f"question {number} to keep waiting")
                else:
                    pane.send(step)
        pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
        for step in case.final:
            pane.send(step)
        return finish_dialogue(case, pane)


def driver_command(sandbox, exe, script, options=()):
    driver = pathlib.Path(exe).parent / "tests" / "wine" / "ConsoleInputDriver.exe"
    return sandbox.shell_command(driver, *options, windows_path(exe), windows_path(script))


def run_records(case, sandbox, exe):
    script = sandbox.root / "records.txt"
    script.write_text("\n".join(case.answers) + "\n")
    with Pane(driver_command(sandbox, exe, script, case.driver_options), sandbox.env()) as pane:
        return finish_dialogue(case, pane)


def run_sweep(case, sandbox, exe):
    script, expected = sandbox.root / "sweep.txt", sandbox.root / "sweep-expected.txt"
    generator = pathlib.Path(exe).parent / "tests" / "wine" / "host" / "tests" / "sweep" / "KeySweep"
    subprocess.run([str(generator), str(script), str(expected)], check=True,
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
    return int(exit_line(lines)[5:])


def run_no_input(case, sandbox, exe):
    with Pane(sandbox.shell_command(exe, stdin=os.devnull), sandbox.env()) as pane:
        lines = pane.wait_for(exit_line, "the program to end")
    expected_start = [*BANNER, "", INSTRUCTION, "", PROMPTS[0][0] + PROMPTS[0][1] + PROMPT_END]
    expect_equal(lines[:7], expected_start, "screen before the report")
    report = lines[7:]
    if not (len(report) == 4 and report[0].startswith(REPORT_LINE) and report[0].endswith(".")
            and report[1] == "I/O error 6." and report[2] == "" and report[3].startswith("EXIT=1")):
        fail("unexpected report on screen:\n" + "\n".join(lines))
    return int(exit_line(lines)[5:])


def run_redirected(case, sandbox, exe):
    out_path = sandbox.root / "stdout.bin"
    if case.module != pathlib.Path(exe).name:
        renamed = sandbox.root / case.module
        shutil.copyfile(exe, renamed)
        exe = str(renamed)
    report_line = f"Exception EInOutError in module {case.module} at ".encode("cp437")
    with open(os.devnull, "rb") as devnull:
        if case.stdout == "file":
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
    probe = pathlib.Path(exe).parent / "tests" / "wine" / "ResourceProbe.exe"
    done = sandbox.run(probe, capture_output=True, text=True, timeout=60)
    expect_equal(done.stdout, "long string: 600 units, whole\nmissing string: empty\n",
                 "what the probe read")
    return done.returncode


def descendants(pid):
    children = pathlib.Path(f"/proc/{pid}/task/{pid}/children")
    found = []
    for child in children.read_text().split() if children.exists() else []:
        found += [int(child), *descendants(int(child))]
    return found


def program_processes(sandbox, exe):
    """The processes that run the program in this sandbox's prefix, wherever they hang now."""
    found = []
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            command = (proc / "cmdline").read_bytes()
            environment = (proc / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if (pathlib.Path(exe).name.encode() in command
                and f"WINEPREFIX={sandbox.prefix}".encode() in environment
                and not command.startswith((b"tmux", b"sh\0", b"env\0"))):
            found.append(int(proc.name))
    return found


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


def run_launcher(case, sandbox, exe):
    project = sandbox.root / "project"  # where the user starts it from: must stay as it is
    write(project / "notes.txt", "the user's own file")
    temp = sandbox.root / "tmp"
    temp.mkdir()
    tmpdir = os.path.relpath(temp, project) if case.relative_tmpdir else str(temp)
    env = dict(sandbox.env(), TMPDIR=tmpdir)
    command = (f"cd '{project}' && bash '{ROOT / 'tools' / 'wine-run.sh'}' '{exe}'; "
               "echo EXIT=$?; sleep 600")
    with Pane(command, env) as pane:
        pane.wait_for(lambda lines: prompt_count(lines) >= 1, "question 1")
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
        pane.wait_for_raw_terminal()
        number = getattr(signal, f"SIG{case.signal}", None)
        if case.to_group:
            os.killpg(os.getpgid(launcher_pid(pane_pid)), number)
            poll_until(lambda: not program_processes(sandbox, exe), "the program to end",
                       detail=lambda: f"still running: {program_processes(sandbox, exe)}")
            poll_until(lambda: not list(temp.glob("ktc-run.*")), "the scratch folder to go")
            code = case.exit_code  # the pane's shell, which would print it, went with the group
        elif case.signal:
            os.kill(launcher_pid(pane_pid), number)
            lines = pane.wait_for(exit_line, "the launcher to end")
            poll_until(lambda: not program_processes(sandbox, exe), "the program to end",
                       detail=lambda: f"still running: {program_processes(sandbox, exe)}")
            # Typed at the shell now: a program left running would take it for a yes.
            pane.send("y")
            stays_for(lambda: not any((sandbox.trash / "files").glob("*")),
                      "the trash to stay empty after a y at the shell")
            code = int(exit_line(lines)[5:])
        else:
            for number, answer in enumerate(case.answers, 1):
                pane.wait_for(lambda lines, n=number: prompt_count(lines) >= n,
                              f"question {number}")
                pane.send(answer[0])
            pane.wait_for(lambda lines: CLOSING[1] in lines, "the closing lines")
            pane.send(case.final[0])
            code = finish_dialogue(case, pane)
    expect_equal(list(temp.glob("ktc-run.*")), [], "scratch folders left after the run")
    expect_equal(snapshot(project), {"notes.txt": b"the user's own file"}, "the user's folder")
    return code


def run_usage(case, sandbox, exe):
    done = subprocess.run(["bash", str(ROOT / "tools" / "wine-run.sh")], capture_output=True,
                          text=True, timeout=30, check=False, cwd=sandbox.scratch)
    expect_equal(done.stderr, "usage: wine-run.sh PROGRAM [ARGUMENT...]\n", "the launcher's words")
    return done.returncode


CONFIRM = "Confirm file deletion"
# Where the shell's confirmation window has its buttons, from its bottom-right corner (Wine 8.0).
BUTTONS = {"Yes": (152, 23), "No": (54, 23)}


def run_desktop(case, sandbox, exe):
    driver = pathlib.Path(exe).parent / "tests" / "wine" / "ConsoleInputDriver.exe"
    empty, dump = sandbox.root / "no-records.txt", sandbox.root / "screen.txt"
    empty.write_text("# the keys come from the window\n")
    with Desktop() as desktop:
        sandbox.display = desktop.display
        console = subprocess.Popen(
            [sandbox.wine, "wineconsole", str(driver), "--timeout", "120", "--dump",
             windows_path(dump), windows_path(exe), windows_path(empty)],
            cwd=sandbox.scratch, env=sandbox.env(), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            window = desktop.wait_for_window("ConsoleInputDriver")
            # The window opens before the console takes keys: one typed then is lost. Once the
            # banner shows (light green), the console queues every key.
            desktop.wait_for_colour(window, lambda r, g, b: g > 0xC0 and r < 0x80 and b < 0x80,
                                    "the banner in the console window")
            # Without a window manager the keyboard follows the pointer. The shell's window opens
            # at the screen's centre, which the console window covers too.
            centre = desktop.centre()
            x, y, width, height = desktop.geometry(window)
            if not (x <= centre[0] < x + width and y <= centre[1] < y + height):
                fail(f"the console window {desktop.geometry(window)} is not under {centre}")
            desktop.set_auto_repeat(REPEAT_DELAY_MS, REPEAT_RATE)
            for answer in case.answers:
                for step in answer:
                    if step == DIALOG or step in BUTTONS:
                        # Wine without a window manager hands keys that arrive while the shell's
                        # window is still opening to that window: nothing is typed meanwhile.
                        dialog = desktop.wait_for_window(CONFIRM)
                        desktop.wait_until_drawn(dialog)
                    if step in BUTTONS:
                        before = desktop.picture(window)
                        x, y, width, height = desktop.geometry(dialog)
                        from_right, from_bottom = BUTTONS[step]
                        desktop.click(x + width - from_right, y + height - from_bottom)
                        desktop.wait_until_gone(CONFIRM)
                        desktop.wait_for_change(window, before)
                    elif step.startswith(TYPE):
                        desktop.type_key(*centre, step[len(TYPE):])
                    elif step.startswith(HOLD):
                        held, seconds = step[len(HOLD):].split(":")
                        desktop.hold_key(*centre, held, float(seconds))
                    elif step != DIALOG:
                        desktop.key(window, step)
            desktop.key(window, case.final[0])
            console.wait(timeout=60)
            left = [title for title in (desktop.run("xdotool", "search", "--name", ".")
                                        .split()) if desktop.run("xdotool", "getwindowname",
                                                                 title).strip()
                    not in ("", "Default IME")]
            if left:
                fail(f"windows left open after the run: {left}")
        except (AssertionError, subprocess.TimeoutExpired) as error:
            shot = sandbox.root.parent / f"{case.name}-failed.png"
            desktop.screenshot(shot)
            fail(f"{error}\nthe screen at the failure: {shot}")
        finally:
            if console.poll() is None:
                console.kill()
            sandbox.stop()
    lines = dump.read_text(encoding="utf-8").rstrip("\n").split("\n")
    expect_equal(lines, desktop_screen(case), "the console window's screen")
    return int(lines[0][5:])


def desktop_screen(case):
    """The screen buffer as ConsoleInputDriver --dump writes it: the exit code, then each row as
    runs of [attribute]text."""
    green, red, grey, cyan = "[0A]", "[0C]", "[07]", "[0B]"
    lines = [f"EXIT={case.exit_code}", *[green + line for line in BANNER], "",
             red + INSTRUCTION, ""]
    for (before, name), echo in zip(PROMPTS, case.echoes):
        lines.append(f"{grey}{before}{cyan}{name}{grey}{PROMPT_END}")
        lines.append(grey + echo if echo else "")
    return lines + [grey + line for line in CLOSING]


RUNNERS = dict(keys=run_keys, records=run_records, sweep=run_sweep, no_input=run_no_input,
               redirected=run_redirected, probe=run_probe, launcher=run_launcher, usage=run_usage,
               desktop=run_desktop)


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
    trash_root = None
    if case.trash_elsewhere:
        shm = pathlib.Path("/dev/shm")
        if not shm.is_dir() or os.stat(shm).st_dev == os.stat(work).st_dev:
            print("no second filesystem for the trash here")
            return SKIPPED
        trash_root = pathlib.Path(tempfile.mkdtemp(prefix="ktc-trash-", dir=shm))
    with Sandbox(work / "cases" / case.name, work / "template", trash_root) as sandbox:
        seed(sandbox, case)
        if case.data_folder is not None:
            sandbox.set_data_folder(case.data_folder)
            for folder in FOLDERS:  # where a relative data folder would point
                write(sandbox.scratch / case.data_folder / "Brindlewood" / "Kelvane" / folder /
                      "decoy.txt", folder)
        before = {folder: snapshot(sandbox.kelvane / folder) for folder in FOLDERS}
        scratch_before = snapshot(sandbox.scratch)
        code = RUNNERS[case.kind](case, sandbox, exe)
        expect_equal(code, case.exit_code, "exit code")
        check_folders(case, sandbox, before, scratch_before)
    return 0


def setup(work):
    template = work / "template"
    shutil.rmtree(template, ignore_errors=True)
    work.mkdir(parents=True, exist_ok=True)
    init_prefix(template, work / "xdg", work)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--setup", action="store_true")
    parser.add_argument("--case")
    parser.add_argument("--exe")
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.list:  # LABEL:NAME;...
        print(";".join(f"{'desktop' if case.kind == 'desktop' else 'wine'}:{case.name}"
                       for case in CASES))
        return 0
    work = pathlib.Path(args.work).resolve()
    try:
        if args.setup:
            return setup(work)
        return run_case(CASES_BY_NAME[args.case], str(pathlib.Path(args.exe).resolve()), work)
    except (AssertionError, WineError) as error:
        print(f"FAILED {args.case}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
