#!/usr/bin/env python3
"""The lines the tests expect after a yes are the program's own: each that the Wine cases, the
unit tests and the timelines' oracle expect is one that README.md lists, and the README's list is
checked against the program's code by OutcomeTest. Needs no Wine."""

import re
import unittest

import cases
from winekit import ROOT


def readme_lines():
    """The lines after a yes, as README.md lists them."""
    text = (ROOT / "README.md").read_text()
    return {line for line in text.splitlines() if line.startswith("This cache ")}


def form(line):
    """A line after a yes with its numbers, and the name of a string that could not be read, left
    out."""
    line = re.sub(r"[0-9]+", "#", line)
    return re.sub(r"string # \([^)]*\)", "string # (name)", line)


class OutcomeLinesTest(unittest.TestCase):
    def test_every_line_a_case_expects_is_one_the_readme_lists(self):
        listed = readme_lines()
        self.assertTrue(listed)
        expected = {
            "KEY_HELD": cases.KEY_HELD,
            "CANCELLED": cases.CANCELLED,
            "COULD_NOT_ASK": cases.COULD_NOT_ASK,
            "YES_DELETED": cases.YES_DELETED.split("\n", 1)[1],
            "YES_PARTLY_DELETED": cases.YES_PARTLY_DELETED.split("\n", 1)[1].replace("\n", ""),
        }
        for name, line in expected.items():
            with self.subTest(name):
                self.assertIn(line, listed)


    def test_every_line_the_unit_tests_and_the_oracle_expect_is_one_the_readme_lists(self):
        listed = readme_lines()
        # A C++ string literal, and the literals that follow it with only white space between,
        # which the compiler joins into one.
        literal = r'"(?:[^"\\]|\\.)*"'
        joined = re.compile(literal + r"(?:\s*" + literal + r")*")
        for source in ("tests/harness/Timeline.cpp", "tests/unit/ProgramTest.cpp"):
            text = (ROOT / source).read_text()
            found = set()
            for match in joined.finditer(text):
                value = "".join(part[1:-1] for part in re.findall(literal, match.group(0)))
                # The fake's transcript writes "out " before a line and "\\n" after it.
                value = value.removeprefix("out ").removesuffix("\\\\n").replace('\\"', '"')
                if value.startswith("This cache "):
                    found.add(value)
            with self.subTest(source):
                self.assertTrue(found)
                # The README gives one line of each form: an error code or a string's number and
                # name may differ, and a test may build a line on the start of one.
                forms = {form(line) for line in listed}
                self.assertEqual({value for value in found
                                  if not any(known.startswith(form(value)) for known in forms)},
                                 set())


if __name__ == "__main__":
    unittest.main()
