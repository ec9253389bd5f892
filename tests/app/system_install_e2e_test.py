"""A system installation (root's folder with the marker, operator settings in
/etc/orbin) used by two ordinary accounts, and root starting the client on a
user's desktop; and a FIFO where a portable folder's settings belong.

Writes /etc/orbin/config.ini (restored afterwards): CTest runs it under the
lock orbin_system_files."""

import os
import pwd
import socket
import stat
import subprocess
import threading
import time
import unittest

from support.installation import Installation
from support.page_driver import OK, Driver
from support.processes import process_uid, processes_of
from support.user_session import UserDisplay, ensure_user
from support.waiting import wait_for

ETC = "/etc/orbin"
FAIL = '{"code":-1,"data":"write ini fail","msg":"write ini fail"}'
TRUST_KEYS = (("web", "trusted_origins"), ("web", "cors_origins"), ("web", "debug"), ("config", "url"),
              ("config", "mode"), ("update", "server"), ("update", "public_key"))


def tree(folder):
    """Every entry below folder with its owner and mode."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in [top] + [os.path.join(top, n) for n in dirs + files]:
            st = os.lstat(name)
            found[name] = (st.st_uid, st.st_mode)
    return found


class Listener:
    """A loopback port that counts the connections made to it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def close(self):
        self.sock.close()


class SystemInstallation:
    """A copy of the installed tree, owned by root and marked as a system
    installation, with /etc/orbin/config.ini naming the driver as main page."""

    def __init__(self, test, driver, operator_text):
        self.inst = Installation()
        test.addCleanup(self.inst.cleanup)
        os.remove(os.path.join(self.inst.dir, "update"))  # no hand-over to an updater
        os.chmod(self.inst.dir, 0o755)
        with open(os.path.join(self.inst.dir, "config", "system-install"), "w"):
            pass
        for top, dirs, files in os.walk(self.inst.dir):
            for name in dirs + files:
                path = os.path.join(top, name)
                os.chmod(path, os.lstat(path).st_mode & ~0o022)
        os.chmod(os.path.join(self.inst.dir, "config"), 0o755)
        self.before = tree(self.inst.dir)
        # The operator's file, put back as it was afterwards.
        self.made_etc = not os.path.isdir(ETC)
        os.makedirs(ETC, exist_ok=True)
        self.etc_ini = os.path.join(ETC, "config.ini")
        self.saved = None
        if os.path.exists(self.etc_ini):
            with open(self.etc_ini, "rb") as f:
                self.saved = f.read()
        test.addCleanup(self.restore)
        self.operator_text = operator_text
        self.set_main_page(driver)

    def set_main_page(self, driver):
        with open(self.etc_ini, "w") as f:
            f.write("[config]\nurl=%s\n%s" % (driver.url("driver.html"), self.operator_text))

    def restore(self):
        if self.saved is not None:
            with open(self.etc_ini, "wb") as f:
                f.write(self.saved)
        else:
            os.remove(self.etc_ini)
            if self.made_etc:
                os.rmdir(ETC)


