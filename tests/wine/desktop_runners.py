"""The runners of the cases on a virtual desktop (Xvfb): the program in a real console window with
the shell's own windows, the guard probe, and the launcher in an xterm."""

import contextlib
import os
import re
import shutil
import shlex
import subprocess
import time

from cases import (BANNER, CLICKS, CLOSING, DIALOG, FOLDERS, GONE, HOLD, INSTRUCTION, NO_THEN,
                   NO_WINDOW, OTHERS_ITEM, OTHERS_RECYCLE, PROMPT_END, PROMPTS, REST, TYPE, XTEST,
                   YES_THEN_CTRL_C)
from winekit import (CONFIRM_TITLE, Desktop, first_question_colour, launcher_command, poll_until,
                     processes, stays_for, windows_path)
from checks import exit_code, expect_equal, fail


# X's auto-repeat on the desktop: the first repeat after 200 ms, then 30 a second (Windows allows
# 250 ms at the shortest).
REPEAT_DELAY_MS, REPEAT_RATE = 200, 30
# The shell's window takes no key and no click for a second after it appears; a click meant as an
# answer comes after that, with a margin for the time the window took to be seen drawn.
SHELL_WINDOW_DEAF_SECONDS = 1.1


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
    """wineconsole opened no console window, or the window manager before it could not open the
    display: nothing of the program has run yet."""


def desktop_state(desktop, sandbox):
    """What can be seen when a window does not come: whether the X server and the sandbox's
    wineserver are alive, and the windows on the display."""
    xvfb = "alive" if desktop.process.poll() is None else f"ended with {desktop.process.poll()}"
    servers = [str(process.pid) for process in processes()
               if process.name == "wineserver" and process.prefix == str(sandbox.prefix)]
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


def console_has_keyboard(path):
    """Whether ConsoleInputDriver --live last saw the console window as the foreground window,
    the one Wine hands the keyboard to."""
    try:
        return path.read_text(encoding="utf-8").split("\n", 1)[0] == "RUNNING FOREGROUND"
    except OSError:
        return False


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


def no_window_then_next_question(desktop, live, answered):
    """Waits for the question after the one just answered (answered, counted from 1) on the live
    screen, and fails if the shell's window came. The question is the case's own count, not what
    the screen shows when the wait begins: a cache that is not there asks nothing, and the next
    question may be on screen already."""
    poll_until(lambda: (waiting_question(live_screen(live) or []) or 0) > answered or
               desktop.windows(CONFIRM), f"question {answered + 1}",
               detail=lambda: f"screen: {live_screen(live)}")
    if desktop.windows(CONFIRM):
        fail("the shell's window opened for a cache that is not there")


def recycle_as_another_program(trash):
    """Puts an item of another program's into the freedesktop trash, as a program that recycles
    it writes it: its info file first, then the item itself."""
    (trash / "info").mkdir(parents=True, exist_ok=True)
    (trash / "files").mkdir(parents=True, exist_ok=True)
    (trash / "info" / f"{OTHERS_ITEM}.trashinfo").write_text(
        "[Trash Info]\nPath=/home/someone/Another%20Program%27s%20Notes\n"
        "DeletionDate=2027-01-03T12:00:00\n")
    (trash / "files" / OTHERS_ITEM).write_text("notes\n")


