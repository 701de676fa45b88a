#!/usr/bin/env python3
"""Writes the release ZIP, the same bytes from the same sources, and its SHA-256.

  make_release.py --source DIR --out ZIP FILE...

The files go in in the order given, under their own names, each with the same time, the same
attributes and the same compression, so that nothing of the build machine, its clock or its
folders reaches the archive. The time is SOURCE_DATE_EPOCH when it is set, or else the time of
the source's last commit. ZIP.sha256 is written beside it, in the format that `sha256sum -c`
reads.
"""

import argparse
import hashlib
import os
import pathlib
import subprocess
import sys
import time
import zipfile

EARLIEST_ZIP_TIME = 315532800  # 1980-01-01, the first time a ZIP entry can hold


def source_epoch(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    done = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0 or not done.stdout.strip():
        sys.exit("make_release.py: set SOURCE_DATE_EPOCH, or build from a git checkout")
    return int(done.stdout.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    stamp = time.gmtime(max(source_epoch(args.source), EARLIEST_ZIP_TIME))[:6]
    out = pathlib.Path(args.out)
    with zipfile.ZipFile(out, "w") as archive:
        for file in map(pathlib.Path, args.files):
            entry = zipfile.ZipInfo(file.name, date_time=stamp)
            entry.create_system = 0  # MS-DOS: no Unix owner or mode bits
            entry.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows' own ZIP writes
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, file.read_bytes(), compresslevel=9)
    digest = hashlib.sha256(out.read_bytes()).hexdigest()
    out.with_name(out.name + ".sha256").write_text(f"{digest}  {out.name}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