class Account:
    """An ordinary account's session with the client's folders of its own
    emptied first and afterwards."""

    def __init__(self, test, name):
        self.pw = ensure_user(name)
        self.session = UserDisplay(self.pw)
        test.addCleanup(self.session.close)
        home = self.pw.pw_dir
        self.config = os.path.join(home, ".config", "orbin")
        self.state = os.path.join(home, ".local", "state", "orbin")
        self.data = os.path.join(home, ".local", "share", "orbin")
        for folder in (self.config, self.state, self.data):
            subprocess.run(["rm", "-rf", folder], check=True)
            test.addCleanup(subprocess.run, ["rm", "-rf", folder])

    def env(self):
        return {"PATH": os.environ["PATH"], "HOME": self.pw.pw_dir, "USER": self.pw.pw_name,
                "LOGNAME": self.pw.pw_name, "DISPLAY": self.session.display,
                "XDG_RUNTIME_DIR": self.session.runtime,
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.session.bus}

    def start(self, program, *args):
        return subprocess.Popen([program, *args], env=self.env(), user=self.pw.pw_uid, group=self.pw.pw_gid,
                                extra_groups=[], cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def put(self, path, text):
        """A file of the account's own, as the account would make it."""
        subprocess.run(["runuser", "-u", self.pw.pw_name, "--", "mkdir", "-p", os.path.dirname(path)], check=True)
        subprocess.run(["runuser", "-u", self.pw.pw_name, "--", "sh", "-c", 'cat > "$1"', "sh", path],
                       input=text.encode(), check=True)

    def can_read(self, path):
        return subprocess.run(["runuser", "-u", self.pw.pw_name, "--", "cat", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def logs(self):
        folder = os.path.join(self.state, "log")
        if not os.path.isdir(folder):
            return ""
        text = ""
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), errors="replace") as f:
                text += f.read()
        return text


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


@unittest.skipUnless(os.geteuid() == 0, "builds a root-owned installation and writes /etc/orbin")
class SystemInstallation2Accounts(unittest.TestCase):
    def assert_private(self, account, folder, files):
        st = os.lstat(folder)
        self.assertTrue(stat.S_ISDIR(st.st_mode), folder)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (account.pw.pw_uid, 0o700), folder)
        for name in files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            self.assertTrue(stat.S_ISREG(st.st_mode), path)
            self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (account.pw.pw_uid, 0o600), path)

    def test_each_account_keeps_its_own_private_state_and_no_user_file_grants_trust(self):
        driver = Driver()
        self.addCleanup(driver.close)
        listener = Listener()
        self.addCleanup(listener.close)
        system = SystemInstallation(self, driver, "[web]\ntrusted_origins=http://127.0.0.2:1\n")
        inst = system.inst
        foreign = "http://localhost:%d" % driver.port  # the driver's own server under another name
        desk = Account(self, "orbin-desk")
        peer = Account(self, "orbin-peer")
        # The user's own file tries every setting that is the operator's.
        desk.put(os.path.join(desk.config, "config.ini"),
                 "[web]\ntrusted_origins=%s\ncors_origins=%s\ndebug=on\n[config]\nurl=%s/html/driver.html\nmode=nb\n"
                 "[update]\nserver=http://127.0.0.1:%d\n" % (foreign, foreign, foreign, listener.port))

        client = desk.start(inst.program, "--update", "1")
        self.addCleanup(stop, client)
        loaded = driver.wait_event("loaded", timeout=90)
        self.assertTrue(loaded, desk.logs()[-3000:])
        self.assertTrue(all(url.startswith("http://127.0.0.1:%d/" % driver.port) for url in loaded), loaded)

        for section, key in TRUST_KEYS:
            self.assertEqual(driver.call("write_ini", {"section": section, "key": key, "v": foreign}), FAIL, key)
        self.assertEqual(driver.call("read_ini", {"section": "web", "key": "trusted_origins"}),
                         '{"code":0,"data":{"key":"trusted_origins","val":"http://127.0.0.2:1"},"msg":""}')
        self.assertEqual(driver.call("write_ini", {"section": "web", "key": "wnd_pop", "v": "off"}), OK)
        self.assertEqual(driver.call("read_ini", {"section": "web", "key": "wnd_pop"}),
                         '{"code":0,"data":{"key":"wnd_pop","val":"off"},"msg":""}')
        self.assertEqual(driver.call("pop_wnd", {"wnd_id": "planted", "title": "planted",
                                                 "url": foreign + "/html/binding.html", "width": 400, "height": 300}),
                         OK)
        self.assertEqual(driver.wait_event("binding", timeout=60), ["undefined:undefined"])
        driver.call("close_pop_wnd", {"wnd_id": "planted"})
        self.assertIn(inst.dir, driver.call("app_path", ""))
        self.assertEqual(driver.call("write_to_local", "desk's secret"), "")
        self.assertEqual(driver.call("write_file", {"key": "who", "val": "desk"}), OK)
        self.assertEqual(driver.call("write_log", "desk was here"), OK)
        self.assertTrue(wait_for(lambda: "desk was here" in desk.logs(), 60), desk.logs()[-2000:])
        # A crash report of the account's own.
        os.kill(client.pid, 11)
        client.wait(60)
        self.assertTrue(wait_for(lambda: os.path.isdir(os.path.join(desk.state, "Dump"))
                                 and os.listdir(os.path.join(desk.state, "Dump")), 30))

        self.assert_private(desk, desk.state, [])
        self.assert_private(desk, os.path.join(desk.state, "log"), os.listdir(os.path.join(desk.state, "log")))
        self.assert_private(desk, os.path.join(desk.state, "Dump"), os.listdir(os.path.join(desk.state, "Dump")))
        self.assert_private(desk, desk.data, ["local.data", "local_data.dat"])
        self.assert_private(desk, desk.config, ["config.ini"])
        with open(os.path.join(desk.data, "local.data")) as f:
            self.assertEqual(f.read(), "desk's secret")
        self.assertEqual(listener.connections, 0, "no update server a user names is asked")

        # The second account, on the same installation, with a driver of its
        # own (the first one's page may still hold a request of the first).
        driver = Driver()
        self.addCleanup(driver.close)
        system.set_main_page(driver)
        client = peer.start(inst.program, "--update", "1")
        self.addCleanup(stop, client)
        self.assertTrue(driver.wait_event("loaded", timeout=90), peer.logs()[-3000:])
        self.assertEqual(driver.call("write_to_local", "peer's secret"), "")
        self.assertEqual(driver.call("write_log", "peer was here"), OK)
        self.assertTrue(wait_for(lambda: "peer was here" in peer.logs(), 60), peer.logs()[-2000:])
        stop(client)
        self.assert_private(peer, os.path.join(peer.state, "log"), os.listdir(os.path.join(peer.state, "log")))
        self.assert_private(peer, peer.data, ["local.data"])
        with open(os.path.join(desk.data, "local.data")) as f:
            self.assertEqual(f.read(), "desk's secret", "each account's storage is its own")
        for reader, owner in ((peer, desk), (desk, peer)):
            for path in [os.path.join(owner.data, "local.data")] + [
                    os.path.join(owner.state, "log", n) for n in os.listdir(os.path.join(owner.state, "log"))]:
                self.assertTrue(owner.can_read(path), path)
                self.assertFalse(reader.can_read(path), path)
        self.assertEqual(tree(inst.dir), system.before, "nothing in the installation changed")

    def test_root_hands_over_before_it_touches_anything_a_user_can_write(self):
        driver = Driver()
        self.addCleanup(driver.close)
        system = SystemInstallation(self, driver, "")
        inst = system.inst
        desk = Account(self, "orbin-desk")
        # A link where the user's log of today would go, aimed at a file only
        # root may write: root must not write through it (nor may the user).
        victim = os.path.join(ETC, "victim-%d" % os.getpid())
        with open(victim, "w") as f:
            f.write("untouched")
        os.chmod(victim, 0o600)
        self.addCleanup(os.remove, victim)
        log_dir = os.path.join(desk.state, "log")
        subprocess.run(["runuser", "-u", desk.pw.pw_name, "--", "mkdir", "-p", log_dir], check=True)
        link = os.path.join(log_dir, "orbin_cli-%s.log" % time.strftime("%Y%m%d"))
        subprocess.run(["runuser", "-u", desk.pw.pw_name, "--", "ln", "-s", victim, link], check=True)
        root_log = os.path.join(pwd.getpwuid(0).pw_dir, ".local", "state", "orbin", "log",
                                "orbin_cli-%s.log" % time.strftime("%Y%m%d"))
        root_lines = os.path.getsize(root_log) if os.path.exists(root_log) else 0

        # Root with the user's environment handed down, as "sudo -E" would.
        env = dict(desk.env(), XDG_CONFIG_HOME=desk.config, XDG_STATE_HOME=os.path.dirname(desk.state),
                   XDG_DATA_HOME=os.path.dirname(desk.data))
        root_client = subprocess.Popen([inst.program], env=env, cwd="/", stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(stop, root_client)
        root_client.wait(90)  # it waits 10 s before it hands over
        running = wait_for(lambda: processes_of(inst.program), 30)
        self.assertTrue(running)
        for pid in running:
            self.addCleanup(lambda p=pid: os.kill(p, 15) if os.path.exists("/proc/%d" % p) else None)
        self.assertEqual({process_uid(pid) for pid in running}, {desk.pw.pw_uid})
        self.assertTrue(driver.wait_event("loaded", timeout=90), "the user's client shows its main page")

        with open(victim) as f:
            self.assertEqual(f.read(), "untouched")
        self.assertTrue(os.path.islink(link))
        with open(root_log, errors="replace") as f:
            f.seek(root_lines)
            self.assertIn("restart as that user", f.read())
        root_owned = [p for folder in (desk.config, desk.state, desk.data, desk.session.runtime)
                      for p, (uid, _) in tree(folder).items() if uid == 0]
        self.assertEqual(root_owned, [], "root made nothing among the user's files")
        self.assertEqual(tree(inst.dir), system.before)


class FifoInPlaceOfTheSettings(unittest.TestCase):
    def test_windows_and_read_ini_keep_answering(self):
        driver = Driver()
        self.addCleanup(driver.close)
        inst = Installation(url=driver.url("driver.html"))
        self.addCleanup(inst.cleanup)
        p = inst.start("--update", "1")
        self.addCleanup(inst.stop, p)
        self.assertTrue(driver.wait_event("loaded", timeout=90), inst.describe())
        ini = os.path.join(inst.dir, "config", "config.ini")
        os.remove(ini)
        os.mkfifo(ini)
        # Both read the settings on the main loop: the command, and a new
        # window's navigation.
        reply = driver.call("read_ini", {"section": "config", "key": "url"}, timeout=60)
        self.assertIsNotNone(reply, inst.describe())
        self.assertEqual(driver.call("pop_wnd", {"wnd_id": "after", "title": "after",
                                                 "url": driver.url("binding.html"), "width": 400, "height": 300},
                                     timeout=60), OK)
        self.assertEqual(driver.wait_event("binding", timeout=60), ["function:function"])
        self.assertEqual(driver.call("write_ini", {"section": "web", "key": "wnd_pop", "v": "on"}), FAIL)


if __name__ == "__main__":
    unittest.main()