def play_window_steps(case, desktop, window, live, trash=None):
    """Types, holds and clicks each step of a Window case's answers, as a user does."""
    centre = desktop.centre()
    dialog = drawn = appeared = None
    last_input = time.monotonic()
    for number, answer in enumerate(case.drive.answers, 1):
        for step in answer:
            if step == DIALOG or step in BUTTONS or step == YES_THEN_CTRL_C or \
                    step.startswith(CLICKS) or step.startswith(NO_THEN):
                # Wine without a window manager hands keys that arrive while the shell's
                # window is still opening to that window: nothing is typed meanwhile.
                dialog = desktop.wait_for_window(CONFIRM)
                appeared = time.monotonic()
                desktop.wait_until_drawn(dialog)
                drawn = time.monotonic()
            if step.startswith(NO_THEN):
                seconds, key, *held = step[len(NO_THEN):].split(":")
                hold = held[0] if held else "0.08"
                time.sleep(max(0.0, max(drawn, last_input) + SHELL_WINDOW_DEAF_SECONDS -
                               time.monotonic()))
                if dialog not in desktop.windows(CONFIRM):
                    fail("the shell's window closed before it was clicked")
                if float(seconds) < 0.1:
                    # Too soon after the click for a command of its own: the click and the key
                    # in one chain, as a quick user's hand makes them.
                    x, y, width, height = desktop.geometry(dialog)
                    from_right, from_bottom = BUTTONS["No"]
                    desktop.type_keys(x + width - from_right, y + height - from_bottom,
                                      f"click 1 sleep {seconds} keydown {key} sleep {hold} "
                                      f"keyup {key}".split())
                else:
                    click_button(desktop, dialog, "No")
                    # The user's own pace after the click, whatever the window does meanwhile.
                    time.sleep(max(0.0, float(seconds) - 0.01))
                    desktop.type_keys(*centre, f"keydown {key} sleep {hold} keyup {key}".split())
                desktop.wait_until_gone(CONFIRM)
            elif step in BUTTONS or step == YES_THEN_CTRL_C:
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
            elif step == OTHERS_RECYCLE:
                recycle_as_another_program(trash)
            elif step == NO_WINDOW:
                no_window_then_next_question(desktop, live, number)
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
            if step not in (DIALOG, GONE, NO_WINDOW, OTHERS_RECYCLE, YES_THEN_CTRL_C) and \
                    step not in BUTTONS \
                    and not step.startswith(CLICKS) or step.startswith(NO_THEN):
                last_input = time.monotonic()


class WindowManager:
    """openbox on the desktop for one case, once it has taken the display (its own check window is
    there). An openbox that could not open the display, as Wine's explorer sometimes cannot on a
    busy machine with Xvfb up, is a desktop that never came (ConsoleWindowMissing); any other
    early end fails the case. A context manager: on leaving, openbox is ended, and if it ended by
    itself meanwhile, the case fails whatever else came of it, for it ran without its window
    manager."""

    def __init__(self, desktop, sandbox, env, log_file, log_path):
        if not shutil.which("openbox", path=env.get("PATH")):
            fail("this case needs openbox: install it")
        self.log_path = log_path
        self.process = subprocess.Popen(["openbox"], env=env, stdout=log_file, stderr=log_file)

        def taken():
            return "window id #" in desktop.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")

        try:
            poll_until(lambda: not self.running() or taken(), "openbox to take the display",
                       detail=lambda: f"openbox running; it said: {self.said()!r}")
        except AssertionError:
            self.end()
            raise
        if not self.running():
            seen = f"openbox ended with {self.process.poll()}; it said: {self.said()!r}"
            if "Failed to open the display" in self.said():
                raise ConsoleWindowMissing(f"{seen}; {desktop_state(desktop, sandbox)}")
            fail(seen)

    def said(self):
        return self.log_path.read_text(errors="replace")[-500:]

    def running(self):
        return self.process.poll() is None

    def end(self):
        if self.running():
            self.process.kill()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        if self.running():
            self.end()
            return False
        seen = f"openbox ended during the case with {self.process.poll()}; it said: {self.said()!r}"
        if kind is None:
            fail(seen)
        raise AssertionError(f"{seen}\nand then: {error}") from error


