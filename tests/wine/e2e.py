#!/usr/bin/env python3
"""End-to-end tests: KelvaneTempClear.exe under Wine, in a real terminal or a real console window.

Each case (tests/wine/cases.py) runs the program in a private copy of a Wine prefix whose
C:\\ProgramData holds a seeded Kelvane data folder, with an empty scratch folder as its current
folder; tests/wine/runners.py hands it to its runner (terminal_runners.py, launcher_runners.py,
desktop_runners.py) and checks the outcome (checks.py).

  e2e.py --list                       labels and names of the cases
  e2e.py --work DIR --setup           create the template prefix (once per test run)
  e2e.py --exe X --work DIR --case N [--driver D --probe P --guard G --bin-probe B
        --sweep S]
                                      run one case, with the helpers the build made
  e2e.py --unit X --work DIR          run a Windows test program (the unit tests) in a sandbox

Standard library only. Exit code 0 passed, 1 failed,
77 skipped.
"""

import argparse
import pathlib
import sys

from cases import CASES, CASES_BY_NAME
from runners import Built, run_case, run_unit, setup
from winekit import WineError, fixed_address_space


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--setup", action="store_true")
    parser.add_argument("--case")
    parser.add_argument("--exe")
    parser.add_argument("--unit")
    parser.add_argument("--driver", help="ConsoleInputDriver.exe")
    parser.add_argument("--probe", help="ResourceProbe.exe")
    parser.add_argument("--guard", help="ShellGuardProbe.exe")
    parser.add_argument("--bin-probe", help="RecycleBinProbe.exe")
    parser.add_argument("--sweep", help="the host's KeySweep")
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.list:  # LABEL:NAME;...
        print(";".join(f"{case.label}:{case.name}" for case in CASES))
        return 0
    work = pathlib.Path(args.work).resolve()
    fixed_address_space()
    try:
        if args.setup:
            return setup(work)
        if args.unit:
            return run_unit(str(pathlib.Path(args.unit).resolve()), work)
        built = Built(exe=str(pathlib.Path(args.exe).resolve()), driver=args.driver,
                      probe=args.probe, guard=args.guard, bin_probe=args.bin_probe,
                      sweep=args.sweep)
        return run_case(CASES_BY_NAME[args.case], built, work)
    except (AssertionError, WineError) as error:
        step = args.case or ("the prefix's set-up" if args.setup else f"the unit tests {args.unit}")
        print(f"FAILED {step}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
