"""Several accounts on one machine, and a seat whose network comes up late.

Quitting ends the quitting account's own client only and ends with status 0:
another account's client of the same name, on its own display, lives on; so it
does when one account's client is killed or crashes.
A client started before the network is up waits (telling the person after a
while) and starts once an interface comes up."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from support.installation import Installation
from support.processes import processes_of
from support.user_session import UserDisplay, ensure_user
from support.waiting import wait_for

FRAME_POST = os.environ["ORBIN_FRAME_POST"]
FRAME_TITLE = "@12221#orbin_cli"
CMD_QUIT = "32771"  # the tray's "退出"


def frames_on(display):
    r = subprocess.run(["xdotool", "search", "--name", "^" + FRAME_TITLE + "$"], capture_output=True, text=True,
                       env=dict(os.environ, DISPLAY=display))
    return r.stdout.split()


def end_all(program, starter):
    for pid in processes_of(program):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    starter.wait(30)


def without_updater(inst):
    os.remove(os.path.join(inst.dir, "update"))  # no hand-over to the updater
    return inst


def start_their_client(test):
    """orbin-desk's client on its own display, from a folder of its own; waits for its frame."""
    account = ensure_user("orbin-desk")
    session = UserDisplay(account)
    test.addCleanup(session.close)
    theirs = without_updater(Installation())
    test.addCleanup(theirs.cleanup)
    for top, dirs, files in os.walk(theirs.dir):
        for name in [top] + [os.path.join(top, n) for n in files]:
            os.chown(name, account.pw_uid, account.pw_gid)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "XAUTHORITY"))}
    env.update(DISPLAY=session.display, HOME=account.pw_dir, XDG_RUNTIME_DIR=session.runtime,
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + session.bus)
    their_client = subprocess.Popen(session.as_user("env", *["%s=%s" % kv for kv in env.items()], theirs.program),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(end_all, theirs.program, their_client)
    test.assertTrue(wait_for(lambda: frames_on(session.display), 120), theirs.describe())
    return session, theirs, their_client


@unittest.skipUnless(os.geteuid() == 0, "runs a second account's client")
class QuitWithTwoAccounts(unittest.TestCase):
    def test_quit_ends_our_client_only_and_exits_0(self):
        session, theirs, their_client = start_their_client(self)

        ours = without_updater(Installation())
        self.addCleanup(ours.cleanup)
        our_client = ours.start(keep_output=True)
        self.assertTrue(wait_for(lambda: frames_on(os.environ["DISPLAY"]), 120), ours.describe())

        subprocess.run([FRAME_POST, CMD_QUIT], check=True)
        self.assertIsNotNone(wait_for(lambda: our_client.poll() is not None, 60), ours.describe())
        self.assertEqual(our_client.returncode, 0, ours.describe())
        self.assertIn("main process quit", ours.log())
        # The other account's client is untouched: running, its frame still there.
        self.assertIsNone(their_client.poll(), theirs.log()[-3000:])
        self.assertTrue(frames_on(session.display))
        self.assertNotIn("main process quit", theirs.log())

    def test_a_killed_or_crashed_client_leaves_the_other_accounts_alone(self):
        session, theirs, their_client = start_their_client(self)
        ours = without_updater(Installation())
        self.addCleanup(ours.cleanup)
        for sig in (signal.SIGKILL, signal.SIGSEGV):
            with self.subTest(signal=sig.name):
                client = ours.start(keep_output=True)
                self.assertTrue(wait_for(lambda: frames_on(os.environ["DISPLAY"]), 120), ours.describe())
                os.kill(client.pid, sig)
                self.assertIsNotNone(wait_for(lambda: client.poll() is not None, 60), ours.describe())
                self.assertEqual(client.returncode, -sig)
                # Ours is gone with everything it started; theirs runs on untouched.
                self.assertTrue(wait_for(lambda: not frames_on(os.environ["DISPLAY"]), 60))
                self.assertIsNone(their_client.poll(), theirs.log()[-3000:])
                self.assertTrue(frames_on(session.display))
                self.assertNotIn("main process quit", theirs.log())
        # The crash left its report in our folder only.
        dumps = os.listdir(os.path.join(ours.dir, "Dump"))
        self.assertEqual(len([d for d in dumps if d.endswith(".dmp")]), 1, dumps)
        their_dumps = os.path.join(theirs.dir, "Dump")
        self.assertEqual(os.listdir(their_dumps) if os.path.isdir(their_dumps) else [], [])


@unittest.skipUnless(os.geteuid() == 0, "makes a network namespace")
class NetworkComesUpLate(unittest.TestCase):
    def setUp(self):
        self.ns = "orbin-late-%d" % os.getpid()
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns])
        self.ip("link", "set", "lo", "up")
        # A session bus of its own at a path: the namespace cannot reach abstract sockets.
        self.tmp = tempfile.mkdtemp(prefix="orbin_late_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        bus = os.path.join(self.tmp, "bus")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (self.bus.terminate(), self.bus.wait()))
        self.assertTrue(wait_for(lambda: os.path.exists(bus), 20))
        self.bus_address = "unix:path=" + bus

    def ip(self, *args):
        subprocess.run(["ip", "netns", "exec", self.ns, "ip", *args], check=True)

    def test_client_waits_for_the_network_and_then_starts(self):
        inst = without_updater(Installation())
        self.addCleanup(inst.cleanup)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address, XDG_RUNTIME_DIR=inst.runtime)
        client = subprocess.Popen(["ip", "netns", "exec", self.ns, inst.program], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        inst.procs.append(client)
        self.assertTrue(wait_for(lambda: "message box shown" in inst.log(), 120), inst.describe())
        # Told, but still waiting: no frame, no services, the box on screen.
        self.assertIsNone(client.poll())
        self.assertFalse(frames_on(os.environ["DISPLAY"]))
        # Nothing after the network wait has run (root checks its user before it, so the
        # clean-up that follows the wait is the sign).
        self.assertNotIn("remove all tmp files", inst.log())

        self.ip("link", "add", "late0", "type", "veth", "peer", "name", "late1")
        self.ip("addr", "add", "10.213.0.1/24", "dev", "late0")
        self.ip("link", "set", "late1", "up")
        self.ip("link", "set", "late0", "up")
        self.assertTrue(wait_for(lambda: frames_on(os.environ["DISPLAY"]), 120), inst.describe())
        self.assertIn("wait for netcard init [state=1]", inst.log())

        subprocess.run([FRAME_POST, CMD_QUIT], check=True)
        self.assertIsNotNone(wait_for(lambda: client.poll() is not None, 60), inst.describe())
        self.assertEqual(client.returncode, 0, inst.describe())


if __name__ == "__main__":
    unittest.main()