def run_desktop(case, sandbox, built):
    driver = built.driver
    empty, dump = sandbox.root / "no-records.txt", sandbox.root / "screen.txt"
    live = sandbox.root / "live.txt"
    empty.write_text("# the keys come from the window\n")
    log = sandbox.root / "wineconsole.log"
    with Desktop() as desktop, open(log, "wb") as log_file, contextlib.ExitStack() as stack:
        sandbox.display = desktop.display
        if case.drive.window_manager:
            stack.enter_context(WindowManager(desktop, sandbox, sandbox.env(), log_file, log))
        held = case.drive.held_from_start
        # A key held from start-up: the program starts only once Wine has the key down, however
        # late a busy machine delivers it, so that it is down before the program looks.
        start_when_down = ["--start-when-down", f"0x{ord(held[0].upper()):02X}"] if held else []
        console = subprocess.Popen(
            [sandbox.wine, "wineconsole", str(driver), *start_when_down,
             *(["--keep-mode"] if case.drive.interrupted else []), "--timeout", "120", "--dump",
             windows_path(dump), "--live", windows_path(live), windows_path(built.exe),
             windows_path(empty)],
            cwd=sandbox.scratch, env=dict(sandbox.env(), WINEDEBUG=os.environ.get("KTC_CASE_WINEDEBUG", "err+all")),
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
            # Wine hands keys to the foreground window: one typed before the console window is it
            # goes nowhere, and on a busy machine that can come after the first question shows.
            # The first key or click of the case waits for it (a key held from start-up apart,
            # which must be down before the program starts).
            desktop.input_waits_for(lambda: console_has_keyboard(live),
                                    "the console window to have the keyboard",
                                    detail=lambda: f"windows on the display: {window_names(desktop)}")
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
                desktop.ready_for_input()  # the hold is timed from there
                time.sleep(held[1])  # the hold itself, not a wait for anything
                desktop.run("xdotool", "keyup", held[0])
            play_window_steps(case, desktop, window, live, sandbox.trash)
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
            if console.poll() is None:
                console.kill()
                console.wait()
            sandbox.stop()
    lines = dump.read_text(encoding="utf-8").rstrip("\n").split("\n")
    expect_equal(lines, desktop_screen(case), "the console window's screen")
    return exit_code(lines)


GUARD_TITLE = "Guard probe"
# Where the probe's message box has its buttons, from the middle of its bottom edge (Wine 8.0).
GUARD_BUTTONS = {"Yes": (-33, 22), "No": (37, 22)}


def run_guard(case, sandbox, built):
    """The program's guard around the probe's own Yes/No window, on the thread the case names."""
    log = sandbox.root / "guard.log"
    answers = []
    with Desktop() as desktop, open(log, "wb") as log_file:
        sandbox.display = desktop.display
        probe = subprocess.Popen([sandbox.wine, built.guard, case.drive.thread, "3"],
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


def run_guard_fails(case, sandbox, built):
    """The probe's guarded call with the hooks the case names refused (ERROR_ACCESS_DENIED)."""
    def probe():
        return sandbox.run(built.guard, "hooks-fail", case.drive.failure, capture_output=True,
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


def run_xterm(case, sandbox, built):
    """tools/wine-run.sh in an xterm under openbox, typed at as a user types."""
    if not shutil.which("xterm"):
        fail("this case needs xterm: install it")
    temp, status = sandbox.root / "tmp", sandbox.root / "status.txt"
    temp.mkdir()
    files = sandbox.trash / "files"
    command = (f"cd {shlex.quote(str(sandbox.scratch))} && TMPDIR={shlex.quote(str(temp))} "
               f"{launcher_command(built.exe)}; echo $? > {shlex.quote(str(status))}")
    log = sandbox.root / "terminal.log"
    with Desktop() as desktop, open(log, "wb") as log_file, contextlib.ExitStack() as stack:
        sandbox.display = desktop.display
        env = sandbox.env()
        # A terminal mapped before the window manager has taken the display can stay undrawn.
        manager = stack.enter_context(WindowManager(desktop, sandbox, env, log_file, log))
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
                                f"openbox {'running' if manager.running() else 'ended'}; "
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
            if terminal.poll() is None:
                terminal.kill()
                terminal.wait()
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
