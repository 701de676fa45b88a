#!/usr/bin/env python3
"""tools/test.sh with stand-ins for what it runs: every preset is configured, built and tested
once, no test is run again on failure, and the retried desktop cases are listed at the end,
whether the run passed or failed. Needs no Wine and builds nothing."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Each stand-in writes its name and arguments, a line a call; ctest fails for the preset that
# KTC_FAILING_PRESET names.
STAND_IN = """#!/bin/bash
echo "$(basename "$0") $*" >> "$KTC_CALLS"
if [[ $(basename "$0") == ctest && " $* " == *" --preset $KTC_FAILING_PRESET "* ]]; then
  exit 8
fi
"""


class TestCommandTest(unittest.TestCase):
    def run_test_command(self, failing_preset=""):
        """Runs a copy of tools/test.sh whose tools and commands are stand-ins; returns its exit
        status and the calls, a list of words each."""
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            (work / "tools").mkdir()
            shutil.copy(ROOT / "tools" / "test.sh", work / "tools" / "test.sh")
            (work / "bin").mkdir()
            for name in ("tools/install-deps.sh", "tools/analyze.sh", "tools/list-retried.sh",
                         "bin/cmake", "bin/ctest"):
                path = work / name
                path.write_text(STAND_IN)
                path.chmod(0o755)
            calls = work / "calls.txt"
            env = dict(os.environ, PATH=f"{work / 'bin'}:{os.environ['PATH']}",
                       KTC_CALLS=str(calls), KTC_FAILING_PRESET=failing_preset)
            done = subprocess.run(["bash", str(work / "tools" / "test.sh")], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
            return done.returncode, [line.split() for line in calls.read_text().splitlines()]

    def test_each_preset_is_tested_once_and_the_retried_are_listed_last(self):
        status, calls = self.run_test_command()
        self.assertEqual(status, 0)
        tests = [call for call in calls if call[0] == "ctest"]
        self.assertEqual([call[2] for call in tests], ["native", "asan", "fuzz", "windows"])
        for call in tests:
            with self.subTest(call=call):
                # ctest's own retries (--repeat until-pass, --rerun-failed) would hide a flaky
                # case: each test runs once.
                self.assertEqual(call[1], "--preset")
                self.assertEqual(call[3], "-j")
                self.assertEqual(len(call), 5, "ctest is called with nothing but its preset and jobs")
        self.assertIn(["cmake", "--preset", "windows", "-DKTC_REQUIRE_WINDOWS_UNIT_TESTS=ON"], calls)
        self.assertEqual(calls[-1][0], "list-retried.sh")
        self.assertEqual(calls[0][:2], ["install-deps.sh", "test"])

    def test_a_failing_preset_fails_the_run_and_the_retried_are_listed_all_the_same(self):
        status, calls = self.run_test_command(failing_preset="asan")
        self.assertNotEqual(status, 0)
        self.assertEqual([call[2] for call in calls if call[0] == "ctest"], ["native", "asan"])
        self.assertEqual(calls[-1][0], "list-retried.sh")


if __name__ == "__main__":
    unittest.main()
