"""The Debian package on this machine: built from the build folder, checked by
lintian, installed with apt-get, started by an ordinary member of the group
orbin through the launcher's Exec line, updated from a loopback HTTPS server as
that user, removed and purged. The machine is left as it was found (the test
user goes; the group goes only if the test brought it)."""

import grp
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from support.authority import make_authority, serve_https
from support.files import read_text as read
from support.processes import processes_of
from support.user_session import UserSession
from support.waiting import wait_for

BUILD = os.environ["ORBIN_BUILD_DIR"]
SOURCE = os.environ["ORBIN_SOURCE"]
PUBLISH = os.environ["ORBIN_PUBLISH"]
USER = "orbin-pkg"
DIR = "/opt/orbin"
CLI = os.path.join(DIR, "orbin_cli")
LAUNCHER = "/usr/share/applications/orbin.desktop"
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
TITLE = "Tessaly云电脑"


def run(*args, check=True, env=None):
    r = subprocess.run(list(args), capture_output=True, text=True, env=env)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def package_state():
    r = run("dpkg-query", "-W", "-f=${Status}", "orbin", check=False)
    return r.stdout.strip() if r.returncode == 0 else ""


def group_exists(name):
    try:
        grp.getgrnam(name)
        return True
    except KeyError:
        return False


def status_field(pid, field):
    for line in read("/proc/%d/status" % pid).splitlines():
        if line.startswith(field + ":"):
            return line.split()[1:]
    return []


def log(name):
    folder = os.path.join(DIR, "log")
    if not os.path.isdir(folder):
        return ""
    return "".join(read(os.path.join(folder, n)) for n in sorted(os.listdir(folder)) if n.startswith(name + "-"))


def publish_update(tmp, web, server, marker):
    """Lays out the update server's web root: the installed pages with the main
    page carrying <marker> (none: as installed), and the updater unchanged."""
    new, own = os.path.join(tmp, "new"), os.path.join(tmp, "self")
    shutil.rmtree(new, ignore_errors=True)
    shutil.rmtree(own, ignore_errors=True)
    shutil.copytree(os.path.join(DIR, "html"), os.path.join(new, "html"))
    if marker:
        page = os.path.join(new, "html", "index.html")
        text = read(page)
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace("<main>", '<main>\n  <p id="%s">updated</p>' % marker, 1))
    os.makedirs(own)
    shutil.copy2(os.path.join(DIR, "update"), own)
    run(PUBLISH, new, web, server, "--manifest", "update/orbin/clients/latest.xml", "--files", "files/client")
    run(PUBLISH, own, web, server, "--manifest", "update/orbin/clients/update.xml", "--files", "files/self")


class Desktop(UserSession):
    """The test user's side of the virtual display: a runtime folder and a session bus."""

    def __init__(self, account, extra_env):
        super().__init__(account)
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": account.pw_dir, "USER": USER, "LOGNAME": USER,
                    "LANG": os.environ.get("LANG") or "C.UTF-8",
                    "DISPLAY": os.environ["DISPLAY"], "GDK_BACKEND": "x11", "XDG_RUNTIME_DIR": self.runtime,
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.bus, **extra_env}

    def launch(self):
        """Runs the launcher's Exec line as the user, as a desktop would."""
        exec_line = re.search(r"^Exec=(.*)$", read(LAUNCHER), re.M).group(1)
        argv = self.as_user("env", "-i", *["%s=%s" % kv for kv in self.env.items()])
        return subprocess.run(argv + shlex.split(exec_line), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode


def main_window_shown():
    out = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE, check=False).stdout
    return bool(out.strip())


def tray_icons_of(pid):
    """Windows of the process embedded in the tray (trayer) as XEmbed icons."""
    out = run("xdotool", "search", "--pid", str(pid), check=False).stdout.split()
    embedded = []
    for window in out:
        info = run("xprop", "-id", window, "_XEMBED_INFO", check=False).stdout
        if "_XEMBED_INFO(_XEMBED_INFO)" not in info:
            continue
        tree = run("xwininfo", "-id", window, "-tree", check=False).stdout
        parent = re.search(r"Parent window id: .*", tree)
        if parent and "(the root window)" not in parent.group(0):
            embedded.append(int(window))
    return embedded


