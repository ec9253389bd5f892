"""An ordinary user's side of a desktop session, as a login would make it:
the runtime folder /run/user/<uid> and a session bus, both the user's."""

import os
import pwd
import shutil
import subprocess

from support.waiting import wait_for


class UserSession:
    """The account's runtime folder (made if missing, removed again then) and
    its session bus; more processes of the session go into procs, which
    close() ends last to first."""

    def __init__(self, account):
        self.account = account
        self.procs = []
        self.runtime = "/run/user/%d" % account.pw_uid
        self.made_runtime = not os.path.isdir(self.runtime)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chown(self.runtime, account.pw_uid, account.pw_gid)
        self.bus = os.path.join(self.runtime, "bus")
        self.procs.append(subprocess.Popen(
            self.as_user("dbus-daemon", "--session", "--nofork", "--address=unix:path=" + self.bus),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_for(lambda: os.path.exists(self.bus), 10):
            self.close()
            raise RuntimeError("the user's session bus did not start")

    def as_user(self, *argv):
        """The command line that runs argv as the account."""
        return ["runuser", "-u", self.account.pw_name, "--", *argv]

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []
        if self.made_runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


def ensure_user(name):
    """The account, made when missing."""
    try:
        return pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", name], check=True)
        return pwd.getpwnam(name)


class UserDisplay(UserSession):
    """An X display, a session bus and /run/user/<uid>, all owned by the user."""

    def __init__(self, account):
        super().__init__(account)
        read_fd, write_fd = os.pipe()
        self.procs.append(subprocess.Popen(
            self.as_user("Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"),
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("the user's Xvfb did not start")
        self.display = ":" + number
