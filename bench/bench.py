#!/usr/bin/env python3
"""Benchmark of KelvaneTempClear.exe under Wine. Run by hand; prints a table, never fails a build.

  bash tools/bench.sh [--pairs N] [--sizes 10,1000,100000] [--repeats N]

(tools/bench.sh runs this script with tests/wine on PYTHONPATH, for the Wine test kit, winekit.)

1. Start-up: the utility with its output redirected (it ends after the first banner line)
   against a floor program that makes the same calls, in paired runs.
2. Clearing cost: recycling a cache of N files in a deep tree with the utility's own removal
   code, against trash-put (trash-cli) on the same tree and the same trash.
3. Peak memory (maximum resident set) of a whole interactive run, of the redirected run and of
   the floor program.
4. Answer latency: in a console window on a virtual desktop, with a working trash, answers
   typed as a keyboard types, in pairs of a yes and a no on the same path: from the yes's release
   and from the no's press to the next question on screen. A no moves on at once, a yes only
   after the wait for a quiet keyboard (and the shell's call): the difference of each pair is what
   the wait costs, which must lie between the settle time less one poll and the settle time plus
   one poll and the shell's call.

Medians of paired runs, and ratios: these machines are noisy. Needs the windows preset's tools
(bash tools/install-deps.sh build), and installs what else it uses: trash-cli, tmux and
/usr/bin/time, and for the latency Xvfb, xdotool, xset and xwd.
"""

import argparse
import os
import pathlib
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import winekit  # the Wine helper the tests use too: lookup, environment, prefix, pane

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "windows"


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def ensure_tools():
    missing = [package for package, tool in (("trash-cli", "trash-put"), ("tmux", "tmux"),
                                             ("time", "/usr/bin/time"), ("xvfb", "Xvfb"),
                                             ("xdotool", "xdotool"),
                                             ("x11-xserver-utils", "xset"), ("x11-apps", "xwd"))
               if not shutil.which(tool)]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing])
    run(["bash", str(ROOT / "tools" / "install-deps.sh"), "build"])
    run(["cmake", "--preset", "windows"], cwd=ROOT, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", "windows", "--target", "KelvaneTempClear",
         "KelvaneTempClearRecycleBench", "ConsoleInputDriver"], cwd=ROOT, stdout=subprocess.DEVNULL)


def build_floor(work):
    exe = work / "floor.exe"
    run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-static", str(ROOT / "bench" / "floor.c"),
         "-o", str(exe), "-lshell32"])
    return exe


class Wine:
    def __init__(self, work):
        self.loader, self.server = winekit.find_wine()
        self.prefix = work / "prefix"
        self.xdg = work / "xdg"
        # Every run has an empty current folder of its own, against Wine's permanent-delete bug.
        self.scratch = work / "scratch"
        self.scratch.mkdir()
        winekit.init_prefix(self.prefix, self.xdg, work)
        self.env = winekit.wine_env(self.prefix, self.xdg, work)
        # A persistent wineserver keeps its start-up out of every measurement.
        self.persistent = subprocess.Popen([self.server, "-f", "-p"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def timed(self, exe, *args, stdout=subprocess.DEVNULL):
        start = time.perf_counter()
        done = subprocess.run([self.loader, str(exe), *args], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.DEVNULL, cwd=self.scratch)
        return time.perf_counter() - start, done

    def close(self):
        subprocess.run([self.server, "-k"], env=self.env, check=False)
        self.persistent.wait(timeout=30)


def paired(first, second, pairs):
    """Medians of two measurements taken in alternating order, and the median paired ratio."""
    a, b = [], []
    for i in range(pairs):
        if i % 2:
            b.append(second())
            a.append(first())
        else:
            a.append(first())
            b.append(second())
    ratios = [x / y for x, y in zip(a, b)]
    return statistics.median(a), statistics.median(b), statistics.median(ratios)


def startup(wine, floor, pairs, work):
    out = work / "out.txt"

    def utility():
        with open(out, "wb") as stream:
            seconds, _ = wine.timed(BUILD / "KelvaneTempClear.exe", stdout=stream)
        return seconds

    def floor_program():
        with open(out, "wb") as stream:
            seconds, _ = wine.timed(floor, stdout=stream)
        return seconds

    for _ in range(3):  # warm the page cache and the prefix
        utility()
        floor_program()
    return paired(utility, floor_program, pairs)


def make_tree(folder, files):
    """files files in a tree four levels deep, ten folders wide at each level."""
    for i in range(files):
        parts = [f"d{(i // 10 ** level) % 10}" for level in range(4)]
        path = folder.joinpath(*parts)
        path.mkdir(parents=True, exist_ok=True)
        (path / f"f{i}.tmp").write_bytes(b"x" * 64)


def clearing(wine, sizes, repeats):
    rows = []
    data = wine.prefix / "drive_c" / "ProgramData" / "BenchCache"
    unix_tree = wine.prefix / "drive_c" / "bench-trash-put"
    trash_env = dict(os.environ, XDG_DATA_HOME=str(wine.xdg))
    bench = BUILD / "bench" / "KelvaneTempClearRecycleBench.exe"
    for size in sizes:
        ours, inside, bare, theirs = [], [], [], []
        for _ in range(repeats):
            make_tree(data, size)
            seconds, done = wine.timed(bench, "C:\\ProgramData\\BenchCache",
                                       stdout=subprocess.PIPE)
            if data.exists():
                sys.exit(f"the cache of {size} files was not recycled")
            ours.append(seconds)
            inside.append(int(done.stdout.decode().strip()) / 1e6)
            # The shell's call alone, with the same flags: what the guard and the take-back add.
            make_tree(data, size)
            _, done = wine.timed(bench, "--bare", "C:\\ProgramData\\BenchCache",
                                 stdout=subprocess.PIPE)
            if data.exists():
                sys.exit(f"the cache of {size} files was not recycled by the bare call")
            bare.append(int(done.stdout.decode().strip()) / 1e6)
            make_tree(unix_tree, size)
            start = time.perf_counter()
            run(["trash-put", str(unix_tree)], env=trash_env)
            theirs.append(time.perf_counter() - start)
            shutil.rmtree(wine.xdg / "Trash", ignore_errors=True)
        rows.append((size, statistics.median(ours), statistics.median(inside),
                     statistics.median(bare), statistics.median(theirs), statistics.median(
                         [a / b for a, b in zip(ours, theirs)])))
    return rows


def peak_kib(command, env, cwd, stdout=subprocess.DEVNULL):
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *command], env=env,
                       cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                       stderr=subprocess.DEVNULL)
        return int(report.read().strip().splitlines()[-1])


