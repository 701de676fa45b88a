"""The end-to-end cases: what each one does to KelvaneTempClear.exe under Wine, and what it must
see. Data only; tests/wine/runners.py runs them.

Each case names a drive, which says how the program is driven and holds what only that kind
needs:

  Keys        in a tmux pane; real keys typed with send-keys, the real screen read back
  Records     in a tmux pane, under ConsoleInputDriver.exe, which writes input records straight
              into the console: what a terminal cannot type (Esc with 27, Ctrl+C as 3, keypad,
              auto-repeat, surrogate pairs, focus, mouse, menu and size records)
  Sweep       records too: every virtual key under many modifier states, over many runs, against
              the echoes the portable code predicts (tests/sweep/KeySweep.cpp)
  NoInput     in a tmux pane, with standard input from /dev/null
  Redirected  standard output to a file or a pipe
  Probe       a Windows helper that exercises one part of the Win32 seam
  BinProbe    another, for the Recycle Bin's record of where each item came from
  Launcher    in a tmux pane, through tools/wine-run.sh (what tools/run.sh uses), started from a
              folder that stands for the user's project; some send the launcher a signal
  Usage       tools/wine-run.sh without the program's path
  Window      in a real console window (wineconsole) on a virtual display of the case's own
              (Xvfb), where the shell shows its own windows: keys typed with xdotool, buttons
              clicked, and the whole screen buffer, colours included, read back at the end.
              Label "desktop" rather than "wine".

Every case that runs the program then checks the exit code, what reached the freedesktop trash
that Wine uses as the Recycle Bin, and that nothing else moved.
"""

import dataclasses
import re

from winekit import ROOT

# A Keys step that checks that the question is still waiting: the screen stays as it is a while.
STILL = "still"
# A Window step: wait until the shell's confirmation window is open and drawn. "No" and "Yes"
# click its button and wait until the console window shows what follows.
DIALOG = "dialog"
# Window steps typed as a keyboard types (XTEST), where the pointer is: "type:KEY" presses and
# releases a key; "hold:KEY:SECONDS" holds it down that long, with X's auto-repeat. Any other
# step is an xdotool key sent to the console window.
TYPE, HOLD = "type:", "hold:"
# A Window step typed as a keyboard types, as one xdotool command line after "xtest:" (keydown,
# keyup, key, sleep...), for presses that overlap or follow each other closely.
XTEST = "xtest:"
# Window steps: wait until the shell's window has gone (it was answered by a key); and answer the
# questions still waiting, one deliberate press each, with the answer the case's echo for each
# says (the dialogue is followed on the console's live screen).
GONE, REST = "gone", "rest"
# Window steps: "clicks:BUTTON:SECONDS" clicks the shell's window's button again and again, that
# many seconds apart, until the window has gone; NO_WINDOW waits until the next question is on
# the live screen, and checks that no window of the shell's came; YES_THEN_CTRL_C clicks Yes once
# the window takes a click, then presses Ctrl+C in the console window 0.3 s after the window has
# gone, while the shell deletes the cache.
CLICKS, NO_WINDOW, YES_THEN_CTRL_C = "clicks:", "no-window", "yes-then-ctrl-c"
# A Window step: "no-then:SECONDS:KEY" clicks No once the window takes a click, then, SECONDS
# after the click, presses KEY for 80 ms as a keyboard types (XTEST, where the pointer is), whether
# or not the window is still there; then waits until the window has gone. The key comes as the
# window goes: without a window manager Wine keeps it on screen about 2 s after the click.
NO_THEN = "no-then:"
# A Window step: while the shell's window is open, another program recycles an item of its own
# (OTHERS_ITEM, written into the trash as the freedesktop trash has it), so that the trash holds
# one more item when the shell's call returns.
OTHERS_RECYCLE = "others-recycle"
OTHERS_ITEM = "Another Program's Notes"
# The exit code of a process that Ctrl+C ended (STATUS_CONTROL_C_EXIT).
CTRL_C_EXIT = 0xC000013A


def steady(answers, every=0.5, down=0.08):
    """An XTEST step: a steady typist's keys, each held down a moment, one every so often."""
    steps = []
    for key in answers:
        steps += [f"keydown {key} sleep {down} keyup {key}", f"sleep {every - down:.2f}"]
    return XTEST + " ".join(steps[:-1])
# What the program writes after the echo of a yes whose cache stays: the keyboard did not go
# quiet in time, or the shell's window was answered No (or nobody could answer it).
NOT_RECYCLED = "This cache was not recycled: "
KEY_HELD = NOT_RECYCLED + "the keyboard did not go quiet (a key was held down)."
CANCELLED = NOT_RECYCLED + "the removal was cancelled."
# No display: the shell could not open its window, and aborted.
COULD_NOT_ASK = (NOT_RECYCLED + "the Recycle Bin could not take it, and Windows could not ask "
                 "whether to delete it instead.")
# The echo of a yes whose cache a Yes in the shell's window deleted for good, with its line.
YES_DELETED = "y\nThis cache was deleted for good, as you answered in the shell's window."
# The echo of a yes whose cache the shell's window kept (No), with the line after it.
YES_KEPT = "y\n" + CANCELLED
# The file of a locked cache that cannot be deleted.
LOCKED_FILE = "sub/b.dat"


def wrapped(text, width=80):
    """Text as a console window of that many columns shows it: cut into rows."""
    return "\n".join(text[i:i + width] for i in range(0, len(text), width))


# The echo of a yes whose deletion for good, after Yes in the shell's window, stopped at a file it
# could not delete (Wine reports error 145), in a console window 80 columns wide.
YES_PARTLY_DELETED = "y\n" + wrapped(
    NOT_RECYCLED + "Windows reported error 145, and part of it may already have been deleted "
    "for good, as you answered in the shell's window.")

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
          ESCAPE=0x1B, END=0x23, UP=0x26, DOWN=0x28, INSERT=0x2D, LWIN=0x5B, NUMPAD5=0x65, NUMPAD8=0x68, F1=0x70, F6=0x75,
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


