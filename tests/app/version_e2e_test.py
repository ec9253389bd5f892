"""--version of both programs beside a running client: one line naming the
version and the commit, no display needed, and nothing touched (the client
runs on, no updater started, no log written)."""

import os
import re
import shutil
import subprocess
import unittest

from support.installation import Installation
from support.waiting import wait_for

FRAME_TITLE = "@12221#orbin_cli"
LINE = re.compile(r"^(orbin_cli|update) (\d+\.\d+\.\d+\.\d+) \(commit ([0-9a-f]+|unknown)\)\n$")


def frames():
    r = subprocess.run(["xdotool", "search", "--name", "^" + FRAME_TITLE + "$"], capture_output=True, text=True)
    return r.stdout.split()


def log_files(inst):
    folder = os.path.join(inst.dir, "log")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class VersionBesideARunningClient(unittest.TestCase):
    def test_version_prints_and_touches_nothing(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        updater_mark = os.path.join(inst.dir, "updater-started")
        client = inst.start("--update", "1", keep_output=True)
        self.assertTrue(wait_for(frames, 120), inst.describe())
        # Lines reach the file at the next flush, 10 s at most.
        self.assertTrue(wait_for(inst.log, 60), inst.describe())
        first = inst.log().splitlines()[0]
        # The first line of a start names the version.
        self.assertRegex(first, r"\] orbin_cli \d+\.\d+\.\d+\.\d+ \(commit ([0-9a-f]+|unknown)\)$")

        real_updater = os.path.join(inst.dir, "update-real")
        shutil.copy2(os.environ["ORBIN_UPDATE"], real_updater)
        # Over ssh: no display, no session bus.
        bare = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "DBUS_", "WAYLAND_", "XDG_"))}
        for program, name in ((inst.program, "orbin_cli"), (real_updater, "update")):
            out = subprocess.run([program, "--version"], env=bare, capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
            m = LINE.match(out.stdout)
            self.assertIsNotNone(m, out.stdout)
            self.assertEqual(m.group(1), name)
            self.assertEqual(m.group(2), first.split(" orbin_cli ")[1].split(" ")[0])
        self.assertIsNone(client.poll(), inst.describe())
        self.assertTrue(frames())
        self.assertFalse(os.path.exists(updater_mark))
        # No other start wrote a line: one version line, the client's, and no updater log.
        self.assertEqual(len(re.findall(r"\(commit ", inst.log())), 1, inst.log()[-3000:])
        self.assertEqual([n for n in log_files(inst) if n.startswith("updator")], [])
        self.assertFalse(os.path.exists(os.path.join(inst.dir, "UpdateTemp")))


if __name__ == "__main__":
    unittest.main()