def interactive_peak_kib(wine, work):
    report = work / "peak.txt"
    run = shlex.join(["/usr/bin/time", "-f", "%M", "-o", str(report), wine.loader,
                      str(BUILD / "KelvaneTempClear.exe")])
    command = f"cd {shlex.quote(str(wine.scratch))} && {run}; echo DONE; sleep 60"
    with winekit.Pane(command, wine.env) as pane:
        for question in range(1, 7):
            pane.wait_for(lambda lines, q=question: sum("(Y/N)" in l for l in lines) >= q,
                          f"question {question}", seconds=30)
            pane.send("n")
        pane.wait_for(lambda lines: "Press any key to end..." in lines, "the closing lines",
                      seconds=30)
        pane.send("q")
        pane.wait_for(lambda lines: "DONE" in lines, "the end of the run", seconds=30)
    return int(report.read_text().strip().splitlines()[-1])


def console_constant(name):
    """A constant of the wait before the shell is asked, as src/Console.h defines it."""
    text = (ROOT / "src" / "Console.h").read_text()
    return int(re.search(rf"constexpr std::uint32_t {name} = (\d+);", text).group(1))


# The keyboard quiet this long, looked at this often.
SETTLE_MS, POLL_MS = console_constant("KeyboardSettleMs"), console_constant("KeyboardPollMs")
# What the shell's call may add to the wait, recycling a small cache (a rename; see the table).
SHELL_CALL_MS = 10


