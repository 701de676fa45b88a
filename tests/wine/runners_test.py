#!/usr/bin/env python3
"""The one retry of the end-to-end runners: only a desktop case whose console window never
appeared runs a second time, and it says so; any other failure stands. A case that passes but
leaves a process running fails, and a launcher case whose question 1 never comes shows what the
launcher and Wine wrote. Needs no Wine."""

import os
import pathlib
import subprocess
import tempfile
import unittest

import cases
import launcher_runners
import runners

LIST_RETRIED = pathlib.Path(__file__).resolve().parents[2] / "tools" / "list-retried.sh"


class RetryTest(unittest.TestCase):
    def run_with(self, case, failures, earlier=""):
        """Runs case through run_case, its runs failing as failures says, in turn (None: the
        run passes), after earlier cases of the run have written earlier to the list. Returns
        what run_case returned and how many runs there were."""
        runs = []

        def run_once(case, built, work):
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
                if earlier:
                    retried.write_text(earlier)
                try:
                    result = runners.run_case(case, runners.Built("KelvaneTempClear.exe"),
                                              pathlib.Path(work))
                finally:
                    self.retried = retried.read_text() if retried.exists() else ""
                    # What tools/test.sh prints of it at the end of a run.
                    self.listed = subprocess.run(["bash", str(LIST_RETRIED), str(retried)],
                                                 capture_output=True, text=True,
                                                 check=True).stdout
            return result, len(runs)
        finally:
            runners.run_case_once = saved

    def test_a_console_window_that_never_came_is_retried_once_and_named(self):
        case = cases.CASES_BY_NAME["whole_run"]
        missing = runners.ConsoleWindowMissing("timed out waiting for the console window")
        self.assertEqual(self.run_with(case, [missing, None]), (0, 2))
        line = "RETRIED: whole_run: timed out waiting for the console window\n"
        self.assertEqual(self.retried, line)
        self.assertEqual(self.listed,
                         "== retried once, the console window never having appeared:\n" + line)

    def test_each_retry_of_a_run_is_named(self):
        case = cases.CASES_BY_NAME["whole_run"]
        earlier = "RETRIED: mixed_answers_xtest: no console window\n"
        missing = runners.ConsoleWindowMissing("no console window")
        self.assertEqual(self.run_with(case, [missing, None], earlier), (0, 2))
        self.assertEqual(self.retried, earlier + "RETRIED: whole_run: no console window\n")

    def test_any_other_failure_is_not_retried(self):
        for name, failure in (("whole_run", AssertionError("the screen differs")),
                              ("mixed_answers",
                               runners.ConsoleWindowMissing("no console window"))):
            with self.subTest(name):
                with self.assertRaises(AssertionError):
                    self.run_with(cases.CASES_BY_NAME[name], [failure, None])
                self.assertEqual(self.retried, "")
                self.assertEqual(self.listed, "")

    def test_the_prefix_set_up_empties_the_list(self):
        with tempfile.TemporaryDirectory() as work:
            retried = pathlib.Path(work) / "retried.txt"
            retried.write_text("RETRIED: whole_run: from an earlier run\n")
            saved = runners.init_prefix
            runners.init_prefix = lambda *args: None
            try:
                runners.setup(pathlib.Path(work))
            finally:
                runners.init_prefix = saved
            self.assertFalse(retried.exists())

    def test_a_second_miss_fails(self):
        case = cases.CASES_BY_NAME["whole_run"]
        missing = runners.ConsoleWindowMissing("no console window")
        with self.assertRaises(runners.ConsoleWindowMissing):
            self.run_with(case, [missing, missing])


class LeftProcessTest(unittest.TestCase):
    def test_a_passing_case_that_leaves_a_process_fails_and_the_process_is_ended(self):
        """A case whose runner passes but leaves a process of its sandbox's prefix running fails,
        and what it left is ended; a case that leaves nothing passes, and so does one whose last
        process ends by itself within the grace (a wineserver lingers a moment)."""
        case = cases.CASES_BY_NAME["whole_run"]
        for leaves, seconds in ((False, 0), (False, 1), (True, 600)):
            with self.subTest(leaves=leaves, seconds=seconds), \
                    tempfile.TemporaryDirectory() as work:
                work = pathlib.Path(work)
                left = []

                def run_sandboxed(case, built, work, trash_root, elsewhere, root):
                    if seconds:
                        left.append(subprocess.Popen(
                            ["sleep", str(seconds)],
                            env=dict(os.environ, WINEPREFIX=str(root / "prefix"))))
                    return 0

                saved = runners.run_sandboxed
                runners.run_sandboxed = run_sandboxed
                try:
                    if leaves:
                        with self.assertRaisesRegex(AssertionError, "left processes running"):
                            runners.run_in_sandbox(case, None, work, None, None)
                        self.assertEqual(left[0].wait(timeout=10), -9)
                    else:
                        self.assertEqual(runners.run_in_sandbox(case, None, work, None, None), 0)
                        for process in left:
                            self.assertEqual(process.wait(timeout=10), 0, "it ended by itself")
                finally:
                    runners.run_sandboxed = saved
                    for process in left:
                        process.kill()
                        process.wait()


class FirstQuestionTest(unittest.TestCase):
    """A launcher case whose question 1 never comes shows what Wine and the launcher wrote."""

    class StandInPane:
        def __init__(self, screen):
            self.screen = screen

        def wait_for(self, condition, what):
            if not condition(self.screen):
                raise AssertionError(f"timed out waiting for {what}; the screen: {self.screen}")
            return self.screen

    def test_the_log_is_shown_only_when_question_1_never_comes(self):
        question = "Do you want to delete your Temporary Dream cache? (Y/N)"
        with tempfile.TemporaryDirectory() as work:
            said = pathlib.Path(work) / "stderr.log"
            said.write_text("x" * 4000 + "err:module:import_dll Library not found\n")
            launcher_runners.wait_for_the_first_question(self.StandInPane([question]), said)
            with self.assertRaises(AssertionError) as raised:
                launcher_runners.wait_for_the_first_question(self.StandInPane(["EXIT=1"]), said)
            message = str(raised.exception)
            self.assertIn("timed out waiting for question 1", message)
            self.assertIn("EXIT=1", message)
            self.assertIn("err:module:import_dll Library not found", message)
            self.assertNotIn("x" * 3000, message, "only the log's end")
            said.unlink()
            with self.assertRaises(AssertionError) as raised:
                launcher_runners.wait_for_the_first_question(self.StandInPane([]), said)
            self.assertIn("standard error: ''", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
