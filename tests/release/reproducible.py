#!/usr/bin/env python3
"""Builds the release in two build folders under different paths and at different times, and
compares the executables, the ZIPs and their checksums byte for byte. On a mismatch it says which
bytes differ and where they sit in the PE file.

The source is a copy of the working tree (what git tracks, and what it does not ignore), committed
in a repository of its own. The first folder is built, a new commit (with a later time) is made,
and the release is asked for again in that same folder, without SOURCE_DATE_EPOCH: it must take
the new commit's time. The second folder is fresh, built with SOURCE_DATE_EPOCH set to that time:
the two must be the same bytes. Last, the release is asked for again in the second folder with
another SOURCE_DATE_EPOCH, which its files must carry.

  reproducible.py --source DIR --toolchain FILE --zip NAME --work DIR

Exit code 0 the same, 1 different, 77 skipped (not a git checkout).
"""

import argparse
import calendar
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import time
import zipfile


def build(source, toolchain, folder, env):
    subprocess.run(["cmake", "-S", str(source), "-B", str(folder), "--toolchain", str(toolchain),
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    release(folder, env)


def release(folder, env):
    subprocess.run(["cmake", "--build", str(folder), "--target", "release", "-j",
                    str(os.cpu_count() or 2)], env=env, check=True, stdout=subprocess.DEVNULL)


def commit(tree, when, *words):
    date = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(when))
    env = dict(os.environ, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date, GIT_AUTHOR_NAME="r",
               GIT_AUTHOR_EMAIL="r@example.invalid", GIT_COMMITTER_NAME="r",
               GIT_COMMITTER_EMAIL="r@example.invalid")
    subprocess.run(["git", "-C", str(tree), "commit", "-q", *words], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def copy_tree(source, tree):
    """The working tree's files, as git sees them, in a repository of their own."""
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        if (source / name).is_file():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, tree / name)
    subprocess.run(["git", "-C", str(tree), "init", "-q"], check=True)
    subprocess.run(["git", "-C", str(tree), "add", "-A"], check=True)


def pe_places(data):
    """(start, end, name) of the PE headers' fields that a build could change, and of each
    section's raw data."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    places = [(0, pe, "DOS header and stub"), (pe + 8, pe + 12, "COFF TimeDateStamp"),
              (pe, optional, "COFF header"), (optional + 64, optional + 68, "optional header CheckSum"),
              (optional, optional + optional_size, "optional header")]
    table = optional + optional_size
    places.append((table, table + 40 * sections, "section table"))
    for i in range(sections):
        name, _, _, raw_size, raw_pointer = struct.unpack_from("<8sIIII", data, table + 40 * i)
        places.append((raw_pointer, raw_pointer + raw_size,
                       "section " + name.rstrip(b"\0").decode(errors="replace")))
    return places


def describe(name, one, other, pe):
    lines = [f"{name} differs: {len(one)} and {len(other)} bytes"]
    offsets = [i for i in range(min(len(one), len(other))) if one[i] != other[i]]
    places = pe_places(one) if pe else []
    for offset in offsets[:20]:
        where = next((label for start, end, label in places if start <= offset < end), "")
        lines.append(f"  0x{offset:06X}: {one[offset]:02X} / {other[offset]:02X}  {where}")
    if len(offsets) > 20:
        lines.append(f"  ... {len(offsets) - 20} more")
    return "\n".join(lines)


def zip_times(path):
    """The times of a ZIP's entries, as seconds since 1970."""
    with zipfile.ZipFile(path) as archive:
        return {calendar.timegm(entry.date_time + (0, 0, 0)) for entry in archive.infolist()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--source", "--toolchain", "--zip", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    source, work = pathlib.Path(args.source).resolve(), pathlib.Path(args.work).resolve()
    done = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        print("not a git checkout: the release takes its time from SOURCE_DATE_EPOCH or a commit")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    tree, first, second = work / "tree", work / "one", work / "a" / "longer" / "path" / "two"
    copy_tree(source, tree)
    first_commit = 1767323044  # 2026-01-02 03:04:04: even, as a ZIP keeps times to 2 s
    commit(tree, first_commit, "-m", "release")
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    build(tree, args.toolchain, first, env)
    new_commit = first_commit + 86400
    commit(tree, new_commit, "--allow-empty", "-m", "a day later")
    release(first, env)  # the same folder: the ZIP must follow the new commit
    time.sleep(2)  # a later clock, to the ZIP's two-second resolution
    build(tree, args.toolchain, second, dict(env, SOURCE_DATE_EPOCH=str(new_commit)))

    problems = []
    for name, pe in (("KelvaneTempClear.exe", True), (args.zip, False),
                     (args.zip + ".sha256", False)):
        one, other = (first / name).read_bytes(), (second / name).read_bytes()
        if one != other:
            problems.append(describe(name, one, other, pe))
    if (first / args.zip).exists() and zip_times(first / args.zip) != {new_commit}:
        problems.append(f"after a new commit, the ZIP in the same folder has the times "
                        f"{zip_times(first / args.zip)}, not the commit's {new_commit}")
    later = new_commit + 3 * 86400
    release(second, dict(env, SOURCE_DATE_EPOCH=str(later)))
    if zip_times(second / args.zip) != {later}:
        problems.append(f"with a new SOURCE_DATE_EPOCH {later}, the ZIP has the times "
                        f"{zip_times(second / args.zip)}")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print("the same bytes from both builds:", (first / (args.zip + ".sha256")).read_text().strip())
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
