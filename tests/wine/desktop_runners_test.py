#!/usr/bin/env python3
"""The desktop runners' own rules, without Wine or X: which early end of openbox is a desktop
that never came (and so the one retry) and which fails the case, an openbox that ends during the
case, which line of the input driver's live file says that the console window has the keyboard,
and that the first key or click waits until it has."""

import os
import pathlib
import tempfile
import unittest

import winekit
from desktop_runners import ConsoleWindowMissing, WindowManager, console_has_keyboard

# Stands in for openbox: says what KTC_SAYS holds; takes the display (a file the stand-in
# desktop reads) unless KTC_EXIT is set, when it ends with that status; then stays KTC_STAYS
# seconds.
OPENBOX = """#!/bin/bash
echo "$KTC_SAYS"
if [[ -n ${KTC_EXIT:-} ]]; then exit "$KTC_EXIT"; fi
touch "$KTC_TAKEN"
sleep "${KTC_STAYS:-60}"
"""


class StandInDesktop:
    """What WindowManager asks of a desktop: xprop's answer for the root window, the windows."""

    def __init__(self, taken):
        self.taken = taken
        self.process = self

    def poll(self):  # the X server, alive
        return None

    def run(self, *command):
        if command[0] == "xprop":
            return "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x400001" \
                if self.taken.exists() else "_NET_SUPPORTING_WM_CHECK:  not found."
        return ""


class WindowManagerTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        (self.work / "bin").mkdir()
        openbox = self.work / "bin" / "openbox"
        openbox.write_text(OPENBOX)
        openbox.chmod(0o755)
        self.sandbox = type("Sandbox", (), {"prefix": self.work / "prefix"})()
        self.log = self.work / "openbox.log"

    def tearDown(self):
        for path in sorted(self.work.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        self.work.rmdir()

    def manager(self, **env):
        taken = self.work / "taken"
        env = dict(os.environ, PATH=f"{self.work / 'bin'}:{os.environ['PATH']}",
                   KTC_TAKEN=str(taken), **{"KTC_SAYS": "", **env})
        with open(self.log, "wb") as log_file:
            return WindowManager(StandInDesktop(taken), self.sandbox, env, log_file, self.log)

    def test_an_openbox_that_could_not_open_the_display_is_a_desktop_that_never_came(self):
        with self.assertRaises(ConsoleWindowMissing):
            self.manager(KTC_EXIT="1", KTC_SAYS="Openbox-Message: Failed to open the display")

    def test_any_other_early_end_fails_the_case_and_is_not_retried(self):
        with self.assertRaises(AssertionError) as raised:
            self.manager(KTC_EXIT="1", KTC_SAYS="Openbox-Message: Unable to find a valid menu file")
        self.assertNotIsInstance(raised.exception, ConsoleWindowMissing)
        self.assertIn("Unable to find a valid menu file", str(raised.exception))

    def test_an_openbox_that_ends_during_the_case_fails_it(self):
        for error in (None, ConsoleWindowMissing("no console window")):
            with self.subTest(error=error):
                with self.assertRaises(AssertionError) as raised:
                    with self.manager(KTC_STAYS="0.2") as manager:
                        manager.process.wait(timeout=10)
                        if error:
                            raise error
                self.assertNotIsInstance(raised.exception, ConsoleWindowMissing)
                self.assertIn("openbox ended during the case", str(raised.exception))

    def test_an_openbox_that_stays_is_ended_with_the_case(self):
        with self.manager() as manager:
            self.assertTrue(manager.running())
        self.assertFalse(manager.running())


class KeyboardTest(unittest.TestCase):
    def test_only_the_foreground_line_says_the_console_window_has_the_keyboard(self):
        rows = (("the console window in front", "RUNNING FOREGROUND\nscreen\n", True),
                ("another window in front", "RUNNING\nscreen\n", False),
                ("a line that merely begins so", "RUNNING FOREGROUNDED\n", False),
                ("the program has ended", "EXIT=0\nscreen\n", False),
                ("nothing written yet", None, False))
        with tempfile.TemporaryDirectory() as work:
            live = pathlib.Path(work) / "live.txt"
            for name, text, expected in rows:
                with self.subTest(name):
                    if text is None:
                        live.unlink(missing_ok=True)
                    else:
                        live.write_text(text, encoding="utf-8")
                    self.assertEqual(console_has_keyboard(live), expected)

    def test_the_first_key_or_click_waits_until_the_window_has_the_keyboard(self):
        for first in ("key", "click", "type_key", "type_keys", "hold_key"):
            with self.subTest(first):
                desktop = winekit.Desktop.__new__(winekit.Desktop)
                desktop.input_gate = None
                seen = []
                desktop.run = lambda *command: seen.append(command[1])
                looks = iter([False, False, True])
                desktop.input_waits_for(lambda: seen.append("look") or next(looks), "the keyboard")
                send = {"key": lambda: desktop.key(1, "y"),
                        "click": lambda: desktop.click(0, 0),
                        "type_key": lambda: desktop.type_key(0, 0, "y"),
                        "type_keys": lambda: desktop.type_keys(0, 0, ["key", "y"]),
                        "hold_key": lambda: desktop.hold_key(0, 0, "y", 0)}[first]
                send()
                self.assertEqual(seen[:3], ["look"] * 3)
                self.assertNotIn("look", seen[3:])
                # Later input does not wait again.
                desktop.key(1, "n")
                self.assertNotIn("look", seen[3:])


if __name__ == "__main__":
    unittest.main()
