"""The Debian packages on this machine: orbin and orbin-demo built from the
build folder, checked by lintian, installed with apt-get; /opt/orbin and
/etc/orbin are root's and an ordinary user (in no special group) can change
nothing there. Without the demo and with no main page set, the client shows
the page that asks for one. The root update service, started as systemd would
start it (systemd-socket-activate on its socket), applies a signed update from
a loopback HTTPS server when that user starts the client through the
launcher's Exec line; an update server the user names is never contacted. A
later build installs as an upgrade of both packages. Then the packages are
removed (the autostart entry with them) and purged, and the machine is left as
it was found. CTest keeps it apart from the other tests
that write /opt/orbin or /etc/orbin (lock orbin_system_files); beside other
checkouts, run it under `flock /tmp/orbin-system.lock`."""

import grp
import os
import pwd
import re
import shlex
import shutil
import socket
import stat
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
AUTOSTART = "/etc/xdg/autostart/orbin.desktop"
USER_UNIT = "/usr/lib/systemd/user/orbin.service"
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
TITLE = "Tessaly云电脑"


def run(*args, check=True, env=None):
    r = subprocess.run(list(args), capture_output=True, text=True, env=env)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def package_state(name="orbin"):
    r = run("dpkg-query", "-W", "-f=${Status}", name, check=False)
    return r.stdout.strip() if r.returncode == 0 else ""


def installed_version(name):
    return run("dpkg-query", "-W", "-f=${Version}", name).stdout.strip()


def build_packages(epoch=None):
    """Runs package.sh on the build folder; returns the paths of orbin's and
    orbin-demo's packages. epoch: the build's SOURCE_DATE_EPOCH (none: unset)."""
    env = dict(os.environ, ORBIN_BUILD_DIR=BUILD)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    out = run(os.path.join(SOURCE, "scripts", "package.sh"), "--no-build", env=env).stdout.split()
    debs = {re.sub(r"_.*", "", os.path.basename(p)): os.path.abspath(p) for p in out[-2:]}
    return debs["orbin"], debs["orbin-demo"]


def package_files(deb):
    """The paths a package holds, as dpkg-deb lists them (without the leading '.')."""
    return {line.split()[5].lstrip(".") for line in run("dpkg-deb", "-c", deb).stdout.splitlines()}


def lint(testcase, deb):
    r = run("lintian", "--fail-on", "error,warning", deb, check=False)
    testcase.assertEqual(r.returncode, 0, r.stdout + r.stderr)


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
    """The program's log lines, wherever this build keeps them: the user's
    state folder, or the installation's log folder."""
    text = ""
    for folder in (os.path.join("/home", USER, ".local", "state", "orbin", "log"), os.path.join(DIR, "log")):
        if os.path.isdir(folder):
            text += "".join(read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))
                            if n.startswith(name + "-"))
    return text


def service_log():
    folder = "/var/log/orbin"
    if not os.path.isdir(folder):
        return ""
    return "".join(read(os.path.join(folder, n)) for n in sorted(os.listdir(folder)))


def set_key(path, section, key, value):
    """Sets one key of an ini file as an operator would (the file keeps its owner and mode)."""
    lines = read(path).splitlines()
    out, in_section, done = [], False, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            if in_section and not done:
                out.append("%s=%s" % (key, value))
                done = True
            in_section = stripped.lower() == "[%s]" % section
        elif in_section and re.match(r"^;?\s*%s\s*=" % re.escape(key), stripped):
            if not done:
                out.append("%s=%s" % (key, value))
                done = True
            continue
        out.append(line)
    if not done:
        if not in_section:
            out.append("[%s]" % section)
        out.append("%s=%s" % (key, value))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def unsafe_entries():
    """Entries below /opt/orbin not owned by root or writable by group or others."""
    bad = []
    for folder, dirs, files in os.walk(DIR):
        for name in [""] + dirs + files:
            path = os.path.join(folder, name) if name else folder
            st = os.lstat(path)
            if st.st_uid != 0 or st.st_gid != 0 or (st.st_mode & 0o2022 and not stat.S_ISLNK(st.st_mode)):
                bad.append("%s %d:%d %o" % (path, st.st_uid, st.st_gid, st.st_mode))
    return bad


