"""The root update service of a system installation, started the way systemd
starts it: systemd-socket-activate listens on its socket and hands it over at
the first connection. A loopback HTTPS server (a test authority) publishes
signed updates. The session's side is the real updater program, run as an
ordinary user on the virtual display: it asks the service, shows the run's
progress in its window and starts the client (a stand-in) as that user."""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from support.authority import make_authority
from support.processes import process_uid, processes_of
from support.user_session import ensure_user
from support.waiting import wait_for

SERVICE = os.environ["ORBIN_UPDATE_SERVICE"]
UPDATE = os.environ["ORBIN_UPDATE"]
STANDIN = os.environ["ORBIN_CLIENT_STANDIN"]
PUBLISH = os.environ["ORBIN_PUBLISH"]
USER = "orbin-desk"
TITLE = "Tessaly云电脑"


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return b"" if "b" in mode else ""


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def logs(folder, prefix):
    if not os.path.isdir(folder):
        return ""
    return "".join(read(os.path.join(folder, n)) for n in sorted(os.listdir(folder)) if n.startswith(prefix))


def ask(path):
    """Asks the service for a check and reads until it closes: the lines it sent."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(120)
        s.connect(path)
        s.sendall(b"check\n")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data.decode().splitlines()
            data += chunk


class UpdateService(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orbin_service_")
        os.chmod(self.tmp, 0o755)
        self.procs = []
        try:
            self.account = pwd.getpwnam(USER)
        except KeyError:
            run("useradd", "--create-home", "--shell", "/bin/sh", USER)
            self.addCleanup(run, "userdel", "--remove", USER)
            self.account = pwd.getpwnam(USER)
        self.addCleanup(self.cleanup)  # runs first: the user's processes end before the user goes

        # A system installation: root's folder with its marker.
        self.inst = os.path.join(self.tmp, "inst")
        os.makedirs(os.path.join(self.inst, "config"))
        os.chmod(self.inst, 0o755)
        shutil.copy2(SERVICE, self.inst)
        shutil.copy2(UPDATE, self.inst)
        shutil.copy2(STANDIN, os.path.join(self.inst, "orbin_cli"))
        write(os.path.join(self.inst, "config", "system-install"), "system\n")
        write(os.path.join(self.inst, "html", "page.txt"), "old\n")
        write(os.path.join(self.inst, "client_runs.log"), "", 0o666)  # the stand-in's notes, as the user

        ca, cert, skey = make_authority(self.tmp, "service")
        self.ca = ca
        self.web = os.path.join(self.tmp, "web")
        os.makedirs(self.web)
        # Each answer waits a second, so a run lasts long enough to join, and
        # waits while the gate file is missing.
        self.gate = os.path.join(self.tmp, "gate")
        write(self.gate, "")
        port_file = os.path.join(self.tmp, "port")
        self.procs.append(subprocess.Popen(
            ["python3", os.path.join(os.environ["ORBIN_SOURCE"], "tools", "publish", "serve_https.py"),
             "--root", self.web, "--cert", cert, "--key", skey, "--port-file", port_file, "--delay", "1",
             "--hold", self.gate]))
        port = wait_for(lambda: read(port_file), 20)
        self.assertTrue(port)
        self.server = "https://127.0.0.1:" + port

        # The shipped defaults name a server nobody listens on; the operator's
        # folder names the real one and the key.
        write(os.path.join(self.inst, "config", "config.ini"), "[update]\nserver=https://127.0.0.1:9\n")
        self.etc = os.path.join(self.tmp, "etc")
        keys = os.path.join(self.tmp, "keys")
        run(PUBLISH, "keygen", keys)
        self.key = os.path.join(keys, "update.key")
        self.public_key = read(os.path.join(keys, "update.pub")).strip()
        write(os.path.join(self.etc, "config.ini"), "[update]\nserver=%s\n" % self.server)
        write(os.path.join(self.etc, "update.ini"), "[update]\npublic_key=%s\n" % self.public_key)
        self.state = os.path.join(self.tmp, "state")
        self.logs = os.path.join(self.tmp, "logs")
        self.sock = os.path.join(self.tmp, "run", "update.sock")
        os.makedirs(os.path.dirname(self.sock), mode=0o755)

    def cleanup(self):
        for pid in processes_of(os.path.join(self.inst, "orbin_cli")) + processes_of(os.path.join(self.inst, "update")):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def publish(self, page, extra=None, key=None):
        new = os.path.join(self.tmp, "new")
        shutil.rmtree(new, ignore_errors=True)
        write(os.path.join(new, "html", "page.txt"), page)
        for name, text in (extra or {}).items():
            write(os.path.join(new, name), text)
        args = ["--manifest", "update/orbin/clients/latest.xml", "--files", "files/client"]
        if key:
            args += ["--key", key]
        run(PUBLISH, new, self.web, self.server, *args)

    def publish_unsigned(self):
        self.publish("unsigned\n")
        sig = os.path.join(self.web, "update", "orbin", "clients", "latest.xml.sig")
        if os.path.exists(sig):
            os.unlink(sig)

    def start_service(self):
        """The socket, as the socket unit makes it (any local user may connect);
        the service starts at the first connection."""
        if os.path.lexists(self.sock):
            os.unlink(self.sock)
        p = subprocess.Popen(["systemd-socket-activate", "-l", self.sock, "-E", "ORBIN_CA_FILE=" + self.ca,
                              "-E", "PATH=/usr/bin:/bin", os.path.join(self.inst, "update_service"),
                              "--settings", self.etc, "--state", self.state, "--logs", self.logs],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(p)
        self.assertTrue(wait_for(lambda: os.path.exists(self.sock), 20))
        os.chmod(self.sock, 0o666)
        return p

    def service_log(self):
        return logs(self.logs, "update_service-")

    def user_env(self, account=None, **extra):
        account = account or self.account
        state = os.path.join(account.pw_dir, ".local", "state")
        # No session bus: nothing is started on the user's behalf that outlives the test.
        return {"PATH": "/usr/bin:/bin", "HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name,
                "LANG": "C.UTF-8", "DISPLAY": os.environ.get("DISPLAY", ""), "GDK_BACKEND": "x11",
                "XDG_STATE_HOME": state, "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent", "NO_AT_BRIDGE": "1",
                **extra}

    def user_log(self, account=None):
        account = account or self.account
        return logs(os.path.join(account.pw_dir, ".local", "state", "orbin", "log"), "updator-")

    def start_updater_as_user(self, sock, account=None, start_wait="600"):
        # By default the window follows the whole run, however long the held
        # server makes its checks.
        account = account or self.account
        env = self.user_env(account, ORBIN_UPDATE_SOCKET=sock, ORBIN_START_WAIT=start_wait)
        argv = ["runuser", "-u", account.pw_name, "--", "env", "-i", *["%s=%s" % kv for kv in env.items()],
                os.path.join(self.inst, "update")]
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def client_runs(self):
        return [line.split() for line in read(os.path.join(self.inst, "client_runs.log")).splitlines()]

    def window_shown(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                           capture_output=True, text=True)
        return r.stdout.split()

    def test_a_signed_update_applies_through_the_service_and_the_users_window(self):
        shutil.rmtree(os.path.join(self.account.pw_dir, ".local", "state", "orbin"), ignore_errors=True)
        self.publish("new\n", {"html/added.txt": "added\n"}, key=self.key)
        # The run waits at its first fetch until the window has been seen.
        os.unlink(self.gate)
        self.start_service()
        updater = self.start_updater_as_user(self.sock)
        self.assertTrue(wait_for(self.window_shown, 60), self.user_log())
        write(self.gate, "")
        self.assertEqual(updater.wait(180), 0)
        self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "new\n", self.service_log())
        self.assertEqual(read(os.path.join(self.inst, "html", "added.txt")), "added\n")
        # Root's files, whoever asked.
        for folder, dirs, files in os.walk(self.inst):
            for name in dirs + files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                if name == "client_runs.log":
                    continue
                self.assertEqual(st.st_uid, 0, path)
                self.assertFalse(st.st_mode & 0o022, path)
        self.assertFalse(os.path.lexists(os.path.join(self.inst, "UpdateTemp")))
        # The client was started by the user's updater, as the user, with its pid.
        runs = wait_for(self.client_runs, 20)
        self.assertEqual(len(runs), 1, runs)
        self.assertEqual(runs[0][1], "--update")
        client = int(runs[0][0])
        self.assertEqual(os.stat("/proc/%d" % client).st_uid, self.account.pw_uid)
        self.assertIn("check asked by uid %d" % self.account.pw_uid, self.service_log())
        self.assertIn("/update/orbin/clients/latest.xml", read(os.path.join(self.state, "update.state")))
        self.assertIn("result: finished\n", read(os.path.join(self.state, "update.last")))
        self.assertEqual(os.stat(self.state).st_mode & 0o777, 0o711)
        self.assertNotIn("127.0.0.1:9", self.service_log())  # the operator's server, not the shipped one
        log = self.user_log()
        self.assertIn("[update] watching the update service's run", log)
        self.assertIn("[update] service run finished", log)
        self.assertFalse(self.window_shown())  # closed by itself when finished

    def test_two_accounts_starting_during_one_run_both_end_with_their_own_client(self):
        peer = ensure_user("orbin-peer")
        for account in (self.account, peer):
            shutil.rmtree(os.path.join(account.pw_dir, ".local", "state", "orbin"), ignore_errors=True)
        self.publish("new\n", key=self.key)
        os.unlink(self.gate)  # the run holds at its first fetch until both have joined
        self.start_service()
        first = self.start_updater_as_user(self.sock)
        self.assertTrue(wait_for(lambda: "check asked by uid %d" % self.account.pw_uid in self.service_log(), 60),
                        self.service_log())
        second = self.start_updater_as_user(self.sock, peer)
        self.assertTrue(wait_for(lambda: "check asked by uid %d pid" % peer.pw_uid in self.service_log(), 60),
                        self.service_log() + self.user_log(peer))
        self.assertIn("watching the run going on", self.service_log())
        write(self.gate, "")

        self.assertEqual(first.wait(180), 0, self.user_log())
        self.assertEqual(second.wait(180), 0, self.user_log(peer))
        self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "new\n", self.service_log())
        self.assertEqual(self.service_log().count("update run starts"), 1)
        # One client each, started by that account's updater as that account, both running.
        runs = wait_for(lambda: self.client_runs() if len(self.client_runs()) >= 2 else None, 20)
        self.assertEqual(len(runs), 2, self.client_runs())
        owners = sorted(process_uid(int(r[0])) for r in runs)
        self.assertEqual(owners, sorted([self.account.pw_uid, peer.pw_uid]), runs)
        self.assertEqual([r[1] for r in runs], ["--update", "--update"])
        for account in (self.account, peer):
            self.assertIn("[update] service run finished", self.user_log(account))

    def test_without_the_service_the_client_starts_as_it_is(self):
        updater = self.start_updater_as_user(os.path.join(self.tmp, "run", "missing.sock"))
        self.assertEqual(updater.wait(60), 0)
        runs = wait_for(self.client_runs, 20)
        self.assertEqual([r[1] for r in runs], ["--update"])
        self.assertIn("update service unreachable[", self.user_log())
        self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "old\n")

    def test_a_failed_or_held_service_run_starts_the_client_without_a_failure_window(self):
        """The client can start as it is: a run that fails (no key) is logged, and
        a run whose checks hang (the server holds every answer) is left to go on
        without the window once the start wait (2 s here) has passed. A failure window
        would keep the updater until someone closed it."""
        self.publish("new\n", key=self.key)
        cases = [
            ("no key", "[update]\n", "600", "[update] service run failed"),
            ("held", "[update]\npublic_key=%s\n" % self.public_key, "2",
             "[update] the update service's checks gave up after 2 s"),
        ]
        self.start_service()
        for n, (name, settings, start_wait, line) in enumerate(cases, 1):
            with self.subTest(name):
                write(os.path.join(self.inst, "client_runs.log"), "", 0o666)
                write(os.path.join(self.etc, "update.ini"), settings)
                if name == "held":
                    os.unlink(self.gate)
                updater = self.start_updater_as_user(self.sock, start_wait=start_wait)
                self.assertEqual(updater.wait(120), 0, self.user_log())
                runs = wait_for(self.client_runs, 20)
                self.assertEqual([r[1] for r in runs], ["--update"])
                log = self.user_log()
                self.assertIn(line, log)
                self.assertEqual(log.count("[update] the update failed; the client started as it is"), n, log)
                self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "old\n")
                for pid in processes_of(os.path.join(self.inst, "orbin_cli")):
                    os.kill(pid, 9)
        write(self.gate, "")

    def test_refused_manifests_change_nothing_and_one_run_serves_every_asker(self):
        other = os.path.join(self.tmp, "other")
        run(PUBLISH, "keygen", other)
        cases = [
            ("another key", lambda: self.publish("forged\n", key=os.path.join(other, "update.key")),
             "manifest refused[bad signature]"),
            ("unsigned", self.publish_unsigned, "manifest refused[no signature["),
            ("outside", lambda: self.publish("outside\n", key=self.key), None),
        ]
        self.start_service()
        for name, publish, line in cases:
            with self.subTest(name):
                publish()
                if name == "outside":
                    # The publisher lays out only its folder: aim an entry elsewhere by hand.
                    manifest = os.path.join(self.web, "update", "orbin", "clients", "latest.xml")
                    text = read(manifest).replace("%root%\\html\\page.txt", "%system%\\page.txt")
                    write(manifest, text)
                    run("sh", "-c", "openssl pkeyutl -sign -rawin -inkey '%s' -in '%s' | openssl base64 -A > '%s.sig'"
                        % (self.key, manifest, manifest))
                    line = "manifest refused[outside the installation[%system%\\page.txt]]"
                lines = ask(self.sock)
                self.assertEqual(lines[-1].split()[:2], ["status", "5"], lines)
                self.assertIn(line, self.service_log())
                self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "old\n")

        # No key anywhere: the service refuses to update and says so.
        write(os.path.join(self.etc, "update.ini"), "[update]\n")
        self.publish("new\n", key=self.key)
        self.assertEqual(ask(self.sock)[-1], "status 5 0 0")
        self.assertIn("takes signed updates only", self.service_log())
        self.assertIn("result: failed\nfiles: 0/0\n", read(os.path.join(self.state, "update.last")))
        self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "old\n")

        # Two askers at once hear one run.
        write(os.path.join(self.etc, "update.ini"), "[update]\npublic_key=%s\n" % self.public_key)
        before = self.service_log().count("update run starts")
        a = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        b = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for s in (a, b):
            s.settimeout(120)
            s.connect(self.sock)
        a.sendall(b"check\n")
        self.assertTrue(a.recv(1).startswith(b"s"))  # the run is going on
        b.sendall(b"check\n")
        ends = []
        for s in (a, b):
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            s.close()
            ends.append(data.decode().splitlines()[-1])
        self.assertEqual(ends[0], ends[1])
        self.assertTrue(ends[0].startswith("status 3 "), ends)
        self.assertEqual(self.service_log().count("update run starts"), before + 1)
        self.assertEqual(read(os.path.join(self.inst, "html", "page.txt")), "new\n")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("service_e2e_test: the service runs as root; run it as root")
        sys.exit(77)
    unittest.main()
