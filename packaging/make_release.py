#!/usr/bin/env python3
"""Writes the release ZIP, the same bytes from the same sources, and its SHA-256.

  make_release.py --source DIR --out ZIP FILE...

The files go in in the order given, under their own names, each with the same time, the same
attributes and the same compression, so that nothing of the build machine, its clock or its
folders reaches the archive. The time is SOURCE_DATE_EPOCH when it is set, or else the time of
the last commit of DIR, which must then be the top of a git work tree of its own. ZIP.sha256 is
written beside it, in the format that `sha256sum -c` reads.

Both files are written under temporary names and renamed at the end. On any failure neither is
left behind: no partial ZIP, and no checksum of another ZIP.
"""

import argparse
import calendar
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import time
import zipfile

# A ZIP entry's MS-DOS time holds 1980-01-01 to 2107-12-31.
EARLIEST_ZIP_TIME = calendar.timegm((1980, 1, 1, 0, 0, 0))
LATEST_ZIP_TIME = calendar.timegm((2107, 12, 31, 23, 59, 59))


class ReleaseError(Exception):
    pass


def commit_time(source):
    """The time of the last commit, when source is the top of its own work tree: an exported
    tree inside some other repository must not take that repository's time."""
    def git(*words):
        done = subprocess.run(["git", "-C", str(source), *words], capture_output=True, text=True,
                              check=False)
        return done.stdout.strip() if done.returncode == 0 else ""

    top = git("rev-parse", "--show-toplevel")
    if not top or os.path.realpath(top) != os.path.realpath(source):
        raise ReleaseError(f"{source} is not a git checkout of its own: set SOURCE_DATE_EPOCH "
                           "to the release's time (seconds since 1970)")
    stamp = git("log", "-1", "--format=%ct")
    if not stamp.isdigit():
        raise ReleaseError(f"{source} has no commit: set SOURCE_DATE_EPOCH")
    return int(stamp)


def release_time(source):
    """SOURCE_DATE_EPOCH as the reproducible-builds convention defines it (a non-negative whole
    number of seconds), or the commit's time; clamped to the first time a ZIP can hold."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value:
        if not re.fullmatch(r"[0-9]+", value):
            raise ReleaseError(f"SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, "
                               f"not {value!r}")
        epoch = int(value)
    else:
        epoch = commit_time(source)
    if epoch > LATEST_ZIP_TIME:
        raise ReleaseError(f"SOURCE_DATE_EPOCH {epoch} is past 2107, the last year a ZIP can hold")
    return max(epoch, EARLIEST_ZIP_TIME)


def write_zip(path, files, epoch):
    stamp = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for file in files:
            entry = zipfile.ZipInfo(file.name, date_time=stamp)
            entry.create_system = 0  # MS-DOS: no Unix owner or mode bits
            entry.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows' own ZIP writes
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, file.read_bytes(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    out = pathlib.Path(args.out)
    checksum = out.with_name(out.name + ".sha256")
    partial_zip = out.with_name(out.name + ".partial")
    partial_checksum = checksum.with_name(checksum.name + ".partial")
    try:
        epoch = release_time(args.source)
        write_zip(partial_zip, [pathlib.Path(f) for f in args.files], epoch)
        digest = hashlib.sha256(partial_zip.read_bytes()).hexdigest()
        partial_checksum.write_text(f"{digest}  {out.name}\n")
        # The old checksum goes first: between the two renames, a ZIP may stand without its
        # checksum, never beside another ZIP's.
        checksum.unlink(missing_ok=True)
        os.replace(partial_zip, out)
        os.replace(partial_checksum, checksum)
    except (ReleaseError, OSError, ValueError) as error:
        # A release that failed leaves nothing that could pass for it.
        for path in (partial_zip, partial_checksum, checksum, out):
            path.unlink(missing_ok=True)
        print(f"make_release.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
