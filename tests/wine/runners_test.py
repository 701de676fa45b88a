#!/usr/bin/env python3
"""The one retry of the end-to-end runners: only a desktop case whose console window never
appeared runs a second time, and it says so; any other failure stands. Needs no Wine."""

import pathlib
import tempfile
import unittest

import cases
import runners


class RetryTest(unittest.TestCase):
    def run_with(self, case, failures):
        """Runs case through run_case, its runs failing as failures says, in turn (None: the
        run passes). Returns what run_case returned and how many runs there were."""
        runs = []

        def run_once(case, exe, work):
            runs.append(case.name)
            failure = failures[len(runs) - 1]
            if failure is not None:
                raise failure
            return 0

        saved = runners.run_case_once
        runners.run_case_once = run_once
        try:
            with tempfile.TemporaryDirectory() as work:
                retried = pathlib.Path(work) / "retried.txt"
                try:
                    result = runners.run_case(case, "KelvaneTempClear.exe", pathlib.Path(work))
                finally:
                    self.retried = retried.read_text() if retried.exists() else ""
            return result, len(runs)
        finally:
            runners.run_case_once = saved

    def test_a_console_window_that_never_came_is_retried_once_and_named(self):
        case = cases.CASES_BY_NAME["whole_run"]
        missing = runners.ConsoleWindowMissing("timed out waiting for the console window")
        self.assertEqual(self.run_with(case, [missing, None]), (0, 2))
        self.assertEqual(self.retried,
                         "RETRIED: whole_run: timed out waiting for the console window\n")

    def test_any_other_failure_is_not_retried(self):
        for name, failure in (("whole_run", AssertionError("the screen differs")),
                              ("mixed_answers",
                               runners.ConsoleWindowMissing("no console window"))):
            with self.subTest(name):
                with self.assertRaises(AssertionError):
                    self.run_with(cases.CASES_BY_NAME[name], [failure, None])
                self.assertEqual(self.retried, "")

    def test_a_second_miss_fails(self):
        case = cases.CASES_BY_NAME["whole_run"]
        missing = runners.ConsoleWindowMissing("no console window")
        with self.assertRaises(runners.ConsoleWindowMissing):
            self.run_with(case, [missing, missing])


if __name__ == "__main__":
    unittest.main()
