"""Raw sockets stay out of every program a user can steer. An installation
made by `cmake --install`, owned by root and with the capture helper given
cap_net_raw as a system installation has it: a GTK module that an ordinary
user loads into the client cannot open a raw or packet socket, a library
preloaded into the helper is never loaded, and the helper itself captures
for that user and links no GUI library."""

import os
import pwd
import shutil
import struct
import subprocess
import tempfile
import unittest

from support.user_session import ensure_user as ensure_user_named
from support.waiting import wait_for

USER = "orbin-desk"
CAP_NET_RAW = 13
GUI_LIBRARIES = ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libX", "libxcb", "libglib", "libgio",
                 "libgobject", "libpango", "libcairo", "libSDL")


def ensure_user():
    return ensure_user_named(USER)


def grant_net_raw(path):
    """cap_net_raw, permitted and effective (revision 2 of the file capability)."""
    os.setxattr(path, "security.capability", struct.pack("<5I", 0x02000001, 1 << CAP_NET_RAW, 0, 0, 0))


def capabilities(path):
    try:
        return os.getxattr(path, "security.capability")
    except OSError:
        return None


def program_below(pid, name):
    """The process named name that pid started (runuser runs the command as its child)."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return None
    for child in children:
        try:
            with open("/proc/%d/comm" % child) as f:
                if f.read().strip() == name:
                    return child
        except OSError:
            continue
        found = program_below(child, name)
        if found:
            return found
    return None


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


@unittest.skipUnless(os.geteuid() == 0, "sets file capabilities and runs programs as another user")
class CaptureRights(unittest.TestCase):
    def setUp(self):
        self.account = ensure_user()
        self.root = tempfile.mkdtemp(prefix="orbin_capture_rights_")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        self.install = os.path.join(self.root, "orbin")
        subprocess.run(["cmake", "--install", os.environ["ORBIN_BUILD_DIR"], "--prefix", self.install],
                       check=True, stdout=subprocess.DEVNULL)
        self.helper = os.path.join(self.install, "orbin_capture")
        self.client = os.path.join(self.install, "orbin_cli")
        grant_net_raw(self.helper)
        # The probe where the user may read it, its report where the user may write.
        self.module = os.path.join(self.root, "librights_probe.so")
        shutil.copy(os.environ["ORBIN_PROBE_MODULE"], self.module)
        os.chmod(self.module, 0o755)
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)
        os.chown(self.work, self.account.pw_uid, self.account.pw_gid)
        self.report = os.path.join(self.work, "report")
        self.procs = []
        self.addCleanup(self.end_procs)

    def end_procs(self):
        """Ends each program started through runuser; runuser then reaps it and ends."""
        for p, name in self.procs:
            program = program_below(p.pid, name)
            if program:
                os.kill(program, 9)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def as_user(self, argv, **env):
        """argv as the user through runuser, with env as its whole environment."""
        settings = ["HOME=" + self.work, "ORBIN_PROBE_REPORT=" + self.report]
        settings += ["%s=%s" % item for item in env.items()]
        return ["runuser", "-u", USER, "--", "env", "-i", *settings, *argv]

    def test_installation_layout_and_rights(self):
        self.assertTrue(os.path.isfile(self.helper), "the helper is installed beside the client")
        self.assertIsNone(capabilities(self.client), "the client carries no file capability")
        for path in (self.client, self.helper):
            info = os.stat(path)
            self.assertEqual((info.st_uid, info.st_mode & 0o7777), (0, 0o755), path)
        needed = subprocess.run(["ldd", self.helper], capture_output=True, text=True, check=True).stdout
        for library in GUI_LIBRARIES:
            self.assertNotIn(library, needed)

    def test_gtk_module_in_the_client_gets_no_raw_socket(self):
        # The probe works: loaded into a program of root it opens both sockets.
        subprocess.run(["env", "LD_PRELOAD=" + self.module, "ORBIN_PROBE_REPORT=" + self.report, "true"],
                       check=True)
        self.assertEqual(read_lines(self.report), ["true packet=ok raw=ok"])
        os.remove(self.report)

        # A portable folder's client logs beside itself: that much of it is the user's.
        for folder in ("log", "Dump"):
            path = os.path.join(self.install, folder)
            os.makedirs(path, exist_ok=True)
            os.chown(path, self.account.pw_uid, self.account.pw_gid)
        # No session bus: GTK would start one of its own for the user.
        client = subprocess.Popen(self.as_user([self.client, "--update", "1"], DISPLAY=os.environ["DISPLAY"],
                                               GTK_MODULES=self.module,
                                               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append((client, "orbin_cli"))
        self.assertTrue(wait_for(lambda: read_lines(self.report), 60), "the client loaded the GTK module")
        lines = read_lines(self.report)
        self.assertIn("orbin_cli packet=EPERM raw=EPERM", lines)
        # Whatever else loaded it (the engine's processes) got no such socket either.
        for line in lines:
            self.assertTrue(line.endswith(" packet=EPERM raw=EPERM"), line)

    def test_helper_ignores_the_callers_environment_and_captures_for_the_user(self):
        helper = subprocess.Popen(self.as_user([self.helper], LD_PRELOAD=self.module, GTK_MODULES=self.module,
                                               LD_LIBRARY_PATH=self.root),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append((helper, "orbin_capture"))
        first = helper.stdout.readline()
        self.assertEqual(first, "orbin_capture 1\n", "the helper captures for an ordinary user")
        self.assertEqual(read_lines(self.report), [], "nothing of the caller's was loaded into the helper")
        # Its capability is gone once its sockets are open, and nobody may trace it.
        pid = program_below(helper.pid, "orbin_capture")
        self.assertIsNotNone(pid)
        with open("/proc/%d/status" % pid) as f:
            status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
        for kind in ("CapPrm", "CapEff", "CapInh", "CapAmb"):
            self.assertEqual(int(status[kind].strip(), 16), 0, kind)
        self.assertEqual(status["NoNewPrivs"].strip(), "1")
        traced = subprocess.run(self.as_user(["cat", "/proc/%d/environ" % pid]), capture_output=True)
        self.assertNotEqual(traced.returncode, 0, "its memory is closed to the user who started it")

        # Any argument (an interface, a file) is refused.
        refused = subprocess.run(self.as_user([self.helper, "eth0"]), capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stdout, "E takes no arguments\n")


if __name__ == "__main__":
    unittest.main()
