"""--status, --version and --collect beside a running client: read-only
reports that need no display, leave the client running untouched (same
process, its window still there, no updater started, no second log), and an
archive holding the logs, crash reports and settings in force but no secret.
Once in a portable folder as root, once in a system installation as an
ordinary account (the system part writes /etc/orbin/config.ini: CTest runs it
under the lock orbin_system_files)."""

import os
import re
import stat
import subprocess
import tarfile
import unittest

from support.installation import Installation
from support.page_driver import Driver
from support.waiting import wait_for
from system_install_e2e_test import Account, SystemInstallation, stop

FRAME_TITLE = "@12221#orbin_cli"
SECRET = "hunter2-%d" % os.getpid()
KEYS = ("version.orbin_cli", "version.update", "version.orbin_capture", "installation.kind", "installation.folder",
        "user", "update.server", "update.manifest", "update.signing", "update.last_run", "update.accepted",
        "capture", "sandbox", "folder.log", "folder.dumps")


def frames(display):
    r = subprocess.run(["xdotool", "search", "--name", "^" + FRAME_TITLE + "$"], capture_output=True, text=True,
                       env=dict(os.environ, DISPLAY=display))
    return r.stdout.split()


def parse(text):
    """key -> every value of that key, in order; every line must be 'key: value'."""
    out = {}
    for line in text.splitlines():
        m = re.match(r"^([a-z_.]+): (.*)$", line)
        assert m, "not a key: value line: %r" % line
        out.setdefault(m.group(1), []).append(m.group(2))
    return out


def members(path):
    with tarfile.open(path, "r:gz") as tar:
        return {m.name: tar.extractfile(m).read().decode(errors="replace") for m in tar.getmembers() if m.isfile()}


class Reports:
    """Checks shared by both kinds of installation."""

    def run_reports(self, program, env, home, account=None):
        """--version, --status and --collect (into home) as account (a pwd entry; this process's user if None)."""
        ids = {} if account is None else {"user": account.pw_uid, "group": account.pw_gid, "extra_groups": []}
        run = lambda *args: subprocess.run([program, *args], env=env, capture_output=True, text=True, timeout=120,
                                           cwd="/", **ids)
        version = run("--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout, r"^orbin_cli \d+\.\d+\.\d+\.\d+ \(commit ([0-9a-f]+|unknown)\)\n$")
        status = run("--status")
        self.assertEqual(status.returncode, 0, status.stderr)
        report = parse(status.stdout)
        for key in KEYS:
            self.assertIn(key, report, status.stdout)
        self.assertNotIn(SECRET, status.stdout)
        self.assertTrue(report["sandbox"][0].startswith(("ok", "no")), report["sandbox"])

        target = os.path.join(home, "report-%d.tar.gz" % os.getpid())
        collect = run("--collect", target)
        self.assertEqual(collect.returncode, 0, collect.stderr)
        st = os.lstat(target)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o600, os.geteuid() if account is None else account.pw_uid))
        archive = members(target)
        for name, content in archive.items():
            self.assertNotIn(SECRET, content, name)
        self.assertEqual(parse(archive["orbin-report/status.txt"])["installation.kind"], report["installation.kind"])
        # A second archive at the same name, or through a link planted there, is refused.
        self.assertEqual(run("--collect", target).returncode, 1)
        planted = target + ".link"
        os.symlink(os.path.join(home, "victim"), planted)
        refused = run("--collect", planted)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("File exists", refused.stderr)
        self.assertFalse(os.path.lexists(os.path.join(home, "victim")))
        os.remove(planted)
        os.remove(target)
        return report, archive


