#!/usr/bin/env python3
"""Builds the release twice, in two fresh build folders under different paths and at different
times, one with SOURCE_DATE_EPOCH set to the commit's time and one without it (the release step
then takes the commit's time itself), and compares the executables and the ZIPs byte for byte.
On a mismatch it says which bytes differ and where they sit in the PE file.

  reproducible.py --source DIR --toolchain FILE --zip NAME --work DIR

Exit code 0 the same, 1 different, 77 skipped (not a git checkout).
"""

import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import time


def build(source, toolchain, folder, env):
    subprocess.run(["cmake", "-S", str(source), "-B", str(folder), "--toolchain", str(toolchain),
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(folder), "--target", "release", "-j",
                    str(os.cpu_count() or 2)], env=env, check=True, stdout=subprocess.DEVNULL)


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
    first, second = work / "one", work / "a" / "longer" / "path" / "two"
    env = dict(os.environ, SOURCE_DATE_EPOCH=done.stdout.strip())
    build(source, args.toolchain, first, env)
    time.sleep(2)  # a later clock, to the ZIP's two-second resolution
    env.pop("SOURCE_DATE_EPOCH")
    build(source, args.toolchain, second, env)

    problems = []
    for name, pe in (("KelvaneTempClear.exe", True), (args.zip, False),
                     (args.zip + ".sha256", False)):
        one, other = (first / name).read_bytes(), (second / name).read_bytes()
        if one != other:
            problems.append(describe(name, one, other, pe))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print("the same bytes from both builds:", (first / (args.zip + ".sha256")).read_text().strip())
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