@dataclasses.dataclass(frozen=True)
class Data:
    """What the sandbox holds besides the six seeded caches."""
    missing: tuple = ()        # question numbers (1..6) whose folder is not seeded
    large: bool = False        # seed question 1 with thousands of files in a deep tree
    huge: bool = False         # seed question 1 with 2,000 files
    trash_elsewhere: bool = False  # the trash on another filesystem than the prefix
    # question numbers whose cache is a link to a folder on another filesystem than the trash, so
    # that the shell cannot recycle it and asks whether to delete it for good
    unrecyclable: tuple = ()
    # question numbers whose cache holds one file that cannot be deleted (LOCKED_FILE, made
    # immutable with chattr, which needs root): a deletion for good stops there
    locked: tuple = ()
    # What the shell answers for the machine-wide application-data folder, set in the prefix's
    # registry; None leaves Wine's C:\\ProgramData.
    data_folder: str = None


@dataclasses.dataclass(frozen=True)
class Keys:
    answers: list              # per question, the tmux keys sent once its prompt is on screen
    final: tuple = ("q",)      # sent at "Press any key to end..."
    # tmux keys sent as soon as the pane starts, long before the first question is on screen;
    # the terminal echoes them above the banner
    early: tuple = ()


@dataclasses.dataclass(frozen=True)
class Records:
    script: list               # ConsoleInputDriver's script: every record of the run
    driver_options: tuple = ()
    # While question 1's wait for a quiet keyboard runs, the program's CPU time over 2 s must stay
    # below this share of it: the wait sleeps between its looks, it does not spin.
    wait_cpu_share: float = None
    screen: tuple = None       # the exact screen, when it is not a whole dialogue


@dataclasses.dataclass(frozen=True)
class Sweep:
    pass


@dataclasses.dataclass(frozen=True)
class NoInput:
    pass


@dataclasses.dataclass(frozen=True)
class Redirected:
    stdout: str = "file"       # file or pipe
    module: str = "KelvaneTempClear.exe"  # the file name the program runs under


@dataclasses.dataclass(frozen=True)
class Probe:
    pass


@dataclasses.dataclass(frozen=True)
class BinProbe:
    """RecycleBinProbe.exe: folders and a file of its own recycled, and the Recycle Bin's items
    that came from each path counted through the program's seam."""
    pass


@dataclasses.dataclass(frozen=True)
class Launcher:
    answers: tuple = ()        # one tmux key per question; none when a signal ends the run
    signal: str = None         # sent to the launcher at question 1
    to_group: bool = False     # the signal goes to the pane's whole process group
    relative_tmpdir: bool = False  # TMPDIR relative to the folder the launcher starts in
    final: tuple = ("q",)
    # In the Wine loader's place (KTC_WINE), a stand-in that asks question 1, reads the terminal
    # and ignores every signal it is handed: only the launcher's KILL fallback ends it.
    stubborn_loader: bool = False
    # In the Wine loader's place, a stand-in that writes down the signal it is handed (INT, HUP or
    # TERM) and ends: the launcher must hand a signal on, not let the program be killed.
    recording_loader: bool = False
    # In the Wine loader's place, a stand-in that puts the terminal in Wine's mode (no line
    # editing, no echo), asks question 1, and ends 2 s later (or by TERM or HUP),
    # leaving a console of the prefix (a process named conhost.exe) running in the group, as the
    # one that would have put the mode back.
    console_leaving_loader: bool = False


@dataclasses.dataclass(frozen=True)
class LauncherRedirected:
    """tools/wine-run.sh with the program's output to a file: the program's exit status, 1, must
    come out of the launcher."""
    pass


@dataclasses.dataclass(frozen=True)
class Shell:
    """The launcher typed at an interactive shell in a tmux pane, with job control, and keys
    typed at question 1: "suspend" is Ctrl+Z, then fg and one y; "quit" is Ctrl+\, then a
    command typed at the shell. With default_prefix, WINEPREFIX is unset, and the prefix is
    HOME's ~/.wine, as for most users."""
    keys: str
    default_prefix: bool = False


@dataclasses.dataclass(frozen=True)
class FirstRun:
    """tools/run.sh on a Wine prefix that does not exist yet; with interrupt, Ctrl+C as soon as
    it says that it sets Wine up."""
    interrupt: bool = False
    # The prefix is a folder of the user's, with a file in it, that Wine has not set up yet: the
    # run did not make it, and must not remove it.
    users_folder: bool = False


@dataclasses.dataclass(frozen=True)
class Usage:
    pass


@dataclasses.dataclass(frozen=True)
class NoPrefix:
    """tools/run.sh with neither WINEPREFIX nor HOME set: it says what it needs, and stops."""
    pass


@dataclasses.dataclass(frozen=True)
class Window:
    answers: list              # per question, the steps (see DIALOG, TYPE, HOLD, XTEST, GONE, REST)
    final: tuple = ("q",)
    # A key held down (as a keyboard holds it) from before the program starts until this many
    # seconds after the first question is on screen: (a letter key, seconds). The program starts
    # once Wine has the key down.
    held_from_start: tuple = None
    # openbox manages the windows: the keyboard goes to the window that has the focus (the new
    # one), not to the one under the pointer.
    window_manager: bool = False
    # The run ends after the first question (an interrupt): no more questions, no closing lines;
    # the console keeps a user's input mode (processed input on), where Ctrl+C is an interrupt.
    interrupted: bool = False


@dataclasses.dataclass(frozen=True)
class Guard:
    """ShellGuardProbe.exe on a desktop: the program's guard around a Yes/No window of the probe's
    own, shown in the shell's place on a thread: "calling", "before" (made before the call) or
    "during" (made by the call). The first window gets Enter, a click on Yes and a held Escape in
    its first second, and stays; after a pause a click on No answers it. The second gets Enter
    alone after a pause, and stays (Yes has the focus), then takes Alt+Y after another pause as
    Yes. The third gets Escape held from its first second past X's repeat delay of 1.1 s, and
    stays; after a pause a click on No answers it."""
    thread: str


