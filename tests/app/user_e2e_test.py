"""The client started as root on a desktop that belongs to an ordinary user
restarts itself as that user: the pages of a café customer never get root's
rights. The display, its session bus and the runtime folder are the user's,
as a login would make them; the client is started by root."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support.installation import Installation
from support.page_driver import OK, Driver
from support.processes import process_table, process_uid, processes_of
from support.user_session import UserDisplay, ensure_user as ensure_user_named
from support.waiting import wait_for

USER = "orbin-desk"


def ensure_user():
    return ensure_user_named(USER)


def web_processes_of(client):
    """The engine's web processes below a client (bubblewrap stands between)."""
    table = process_table()
    found = []
    for pid, (parent, name) in table.items():
        if name != "WebKitWebProces":
            continue
        for _ in range(4):
            if parent == client:
                found.append(pid)
                break
            parent = table.get(parent, (0, ""))[0]
    return found


@unittest.skipUnless(os.geteuid() == 0, "starts the client as root")
class RootOnAUsersDesktop(unittest.TestCase):
    def test_client_restarts_as_the_desktop_user_with_its_pages_working(self):
        account = ensure_user()
        session = UserDisplay(account)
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
        running = wait_for(lambda: processes_of(inst.program), 10)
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
        self.assertEqual(started, OK)
        self.assertTrue(wait_for(lambda: os.path.exists(probe) and open(probe).read().strip(), 10), inst.log()[-3000:])
        with open(probe) as f:
            self.assertEqual(int(f.read()), account.pw_uid)


if __name__ == "__main__":
    unittest.main()