class Package(unittest.TestCase):
    def setUp(self):
        state = package_state()
        if state or os.path.exists(DIR):
            self.skipTest("a package orbin or %s is on this machine already (%s)" % (DIR, state or "folder"))
        self.tmp = tempfile.mkdtemp(prefix="orbin_package_")
        os.chmod(self.tmp, 0o755)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.had_group = group_exists("orbin")
        self.addCleanup(self.restore_machine)
        self.procs = []

    def restore_machine(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.stop_programs()
        if package_state():
            run("dpkg", "--purge", "orbin", check=False, env=APT_ENV)
        try:
            pwd.getpwnam(USER)
            run("userdel", "--remove", USER, check=False)
        except KeyError:
            pass
        if not self.had_group and group_exists("orbin"):
            run("groupdel", "orbin", check=False)

    def stop_programs(self):
        for program in (CLI, os.path.join(DIR, "update")):
            for pid in processes_of(program):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        wait_for(lambda: not processes_of(CLI), 10)

    def client(self, other_than=()):
        """The running client the updater started (pid), once its main page has loaded."""
        pids = [p for p in processes_of(CLI) if p not in other_than and not processes_of(os.path.join(DIR, "update"))]
        return pids[0] if pids else None

    def test_install_use_update_remove_purge(self):
        # Built from this build folder; lintian leaves no error or warning that has no override.
        out = run(os.path.join(SOURCE, "scripts", "package.sh"), "--no-build",
                  env=dict(os.environ, ORBIN_BUILD_DIR=BUILD)).stdout.split()
        deb = out[-1]
        self.assertRegex(os.path.basename(deb), r"^orbin_[0-9.]+_amd64\.deb$")
        info = run("dpkg-deb", "--field", deb, "Depends").stdout
        self.assertIn("libwebkit2gtk-4.1-0", info)
        lint = run("lintian", "--fail-on", "error,warning", deb, check=False)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

        run(*APT, "install", os.path.abspath(deb), env=APT_ENV)
        self.assertEqual(package_state(), "install ok installed")
        files = run("dpkg-query", "-L", "orbin").stdout.split("\n")
        files = [f for f in files if f and f != "/."]
        st = os.stat(DIR)
        self.assertEqual((st.st_uid, grp.getgrgid(st.st_gid).gr_name, oct(st.st_mode & 0o7777)), (0, "orbin", "0o2775"))
        self.assertEqual(oct(os.stat(os.path.join(DIR, "html", "index.html")).st_mode & 0o777), "0o664")
        self.assertIn("cap_net_raw=ep", run("getcap", CLI).stdout)
        for path in [LAUNCHER, "/etc/xdg/autostart/orbin.desktop", os.path.join(DIR, "config", "config.ini")] + [
                "/usr/share/icons/hicolor/%dx%d/apps/orbin.png" % (s, s) for s in (16, 22, 24, 32, 48, 64, 128, 256)]:
            self.assertTrue(os.path.isfile(path), path)

        # An ordinary member of the group, on the virtual display.
        run("useradd", "--create-home", "--shell", "/bin/sh", "--groups", "orbin", USER)
        account = pwd.getpwnam(USER)
        ca, cert, key = make_authority(self.tmp, "package")
        web = os.path.join(self.tmp, "web")
        os.makedirs(web)
        proc, server = serve_https(web, cert, key, self.tmp)
        self.procs.append(proc)
        self.assertTrue(server)
        publish_update(self.tmp, web, server, None)
        config = os.path.join(DIR, "config", "config.ini")
        text = read(config)
        with open(config, "w", encoding="utf-8") as f:  # in place: the file keeps its owner and mode
            f.write(re.sub(r"^;?server=.*$", "server=" + server, text, count=1, flags=re.M))
        desktop = Desktop(account, {"ORBIN_CA_FILE": ca})
        self.addCleanup(desktop.close)

        # Started from the launcher, the client hands over to the updater, which
        # finds nothing to update and starts the client's interface.
        self.assertEqual(desktop.launch(), 0)
        first = wait_for(lambda: self.client() if main_window_shown() else None, 180, 0.5)
        self.assertTrue(first, "no main window\n%s\n%s" % (log("orbin_cli")[-3000:], log("updator")[-3000:]))
        self.assertEqual(int(status_field(first, "Uid")[0]), account.pw_uid)
        loaded = wait_for(lambda: re.findall(r"load url=(http://127\.0\.0\.1:\d+/html/index\.html)", log("orbin_cli")),
                          30)
        self.assertTrue(loaded, log("orbin_cli")[-3000:])
        with urllib.request.urlopen(loaded[-1], timeout=10) as r:
            self.assertEqual(r.read().decode("utf-8"), read(os.path.join(DIR, "html", "index.html")))
        self.assertTrue(wait_for(lambda: tray_icons_of(first), 30), "no tray icon")
        # The capability is the process's own: ICMP and capture for the user.
        cap_net_raw = 1 << 13
        self.assertTrue(int(status_field(first, "CapEff")[0], 16) & cap_net_raw)
        shot = os.environ.get("ORBIN_PACKAGE_SCREENSHOT")
        if shot:
            time.sleep(1.5)  # let the page paint
            run("import", "-window", "root", shot)

        # An update replaces the main page, written as the user; the client comes back.
        publish_update(self.tmp, web, server, "package-updated")
        self.assertEqual(desktop.launch(), 0)
        page = os.path.join(DIR, "html", "index.html")
        second = wait_for(lambda: "package-updated" in read(page) and self.client(other_than=[first]), 180, 0.5)
        self.assertTrue(second, "no new client\n%s" % log("updator")[-3000:])
        self.assertEqual(int(status_field(second, "Uid")[0]), account.pw_uid)
        st = os.stat(page)
        self.assertEqual((st.st_uid, grp.getgrgid(st.st_gid).gr_name), (account.pw_uid, "orbin"))
        self.assertTrue(wait_for(lambda: len(re.findall("load url=", log("orbin_cli"))) > len(loaded), 60),
                        log("orbin_cli")[-3000:])
        self.assertTrue(wait_for(main_window_shown, 30))
        self.stop_programs()
        desktop.close()

        # Installed again (as an upgrade would be), the package keeps the operator's settings.
        run(*APT, "install", "--reinstall", os.path.abspath(deb), env=APT_ENV)
        self.assertIn("server=" + server, read(config))
        self.assertIn("cap_net_raw=ep", run("getcap", CLI).stdout)

        # Removal keeps the operator's settings; purge leaves nothing of the package.
        run(*APT, "remove", "orbin", env=APT_ENV)
        self.assertIn("server=" + server, read(config))
        self.assertFalse(os.path.exists(CLI))
        run(*APT, "purge", "orbin", env=APT_ENV)
        self.assertEqual(package_state(), "")
        left = [f for f in files if os.path.lexists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [])
        for folder in (DIR, "/usr/share/doc/orbin"):
            self.assertFalse(os.path.lexists(folder), folder)
        self.assertTrue(group_exists("orbin"), "the system group stays")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("package_test: installs a package into this machine; run it as root")
        sys.exit(77)
    unittest.main()
