"""Running the utility under Wine, for the end-to-end tests and the benchmark.

One place for: finding Wine (through tools/wine.sh, as the run script does), the environment a
Wine process gets, a Wine prefix, a private sandbox (prefix copy, trash, home and an empty
scratch folder as the program's current folder, against the Wine bug that docs/wine.md
describes), a tmux pane that gives Wine a real console, and a virtual desktop.

Standard library only; what it knows of processes it reads from /proc.
"""

import ctypes
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import time


# ADDR_NO_RANDOMIZE, the personality flag that setarch -R sets.
ADDR_NO_RANDOMIZE = 0x0040000


def fixed_address_space():
    """Lays out the address space of every program started from here on without randomization,
    as `setarch -R` does. Wine 8.0 now and then cannot start a process when the kernel has put
    something where Wine keeps its shared user data ("failed to map the shared user data:
    c0000018"), before any of the process has run; that way it was seen in 4 of 16,200 process
    starts under load, and in none of 15,000 (docs/runs.md). Children inherit the flag, and so
    does the wineserver that the first of them starts."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current != -1 and not current & ADDR_NO_RANDOMIZE:
        libc.personality(current | ADDR_NO_RANDOMIZE)


ROOT = pathlib.Path(__file__).resolve().parents[2]
POLL_SECONDS = 0.05
WAIT_SECONDS = 20.0


# The title of the shell's window that asks before deleting for good what it cannot recycle.
CONFIRM_TITLE = "Confirm file deletion"


class WineError(AssertionError):
    pass


def seed_kelvane(kelvane, folders, neighbours=()):
    """Fills a Kelvane data folder: three files in each cache folder, and each neighbour file
    with its own path as its content."""
    for folder in folders:
        for relative in ("a.txt", "sub/b.dat", "sub/deeper/c.bin"):
            path = pathlib.Path(kelvane) / folder / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(f"{folder}/{relative}\n")
    for relative in neighbours:
        path = pathlib.Path(kelvane) / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(relative)


def poll_until(condition, what, seconds=WAIT_SECONDS, interval=POLL_SECONDS, detail=None):
    """Calls condition until it gives something true, and returns that; every wait of the tests
    is one of these, bounded, never a bare sleep. Past the time, raises WineError naming what was
    awaited, with detail() after it when given."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise WineError(f"timed out waiting for {what}" + (f"; {detail()}" if detail else ""))
        time.sleep(interval)


def stays_for(condition, what, seconds=1.0, interval=POLL_SECONDS):
    """Checks that condition holds throughout a time: the bounded form of "nothing happens"."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            raise WineError(f"expected {what}")
        time.sleep(interval)


def find_wine():
    """The Wine loader and its wineserver, found as tools/wine.sh finds them."""
    done = subprocess.run(["bash", str(ROOT / "tools" / "wine.sh")], capture_output=True,
                          text=True, check=False)
    loader = done.stdout.strip()
    if done.returncode != 0 or not loader:
        raise WineError(done.stderr.strip() or "Wine not found: install wine64")
    server = pathlib.Path(loader).with_name("wineserver")
    if not server.exists():
        server = pathlib.Path(shutil.which("wineserver") or "wineserver")
    return loader, str(server)


def windows_path(path):
    """A Unix path as a Windows program under Wine names it (Wine maps Z: to /)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


# The variables a Wine process of ours gets; the rest of the environment passes through, less
# any display, so that the shell's windows never open on a user's desktop.
WINE_VARIABLES = ("WINEPREFIX", "WINEDEBUG", "XDG_DATA_HOME", "HOME", "WINEDLLOVERRIDES")