class PortableFolder(Reports, unittest.TestCase):
    def test_reports_beside_a_running_client(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        with open(os.path.join(inst.dir, "config", "config.ini"), "a") as f:
            f.write("[cloud]\nlogin_password=%s\n[update]\nserver=https://updates.example\n" % SECRET)
        os.makedirs(os.path.join(inst.dir, "Dump"))
        with open(os.path.join(inst.dir, "Dump", "orbin_cli-planted.dmp"), "w") as f:
            f.write("signal 11\n")
        client = inst.start("--update", "1", keep_output=True)
        display = os.environ["DISPLAY"]
        self.assertTrue(wait_for(lambda: frames(display), 120), inst.describe())
        before = frames(display)
        self.assertTrue(wait_for(inst.log, 60), inst.describe())

        # Over ssh: no display, no session bus, no runtime folder.
        bare = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "DBUS_", "WAYLAND_", "XDG_"))}
        report, archive = self.run_reports(inst.program, bare, inst.runtime)
        self.assertEqual(report["installation.kind"], ["portable"])
        self.assertEqual(report["update.server"], ["https://updates.example"])
        self.assertIn("config.ini [cloud] login_password=(hidden) (installation %s/config/config.ini)" % inst.dir,
                      report["setting"])
        self.assertRegex(report["folder.dumps"][0], r"/Dump/ \(1 files, 10 bytes\)$")
        self.assertIn("orbin-report/Dump/orbin_cli-planted.dmp", archive)
        self.assertTrue(any(re.match(r"orbin-report/log/orbin_cli-\d{8}\.log$", n) for n in archive), list(archive))

        self.assertIsNone(client.poll(), inst.describe())
        self.assertEqual(frames(display), before)
        self.assertFalse(inst.updater_started())
        self.assertEqual(len(re.findall(r"\(commit ", inst.log())), 1, inst.log()[-3000:])


@unittest.skipUnless(os.geteuid() == 0, "builds a root-owned installation and writes /etc/orbin")
class SystemInstallationAccount(Reports, unittest.TestCase):
    def test_an_account_reads_its_own_reports_beside_its_client(self):
        driver = Driver()
        self.addCleanup(driver.close)
        system = SystemInstallation(self, driver, "[update]\nserver=https://fleet.example\n")
        inst = system.inst
        desk = Account(self, "orbin-desk")
        desk.put(os.path.join(desk.config, "config.ini"),
                 "[web]\nwnd_pop=on\ndebug=on\n[cloud]\nsession_token=%s\n" % SECRET)
        desk.put(os.path.join(desk.state, "Dump", "orbin_cli-planted.dmp"), "signal 11\n")
        client = desk.start(inst.program, "--update", "1")
        self.addCleanup(stop, client)
        self.assertTrue(driver.wait_event("loaded", timeout=90), desk.logs()[-3000:])
        self.assertTrue(wait_for(desk.logs, 60))
        before = frames(desk.session.display)
        self.assertTrue(before)

        home = desk.pw.pw_dir
        ssh = {"PATH": os.environ["PATH"], "HOME": home, "USER": desk.pw.pw_name, "LOGNAME": desk.pw.pw_name}
        report, archive = self.run_reports(inst.program, ssh, home, desk.pw)
        self.assertEqual(report["installation.kind"], ["system"])
        self.assertEqual(report["user"], ["orbin-desk (uid %d)" % desk.pw.pw_uid])
        self.assertEqual(report["update.server"], ["https://fleet.example"])
        user_ini = os.path.join(desk.config, "config.ini")
        self.assertIn("config.ini [web] wnd_pop=on (user %s)" % user_ini, report["setting"])
        self.assertIn("config.ini [update] server=https://fleet.example (operator /etc/orbin/config.ini)",
                      report["setting"])
        self.assertIn("config.ini [web] debug=on (user %s; not used: only the operator may set it)" % user_ini,
                      report["setting.ignored"])
        self.assertEqual(report["folder.log"][0].split(" (")[0], os.path.join(desk.state, "log") + "/")
        self.assertIn("orbin-report/Dump/orbin_cli-planted.dmp", archive)
        self.assertTrue(any(n.startswith("orbin-report/log/orbin_cli-") for n in archive), list(archive))

        # The client runs on, untouched.
        self.assertIsNone(client.poll(), desk.logs()[-3000:])
        self.assertEqual(frames(desk.session.display), before)
        self.assertEqual(len(re.findall(r"\] orbin_cli \S+ \(commit ", desk.logs())), 1, desk.logs()[-3000:])

        # Root reads the same installation (its own user state).
        status = subprocess.run([inst.program, "--status"], capture_output=True, text=True, timeout=120,
                                env={"PATH": os.environ["PATH"]})
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertEqual(parse(status.stdout)["installation.kind"], ["system"])
        self.assertNotIn(SECRET, status.stdout)


if __name__ == "__main__":
    unittest.main()