def answer_latency(wine):
    """For the answers y, n, y, n, y, n, in pairs: milliseconds from each yes's release to the
    next question on screen, and from each no's press to its echo and the next question, written
    together. Both go the same way to the screen (the X server, Wine, the console's drawing, one
    screenshot); only the yes waits on the way, from its release."""
    driver = BUILD / "tests" / "wine" / "ConsoleInputDriver.exe"
    kelvane = wine.prefix / "drive_c" / "ProgramData" / "Brindlewood" / "Kelvane"
    for folder in ("Temporary Dreams", "Portrait Cache", "Temporary Files", "Dynamic Avatars",
                   "Permanent Maps", "Temporary Patches"):
        (kelvane / folder).mkdir(parents=True, exist_ok=True)
        (kelvane / folder / "a.tmp").write_bytes(b"x")
    script = wine.scratch.parent / "no-records.txt"
    script.write_text("# the keys come from the window\n")
    yes_ms, no_ms = [], []
    with winekit.Desktop() as desktop:
        env = winekit.wine_env(wine.prefix, wine.xdg, wine.scratch.parent, desktop.display)
        console = subprocess.Popen(
            [wine.loader, "wineconsole", str(driver), "--timeout", "60",
             winekit.windows_path(BUILD / "KelvaneTempClear.exe"), winekit.windows_path(script)],
            cwd=wine.scratch, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = desktop.wait_for_window("ConsoleInputDriver")
            desktop.wait_for_colour(window, winekit.first_question_colour, "the first question")
            x, y = desktop.centre()
            for key in "ynynyn":
                desktop.wait_until_drawn(window)
                before = desktop.picture(window)
                desktop.run("xdotool", "mousemove", str(x), str(y), "keydown", key)
                pressed = time.perf_counter()  # once xdotool has sent it, as for the release
                desktop.wait_for_change(window, before)  # the echo
                echoed_at = time.perf_counter()
                echoed = desktop.picture(window)
                if key == "n":
                    # The next question is written with the echo, in the same turn of the
                    # program: the first change on screen shows the way there alone.
                    no_ms.append((echoed_at - pressed) * 1000)
                    desktop.run("xdotool", "keyup", key)
                    continue
                desktop.run("xdotool", "keyup", key)
                released = time.perf_counter()
                winekit.poll_until(lambda: desktop.picture(window) != echoed,
                                   "the next question", interval=0)
                yes_ms.append((time.perf_counter() - released) * 1000)
            desktop.run("xdotool", "key", "q")
            console.wait(timeout=30)
        finally:
            if console.poll() is None:
                console.kill()
    return yes_ms, no_ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--sizes", default="10,1000,100000")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]

    ensure_tools()
    work = pathlib.Path(tempfile.mkdtemp(prefix="ktc-bench-", dir=BUILD))
    wine = Wine(work)
    try:
        floor = build_floor(work)
        exe_size = (BUILD / "KelvaneTempClear.exe").stat().st_size
        start_utility, start_floor, start_ratio = startup(wine, floor, args.pairs, work)
        clear_rows = clearing(wine, sizes, args.repeats)
        with open(work / "out.txt", "wb") as out:
            peak_redirected = peak_kib([wine.loader, str(BUILD / "KelvaneTempClear.exe")],
                                       wine.env, wine.scratch, stdout=out)
        with open(work / "out.txt", "wb") as out:
            peak_floor = peak_kib([wine.loader, str(floor)], wine.env, wine.scratch, stdout=out)
        peak_whole = interactive_peak_kib(wine, work)
        # The prefix's wineserver and desktop process were started without a display: end them,
        # so that the console window's processes start anew on the virtual one.
        wine.close()
        yes_ms, no_ms = answer_latency(wine)
    finally:
        wine.close()
        shutil.rmtree(work, ignore_errors=True)

    print(f"Machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}")
    print(f"KelvaneTempClear.exe: {exe_size / 1024:.0f} KiB")
    print()
    print("| Start-up (output redirected) | utility | floor | ratio (median of pairs) |")
    print("|---|---|---|---|")
    print(f"| {args.pairs} paired runs | {start_utility * 1000:.1f} ms | "
          f"{start_floor * 1000:.1f} ms | {start_ratio:.3f} |")
    print()
    print("| Recycle a cache | utility, whole process | of which the removal | the shell's call "
          "alone | the guard, bin looks and take-back | trash-put | ratio utility / trash-put |")
    print("|---|---|---|---|---|---|---|")
    for size, ours, inside, bare, theirs, ratio in clear_rows:
        print(f"| {size:,} files | {ours * 1000:.0f} ms | {inside * 1000:.1f} ms | "
              f"{bare * 1000:.1f} ms | {(inside - bare) * 1000:+.1f} ms | "
              f"{theirs * 1000:.0f} ms | {ratio:.2f} |")
    print()
    print("| Peak memory (max RSS of the Wine process) | KiB | ratio to floor |")
    print("|---|---|---|")
    print(f"| floor program | {peak_floor} | 1.00 |")
    print(f"| utility, output redirected | {peak_redirected} | {peak_redirected / peak_floor:.2f} |")
    print(f"| utility, whole interactive run | {peak_whole} | {peak_whole / peak_floor:.2f} |")
    print()
    print("| Answer latency | median | max |")
    print("|---|---|---|")
    print(f"| a yes: key released to the next question ({len(yes_ms)} answers) | "
          f"{statistics.median(yes_ms):.0f} ms | {max(yes_ms):.0f} ms |")
    print(f"| a no: key pressed to its echo, the way to the screen alone ({len(no_ms)}) | "
          f"{statistics.median(no_ms):.0f} ms | {max(no_ms):.0f} ms |")
    waits = [yes - no for yes, no in zip(yes_ms, no_ms)]
    low, high = SETTLE_MS - POLL_MS, SETTLE_MS + POLL_MS + SHELL_CALL_MS
    wait = statistics.median(waits)
    verdict = "within" if low <= wait <= high else "OUTSIDE"
    print(f"| the wait: each yes less its paired no ({len(waits)} pairs) | {wait:.0f} ms | "
          f"{max(waits):.0f} ms |")
    print(f"| its bounds: settle time less one poll, and plus one poll and the shell's call | "
          f"{low} to {high} ms: {verdict} | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
