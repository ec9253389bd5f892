"""The programs in a Wayland session: a headless Wayland compositor with
XWayland, WAYLAND_DISPLAY and DISPLAY both set as a desktop session sets them.
The client, the updater window and the stand-in streaming program run on the
XWayland display."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from support.files import read_text
from support.installation import Installation
from support.page_driver import Driver
from support.waiting import wait_for

UPDATE = os.environ["ORBIN_UPDATE"]
VANTOR = os.environ["ORBIN_VANTOR"]
TITLE = "Tessaly云电脑"


class Weston:
    """weston on its headless backend, with XWayland on a display it picks itself."""

    def __init__(self):
        # A runtime folder of the session's own (0700), as the login manager makes it.
        self.runtime = tempfile.mkdtemp(prefix="orbin_wl_")
        self.socket = "orbin-wl-%d" % os.getpid()
        self.log = os.path.join(self.runtime, "weston.log")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--xwayland", "--idle-time=0",
                                      "--socket=" + self.socket, "--log=" + self.log],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = wait_for(lambda: re.search(r"xserver listening on display (:\d+)", read_text(self.log)), 30)
        if not found:
            self.stop()
            raise RuntimeError("weston with XWayland did not start:\n" + read_text(self.log))
        self.display = found.group(1)

    def session_env(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket, "DISPLAY": self.display,
                "XDG_SESSION_TYPE": "wayland"}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


def visible_windows(*how):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", *how], capture_output=True, text=True).stdout
    return out.split()


class WaylandSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.weston = Weston()
        # This process is the session: the programs it starts inherit its environment.
        os.environ.pop("GDK_BACKEND", None)
        os.environ.pop("SDL_VIDEODRIVER", None)
        os.environ.update(cls.weston.session_env())

    @classmethod
    def tearDownClass(cls):
        cls.weston.stop()

    def test_client_loads_its_main_page_on_xwayland(self):
        driver = Driver()
        inst = Installation(url=driver.url("driver.html"))
        # The client's runtime folder is the session's, where the compositor's socket is.
        own_runtime, inst.runtime = inst.runtime, self.weston.runtime
        try:
            proc = inst.start("--update", "1")
            loaded = driver.wait_event("loaded", timeout=90)
            self.assertTrue(loaded, "the main page did not load (exit status %s)" % proc.poll())
            self.assertTrue(wait_for(lambda: visible_windows("--name", "^%s$" % TITLE), 30),
                            "the main window maps on the XWayland display")
            self.assertIsNone(proc.poll())
            inst.stop(proc)
            self.assertIn("wayland session: GTK uses X11 through XWayland [DISPLAY=%s]" % self.weston.display,
                          inst.log())
        finally:
            inst.runtime = own_runtime
            inst.cleanup()
            driver.close()

    def test_updater_window_shows_on_xwayland(self):
        folder = tempfile.mkdtemp(prefix="orbin_wl_update_")
        try:
            shutil.copy2(UPDATE, os.path.join(folder, "update"))
            os.makedirs(os.path.join(folder, "config"))
            # An update server on a loopback port nobody listens on: the run fails and the window stays.
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            s.close()
            with open(os.path.join(folder, "config", "config.ini"), "w") as f:
                f.write("[update]\nserver=http://127.0.0.1:%d\n" % port)
            proc = subprocess.Popen([os.path.join(folder, "update")], cwd=folder,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for(lambda: visible_windows("--pid", str(proc.pid)), 60),
                                "the updater's window maps on the XWayland display (exit status %s)" % proc.poll())
            finally:
                proc.kill()
                proc.wait()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_stand_in_streaming_window_maps_on_xwayland(self):
        proc = subprocess.Popen([VANTOR, "--size", "640x480"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: visible_windows("--class", "SDL_app"), 30),
                            "the streaming window maps on the XWayland display (exit status %s)" % proc.poll())
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    unittest.main()