def wine_env(prefix, xdg, home, display=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", XDG_DATA_HOME=str(xdg), HOME=str(home),
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display
    return env


def init_prefix(prefix, xdg, home):
    """Creates a Wine prefix and waits until its wineserver has written everything out."""
    loader, server = find_wine()
    pathlib.Path(xdg).mkdir(parents=True, exist_ok=True)
    env = wine_env(prefix, xdg, home)
    subprocess.run([loader, "wineboot", "--init"], env=env, check=True, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([server, "-w"], env=env, check=True, timeout=300)
    if not (pathlib.Path(prefix) / "system.reg").exists():
        raise WineError("wineboot did not create a prefix")


class Sandbox:
    """A private copy of a template prefix, with its own trash, home and scratch folder.

    Used as a context manager: on leaving, the sandbox's wineserver (and with it every Windows
    process and window of the sandbox) is ended, and a trash outside the sandbox is removed.
    """

    def __init__(self, root, template, trash_root=None):
        self.root = pathlib.Path(root)
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.prefix = self.root / "prefix"
        self.scratch = self.root / "scratch"  # the program's current folder: stays empty
        self.scratch.mkdir()
        self.trash_root = trash_root
        self.xdg = (pathlib.Path(trash_root) if trash_root else self.root) / "xdg"
        self.xdg.mkdir(parents=True, exist_ok=True)
        self.trash = self.xdg / "Trash"
        self.display = None
        self.wine, self.wineserver = find_wine()
        # Hard links make the copy cheap; the registry files are copied for real, because
        # wineserver rewrites them.
        subprocess.run(["cp", "-al", str(template), str(self.prefix)], check=True)
        for reg in self.prefix.glob("*.reg"):
            data = reg.read_bytes()
            reg.unlink()
            reg.write_bytes(data)
        self.kelvane = self.prefix / "drive_c" / "ProgramData" / "Brindlewood" / "Kelvane"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        if self.trash_root is not None:
            shutil.rmtree(self.trash_root, ignore_errors=True)
        return False

    def env(self):
        return wine_env(self.prefix, self.xdg, self.root, self.display)

    def run(self, program, *args, **kwargs):
        """Runs a Windows program in the scratch folder, without a console of its own."""
        return subprocess.run([self.wine, str(program), *map(str, args)], cwd=self.scratch,
                              env=self.env(), **kwargs)

    def shell_command(self, program, *args, stdin=None):
        """A shell command line that runs a Windows program in the scratch folder, then prints
        its exit code as EXIT=N (for a tmux pane)."""
        words = shlex.join(str(a) for a in (self.wine, program, *args))
        redirect = f" <{shlex.quote(str(stdin))}" if stdin else ""
        return f"cd {shlex.quote(str(self.scratch))} && {words}{redirect}; echo EXIT=$?; sleep 600"

    def set_data_folder(self, value):
        key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
        self.run("reg", "add", key, "/v", "Common AppData", "/t", "REG_SZ", "/d", value, "/f",
                 check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)


class Pane:
    """A shell command in a tmux pane on a private tmux server: a real terminal for Wine's
    console. Used as a context manager; on leaving, the tmux server is ended."""

    def __init__(self, command, env, width=120, height=50, history=2000):
        self.socket = f"ktc-{os.getpid()}-{id(self):x}"
        self.config = pathlib.Path(env.get("HOME", "/tmp")) / f".tmux-{self.socket}.conf"
        self.config.write_text(f"set -g history-limit {history}\n")
        self.tmux = ["tmux", "-L", self.socket, "-f", str(self.config)]
        passed = [f"{k}={env[k]}" for k in WINE_VARIABLES + ("DISPLAY",) if k in env]
        subprocess.run(self.tmux + ["new-session", "-d", "-s", "e2e", "-x", str(width), "-y",
                                    str(height), "env", *passed, "sh", "-c", command],
                       check=True, env=env)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def wait_for_raw_terminal(self):
        """Waits until Wine has taken the pane's terminal out of line mode.

        Wine does that only once the program first waits for input. A key typed before then is
        echoed by the terminal itself, and shows up twice.
        """
        tty = subprocess.run(self.tmux + ["display-message", "-p", "-t", "e2e", "#{pane_tty}"],
                             check=True, capture_output=True, text=True).stdout.strip()

        def raw():
            settings = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True,
                                      text=True).stdout.split()
            return "-echo" in settings and "-icanon" in settings

        poll_until(raw, "Wine to put the terminal in raw mode")

    def screen(self, colours=False, history=False):
        flags = (["-e"] if colours else []) + (["-S", "-"] if history else [])
        out = subprocess.run(self.tmux + ["capture-pane", "-p", "-t", "e2e", *flags],
                             check=True, capture_output=True, text=True).stdout
        lines = [line.rstrip() for line in out.split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_for(self, condition, what, seconds=WAIT_SECONDS, history=False):
        def shown():
            lines = self.screen(history=history)
            return lines if condition(lines) else None

        return poll_until(shown, what, seconds,
                          detail=lambda: "screen:\n" + "\n".join(self.screen()))

    def expect_still(self, what, seconds=0.5):
        before = self.screen()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
            if self.screen() != before:
                raise WineError(f"expected {what}; screen:\n" + "\n".join(self.screen()))

    def send(self, key):
        if key.startswith("-l:"):
            subprocess.run(self.tmux + ["send-keys", "-t", "e2e", "-l", key[3:]], check=True)
        else:
            subprocess.run(self.tmux + ["send-keys", "-t", "e2e", key], check=True)

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        self.config.unlink(missing_ok=True)


def convert_tool():
    """ImageMagick's convert, for screenshots."""
    tool = shutil.which("convert")
    if tool is None:
        raise WineError("screenshots need ImageMagick's convert: install imagemagick")
    return tool


def first_question_colour(r, g, b):
    """The light cyan of a cache's name in a question: once the first one shows, the program
    takes the keys typed at it (it discards what came before)."""
    return g > 0xC0 and b > 0xC0 and r < 0x80


class Desktop:
    """A virtual X display of its own, for the program in a real console window: Xvfb on a free
    display number (Xvfb picks it and says which), xdotool to find windows, type and click, xwd
    for screenshots. Used as a context manager; on leaving, the Xvfb is ended, and with it every
    window still open on it."""

    def __init__(self, width=1280, height=800):
        if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("xset"):
            raise WineError("the desktop tests need xvfb, xdotool and xset")
        self.width, self.height = width, height
        self.input_gate = None
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT_SECONDS
        with os.fdopen(read_end, "rb", buffering=0) as announced:
            os.set_blocking(announced.fileno(), False)
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                try:
                    number += announced.read(16) or b""
                except BlockingIOError:
                    pass
                if self.process.poll() is not None:
                    break
                time.sleep(POLL_SECONDS)
        if not number.strip().isdigit():
            self.close()
            raise WineError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def run(self, *command):
        return subprocess.run(list(command), env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, check=False, timeout=30).stdout

    def windows(self, name):
        """The ids of the windows whose title matches name (a regular expression)."""
        return [int(w) for w in self.run("xdotool", "search", "--name", name).split()]

    def wait_for_window(self, name, seconds=WAIT_SECONDS):
        return poll_until(lambda: self.windows(name), f"a window named {name!r}", seconds)[0]

    def wait_until_gone(self, name, seconds=WAIT_SECONDS):
        poll_until(lambda: not self.windows(name), f"the window named {name!r} to close", seconds)

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen. From xwininfo: under a window manager
        that puts the window in a frame, xdotool adds the frame's offset once too often."""
        info = self.run("xwininfo", "-id", str(window))
        value = {key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"],
                value["Height"])

    def input_waits_for(self, condition, what, detail=None):
        """The next key or click, whichever comes first, waits until condition() holds: the
        window it is meant for has the keyboard, where one sent before would go nowhere. Later
        ones do not wait: by then a window may have taken the keyboard on purpose."""
        self.input_gate = (condition, what, detail)

    def ready_for_input(self):
        if self.input_gate is not None:
            condition, what, detail = self.input_gate
            self.input_gate = None
            poll_until(condition, what, detail=detail)

    def key(self, window, key):
        """Types a key into a window, with its key-down and key-up."""
        self.ready_for_input()
        self.run("xdotool", "key", "--window", str(window), key)

    def click(self, x, y):
        self.ready_for_input()
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def centre(self):
        """The screen's centre, where the shell opens its windows."""
        return self.width // 2, self.height // 2

    def set_auto_repeat(self, delay_ms, rate):
        """X's auto-repeat of a held key: the first repeat after delay_ms, then rate a second."""
        self.run("xset", "r", "rate", str(delay_ms), str(rate))

    def type_key(self, x, y, key):
        """Presses and releases a key as a keyboard does (XTEST): it goes to the window under the
        pointer, which is moved to (x, y) first."""
        self.ready_for_input()
        self.run("xdotool", "mousemove", str(x), str(y), "key", key)

    def type_keys(self, x, y, commands):
        """Runs one xdotool command line of key presses, releases and pauses as a keyboard
        types them (XTEST), with the pointer moved to (x, y) first."""
        self.ready_for_input()
        self.run("xdotool", "mousemove", str(x), str(y), *commands)

    def hold_key(self, x, y, key, seconds):
        """Holds a key down for a time, as a keyboard does, so that X auto-repeats it."""
        self.ready_for_input()
        self.run("xdotool", "mousemove", str(x), str(y), "keydown", key)
        time.sleep(seconds)  # the hold itself, not a wait for anything
        self.run("xdotool", "keyup", key)

    def screenshot(self, path, window=None):
        """A PNG of the screen, or of one window."""
        target = ["-id", str(window)] if window else ["-root"]
        env = dict(os.environ, DISPLAY=self.display)
        picture = subprocess.run(["xwd", "-silent", *target], env=env, capture_output=True,
                                 check=True, timeout=30).stdout
        subprocess.run([convert_tool(), "xwd:-", f"png:{path}"], input=picture, check=True,
                       timeout=30)

    def picture(self, window):
        """The window's pixels as xwd gives them, to tell whether it has changed."""
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(["xwd", "-silent", "-id", str(window)], env=env,
                              capture_output=True, check=False, timeout=30).stdout

    def wait_until_drawn(self, window, seconds=WAIT_SECONDS):
        """Waits until a window shows the same pixels twice in a row: it has been drawn."""
        last = [None]

        def steady():
            now = self.picture(window)
            previous, last[0] = last[0], now
            return now if now and now == previous else None

        return poll_until(steady, "a window to stop changing", seconds, POLL_SECONDS * 2)

    def wait_for_change(self, window, before, seconds=WAIT_SECONDS):
        """Waits until a window's pixels differ from before."""
        poll_until(lambda: self.picture(window) != before, "the window to change", seconds)

    def shows_colour(self, window, wanted):
        """True when some pixel of the window has a colour for which wanted(r, g, b) holds. The
        picture is xwd's, in whatever pixel size X gave it (Xvfb's 24-bit screen gives 32 bits a
        pixel; a window with a visual of its own can come packed in 24): ImageMagick reads it."""
        data = self.picture(window)
        if len(data) < 100:
            return False  # the window went before xwd could read it
        rgb = subprocess.run([convert_tool(), "xwd:-", "-depth", "8", "rgb:-"], input=data,
                             capture_output=True, check=False, timeout=30)
        if rgb.returncode != 0:
            raise WineError("ImageMagick could not read the window's picture: " +
                            rgb.stderr.decode(errors="replace").strip())
        pixels = rgb.stdout
        return any(wanted(*colour) for colour in set(zip(pixels[0::3], pixels[1::3], pixels[2::3])))

    def wait_for_colour(self, window, wanted, what, seconds=WAIT_SECONDS):
        poll_until(lambda: self.shows_colour(window, wanted), what, seconds)


class Process:
    """One process as /proc shows it: its id, name (comm), command line (argv) and the Wine
    prefix it runs in (WINEPREFIX in the environment of any of its threads: a zombie's main
    thread shows none), or None."""

    def __init__(self, pid, name, argv, prefix):
        self.pid, self.name, self.argv, self.prefix = pid, name, argv, prefix

    @property
    def command(self):
        return b" ".join(self.argv).decode(errors="replace").strip()


def processes():
    """Every process there is now, as a Process; one that ends while it is read is left out."""
    found = []
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            name = (proc / "comm").read_text().strip()
            argv = (proc / "cmdline").read_bytes().split(b"\0")
            environments = [proc / "environ", *proc.glob("task/*/environ")]
            prefix = None
            for environment in environments:
                for variable in environment.read_bytes().split(b"\0"):
                    if variable.startswith(b"WINEPREFIX="):
                        prefix = variable[len(b"WINEPREFIX="):].decode(errors="replace")
                if prefix is not None:
                    break
        except OSError:
            continue
        found.append(Process(int(proc.name), name, [a for a in argv if a], prefix))
    return found


def descendants(pid):
    """The ids of a process's children, their children and so on."""
    children = pathlib.Path(f"/proc/{pid}/task/{pid}/children")
    found = []
    try:
        listed = children.read_text().split()
    except OSError:
        listed = []
    for child in listed:
        found += [int(child), *descendants(int(child))]
    return found


def program_processes(prefix, exe):
    """The processes that run exe in this Wine prefix (as their command lines name it), wherever
    they hang now: Wine's loader and its preloader, not tmux, a shell or env that merely name it."""
    name = pathlib.Path(exe).name.encode()
    return [process.pid for process in processes()
            if process.prefix == str(prefix) and process.argv
            and any(name in arg for arg in process.argv)
            and not process.argv[0].startswith(b"tmux") and process.argv[0] not in (b"sh", b"env")]


def left_consoles(prefix):
    """Wine consoles (conhost.exe) of this prefix still there, zombies included."""
    return [process.pid for process in processes()
            if process.name == "conhost.exe" and process.prefix == str(prefix)]


def launcher_pid(pane_pid):
    """The bash under a pane that runs tools/wine-run.sh, or None."""
    for pid in descendants(pane_pid):
        try:
            argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv[0] == b"bash" and len(argv) > 1 and argv[1].endswith(b"wine-run.sh"):
            return pid
    return None


def launcher_command(exe):
    """The shell words that run the program through tools/wine-run.sh, as a user types them."""
    return shlex.join(["bash", str(ROOT / "tools" / "wine-run.sh"), exe])


def processes_under(root):
    """The processes whose Wine prefix lies under root, each as (pid, command line): what a case
    started there and left running, a wineserver of a prefix it made included."""
    root = os.path.realpath(root)
    return [(process.pid, process.command) for process in processes()
            if process.prefix is not None
            and (os.path.realpath(process.prefix) + os.sep).startswith(root + os.sep)]


def end_processes_under(root):
    """Ends (SIGKILL) every process that processes_under finds, and returns what it found."""
    found = processes_under(root)
    for pid, _ in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return found

