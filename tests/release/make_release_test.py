#!/usr/bin/env python3
"""packaging/make_release.py on its own: which time the release takes, which values of
SOURCE_DATE_EPOCH it refuses, that a failure leaves no file behind, not even an older ZIP or
checksum, and that an interruption (Ctrl+C) half-way leaves no partial ZIP under the final name
and no checksum beside a ZIP it does not describe. Each row runs in a fresh folder.

  make_release_test.py --script packaging/make_release.py

Exit code 0 when every row passes.
"""

import argparse
import contextlib
import hashlib
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import zipfile
from unittest import mock

COMMIT_DATE = "2024-05-06T07:08:10Z"
ZIP_NAME = "KelvaneTempClear-1.0.0-win64.zip"
SCRIPT = None  # set from the command line

# Name, SOURCE_DATE_EPOCH (None: unset), source ("checkout": the top of its own git work tree;
# "link": the same reached through a symbolic link; "slash": with a trailing slash; "export": a
# folder without .git inside another repository), whether an input file is missing, and the ZIP
# entries' time (None: the run must fail).
CASES = [
    ("the commit's time, in a checkout of its own", None, "checkout", False, (2024, 5, 6, 7, 8, 10)),
    ("the commit's time, through a link", None, "link", False, (2024, 5, 6, 7, 8, 10)),
    ("the commit's time, with a trailing slash", None, "slash", False, (2024, 5, 6, 7, 8, 10)),
    ("SOURCE_DATE_EPOCH before the commit's time", "1700000000", "checkout", False,
     (2023, 11, 14, 22, 13, 20)),
    ("before 1980: the first time a ZIP holds", "0", "checkout", False, (1980, 1, 1, 0, 0, 0)),
    ("the last second a ZIP holds", "4354819199", "checkout", False, (2107, 12, 31, 23, 59, 58)),
    ("an export with SOURCE_DATE_EPOCH", "1700000000", "export", False,
     (2023, 11, 14, 22, 13, 20)),
    ("an export inside another repository", None, "export", False, None),
    ("a fraction", "1.5", "checkout", False, None),
    ("a word", "abc", "checkout", False, None),
    ("an exponent", "1e9", "checkout", False, None),
    ("a negative number", "-1", "checkout", False, None),
    ("a leading space", " 1700000000", "checkout", False, None),
    ("2108, past what a ZIP holds", "4354819200", "checkout", False, None),
    ("far past any date", "999999999999999999999", "checkout", False, None),
    ("an input file that is missing", "1700000000", "checkout", True, None),
]

OLDER_ZIP = b"an older release"


