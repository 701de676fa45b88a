#!/usr/bin/env python3
"""packaging/make_release.py on its own: which time the release takes, which values of
SOURCE_DATE_EPOCH it refuses, and that a failure leaves no file behind, not even an older ZIP or
checksum. Each row runs in a fresh folder.

  make_release_test.py --script packaging/make_release.py

Exit code 0 when every row passes.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

COMMIT_DATE = "2024-05-06T07:08:10Z"

# Name, SOURCE_DATE_EPOCH (None: unset), source ("checkout": the top of its own git work tree;
# "export": a folder without .git inside another repository), and the ZIP entries' time
# (None: the run must fail).
CASES = [
    ("the commit's time, in a checkout of its own", None, "checkout", (2024, 5, 6, 7, 8, 10)),
    ("SOURCE_DATE_EPOCH before the commit's time", "1700000000", "checkout",
     (2023, 11, 14, 22, 13, 20)),
    ("before 1980: the first time a ZIP holds", "0", "checkout", (1980, 1, 1, 0, 0, 0)),
    ("the last second a ZIP holds", "4354819199", "checkout", (2107, 12, 31, 23, 59, 58)),
    ("an export with SOURCE_DATE_EPOCH", "1700000000", "export", (2023, 11, 14, 22, 13, 20)),
    ("an export inside another repository", None, "export", None),
    ("a fraction", "1.5", "checkout", None),
    ("a word", "abc", "checkout", None),
    ("an exponent", "1e9", "checkout", None),
    ("a negative number", "-1", "checkout", None),
    ("a leading space", " 1700000000", "checkout", None),
    ("2108, past what a ZIP holds", "4354819200", "checkout", None),
    ("far past any date", "999999999999999999999", "checkout", None),
]


def git(folder, *words):
    env = dict(os.environ, GIT_AUTHOR_DATE=COMMIT_DATE, GIT_COMMITTER_DATE=COMMIT_DATE,
               GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
    subprocess.run(["git", "-C", str(folder), *words], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_case(script, root, epoch, kind, missing_input=False):
    """Runs the script in a fresh tree; returns (exit code, standard error, ZIP entry times or
    None, what the output folder holds)."""
    repo = root / "repo"
    repo.mkdir()
    git(repo, "init", "-q")
    (repo / "LICENSE.txt").write_text("licence\n")
    git(repo, "add", "LICENSE.txt")
    git(repo, "commit", "-q", "-m", "first")
    source = repo if kind == "checkout" else repo / "export"
    source.mkdir(exist_ok=True)
    inputs = [root / "KelvaneTempClear.exe", root / "README.txt"]
    for file in inputs:
        file.write_bytes(b"MZ" + file.name.encode())
    if missing_input:
        inputs.append(root / "missing.txt")
    out = root / "out"
    out.mkdir()
    zip_path = out / "KelvaneTempClear-1.0.0-win64.zip"
    # What an earlier build left: a failure must not leave these as if they were its own.
    zip_path.write_bytes(b"an older release")
    (out / (zip_path.name + ".sha256")).write_text("0" * 64 + f"  {zip_path.name}\n")
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    done = subprocess.run([sys.executable, str(script), "--source", str(source), "--out",
                           str(zip_path), *map(str, inputs)], env=env, capture_output=True,
                          text=True, timeout=60, check=False)
    times = None
    if done.returncode == 0:
        with zipfile.ZipFile(zip_path) as archive:
            times = {entry.date_time for entry in archive.infolist()}
    return done.returncode, done.stderr, times, sorted(p.name for p in out.iterdir())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    script = pathlib.Path(parser.parse_args().script).resolve()
    rows = [(name, epoch, kind, stamp, False) for name, epoch, kind, stamp in CASES]
    rows.append(("an input file that is missing", "1700000000", "checkout", None, True))
    failures = 0
    for name, epoch, kind, stamp, missing in rows:
        with tempfile.TemporaryDirectory(prefix="ktc-release-") as folder:
            code, stderr, times, left = run_case(script, pathlib.Path(folder), epoch, kind,
                                                 missing)
        problems = []
        if stamp is not None:
            zip_name = "KelvaneTempClear-1.0.0-win64.zip"
            if code != 0:
                problems.append(f"failed: {stderr.strip()}")
            elif times != {stamp}:
                problems.append(f"entry times {times}, expected {stamp}")
            elif left != [zip_name, zip_name + ".sha256"]:
                problems.append(f"left {left}")
        else:
            if code == 0:
                problems.append("succeeded, expected an error")
            lines = stderr.strip().splitlines()
            if len(lines) != 1 or not lines[0].startswith("make_release.py: "):
                problems.append(f"expected a one-line error, got {stderr!r}")
            elif not missing and "SOURCE_DATE_EPOCH" not in lines[0]:
                problems.append(f"the error does not name SOURCE_DATE_EPOCH: {lines[0]}")
            if left:
                problems.append(f"left {left}")
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '} {name}" + "".join(f"\n     {p}" for p in problems))
    print(f"{len(rows) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
