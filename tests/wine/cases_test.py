#!/usr/bin/env python3
"""The lines the cases expect after a yes are the program's own: each is one that README.md lists,
and the README's list is checked against the program's code by OutcomeTest. Needs no Wine."""

import unittest

import cases
from winekit import ROOT


def readme_lines():
    """The lines after a yes, as README.md lists them."""
    text = (ROOT / "README.md").read_text()
    return {line for line in text.splitlines() if line.startswith("This cache ")}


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


if __name__ == "__main__":
    unittest.main()
