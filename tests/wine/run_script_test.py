#!/usr/bin/env python3
"""tools/run.sh's stop, without Wine: a Ctrl+C during the build, and one while Wine's set-up is
under way (its .update-timestamp written, wineboot still running), with a Wine server that comes
back after it was ended, once and twice. Stand-ins play the build, wineboot and wineserver; the
script runs as it is, in a copy of the tools beside them."""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"

# The stand-ins. wineboot writes the prefix's .update-timestamp at once and then runs on, as Wine's
# does before its registry files are written; wineserver -k answers (exit 0) as many times as
# the case says a server comes up, then finds none.
CMAKE = """#!/usr/bin/env bash
touch "$STAND_IN_LOG.build"
[[ -n ${STAND_IN_BUILD_HANGS:-} ]] && exec sleep 60
exit 0
"""
WINE = """#!/usr/bin/env bash
if [[ $1 == wineboot ]]; then
  mkdir -p "$WINEPREFIX"
  touch "$WINEPREFIX/.update-timestamp"
  exec sleep 60
fi
exit 0
"""
WINESERVER = """#!/usr/bin/env bash
calls=$(( $(cat "$STAND_IN_LOG.server" 2>/dev/null || echo 0) + 1 ))
echo "$calls" >"$STAND_IN_LOG.server"
(( calls <= ${STAND_IN_SERVERS:-0} ))
"""


def write(path, text):
    path.write_text(text)
    path.chmod(0o755)


class RunScriptStopTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="ktc-run-sh-"))
        tools = self.work / "tree" / "tools"
        tools.mkdir(parents=True)
        shutil.copy(TOOLS / "run.sh", tools / "run.sh")
        shutil.copy(TOOLS / "wine.sh", tools / "wine.sh")
        write(tools / "install-deps.sh", "#!/usr/bin/env bash\nexit 0\n")
        write(tools / "wine-run.sh", "#!/usr/bin/env bash\necho ran\n")
        bin_dir = self.work / "bin"
        bin_dir.mkdir()
        write(bin_dir / "cmake", CMAKE)
        write(bin_dir / "wine64", WINE)
        write(bin_dir / "wineserver", WINESERVER)
        self.log = self.work / "stand-in"
        self.prefix = self.work / "prefix"
        self.env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                        KTC_WINE=str(bin_dir / "wine64"), WINEPREFIX=str(self.prefix),
                        STAND_IN_LOG=str(self.log), TMPDIR=str(self.work))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def stop_when(self, ready, **env):
        """Starts run.sh, sends Ctrl+C to its process group (as a terminal does) once ready()
        holds, and returns its exit code and what it wrote to standard error."""
        script = subprocess.Popen(["bash", str(self.work / "tree" / "tools" / "run.sh")],
                                  env=dict(self.env, **env), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True, text=True)
        try:
            deadline = time.monotonic() + 20
            while not ready():
                self.assertIsNone(script.poll(), "run.sh ended before the Ctrl+C")
                self.assertLess(time.monotonic(), deadline, "the moment for the Ctrl+C never came")
                time.sleep(0.02)
            time.sleep(0.1)  # the step is under way
            os.killpg(script.pid, signal.SIGINT)
            _, stderr = script.communicate(timeout=30)
            return script.returncode, stderr
        finally:
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait()

    def server_calls(self):
        path = pathlib.Path(f"{self.log}.server")
        return int(path.read_text()) if path.exists() else 0

    def test_a_ctrl_c_during_the_build_stops_it_and_leaves_the_prefix(self):
        self.prefix.mkdir()
        (self.prefix / ".update-timestamp").touch()
        code, stderr = self.stop_when(lambda: pathlib.Path(f"{self.log}.build").exists(),
                                      STAND_IN_BUILD_HANGS="1")
        self.assertEqual(code, 130)
        self.assertIn("Stopped; nothing was run.", stderr)
        self.assertTrue((self.prefix / ".update-timestamp").exists())
        self.assertEqual(self.server_calls(), 0, "no Wine server to end: Wine never ran")

    def test_a_ctrl_c_while_wine_sets_up_ends_its_servers_and_removes_the_prefix(self):
        for servers in (0, 1, 2):
            with self.subTest(servers_that_come_back=servers):
                pathlib.Path(f"{self.log}.server").unlink(missing_ok=True)
                shutil.rmtree(self.prefix, ignore_errors=True)
                # The stamp is there, and wineboot still runs: a set-up under way all the same.
                code, stderr = self.stop_when(
                    lambda: (self.prefix / ".update-timestamp").exists(),
                    STAND_IN_SERVERS=str(servers))
                self.assertEqual(code, 130)
                self.assertIn("Setting up Wine was stopped; nothing was run.", stderr)
                self.assertFalse(self.prefix.exists(), "the prefix made here goes")
                # Each server that answered, then two calls in a row that found none.
                self.assertEqual(self.server_calls(), servers + 2)


if __name__ == "__main__":
    unittest.main()
