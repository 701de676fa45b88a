#!/usr/bin/env python3
"""Checks that every test the docs name exists: each `Suite.Name` of a GoogleTest test (a suite
ending in Test), and each `label.case` of a ctest test (wine, desktop, release, fuzz,
unit-windows), in README.md, packaging/README.txt and docs/*.md. A name ending in * stands for
every test it begins. Prints each name that matches no test, with where it stands; exits 1 if
there was one."""

import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
LABELS = ("wine", "desktop", "release", "fuzz", "unit-windows")


def known_tests():
    names = set()
    for source in (ROOT / "tests" / "unit").glob("*.cpp"):
        for suite, name in re.findall(r"^TEST(?:_F)?\((\w+),\s*(\w+)\)", source.read_text(),
                                      re.MULTILINE):
            names.add(f"{suite}.{name}")
    listed = subprocess.run([sys.executable, str(ROOT / "tests" / "wine" / "e2e.py"), "--list"],
                            capture_output=True, text=True, check=True,
                            cwd=ROOT / "tests" / "wine").stdout.strip()
    names.update(entry.replace(":", ".", 1) for entry in listed.split(";"))
    # The tests CMake adds by name, and those it adds from a list of items (NAME label.${name}).
    for cmake in ROOT.glob("tests/*/CMakeLists.txt"):
        text = cmake.read_text()
        names.update(re.findall(r"add_test\(NAME ([\w.-]+)\s", text))
        for label, rest in re.findall(r"add_test\(NAME ([\w-]+)\.\$\{name\}(\S*)", text):
            for items in re.findall(r"foreach\(\w+ IN ITEMS ([^)]*)\)", text):
                for item in items.split():
                    names.add(f"{label}.{item.split(':')[0].lower()}{rest}")
    return names


def main():
    known = known_tests()
    pattern = re.compile(r"`((?:\w+Test)\.[\w*]+|(?:%s)\.[\w*]+)`" % "|".join(LABELS))
    missing = []
    for doc in [ROOT / "README.md", ROOT / "packaging" / "README.txt",
                *sorted((ROOT / "docs").glob("*.md"))]:
        for number, line in enumerate(doc.read_text().splitlines(), 1):
            for name in pattern.findall(line):
                found = (any(k.startswith(name[:-1]) for k in known) if name.endswith("*")
                         else name in known)
                if not found:
                    missing.append(f"{doc.relative_to(ROOT)}:{number}: no test {name}")
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
