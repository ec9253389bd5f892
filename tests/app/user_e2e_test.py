"""The client started as root on a desktop that belongs to an ordinary user
restarts itself as that user: the pages of a café customer never get root's
rights. The display, its session bus and the runtime folder are the user's,
as a login would make them; the client is started by root."""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e_test import Driver, Installation, wait_for  # noqa: E402

USER = "orbin-desk"


def ensure_user():
    try:
        return pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", USER], check=True)
        return pwd.getpwnam(USER)


def process_uid(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Uid:"):
                return int(line.split()[1])
    return None


def clients_of(folder):
    exe = os.path.join(folder, "orbin_cli")
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % name) == exe:
                    found.append(int(name))
            except OSError:
                pass
    return found


def web_processes_of(client):
    """The engine's web processes below a client (bubblewrap stands between)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                if f.read().strip() != "WebKitWebProces":
                    continue
            pid = int(name)
            for _ in range(4):
                with open("/proc/%d/stat" % pid) as f:
                    pid = int(f.read().rsplit(")", 1)[1].split()[1])
                if pid == client:
                    found.append(int(name))
                    break
        except (OSError, ValueError):
            pass
    return found


class UserSession:
    """An X display, a session bus and /run/user/<uid>, all owned by the user."""

    def __init__(self, account):
        self.account = account
        self.procs = []
        self.runtime = "/run/user/%d" % account.pw_uid
        self.made_runtime = not os.path.isdir(self.runtime)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chown(self.runtime, account.pw_uid, account.pw_gid)
        as_user = ["runuser", "-u", USER, "--"]
        read_fd, write_fd = os.pipe()
        self.procs.append(subprocess.Popen(
            as_user + ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("the user's Xvfb did not start")
        self.display = ":" + number
        self.bus = os.path.join(self.runtime, "bus")
        self.procs.append(subprocess.Popen(
            as_user + ["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + self.bus],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_for(lambda: os.path.exists(self.bus), 10):
            raise RuntimeError("the user's session bus did not start")

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.made_runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


@unittest.skipUnless(os.geteuid() == 0, "starts the client as root")
class RootOnAUsersDesktop(unittest.TestCase):
    def test_client_restarts_as_the_desktop_user_with_its_pages_working(self):
        account = ensure_user()
        session = UserSession(account)
        self.addCleanup(session.close)
        driver = Driver()
        self.addCleanup(driver.close)
        inst = Installation(url=driver.url("driver.html"))
        self.addCleanup(inst.cleanup)
        os.remove(os.path.join(inst.dir, "update"))  # no hand-over to the updater
        for top, dirs, files in os.walk(inst.dir):
            for name in [top] + [os.path.join(top, n) for n in files]:
                os.chown(name, account.pw_uid, account.pw_gid)

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "XAUTHORITY"))}
        env.update(DISPLAY=session.display, HOME="/root")
        root_client = subprocess.Popen([os.path.join(inst.dir, "orbin_cli")], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        inst.procs.append(root_client)
        # The root instance waits 10 s before it hands over, as for the system account.
        root_client.wait(60)
        self.assertIn("process start with [user=root]", inst.log())
        self.assertIn("restart as that user", inst.log())

        reply = driver.call("app_path", "", timeout=90)
        self.assertIsNotNone(reply, "the restarted client's page answers")
        self.assertIn(inst.dir, reply)
        running = wait_for(lambda: clients_of(inst.dir), 10)
        self.assertTrue(running)
        self.assertEqual({process_uid(pid) for pid in running}, {account.pw_uid})
        # The web processes run in the engine's sandbox: namespaces of their
        # own, the user's included (root's bubblewrap keeps root's), and no
        # view of the installation.
        for client in running:
            web = wait_for(lambda: web_processes_of(client), 10)
            self.assertTrue(web, "the client's web processes")
            for pid in web:
                for kind in ("user", "mnt"):
                    self.assertNotEqual(os.readlink("/proc/%d/ns/%s" % (pid, kind)),
                                        os.readlink("/proc/%d/ns/%s" % (client, kind)), kind)
                self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, os.path.join(inst.dir, "config"))))
        # Whatever the page starts runs with the user's rights too. (A program
        # of a name already running is not started again: a name of its own.)
        folder = tempfile.mkdtemp(prefix="orbin_user_")
        self.addCleanup(shutil.rmtree, folder, True)
        probe = os.path.join(folder, "whoami")
        script = os.path.join(folder, "orbin-uid-probe")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nid -u > %s\n" % probe)
        os.chmod(script, 0o755)
        os.chown(folder, account.pw_uid, account.pw_gid)
        for pid in running:
            self.addCleanup(lambda p=pid: os.kill(p, 15) if os.path.exists("/proc/%d" % p) else None)
        started = driver.call("run_process", {"path": script, "params": ""})
        self.assertEqual(started, '{"code":0,"data":"","msg":""}')
        self.assertTrue(wait_for(lambda: os.path.exists(probe) and open(probe).read().strip(), 10), inst.log()[-3000:])
        with open(probe) as f:
            self.assertEqual(int(f.read()), account.pw_uid)


if __name__ == "__main__":
    unittest.main()
