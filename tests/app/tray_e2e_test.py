"""The tray icon on a desktop whose panel hosts icons over D-Bus: a
StatusNotifier watcher (tests/app/sni_host.cpp) on the session bus of this
display records the item the client registers; the test reads it, activates it
and clicks its menu. Without a watcher the icon sits in the XEmbed tray, and a
watcher that comes or goes while the client runs takes it over or gives it back."""

import os
import queue
import subprocess
import threading
import unittest

from support.installation import Installation
from support.page_driver import Driver
from support.waiting import wait_for
from support.x11 import vantor_windows, windows_named

VANTOR = os.environ["ORBIN_VANTOR"]
SNI_HOST = os.environ["ORBIN_SNI_HOST"]
SOURCE = os.environ["ORBIN_SOURCE"]
TITLE = "Tessaly云电脑"


class Watcher:
    """The panel's watcher: a process of its own, so it can come and go."""

    def __init__(self):
        self.proc = subprocess.Popen([SNI_HOST, "watch"], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self._next(20) != ["ready"]:
            self.stop()
            raise RuntimeError("the watcher did not take its name")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.split())

    def _next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def next_item(self, timeout=60):
        """(service, path) of the next item registered."""
        words = self._next(timeout)
        return (words[1], words[2]) if words and words[0] == "item" else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def item_property(item, name):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", item[0], "--object-path", item[1], "--method",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name],
                         capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


def item_call(item, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", item[0], "--object-path", item[1], "--method",
                           "org.kde.StatusNotifierItem." + method, *args],
                          capture_output=True, text=True, timeout=30).returncode


def rgba(png):
    return subprocess.run(["convert", png, "rgba:-"], capture_output=True, timeout=30).stdout


def xembed_icons():
    """The client's icons inside the XEmbed tray (trayer's window tree)."""
    trays = subprocess.run(["xdotool", "search", "--class", "trayer"], capture_output=True, text=True).stdout.split()
    found = []
    for tray in trays:
        tree = subprocess.run(["xwininfo", "-tree", "-id", tray], capture_output=True, text=True).stdout
        found += [line for line in tree.splitlines() if '"orbin_cli"' in line]
    return found


class TrayHost(unittest.TestCase):
    def setUp(self):
        self.driver = Driver()
        self.inst = Installation(url=self.driver.url("driver.html"))
        self.watchers = []
        self.vantor = None

    def tearDown(self):
        self.inst.cleanup()
        if self.vantor and self.vantor.poll() is None:
            self.vantor.kill()
            self.vantor.wait()
        for w in self.watchers:
            if w.proc.poll() is None:
                w.stop()
        self.driver.close()

    def watcher(self):
        w = Watcher()
        self.watchers.append(w)
        return w

    def test_item_shows_the_icon_activates_and_quits_through_its_menu(self):
        watcher = self.watcher()
        proc = self.inst.start("--update", "1")
        item = watcher.next_item()
        self.assertIsNotNone(item, "the client registered no item")
        self.assertTrue(item[0].startswith("org.kde.StatusNotifierItem-%d-" % proc.pid), item)
        self.assertTrue(self.driver.wait_event("loaded", timeout=60), "the main page did not load")
        self.assertEqual(item_property(item, "Title"), "(<'%s'>,)" % TITLE)
        self.assertIn("'%s'" % TITLE, item_property(item, "ToolTip"))
        # The icon is the tray picture, pixel for pixel.
        png = os.path.join(self.inst.dir, "item-icon.png")
        out = subprocess.run([SNI_HOST, "icon", item[0], item[1], png], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.stdout.strip(), "64x64", out.stderr)
        self.assertEqual(rgba(png), rgba(os.path.join(SOURCE, "html", "img", "tray.png")))
        if os.environ.get("ORBIN_TRAY_SHOTS"):
            subprocess.run(["cp", png, os.path.join(os.environ["ORBIN_TRAY_SHOTS"], "sni-icon.png")])
        # The icon is in one place only.
        self.assertEqual(xembed_icons(), [])

        # Activation (the panel's click) shows the hidden main window.
        self.assertTrue(wait_for(lambda: windows_named(TITLE), 20), "main window shown")
        self.driver.call("hide_pop_wnd", {"wnd_id": "main"})
        self.assertTrue(wait_for(lambda: not windows_named(TITLE), 20), "main window hidden")
        self.assertEqual(item_call(item, "Activate", "0", "0"), 0)
        self.assertTrue(wait_for(lambda: windows_named(TITLE), 20), "activation shows the main window")

        # "显示/隐藏 悬浮球" from the item's menu hides the ball shown over the streaming window.
        self.vantor = subprocess.Popen([VANTOR, "--size", "640x480"])
        self.assertTrue(wait_for(vantor_windows, 20), "the streaming window shows")
        self.driver.call("pop_wnd", {"wnd_id": "hoverball", "url": self.driver.url("hoverBall.html"), "osr": True,
                                     "location": "right_top", "width": 96, "height": 96})

        def ball_pushes():
            return [("true" in t.split("show_flg")[1][:8]) for t in self.driver.count("ball")]

        self.assertTrue(wait_for(lambda: ball_pushes() == [True], 30), "the ball shows")
        out = subprocess.run([SNI_HOST, "click", item[0], item[1], "显示/隐藏 悬浮球"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(wait_for(lambda: ball_pushes() == [True, False], 20), "the menu hides the ball")
        # Its page shows the ball's window while the ball is not wanted: the keeper hides it again.
        self.assertTrue(wait_for(lambda: not windows_named("OSRWindow"), 20), "the ball's window hidden")
        self.driver.call("to_browser", {"wnd_id": "hoverball", "content": "show yourself"})
        self.assertTrue(self.driver.wait_event("ball-self-shown"), "the ball page asked")
        # Sent after the page's request and run after it on the same command thread.
        self.driver.call("query_index_url", "")
        self.assertTrue(wait_for(lambda: not windows_named("OSRWindow"), 20), "the ball's window hidden again")

        # "退出" from the item's menu ends the client in order.
        out = subprocess.run([SNI_HOST, "click", item[0], item[1], "退出"], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIsNotNone(wait_for(lambda: proc.poll() is not None, 30), "the client still runs")
        self.assertIn("main process quit", self.inst.log())
        self.assertIsNotNone(wait_for(lambda: self.vantor.poll() is not None, 20), "the streaming client ends too")

    def test_watcher_that_comes_and_goes_takes_the_icon_and_gives_it_back(self):
        proc = self.inst.start("--update", "1")
        self.assertTrue(self.driver.wait_event("loaded", timeout=60), "the main page did not load")
        self.assertTrue(wait_for(xembed_icons, 30), "no watcher: the icon embeds in the XEmbed tray")
        if os.environ.get("ORBIN_TRAY_SHOTS"):
            subprocess.run(["import", "-window", "root", os.path.join(os.environ["ORBIN_TRAY_SHOTS"], "xembed.png")])

        watcher = self.watcher()
        item = watcher.next_item()
        self.assertIsNotNone(item, "a watcher that started later got no item")
        self.assertEqual(item_property(item, "Title"), "(<'%s'>,)" % TITLE)
        self.assertTrue(wait_for(lambda: not xembed_icons(), 20), "the XEmbed icon left the tray")

        watcher.stop()
        self.assertTrue(wait_for(xembed_icons, 30), "the watcher left: the icon is back in the XEmbed tray")
        # A watcher that starts again gets the item again.
        self.assertIsNotNone(self.watcher().next_item(), "a second watcher got no item")
        self.assertTrue(wait_for(lambda: not xembed_icons(), 20))
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