@dataclasses.dataclass(frozen=True)
class GuardFails:
    """ShellGuardProbe.exe with hooks that cannot be installed: every hook ("every-hook"), the
    second one only ("second-hook"), or those of a thread that has a window ("window-thread", on a
    desktop, for a window needs one). The shell is never asked, the guard's error is the refusal's
    own, and no hook is left installed."""
    failure: str


@dataclasses.dataclass(frozen=True)
class XTerminal:
    """tools/wine-run.sh in an xterm under openbox on a desktop (DISPLAY set), as a user runs it
    from a terminal on a desktop: question 1 answered y, the shell's window answered by a key
    (after a pause), then two yeses typed at the terminal."""
    window_key: str


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    drive: object              # one of the kinds above
    echoes: list = ()          # the visible echo line of each question, for a whole dialogue
    recycled: tuple = ()       # question numbers (1..6) whose folder must reach the trash
    deleted: tuple = ()        # question numbers whose folder the user deleted for good
    exit_code: int = 0
    data: Data = Data()

    @property
    def label(self):
        on_desktop = isinstance(self.drive, (Window, Guard, XTerminal)) or (
            isinstance(self.drive, GuardFails) and self.drive.failure == "window-thread")
        return "desktop" if on_desktop else "wine"


def keys(*answers):
    return [[a] if isinstance(a, str) else list(a) for a in answers]


def records(*groups):
    return [line for group in groups for line in ([group] if isinstance(group, str) else group)]