def git(folder, *words):
    env = dict(os.environ, GIT_AUTHOR_DATE=COMMIT_DATE, GIT_COMMITTER_DATE=COMMIT_DATE,
               GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
    subprocess.run(["git", "-C", str(folder), *words], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def prepare(root, kind, missing_input):
    """A fresh tree: a repository, the source as the row names it, the inputs, and an output
    folder holding what an earlier build left (an older ZIP with its own checksum). Returns the
    script's arguments and the ZIP's path."""
    repo = root / "repo"
    repo.mkdir()
    git(repo, "init", "-q")
    (repo / "LICENSE.txt").write_text("licence\n")
    git(repo, "add", "LICENSE.txt")
    git(repo, "commit", "-q", "-m", "first")
    if kind == "export":
        source = repo / "export"
        source.mkdir()
    elif kind == "link":
        source = root / "link-to-repo"
        source.symlink_to(repo, target_is_directory=True)
    else:
        source = repo
    source_argument = str(source) + ("/" if kind == "slash" else "")
    inputs = [root / "KelvaneTempClear.exe", root / "README.txt"]
    for file in inputs:
        file.write_bytes(b"MZ" + file.name.encode() * 2000)
    if missing_input:
        inputs.append(root / "missing.txt")
    out = root / "out"
    out.mkdir()
    zip_path = out / ZIP_NAME
    zip_path.write_bytes(OLDER_ZIP)
    checksum(zip_path).write_text(f"{hashlib.sha256(OLDER_ZIP).hexdigest()}  {ZIP_NAME}\n")
    return ["--source", source_argument, "--out", str(zip_path), *map(str, inputs)], zip_path


def checksum(zip_path):
    return zip_path.with_name(zip_path.name + ".sha256")


def environment(epoch):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    return env


def load_script():
    found = importlib.util.spec_from_file_location("make_release", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class MakeReleaseTest(unittest.TestCase):
    def test_time_taken_or_refused(self):
        for name, epoch, kind, missing, stamp in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="ktc-release-") as folder:
                arguments, zip_path = prepare(pathlib.Path(folder), kind, missing)
                done = subprocess.run([sys.executable, str(SCRIPT), *arguments],
                                      env=environment(epoch), capture_output=True, text=True,
                                      timeout=60, check=False)
                left = sorted(p.name for p in zip_path.parent.iterdir())
                if stamp is not None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with zipfile.ZipFile(zip_path) as archive:
                        self.assertEqual({entry.date_time for entry in archive.infolist()},
                                         {stamp})
                    self.assertEqual(left, [ZIP_NAME, ZIP_NAME + ".sha256"])
                    continue
                self.assertNotEqual(done.returncode, 0, "succeeded, expected an error")
                lines = done.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("make_release.py: "), lines[0])
                if not missing:
                    self.assertIn("SOURCE_DATE_EPOCH", lines[0])
                self.assertEqual(left, [], "a failure leaves nothing that could pass for it")

    def assert_nothing_stands_that_is_not_whole(self, zip_path):
        """Under the final name, nothing, the older ZIP or the whole new one; a checksum only
        beside the ZIP it describes."""
        if zip_path.exists() and zip_path.read_bytes() != OLDER_ZIP:
            self.assertTrue(zipfile.is_zipfile(zip_path), "a partial ZIP under the final name")
            with zipfile.ZipFile(zip_path) as archive:
                self.assertIsNone(archive.testzip())
                self.assertEqual(archive.namelist(), ["KelvaneTempClear.exe", "README.txt"],
                                 "a partial ZIP under the final name")
        if checksum(zip_path).exists():
            self.assertTrue(zip_path.exists(), "a checksum without its ZIP")
            digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
            self.assertEqual(checksum(zip_path).read_text(), f"{digest}  {ZIP_NAME}\n",
                             "a checksum beside a ZIP it does not describe")

    def run_interrupted(self, patch):
        """Runs the script in this process with patch in force, expecting the Ctrl+C it raises
        to come through; returns the ZIP's path."""
        module = load_script()
        with tempfile.TemporaryDirectory(prefix="ktc-release-") as folder:
            arguments, zip_path = prepare(pathlib.Path(folder), "checkout", False)
            with mock.patch.dict(os.environ, environment("1700000000"), clear=True), \
                    mock.patch.object(sys, "argv", ["make_release.py", *arguments]), \
                    contextlib.redirect_stderr(open(os.devnull, "w", encoding="utf-8")), \
                    patch(module):
                with self.assertRaises(KeyboardInterrupt):
                    module.main()
            self.assert_nothing_stands_that_is_not_whole(zip_path)

    def test_interrupted_while_the_zip_is_written(self):
        real_writestr = zipfile.ZipFile.writestr
        calls = []

        def writestr(archive, *args, **kwargs):
            calls.append(None)
            if len(calls) == 2:  # the first entry is out
                raise KeyboardInterrupt
            return real_writestr(archive, *args, **kwargs)

        self.run_interrupted(lambda module: mock.patch.object(zipfile.ZipFile, "writestr",
                                                              writestr))

    def test_interrupted_between_the_renames(self):
        real_replace = os.replace
        calls = []

        def replace(source, target):
            calls.append(target)
            real_replace(source, target)
            if len(calls) == 1:  # the ZIP is in place, its checksum not yet
                raise KeyboardInterrupt

        self.run_interrupted(lambda module: mock.patch.object(module.os, "replace", replace))


def main():
    global SCRIPT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    SCRIPT = pathlib.Path(parser.parse_args().script).resolve()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(MakeReleaseTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