def publish_update(tmp, web, server, key, marker):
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
    run(PUBLISH, new, web, server, "--manifest", "update/orbin/clients/latest.xml", "--files", "files/client",
        "--key", key)
    run(PUBLISH, own, web, server, "--manifest", "update/orbin/clients/update.xml", "--files", "files/self",
        "--key", key)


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


class Decoy:
    """A loopback listener standing for an update server a user names: counts
    the connections it gets."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.setblocking(False)
        self.url = "https://127.0.0.1:%d" % self.sock.getsockname()[1]

    def contacted(self):
        try:
            conn, _ = self.sock.accept()
            conn.close()
            return True
        except BlockingIOError:
            return False


class Package(unittest.TestCase):
    def setUp(self):
        state = package_state() or package_state("orbin-demo")
        if state or os.path.exists(DIR):
            self.skipTest("a package orbin or %s is on this machine already (%s)" % (DIR, state or "folder"))
        self.tmp = tempfile.mkdtemp(prefix="orbin_package_")
        os.chmod(self.tmp, 0o755)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.had_group = group_exists("orbin")
        self.addCleanup(self.restore_machine)
        self.procs = []
        self.service = None

    def restore_machine(self):
        self.stop_service()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.stop_programs()
        for name in ("orbin-demo", "orbin"):
            if package_state(name):
                run("dpkg", "--purge", name, check=False, env=APT_ENV)
        try:
            pwd.getpwnam(USER)
            run("userdel", "--remove", USER, check=False)
        except KeyError:
            pass
        shutil.rmtree("/run/orbin", ignore_errors=True)

    def stop_programs(self):
        for program in (CLI, os.path.join(DIR, "update")):
            for pid in processes_of(program):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        wait_for(lambda: not processes_of(CLI), 10)

    def start_service(self, ca):
        """The service as orbin-update.socket starts it: listening on its
        socket (mode 0666, as SocketMode says), started at the first connection."""
        self.stop_service()
        sock = "/run/orbin/update.sock"
        os.makedirs("/run/orbin", mode=0o755, exist_ok=True)
        os.chmod("/run/orbin", 0o755)  # the socket unit's DirectoryMode
        if os.path.lexists(sock):
            os.unlink(sock)
        self.service = subprocess.Popen(
            ["systemd-socket-activate", "-l", sock, "-E", "ORBIN_CA_FILE=" + ca, "-E", "PATH=/usr/bin:/bin",
             os.path.join(DIR, "update_service")], stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "service.err"), "a"))
        self.assertTrue(wait_for(lambda: os.path.exists(sock), 20))
        os.chmod(sock, 0o666)

        def listening():
            # A connection that asks nothing: the service starts (and runs once, as
            # at a timer's start) but hears no request.
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(sock)
                    return True
                except OSError:
                    return False
        self.assertTrue(wait_for(listening, 20))

    def stop_service(self):
        if self.service and self.service.poll() is None:
            self.service.kill()
            self.service.wait()

    def client(self, other_than=()):
        """The running client the updater started (pid), once no updater runs."""
        pids = [p for p in processes_of(CLI) if p not in other_than and not processes_of(os.path.join(DIR, "update"))]
        return pids[0] if pids else None

    def as_user(self, *argv):
        return run("runuser", "-u", USER, "--", *argv, check=False)

    def test_install_use_update_upgrade_remove_purge(self):
        # Build 1 a day before the checkout's last commit; build 2 (below) takes
        # its number from the checkout and so installs as an upgrade.
        head = run("git", "-C", SOURCE, "log", "-1", "--format=%ct", check=False).stdout.strip()
        first_epoch = (int(head) if head.isdigit() else int(time.time())) - 86400
        deb, demo_deb = build_packages(first_epoch)
        for path in (deb, demo_deb):
            self.addCleanup(os.remove, path)
        version = run("dpkg-deb", "--field", deb, "Version").stdout.strip()
        self.assertRegex(version, r"^[0-9][0-9.]*\+[0-9]{14}$")
        self.assertTrue(version.endswith("+" + time.strftime("%Y%m%d%H%M%S", time.gmtime(first_epoch))), version)
        self.assertEqual(os.path.basename(deb), "orbin_%s_amd64.deb" % version)
        self.assertEqual(os.path.basename(demo_deb), "orbin-demo_%s_amd64.deb" % version)
        depends = run("dpkg-deb", "--field", deb, "Depends").stdout
        self.assertIn("libwebkit2gtk-4.1-0", depends)
        self.assertRegex(depends, r"fonts-wqy-microhei \| fonts-noto-cjk")
        self.assertNotIn("adduser", depends)
        demo_depends = run("dpkg-deb", "--field", demo_deb, "Depends").stdout
        self.assertIn("orbin (= %s)" % version, demo_depends)
        self.assertIn("libsdl2", demo_depends)
        # lintian leaves no error or warning that has no override.
        lint(self, deb)
        lint(self, demo_deb)

        # The stand-in and the demonstration pages are the demo's alone; every page
        # of the source is in exactly one of the two packages.
        product, demo = package_files(deb), package_files(demo_deb)
        pages = set()
        for folder, _, names in os.walk(os.path.join(SOURCE, "html")):
            pages |= {os.path.join(DIR, os.path.relpath(os.path.join(folder, n), SOURCE)) for n in names
                      if n != "CMakeLists.txt"}
        self.assertEqual(sorted(p for p in pages if (p in product) == (p in demo)), [])
        for path in ("/opt/orbin/html/not-configured.html", "/opt/orbin/html/js/orbin.js", "/opt/orbin/orbin_cli"):
            self.assertIn(path, product)
        for path in ("/opt/orbin/html/index.html", "/opt/orbin/Vantor/1.0/Vantor", "/opt/orbin/config/version.ini"):
            self.assertIn(path, demo)
            self.assertNotIn(path, product)
        self.assertEqual(sorted(p for p in demo if not p.endswith("/") and p.startswith("/opt/orbin/")
                                and p in product), [])

        run(*APT, "install", deb, env=APT_ENV)
        self.assertEqual(package_state(), "install ok installed")
        files = run("dpkg-query", "-L", "orbin").stdout.split("\n")
        files = [f for f in files if f and f != "/."]

        # Root's folder, writable by nobody else; no group made for it.
        self.assertEqual(unsafe_entries(), [])
        if not self.had_group:
            self.assertFalse(group_exists("orbin"))
        marker = os.lstat(os.path.join(DIR, "config", "system-install"))
        self.assertTrue(stat.S_ISREG(marker.st_mode) and marker.st_uid == 0)
        conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", "orbin").stdout
        for path in ("/etc/orbin/config.ini", "/etc/orbin/update.ini"):
            self.assertIn(path, conffiles)
        # The autostart entry starts the installed client only while it is there,
        # and is no conffile, so that it leaves with the package.
        self.assertNotIn(AUTOSTART, conffiles)
        self.assertRegex(read(AUTOSTART), r"(?m)^TryExec=/opt/orbin/orbin_cli$")
        for path in [LAUNCHER, AUTOSTART, os.path.join(DIR, "config", "config.ini")] + [
                "/usr/share/icons/hicolor/%dx%d/apps/orbin.png" % (s, s) for s in (16, 22, 24, 32, 48, 64, 128, 256)]:
            self.assertTrue(os.path.isfile(path), path)
        units = ["/lib/systemd/system/orbin-update.%s" % u for u in ("socket", "service", "timer")]
        verify = run("systemd-analyze", "verify", "--man=no", *units, check=False)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))
        runtime = os.path.join(self.tmp, "manager-runtime")
        os.makedirs(runtime, mode=0o700)
        verify = run("systemd-analyze", "--user", "verify", "--man=no", USER_UNIT, check=False,
                     env=dict(os.environ, XDG_RUNTIME_DIR=runtime, SYSTEMD_LOG_LEVEL="notice"))
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))
        # No capability on a program that loads GTK; the capture helper has one when built.
        self.assertEqual(run("getcap", CLI).stdout.strip(), "")
        capture = os.path.join(DIR, "orbin_capture")
        if os.path.exists(capture):
            self.assertIn("cap_net_raw=ep", run("getcap", capture).stdout)
        self.assertNotIn("libgtk", run("ldd", os.path.join(DIR, "update_service")).stdout)

        # An ordinary user, in no special group, changes nothing of root's.
        run("useradd", "--create-home", "--shell", "/bin/sh", USER)
        account = pwd.getpwnam(USER)
        self.assertEqual(os.getgrouplist(USER, account.pw_gid), [account.pw_gid])
        page = os.path.join(DIR, "html", "index.html")
        asking = os.path.join(DIR, "html", "not-configured.html")
        for argv in (["touch", os.path.join(DIR, "planted")], ["touch", "/etc/orbin/planted"],
                     ["sh", "-c", "echo x >> " + asking], ["sh", "-c", "echo x >> /etc/orbin/update.ini"],
                     ["mv", asking, asking + ".old"], ["mv", "/etc/orbin/config.ini", "/etc/orbin/c"],
                     ["ln", "-s", "/tmp", os.path.join(DIR, "config", "link")], ["ln", CLI, os.path.join(DIR, "hard")],
                     ["ln", "-s", "/tmp", "/etc/orbin/link"], ["mkdir", os.path.join(DIR, "UpdateTemp")],
                     ["touch", page], ["chmod", "777", asking], ["rm", AUTOSTART]):
            r = self.as_user(*argv)
            self.assertNotEqual(r.returncode, 0, argv)
        self.assertEqual(unsafe_entries(), [])

        # The operator's settings: the update server and its key in /etc/orbin.
        ca, cert, key = make_authority(self.tmp, "package")
        web = os.path.join(self.tmp, "web")
        os.makedirs(web)
        proc, server = serve_https(web, cert, key, self.tmp)
        self.procs.append(proc)
        self.assertTrue(server)
        keys = os.path.join(self.tmp, "keys")
        run(PUBLISH, "keygen", keys)
        sign_key = os.path.join(keys, "update.key")
        publish_update(self.tmp, web, server, sign_key, None)
        set_key("/etc/orbin/config.ini", "update", "server", server)
        set_key("/etc/orbin/update.ini", "update", "public_key", read(os.path.join(keys, "update.pub")).strip())
        # The watcher follows each whole run here, however slow a loaded machine makes its checks.
        set_key("/etc/orbin/update.ini", "update", "start_wait", "600")
        # The user names another update server in every file a user can write.
        decoy = Decoy()
        overlay = os.path.join(account.pw_dir, ".config", "orbin", "config.ini")
        os.makedirs(os.path.dirname(overlay))
        with open(overlay, "w") as f:
            f.write("[update]\nserver=%s\n[config]\nmode=nb\n" % decoy.url)
        with open(os.path.join(account.pw_dir, "update.ini"), "w") as f:
            f.write("[update]\nurl=%s/x.xml\n" % decoy.url)
        run("chown", "-R", "%d:%d" % (account.pw_uid, account.pw_gid), os.path.join(account.pw_dir, ".config"),
            os.path.join(account.pw_dir, "update.ini"))
        desktop = Desktop(account, {"ORBIN_CA_FILE": ca, "XDG_CONFIG_HOME": os.path.join(account.pw_dir, ".config")})
        self.addCleanup(desktop.close)

        # Started from the launcher, the client hands over to the updater, which
        # watches the service's run (nothing to update) and starts the client.
        # No main page is set and the demo is not installed: the main window shows
        # the page that names the setting to set.
        self.start_service(ca)
        self.assertEqual(desktop.launch(), 0)
        first = wait_for(lambda: self.client() if main_window_shown() else None, 180, 0.5)
        self.assertTrue(first, "no main window\n%s\n%s\n%s" % (log("orbin_cli")[-3000:], log("updator")[-3000:],
                                                                service_log()[-3000:]))
        loaded = wait_for(lambda: re.search(r"load url=(http://127\.0\.0\.1:[0-9]+/html/not-configured\.html)\s*$",
                                            log("orbin_cli"), re.M), 30)
        self.assertTrue(loaded, log("orbin_cli")[-3000:])
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with direct.open(loaded.group(1), timeout=20) as answer:
            self.assertEqual(answer.status, 200)
            text = answer.read().decode("utf-8")
        for words in ("尚未配置主页", "/etc/orbin/config.ini", "[config]", "url="):
            self.assertIn(words, text)
        self.assertEqual(int(status_field(first, "Uid")[0]), account.pw_uid)
        self.assertEqual(int(status_field(first, "CapEff")[0], 16), 0)
        self.assertIn("check asked by uid %d" % account.pw_uid, service_log(),
                      "%s\n%s" % (log("updator")[-3000:], read(os.path.join(self.tmp, "service.err"))[-3000:]))
        self.assertTrue(wait_for(lambda: tray_icons_of(first), 30), "no tray icon")
        shot = os.environ.get("ORBIN_PACKAGE_SCREENSHOT")
        if shot:
            time.sleep(1.5)  # let the page paint
            run("import", "-window", "root", shot)

        # With the demo installed, an update replaces its main page through the
        # service; the client comes back with it.
        run(*APT, "install", demo_deb, env=APT_ENV)
        self.assertEqual(package_state("orbin-demo"), "install ok installed")
        self.assertEqual(unsafe_entries(), [])
        publish_update(self.tmp, web, server, sign_key, "package-updated")
        self.start_service(ca)
        self.assertEqual(desktop.launch(), 0)
        second = wait_for(lambda: "package-updated" in read(page) and self.client(other_than=[first]), 180, 0.5)
        self.assertTrue(second, "no new client\n%s\n%s" % (log("updator")[-3000:], service_log()[-3000:]))
        self.assertEqual(int(status_field(second, "Uid")[0]), account.pw_uid)
        self.assertTrue(wait_for(main_window_shown, 60))
        self.assertTrue(wait_for(lambda: re.search(r"load url=http://127\.0\.0\.1:[0-9]+/html/index\.html\s*$",
                                                   log("orbin_cli"), re.M), 60), log("orbin_cli")[-3000:])
        self.assertIn("[update] service run finished", log("updator"))
        self.assertEqual(unsafe_entries(), [])
        self.assertEqual(os.stat("/var/lib/orbin").st_mode & 0o777, 0o711)
        self.assertIn("/update/orbin/clients/latest.xml", read("/var/lib/orbin/update.state"))
        self.assertIn("result: finished", read("/var/lib/orbin/update.last"))
        self.assertFalse(decoy.contacted(), "an update server the user named was contacted")
        self.stop_programs()
        self.stop_service()
        desktop.close()

        # The next build: apt takes both packages as upgrades and keeps the operator's settings.
        deb2, demo_deb2 = build_packages()
        for path in (deb2, demo_deb2):
            self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))
        version2 = run("dpkg-deb", "--field", deb2, "Version").stdout.strip()
        self.assertEqual(run("dpkg", "--compare-versions", version2, "gt", version, check=False).returncode, 0,
                         (version, version2))
        upgrade = run(*APT, "install", deb2, demo_deb2, env=APT_ENV).stdout
        self.assertRegex(upgrade, r"(?m)^2 upgraded, 0 newly installed")
        self.assertEqual((installed_version("orbin"), installed_version("orbin-demo")), (version2, version2))
        self.assertIn("server=" + server, read("/etc/orbin/config.ini"))
        self.assertTrue(os.path.isfile(AUTOSTART))
        self.assertEqual(unsafe_entries(), [])

        # Removal keeps the operator's settings and takes the autostart entry;
        # purge leaves nothing of the packages.
        files += [f for f in run("dpkg-query", "-L", "orbin-demo").stdout.split("\n") if f and f != "/."]
        run(*APT, "remove", "orbin-demo", "orbin", env=APT_ENV)
        self.assertIn("server=" + server, read("/etc/orbin/config.ini"))
        self.assertFalse(os.path.exists(CLI))
        self.assertFalse(os.path.lexists(AUTOSTART))
        run(*APT, "purge", "orbin", env=APT_ENV)
        self.assertEqual(package_state(), "")
        self.assertEqual(package_state("orbin-demo"), "")
        left = [f for f in files if os.path.lexists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [])
        for folder in (DIR, "/usr/share/doc/orbin", "/usr/share/doc/orbin-demo", "/etc/orbin", "/var/lib/orbin",
                       "/var/log/orbin"):
            self.assertFalse(os.path.lexists(folder), folder)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("package_test: installs a package into this machine; run it as root")
        sys.exit(77)
    unittest.main()