CASES = [
    # Whole runs with mixed answers.
    Case("mixed_answers", Keys(keys("y", "Y", "n", "N", "5", "Enter")),
         echoes=["y", "Y", "n", "N", "5", ""], recycled=(1, 2)),
    Case("control_keys", Keys(keys("BSpace", "Tab", "Space", "y", "0", "n")),
         echoes=["", "", "", "y", "0", "n"], recycled=(4,)),
    Case("all_yes", Keys(keys(*"yYyYyY")), echoes=list("yYyYyY"), recycled=(1, 2, 3, 4, 5, 6)),
    Case("all_no", Keys(keys(*"nNnNnN")), echoes=list("nNnNnN")),
    # Keys without a character, as terminal sequences: each answers its own question "no" and is
    # echoed as NUL, which a Wine console shows as "?". The next question waits for its own key.
    Case("extended_keys", Keys(keys("F1", "C-Up", "S-F12", "M-F1", "C-F1", "M-F5")),
         echoes=["?"] * 6),
    # Wine's terminal sends Alt+Up without the enhanced-key flag of a grey key, as Windows sends
    # the keypad's 8 with Num Lock off: it answers nothing, and the question waits.
    Case("alt_arrow_in_a_terminal", Keys(keys(("M-Up", STILL, "n"), *"nnnnn")),
         echoes=list("nnnnnn")),
    Case("cursor_block", Keys(keys("IC", "DC", "PPage", "NPage", "C-Left", "F12")),
         echoes=["?"] * 6),
    # Shift+F6 holds the code 0x59, a "Y": it must not answer the next question.
    Case("shift_f6_answers_once", Keys(keys("S-F6", "n", "S-F6", "y", "n", "n")),
         echoes=["?", "n", "?", "y", "n", "n"], recycled=(4,)),
    # Keys that map to nothing leave the question waiting. Wine's terminal delivers Home and End
    # with virtual key 0 and Escape without a character. Shift+Tab carries the Tab character.
    Case("unmapped_keys_wait",
         Keys(keys(("Home", STILL, "y"), ("End", STILL, "n"), ("Escape", STILL, "n"), "BTab", "y",
                   "n")),
         echoes=["y", "n", "n", "", "y", "n"], recycled=(1, 5)),
    # The final wait ends on an extended key too.
    Case("final_extended_key", Keys(keys(*"nnnnnn"), final=("F1",)), echoes=list("nnnnnn")),
    # A missing cache: no message, the run goes on.
    Case("missing_caches", Keys(keys(*"yyynny")), echoes=list("yyynny"), recycled=(1, 3, 6),
         data=Data(missing=(2, 5))),
    # A large cache is recycled whole, as one move.
    Case("large_cache", Keys(keys(*"ynnnnn")), echoes=list("ynnnnn"), recycled=(1,),
         data=Data(large=True)),
    # A letter outside Latin-1 whose low byte is "Y" (U+0159) or "y" (U+0179, U+0459) means no;
    # the echo is the character through the ANSI code page (best fit). An emoji typed in the
    # terminal arrives as two key events, and answers one question.
    Case("non_latin1",
         Keys(keys("-l:\u0159", "-l:\u0179", "-l:\u0459", "-l:\U0001F600", "y", "n")),
         echoes=["r", "Z", "?", "??", "y", "n"], recycled=(5,)),
    # The trash on another filesystem: the shell may not silently destroy the caches instead.
    # With no display the shell cannot ask whether to delete them instead, and aborts: the line
    # says so, not that anybody cancelled.
    Case("trash_elsewhere", Keys(keys(*"yyyyyy")), echoes=["y\n" + COULD_NOT_ASK] * 6,
         data=Data(trash_elsewhere=True)),
    # The shell answers with a relative folder. Cache paths built on it would land in the current
    # folder, which holds a decoy Kelvane tree: the run must refuse, ask nothing, remove nothing.
    Case("relative_data_folder", Keys(keys(*"yyyyyy")), data=Data(data_folder="ProgramData"),
         exit_code=1),

    # Records written straight into the console, for what a terminal cannot type.
    # Esc carries 27 and Ctrl+C arrives as character 3 (input mode 0); neither shows on screen.
    Case("esc_and_ctrl_c",
         Records(records(press(VK["ESCAPE"], 27), press(VK["C"], 3, LEFT_CTRL), char("y"),
                         char("n"), press(VK["RETURN"], 13), press(VK["BACK"], 8),
                         press(VK["F1"]))),
         echoes=["", "", "y", "n", "", ""], recycled=(3,)),
    # The keypad: Shift+5 without Num Lock is an extended key; a plain keypad 8 without a
    # character and Alt+keypad 5 have no code and are skipped; with Num Lock the digits come as
    # characters; keypad Enter is Enter with the enhanced-key bit.
    Case("keypad",
         Records(records(press(VK["NUMPAD5"], state=SHIFT), press(VK["NUMPAD8"]),
                         press(VK["NUMPAD5"], state=LEFT_ALT), press(VK["NUMPAD5"], ord("5"), 0x20),
                         press(VK["RETURN"], 13, ENHANCED), press(VK["NUMPAD8"], ord("8"), 0x20),
                         char("y"), char("n"), char("q"))),
         echoes=["?", "5", "", "8", "y", "n"], recycled=(5,)),
    # Alt+0121 on the keypad with Num Lock off: the digits come as Insert, End, Down and End
    # without the enhanced-key flag, and the "y" on Alt's key-up: none of it answers. Alt with
    # the grey End (enhanced) is an extended key, and answers no.
    Case("alt_keypad_with_num_lock_off",
         Records(records(key(VK["MENU"], 0, LEFT_ALT), *[press(vk, 0, LEFT_ALT) for vk in
                                                         (VK["INSERT"], VK["END"], VK["DOWN"],
                                                          VK["END"])],
                         key(VK["MENU"], ord("y"), 0, down=False),
                         press(VK["END"], 0, LEFT_ALT | ENHANCED), char("y"),
                         *[char("n")] * 4, char("q"))),
         echoes=["?", "y", "n", "n", "n", "n"], recycled=(2,)),
    # Ctrl and Alt with digits, letters and Enter. Ctrl+1, Ctrl+Enter and Ctrl+A without a
    # character have no extended code and are skipped; Alt wins over Ctrl; Alt with a character
    # is that character; Shift+F6 holds a "Y" that must not answer the last wait's question.
    Case("ctrl_and_alt",
         Records(records(press(VK["1"], state=LEFT_CTRL), press(VK["1"], state=LEFT_ALT),
                         press(VK["A"], state=LEFT_ALT), press(VK["RETURN"], state=LEFT_CTRL),
                         press(VK["A"], state=LEFT_CTRL), press(VK["RETURN"], state=LEFT_ALT),
                         press(VK["F1"], state=LEFT_CTRL | LEFT_ALT),
                         press(VK["Y"], ord("y"), LEFT_ALT), press(VK["F6"], state=SHIFT),
                         char("n"))),
         echoes=["?", "?", "?", "?", "y", "?"], recycled=(5,)),
    # Keys pressed alone: Shift, Ctrl, Alt, Caps Lock, the Windows key, Alt Gr.
    Case("keys_pressed_alone",
         Records(records(press(VK["SHIFT"], state=SHIFT), press(VK["CONTROL"], state=LEFT_CTRL),
                         press(VK["MENU"], state=LEFT_ALT), press(VK["CAPITAL"], state=CAPS_LOCK),
                         press(VK["LWIN"]), press(VK["RMENU"], state=RIGHT_ALT | ENHANCED),
                         char("y"), *[char("n")] * 5, char("q"))),
         echoes=["y", "n", "n", "n", "n", "n"], recycled=(1,)),
    # Focus, mouse, menu and window-size records answer nothing.
    Case("other_records",
         Records(records(FOCUS, MOUSE, MENU, SIZE, char("n"), FOCUS, char("y"), MOUSE, SIZE, MENU,
                         *[char("n")] * 4, FOCUS, char("q"))),
         echoes=["n", "y", "n", "n", "n", "n"], recycled=(2,)),
    # A held key: key-downs without key-ups are its auto-repeat, one press in all. A repeat count
    # above 1 is one press too. The last wait skips the repeat of the last answer's held key.
    Case("auto_repeat",
         Records(records(key(VK["Y"], ord("y")), key(VK["Y"], ord("y")), key(VK["Y"], ord("y")),
                         key(VK["Y"], ord("y"), down=False), char("y"),
                         key(VK["F1"]), key(VK["F1"]), key(VK["F1"], down=False),
                         press(VK["Y"], ord("y"), repeat=3), char("n"),
                         key(VK["N"], ord("n")), key(VK["N"], ord("n")),
                         key(VK["N"], ord("n"), down=False), char("q"))),
         echoes=["y", "y", "?", "y", "n", "n"], recycled=(1, 2, 4)),
    # A character outside the BMP is two key events, a high and a low surrogate: one press. Wine's
    # ANSI conversion shows the pair as "??" (on one line: one echo). A lone surrogate is a
    # character like any other.
    Case("surrogate_pairs",
         Records(records(press(0, 0xD83D), press(0, 0xDE00), char("y"), press(0, 0xD83D),
                         char("n"), press(0, 0xDE00), char("n"), char("q"))),
         echoes=["??", "y", "?", "n", "?", "n"], recycled=(2,)),
    # A held key's repeat between the two halves of an emoji answers nothing: n, then the emoji.
    Case("repeat_between_surrogate_halves",
         Records(records(key(VK["N"], ord("n")), key(0, 0xD83D), key(VK["N"], ord("n")),
                         key(0, 0xDE00), key(0, 0xD83D, down=False), key(0, 0xDE00, down=False),
                         key(VK["N"], ord("n"), down=False), char("y"), *[char("n")] * 3,
                         char("q"))),
         echoes=["n", "??", "y", "n", "n", "n"], recycled=(3,)),
    # A keyboard layout that types a character outside the BMP on one key delivers both halves as
    # key-downs of that key: one press, not a press and its auto-repeat.
    Case("pair_on_one_key_down",
         Records(records(key(VK["A"], 0xD83D), key(VK["A"], 0xDE00), key(VK["A"], down=False),
                         char("y"), *[char("n")] * 4, char("q"))),
         echoes=["??", "y", "n", "n", "n", "n"], recycled=(2,)),
    # A key stuck down on the keyboard itself after a yes: the cache stays, and a line says so.
    Case("stuck_key_leaves_the_cache",
         Records(records("hold 0x20", char("y"), *[char("n")] * 5, char("q")),
                 wait_cpu_share=0.25),
         echoes=["y\n" + KEY_HELD, "n", "n", "n", "n", "n"]),
    # A focus record ends a held key: its key-up went to another window, and the next key-down
    # of it is a press of its own.
    Case("focus_ends_a_held_key",
         Records(records(key(VK["Y"], ord("y")), FOCUS, key(VK["Y"], ord("y")),
                         key(VK["Y"], ord("y"), down=False), *[char("n")] * 4, char("q"))),
         echoes=["y", "y", "n", "n", "n", "n"], recycled=(1, 2)),
    # No standard handle at all (GetStdHandle gives NULL): the fatal I/O error at start-up, with
    # nowhere to report it, and nothing asked or removed.
    Case("no_std_handles", Records(records(*[char("y")] * 7), driver_options=("--no-std-handles",),
                                  screen=()), exit_code=1),
    # Every virtual key under many modifier states, through the real console and the Win32 layer.
    Case("key_sweep", Sweep()),

    # Keys typed while Wine starts, before the first question is on screen, answer nothing.
    Case("typed_before_the_first_question",
         Keys(keys((STILL, "n"), "y", "n", "n", "n", "n"), early=("y", "y", "Enter")),
         echoes=["n", "y", "n", "n", "n", "n"], recycled=(2,)),
    # Text goes out in the ANSI code page, where e acute is 0xE9; the console shows it in its
    # output code page, the OEM one, where 0xE9 is a capital theta: as on Windows.
    Case("code_page_echo", Keys(keys("-l:\u00e9", "y", "n", "n", "n", "n")),
         echoes=["\u0398", "y", "n", "n", "n", "n"], recycled=(2,)),
    # The report goes out in the OEM code page, where the e acute of the module's name is 0x82.
    Case("code_page_report", Redirected(module="Kelvan\u00e9.exe"), exit_code=1),
    # Redirected runs: the first banner line, the report, exit code 1, nothing removed.
    Case("stdout_to_file", Redirected(stdout="file"), exit_code=1),
    Case("stdout_to_pipe", Redirected(stdout="pipe"), exit_code=1),
    # Input from /dev/null with the output on a console: the report, not an endless loop.
    Case("stdin_devnull", NoInput(), exit_code=1),

    # Long strings come out of the string table whole.
    Case("resource_strings", Probe()),
    # The Recycle Bin's record of where each item came from: a recycled folder is found by its
    # own path, in any letters, and not by a sibling's; a file recycled from inside a folder counts
    # for that folder.
    Case("recycle_bin_items_by_original_path", BinProbe()),
    # The launcher runs the program in an empty folder of its own, and removes it afterwards.
    Case("launcher_scratch_folder", Launcher(answers=tuple("ynnnnn")), echoes=list("ynnnnn"),
         recycled=(1,)),
    # With a relative TMPDIR too: the folder is an absolute path, and goes all the same.
    Case("launcher_relative_tmpdir", Launcher(answers=tuple("ynnnnn"), relative_tmpdir=True),
         echoes=list("ynnnnn"), recycled=(1,)),
    # A signal to the launcher ends the program before the launcher goes, and the folder with
    # them: a "y" typed at the shell afterwards recycles nothing.
    *[Case(f"launcher_{name.lower().replace('+', '_plus_')}", Launcher(signal=name),
           exit_code=128 + number)
      for name, number in (("INT", 2), ("TERM", 15), ("HUP", 1), ("PIPE", 13), ("USR1", 10),
                           ("USR2", 12), ("ALRM", 14), ("RTMIN+3", 37))],
    # PIPE, USR1 and USR2 would end the launcher by themselves, its EXIT trap removing the folder
    # and the parent-death signal killing the program: trapped, they reach the program as TERM.
    *[Case(f"launcher_{name.lower()}_reaches_the_program_as_term",
           Launcher(signal=name, recording_loader=True), exit_code=128 + number)
      for name, number in (("PIPE", 13), ("USR1", 10), ("USR2", 12))],
    # A console left behind by a program that ended by itself goes too, and the terminal gets
    # its mode back; and so after a signal.
    Case("launcher_ends_a_console_left_after_a_normal_end",
         Launcher(console_leaving_loader=True)),
    Case("launcher_ends_a_console_left_after_term",
         Launcher(signal="TERM", console_leaving_loader=True), exit_code=143),
    # SIGKILL cannot be trapped: the program goes with the launcher all the same (the scratch
    # folder stays behind, as nothing can remove it).
    Case("launcher_kill", Launcher(signal="KILL"), exit_code=137),
    # A program that ignores the signal handed on: the launcher's fallback still ends it, within
    # its bound, and the folder goes.
    Case("launcher_kills_what_ignores_the_signal", Launcher(signal="TERM", stubborn_loader=True),
         exit_code=143),
    # The program's exit status is the launcher's.
    Case("launcher_exit_status", LauncherRedirected(), exit_code=1),
    # Ctrl+Z, then fg: the terminal is back in the program's mode, and one key answers once.
    Case("launcher_suspend_and_fg", Shell("suspend"), recycled=(1,)),
    # Ctrl+\: the program ends, and the shell gets the next command typed at it.
    Case("launcher_quit_key", Shell("quit")),
    # The same with WINEPREFIX unset: the launcher finds the console it leaves all the same.
    Case("launcher_quit_key_default_prefix", Shell("quit", default_prefix=True)),
    # The run command on a new prefix: one line of ours before the banner, none of Wine's.
    Case("run_on_a_new_prefix", FirstRun()),
    # Ctrl+C while it sets Wine up: the set-up stops, nothing runs, and no half-made prefix or
    # log is left.
    Case("run_interrupted_while_setting_up", FirstRun(interrupt=True), exit_code=130),
    # The same in a folder of the user's that is to become the prefix: it stays, with its file.
    Case("run_interrupted_while_setting_up_in_the_users_folder",
         FirstRun(interrupt=True, users_folder=True), exit_code=130),
    # Without the program's path, a usage line rather than a shell error.
    Case("launcher_usage", Usage(), exit_code=2),
    Case("run_without_home_or_prefix", NoPrefix(), exit_code=2),
    # The same signal to the whole process group, as a closing terminal or a session manager
    # sends it: the pane's shell goes too, and the clean-up must still finish.
    Case("launcher_term_to_group", Launcher(signal="TERM", to_group=True), exit_code=143),

    # In a console window on a desktop; the steps are DIALOG, TYPE, HOLD, XTEST, "No", "Yes" or an
    # xdotool key.
    # A whole run: the exact screen and each run of colour.
    Case("whole_run", Window(keys("y", "shift+y", "n", "5", "Return", "y")),
         echoes=["y", "Y", "n", "5", "", "y"], recycled=(1, 2, 6)),
    # The Recycle Bin cannot take the caches (the trash on another filesystem): the shell asks
    # whether to delete instead. No keeps the cache and the run goes on; Yes, the shell's own
    # consent, deletes it for good: the one permanent removal the utility can lead to.
    Case("cannot_recycle_no", Window(keys(("y", "No"), "n", ("y", "No"), "n", "n", "n")),
         echoes=[YES_KEPT, "n", YES_KEPT, "n", "n", "n"], data=Data(trash_elsewhere=True)),
    Case("cannot_recycle_yes", Window(keys(("y", "Yes"), "n", "n", ("y", "No"), "n", "n")),
         echoes=[YES_DELETED, "n", "n", YES_KEPT, "n", "n"], data=Data(trash_elsewhere=True),
         deleted=(1,)),
    # A key typed into the console window while the shell's window is open answers nothing
    # (measured under Wine without a window manager: the console drops it): the next question
    # waits for a key of its own, typed after the shell's window has closed.
    Case("keys_while_shell_window_open",
         Window(keys(("y", DIALOG, "5", "y", "No"), "n", ("y", DIALOG, "5", "No"), "n", "n",
                     "n")),
         echoes=[YES_KEPT, "n", YES_KEPT, "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # A large cache: whatever the shell shows while it works closes by itself, and the run ends.
    Case("large_cache_window", Window(keys(*"ynnnnn")), echoes=list("ynnnnn"), recycled=(1,),
         data=Data(large=True)),
    # Typed as a keyboard types, with the pointer over the console window, where the shell's
    # window opens too. A Y held past the repeat delay: the shell's window must not open while
    # it is down (its auto-repeat would answer Yes there, and delete the cache for good). No keeps
    # the cache, and question 2 takes its first press: the Y's key-up reached the console.
    Case("held_y_then_shell_window",
         Window(keys((HOLD + "y:1.0", "No"), (TYPE + "y", "No"), *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, YES_KEPT, "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # A Y held past the repeat delay with a working trash: one answer, one cache.
    Case("held_y_answers_once", Window(keys(HOLD + "y:1.0", *[TYPE + "n"] * 5)),
         echoes=list("ynnnnn"), recycled=(1,)),
    # Keys that come around a yes, typed as people type them, with a trash that cannot take the
    # caches: none of them may answer the shell's window, which only the click on No closes.
    # Each key meant for a question answers that question, in order.
    # Enter pressed before the y comes up (rollover), and held: it answers question 2.
    Case("y_then_enter_held_in_rollover",
         Window(keys((XTEST + "keydown y sleep 0.05 keydown Return sleep 0.05 keyup y sleep 0.6 "
                      "keyup Return", "No"), (), *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, "", "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # An Enter typed out of habit 150 ms after the y: it answers question 2.
    Case("y_then_enter_150ms_later",
         Window(keys((XTEST + "key y sleep 0.15 key Return", "No"), (), *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, "", "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # A second y 150 ms later answers question 2: two windows, each answered No.
    Case("y_then_y_150ms_later",
         Window(keys((XTEST + "key y sleep 0.15 key y", "No", "No"), (), *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, YES_KEPT, "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # The y released and pressed again 5 ms later, then held: the second press answers question 2,
    # and its auto-repeat answers nothing.
    Case("y_pressed_again_5ms_after_its_release",
         Window(keys((XTEST + "keydown y sleep 0.05 keyup y sleep 0.005 keydown y sleep 0.6 "
                      "keyup y", "No", "No"), (), *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, YES_KEPT, "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # A second y 0.7 s later lands in the shell's window in its first second: it answers
    # nothing there, and question 2 waits for a key of its own.
    Case("y_then_y_700ms_later",
         Window(keys((XTEST + "key y sleep 0.7 key y", "No"), TYPE + "n", *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # A y typed while Space is held: Space answers question 1, the y question 2, and the shell's
    # window waits until Space is up (a Space released there would press its button).
    Case("y_typed_while_space_is_held",
         Window(keys(XTEST + "keydown space sleep 0.4 key y sleep 0.5 keyup space",
                     ("No",), *[TYPE + "n"] * 4)),
         echoes=["", YES_KEPT, "n", "n", "n", "n"], data=Data(trash_elsewhere=True)),
    # Six answers typed ahead at 60 ms a key, with only cache 1 unable to be recycled: its window
    # takes none of them, and every cache ends as its own answer said.
    Case("six_answers_typed_ahead",
         Window(keys((XTEST + "key --delay 60 y y n n y n", "No"), (), (), (), (), ())),
         echoes=[YES_KEPT, "y", "n", "n", "y", "n"], recycled=(2, 5),
         data=Data(unrecyclable=(1,))),
    # A steady typist, a key every 500 ms, with only cache 1 unable to be recycled: the shell's
    # window opens between two keys, and each key that reaches it starts its deaf second again,
    # so none answers it. Keys it dropped answer nothing; the questions after it wait for keys
    # pressed once it has gone, and each cache ends as its own answer said.
    Case("steady_typist_six_yes",
         Window(keys((steady("yyyyyy"), "No", REST), (), (), (), (), ())),
         echoes=[YES_KEPT, "y", "y", "y", "y", "y"], recycled=(2, 3, 4, 5, 6),
         data=Data(unrecyclable=(1,))),
    Case("steady_typist_mixed",
         Window(keys((steady("ynyyny"), "No", REST), (), (), (), (), ())),
         echoes=[YES_KEPT, "n", "y", "y", "n", "y"], recycled=(3, 4, 6),
         data=Data(unrecyclable=(1,))),
    # No chosen with Tab begun in the window's first second, then Enter 1.3 s after the window
    # was drawn: the Tab is dropped, and so is the Enter, less than a second after it. Only the click on No,
    # after a pause, answers the window.
    Case("tab_in_the_first_second_then_enter",
         Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 0.6 keydown Tab sleep 0.08 keyup Tab "
                      "sleep 0.62 keydown Return sleep 0.08 keyup Return", "No"),
                     *[TYPE + "n"] * 5)),
         echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,))),
    # The window answered No by an Escape held 1.5 s, after a pause: the key's auto-repeat and
    # key-up answer nothing, and question 2 waits for its own press.
    Case("window_answered_by_a_held_key",
         Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 1.2 keydown Escape sleep 1.5 keyup Escape",
                      GONE),
                     TYPE + "y", *[TYPE + "n"] * 4)),
         echoes=[YES_KEPT, "y", "n", "n", "n", "n"], recycled=(2,),
         data=Data(unrecyclable=(1,))),
    # Typists at a reading pace, 1.2 s and 2 s a key, with only cache 1 unable to be recycled:
    # no key they type answers the shell's window, however long after its last key it comes.
    # Only the click on No answers it; each cache ends as its own answer said.
    *[Case(f"typist_{int(every * 10)}_tenths_{name}",
           Window(keys((steady(answers, every), "No", REST), (), (), (), (), ()),
                  window_manager=managed),
           echoes=[YES_KEPT, *answers[1:]],
           recycled=tuple(n for n, a in enumerate(answers, 1) if a == "y" and n > 1),
           data=Data(unrecyclable=(1,)))
      for every, answers, name, managed in (
          (1.2, "yyyyyy", "six_yes", False), (1.2, "ynyyny", "mixed", False),
          (2.0, "yyyyyy", "six_yes", False), (2.0, "ynyyny", "mixed", False),
          (1.2, "ynyyny", "mixed_openbox", True))],
    # Enter never deletes for good by itself: Tab at once (dropped in the window's first second,
    # so the focus stays on Yes), then Enter after a pause; and Enter out of habit 2 s after the
    # y. The window stays, and the click on No answers it.
    Case("tab_at_once_then_enter_after_a_pause",
         Window(keys((TYPE + "y", DIALOG, XTEST + "keydown Tab sleep 0.08 keyup Tab sleep 1.5 "
                      "keydown Return sleep 0.08 keyup Return", "No"), *[TYPE + "n"] * 5)),
         echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,))),
    Case("enter_alone_2s_after_the_y",
         Window(keys((XTEST + "keydown y sleep 0.08 keyup y sleep 1.92 keydown Return sleep 0.08 "
                      "keyup Return", "No"), *[TYPE + "n"] * 5)),
         echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,))),
    # A user who clicks No again and again, every 0.8 s from the window's opening: the clicks do
    # not keep it deaf, and one a second after it appeared is taken.
    *[Case(f"clicks_on_no_every_800ms{suffix}",
           Window(keys((TYPE + "y", DIALOG, CLICKS + "No:0.8"), *[TYPE + "n"] * 5),
                  window_manager=managed),
           echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,)))
      for suffix, managed in (("", False), ("_openbox", True))],
    # Keyboard users: Escape after a pause keeps the cache; Alt+Y after a pause deletes it for
    # good, and the line says so.
    *[Case(f"window_answered_by_escape{suffix}",
           Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 1.2 keydown Escape sleep 0.08 keyup "
                        "Escape", GONE), *[TYPE + "n"] * 5), window_manager=managed),
           echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,)))
      for suffix, managed in (("", False), ("_openbox", True))],
    *[Case(f"window_answered_by_alt_y{suffix}",
           Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 1.2 keydown alt sleep 0.05 keydown y "
                        "sleep 0.08 keyup y sleep 0.05 keyup alt", GONE), *[TYPE + "n"] * 5),
                  window_manager=managed),
           echoes=[YES_DELETED, "n", "n", "n", "n", "n"], data=Data(trash_elsewhere=True),
           deleted=(1,))
      for suffix, managed in (("", False), ("_openbox", True))],
    # Enter and Space never press a button of the shell's window, wherever the focus is: an arrow
    # key, or two Tabs, after a pause, then Enter after another, are each taken or dropped, and the
    # window stays until the click on No.
    *[Case(f"{name}_then_enter_deletes_nothing{suffix}",
           Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 1.5 " + moves + " sleep 1.5 keydown "
                        "Return sleep 0.08 keyup Return" + more, "No"), *[TYPE + "n"] * 5),
                  window_manager=managed),
           echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,)))
      for name, moves, more, suffix, managed in (
          ("right", "keydown Right sleep 0.08 keyup Right", "", "", False),
          ("up", "keydown Up sleep 0.08 keyup Up", "", "", False),
          ("tab_tab", "keydown Tab sleep 0.08 keyup Tab sleep 1.5 keydown Tab sleep 0.08 keyup Tab",
           "", "", False),
          ("right_enter", "keydown Right sleep 0.08 keyup Right sleep 0.3 keydown Return "
           "sleep 0.08 keyup Return", "", "", False),
          ("right", "keydown Right sleep 0.08 keyup Right", "", "_openbox", True),
          ("tab_tab", "keydown Tab sleep 0.08 keyup Tab sleep 1.5 keydown Tab sleep 0.08 keyup Tab",
           "", "_openbox", True))],
    # An n for question 2 pressed as the shell's window goes, after the click on No: at five points
    # of the last 0.3 s of its stay of about 2 s without a window manager, and just after it; under
    # openbox, which closes it about 0.1 s after the click, at and after that moment. Question 2
    # takes the n every time. Without the keyboard's watch, an n pressed 1.86 to 1.91 s after the
    # click reached neither the window nor the console (measured: 6 of 6 lost, 1.92 to 2.03 s kept).
    *[Case(f"n_{round(seconds * 100)}_hundredths_after_no{suffix}",
           Window(keys((TYPE + "y", f"{NO_THEN}{seconds}:n{hold}"), (), *[TYPE + "n"] * 4),
                  window_manager=managed),
           echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,)))
      for seconds, hold, suffix, managed in (
          (1.75, "", "", False), (1.86, "", "", False), (1.88, "", "", False),
          (1.9, "", "", False), (1.95, "", "", False), (2.3, "", "", False),
          (0.01, ":0.25", "_openbox", True), (0.05, "", "_openbox", True),
          (0.15, "", "_openbox", True))],
    # An n held 80 ms that goes down in the last tenth of a second of the window's stay after
    # Alt+N, without a window manager (Wine keeps the window about 2 s): it answers question 2,
    # once. The keys for the questions after it wait until question 3 is on screen.
    *[Case(f"n_{round(seconds * 100)}_hundredths_after_alt_n",
           Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 1.2 keydown alt sleep 0.05 keydown n "
                        f"sleep 0.08 keyup n sleep 0.05 keyup alt sleep {seconds - 0.18:.2f} "
                        "keydown n sleep 0.08 keyup n", GONE), (NO_WINDOW,), *[TYPE + "n"] * 4)),
           echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,)))
      for seconds in (1.85, 1.9)],
    # Alt+Y in the shell's window, whose key-up Wine never lets the guard see: a plain y at the
    # next question answers it, once (cache 2 is not there, so nothing is asked for it).
    Case("alt_y_in_the_window_then_y_at_the_next_question",
         Window(keys((TYPE + "y", DIALOG, XTEST + "sleep 1.2 keydown alt sleep 0.05 keydown y "
                      "sleep 0.08 keyup y sleep 0.05 keyup alt", GONE, NO_WINDOW), TYPE + "y",
                     *[TYPE + "n"] * 4)),
         echoes=[YES_DELETED, "y", "n", "n", "n", "n"],
         data=Data(trash_elsewhere=True, missing=(2,)), deleted=(1,)),
    # A mouse user under a window manager: No clicked after a pause.
    Case("window_answered_by_a_click_openbox",
         Window(keys(("y", "No"), *[TYPE + "n"] * 5), window_manager=True),
         echoes=[YES_KEPT, "n", "n", "n", "n", "n"], data=Data(unrecyclable=(1,))),
    # A cache that is not there: no window at all, and the next question comes at once.
    Case("missing_cache_opens_no_window",
         Window(keys((TYPE + "y", NO_WINDOW), *[TYPE + "n"] * 5)),
         echoes=["y", "n", "n", "n", "n", "n"], data=Data(missing=(1,))),
    # A cache that cannot be recycled, one of its files undeletable, Yes clicked: the shell
    # deletes what it can until that file, and the line says part of the cache may be gone.
    Case("yes_then_a_file_that_cannot_be_deleted",
         Window(keys((TYPE + "y", "Yes"), *[TYPE + "n"] * 5)),
         echoes=[YES_PARTLY_DELETED, "n", "n", "n", "n", "n"],
         data=Data(trash_elsewhere=True, locked=(1,))),
    # Ctrl+C while the shell deletes a cache of 2,000 files for good (a few seconds under Wine),
    # after Yes in its window, the console's input mode as a user's console has it: the deletion
    # runs to its end, then the program ends as Ctrl+C ends it.
    Case("ctrl_c_during_a_deletion_for_good",
         Window(keys((TYPE + "y", YES_THEN_CTRL_C)), interrupted=True),
         echoes=[YES_DELETED], data=Data(trash_elsewhere=True, huge=True), deleted=(1,),
         exit_code=CTRL_C_EXIT),
    # Yes clicked while another program recycles an item of its own: the trash holds one more
    # item after the call, but none from the cache's folder, so the cache was deleted for good.
    Case("yes_while_another_program_recycles",
         Window(keys(("y", DIALOG, OTHERS_RECYCLE, "Yes"), *[TYPE + "n"] * 5)),
         echoes=[YES_DELETED, "n", "n", "n", "n", "n"], data=Data(trash_elsewhere=True),
         deleted=(1,)),
    # Ctrl+C 0.1 s after a yes, while the program waits for a quiet keyboard before it asks the
    # shell: the run ends at once, nothing removed and no line written, with Ctrl+C's exit code.
    Case("ctrl_c_during_the_quiet_wait",
         Window(keys((XTEST + "key y sleep 0.1 key ctrl+c",)), interrupted=True),
         echoes=["y"], exit_code=CTRL_C_EXIT),
    # A Y held from before the first question is on screen until a second after: its auto-repeat
    # and its key-up answer nothing, and question 1 waits for its own press.
    Case("y_held_from_start_up", Window(keys(*[TYPE + "n"] * 6), held_from_start=("y", 1.0)),
         echoes=list("nnnnnn")),

    # The guard on each thread the shell might use for its window (ShellGuardProbe.exe).
    *[Case(f"guard_{thread}_thread", Guard(thread)) for thread in ("calling", "before", "during")],
    # Hooks that cannot be installed: the shell is never asked.
    Case("guard_hooks_fail", GuardFails("every-hook")),
    Case("guard_second_hook_fails", GuardFails("second-hook")),
    Case("guard_window_thread_refuses_its_hook", GuardFails("window-thread")),
    # In a terminal on a desktop: the shell's window answered No by a key, whose release Wine never
    # sees (it goes to the terminal). The two yeses after it are recycled, with no wait.
    Case("xterm_window_answered_by_key", XTerminal("Escape"), recycled=(2, 3),
         data=Data(unrecyclable=(1,))),
]
CASES_BY_NAME = {case.name: case for case in CASES}


def others_recycle(case):
    """Whether another program recycles an item of its own during the case."""
    answers = getattr(case.drive, "answers", ())
    return any(OTHERS_RECYCLE in answer for answer in answers if isinstance(answer, list))
