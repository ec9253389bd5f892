"""End-to-end tests of the client program: a real installation folder, the
real program under a virtual display with a window manager and a tray, and a
test page that runs page commands handed out by a loopback server here."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from support.installation import Installation
from support.page_driver import OK, Driver
from support.processes import descendants, listening_sockets, pids_named, socket_inodes
from support.waiting import wait_for
from support.x11 import drag, drag_window, geometry, vantor_windows, windows_named, work_area, xdo

VANTOR = os.environ["ORBIN_VANTOR"]
FRAME_POST = os.environ["ORBIN_FRAME_POST"]


class StartUp(unittest.TestCase):
    def test_without_arguments_hands_over_to_the_updater(self):
        for args in ([], ["--update"]):
            inst = Installation()
            try:
                p = inst.start(*args)
                self.assertEqual(p.wait(30), 0)
                self.assertTrue(wait_for(inst.updater_started, 10), args)
                self.assertNotIn("load url=", inst.log())
            finally:
                inst.cleanup()

    def test_empty_url_opens_no_main_window(self):
        inst = Installation(url="")
        try:
            p = inst.start("--update", "1")
            time.sleep(6)
            self.assertIsNone(p.poll())
            self.assertEqual(windows_named("Tessaly云电脑"), [])
            inst.stop(p)
            self.assertNotIn("load url=", inst.log())
            self.assertIn("cmd=", inst.log())
        finally:
            inst.cleanup()


class Shutdown(unittest.TestCase):
    def test_sigterm_while_a_page_fires_window_commands_ends_the_client(self):
        driver = Driver()
        inst = Installation(url=driver.url("busy.html"))
        try:
            p = inst.start("--update", "1")
            self.assertTrue(driver.wait_event("busy", timeout=60), "window commands flow")
            p.terminate()
            try:
                code = p.wait(30)
            except subprocess.TimeoutExpired:
                code = None
            self.assertIsNotNone(code, "the client still runs 30 s after SIGTERM")
        finally:
            inst.cleanup()
            driver.close()


class Session(unittest.TestCase):
    """One client with the test page as its main page, shared by the tests below."""

    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()
        cls.inst = Installation(url=cls.driver.url("driver.html"))
        # Two ports of the page server's range are taken: it must pick the next free one.
        cls.blockers = []
        for port in (9980, 9981):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
                s.listen(1)
                cls.blockers.append(s)
            except OSError:
                s.close()  # already taken by someone else: just as good
        cls.vantor = None
        cls.proc = cls.inst.start("--activity_id", "77", "--fhpos", "12", "--update", "1234")
        loaded = cls.driver.wait_event("loaded", timeout=40)
        if not loaded:
            raise RuntimeError("the main page did not load")
        cls.main = wait_for(lambda: windows_named("Tessaly云电脑"), 10)

    @classmethod
    def tearDownClass(cls):
        if cls.vantor and cls.vantor.poll() is None:
            cls.vantor.kill()
        cls.inst.cleanup()
        for s in cls.blockers:
            s.close()
        cls.driver.close()

    def start_vantor(self):
        if self.__class__.vantor is None or self.__class__.vantor.poll() is not None:
            self.__class__.vantor = subprocess.Popen([VANTOR, "--size", "640x480"])
        return wait_for(vantor_windows, 10)

    def test_01_start_up(self):
        self.assertTrue(self.main, "main window shown once its page loaded")
        icon = subprocess.run(["xprop", "-id", str(self.main[0]), "_NET_WM_ICON"], capture_output=True,
                              text=True).stdout
        self.assertTrue("Icon (64 x 64)" in icon, "the product's icon on the main window")
        self.assertFalse(self.inst.updater_started())
        # The page is asked for before the tray and the hotkeys come up, yet
        # the calls of its first script find their commands; each reply is
        # reported by its own request, so wait for both.
        first = lambda: dict(t.split(" ", 1) for t in self.driver.count("first_call"))
        self.assertTrue(wait_for(lambda: {"app_path", "read_from_local"} <= set(first()), 30), first())
        # read_from_local answers the stored data as it is: none yet.
        self.assertEqual(first()["read_from_local"], "")
        self.assertIn('"code":0', first()["app_path"])
        ini = self.inst.ini()
        self.assertIn("activity_id=77", ini)
        self.assertIn("gid=B12", ini)
        facts = [json.loads(t) for t in self.driver.wait_event(
            "AppCallback", lambda t: "http_port" in t)]
        self.assertTrue(facts)
        # Each push is reported by its own request; wait for all three.
        keys = lambda: [json.loads(t)["key"] for t in self.driver.count("AppCallback")]
        self.assertTrue(wait_for(lambda: {"mac", "ip", "http_port"} <= set(keys()), 30))
        self.assertEqual(keys()[:3], ["mac", "ip", "http_port"])
        port = int(facts[0]["value"])
        self.assertGreaterEqual(port, 9982 if len(self.blockers) == 2 else 9980)

    def test_02_pop_wnd_geometry_and_errors(self):
        left, top, right, bottom = work_area()
        url = self.driver.url("page.html?w1")
        self.assertEqual(self.driver.call("pop_wnd", {"wnd_id": "w1", "title": "w1", "url": url,
                                                      "width": 400, "height": 300}), OK)
        self.assertEqual(self.driver.call("show_pop_wnd", {"wnd_id": "w1"}), OK)
        self.driver.wait_event("page", lambda t: t == "?w1")
        w1 = wait_for(lambda: windows_named("w1"), 5)[0]
        expected = (((right - left) - 400) // 2, ((bottom - top) - 300) // 2, 400, 300)
        self.assertEqual(wait_for(lambda: geometry(w1) == expected and geometry(w1), 5), expected)

        self.driver.call("pop_wnd", {"wnd_id": "w2", "title": "w2", "url": self.driver.url("page.html?w2"),
                                     "location": "right_bottom", "width": 400, "height": 300})
        self.driver.call("show_pop_wnd", {"wnd_id": "w2"})
        self.driver.wait_event("page", lambda t: t == "?w2")
        w2 = wait_for(lambda: windows_named("w2"), 5)[0]
        self.assertEqual(wait_for(lambda: geometry(w2)[:2] == (right - 400, bottom - 300) and geometry(w2), 5),
                         (right - 400, bottom - 300, 400, 300))

        # The same id again keeps its page.
        self.driver.call("pop_wnd", {"wnd_id": "w1", "url": self.driver.url("page.html?again"),
                                     "width": 400, "height": 300})
        time.sleep(2)
        self.assertEqual(self.driver.count("page").count("?again"), 0)

        reply = json.loads(self.driver.call("pop_wnd", {"wnd_id": "w3", "width": "abc"}))
        self.assertEqual(reply["code"], -1)
        self.assertTrue(reply["msg"].startswith("CMainFrame::handler_web_single_page"), reply)
        for wid in ("w1", "w2"):
            self.assertEqual(self.driver.call("close_pop_wnd", {"wnd_id": wid}), OK)

    def test_03_lock_screen_keeps_the_focus(self):
        self.driver.call("pop_wnd", {"wnd_id": "lock", "title": "lockwin", "url": self.driver.url("page.html?lock"),
                                     "width": 300, "height": 200})
        self.assertEqual(self.driver.call("lock_screen", {"wnd_id": "lock"}), OK)
        lock = wait_for(lambda: windows_named("lockwin"), 5)[0]
        self.assertEqual(wait_for(lambda: xdo("getactivewindow") == str(lock), 5), True)
        other = self.start_vantor()[0]
        xdo("windowactivate", str(other))
        # The lock takes the focus back within its 100 ms period.
        time.sleep(0.8)
        self.assertEqual(wait_for(lambda: xdo("getactivewindow") == str(lock), 10), True)
        self.assertEqual(self.driver.call("unlock_screen", {"wnd_id": "lock"}), OK)
        self.assertEqual(wait_for(lambda: not windows_named("lockwin"), 5), True)
        xdo("windowactivate", str(other))
        self.assertEqual(wait_for(lambda: xdo("getactivewindow") == str(other), 10), True)

    def test_04_ball_tray_hotkeys_and_pushes(self):
        try:
            self._ball_tray_hotkeys_and_pushes()
        except AssertionError as e:
            # The daily log reaches its file every 10 s: show what the client saw.
            time.sleep(11)
            raise AssertionError("%s\nball pushes: %s\nclient log (tail):\n%s" % (
                e, self.driver.count("ball"), self.inst.log()[-6000:])) from e

    def _ball_tray_hotkeys_and_pushes(self):
        self.start_vantor()
        self.driver.call("pop_wnd", {"wnd_id": "hoverball", "url": self.driver.url("hoverBall.html"), "osr": True,
                                     "location": "right_top", "width": 96, "height": 96})
        # The keeper shows the ball over the streaming window and tells the page once.
        shown = self.driver.wait_event("ball", lambda t: '\\"show_flg\\":true' in t or '"show_flg":true' in t)
        self.assertTrue(shown)
        time.sleep(1)
        self.assertEqual(len(self.driver.count("ball")), 1)

        def ball_pushes():
            return [("true" in t.split("show_flg")[1][:8]) for t in self.driver.count("ball")]

        # The tray menu's "显示/隐藏 悬浮球" hides the ball; the second time brings it back.
        subprocess.run([FRAME_POST, "32776"])
        self.assertEqual(wait_for(lambda: ball_pushes() == [True, False], 10), True)
        subprocess.run([FRAME_POST, "32776"])
        self.assertEqual(wait_for(lambda: ball_pushes() == [True, False, True], 10), True)

        # With the streaming window visible the client holds the hotkeys; it
        # says so once the grabs are in the X server (the log reaches the file
        # within 10 s).
        self.assertTrue(wait_for(lambda: "hotkeys held" in self._live_log(), 40))
        xdo("key", "ctrl+backslash")
        self.assertEqual(wait_for(lambda: ball_pushes() == [True, False, True, False], 30), True)
        xdo("key", "ctrl+backslash")
        self.assertEqual(wait_for(lambda: ball_pushes() == [True, False, True, False, True], 30), True)
        # Ctrl+slash hides the ball and minimises the streaming window.
        xdo("key", "ctrl+slash")
        self.assertEqual(wait_for(lambda: ball_pushes()[-1] is False, 30), True)
        vantor_win = vantor_windows(visible=False)

        def vantor_state():
            return subprocess.run(["xprop", "-id", str(vantor_win[0]), "_NET_WM_STATE"], capture_output=True,
                                  text=True).stdout

        self.assertEqual(wait_for(lambda: "_NET_WM_STATE_HIDDEN" in vantor_state(), 10), True)
        # The user brings the streaming window back: so comes the ball.
        before = len(ball_pushes())
        xdo("windowactivate", str(vantor_win[0]))
        self.assertEqual(wait_for(lambda: len(ball_pushes()) > before and ball_pushes()[-1] is True, 10), True)

    def _live_log(self):
        # The daily log is flushed every 10 s.
        return self.inst.log()

    def test_05_second_instance_brings_the_first_forward(self):
        main = self.main[0]
        shown = lambda: main in windows_named("Tessaly云电脑")
        # Minimised by the user, then hidden by its own page: either way a
        # second start brings it back, shown and active.
        for hide in (lambda: xdo("windowminimize", str(main)),
                     lambda: self.driver.call("hide_pop_wnd", {"wnd_id": "main"})):
            hide()
            self.assertEqual(wait_for(lambda: not shown(), 10), True)
            second = self.inst.start("--update", "1")
            self.assertEqual(second.wait(30), 0)
            self.assertEqual(wait_for(lambda: shown() and xdo("getactivewindow") == str(main), 15), True)
        self.assertIn("main process already exist", self.inst.log())

    def test_07_listeners_stay_out_of_child_processes(self):
        ours = socket_inodes(self.proc.pid) & set(listening_sockets())
        self.assertTrue(ours, "the page server listens")

        # The engine's processes are up once the main page has loaded.
        family = descendants(self.proc.pid)
        self.assertTrue(family, "the engine runs its own processes")
        for pid in family:
            try:
                leaked = socket_inodes(pid) & ours
            except OSError:
                continue  # ended meanwhile
            self.assertEqual(leaked, set(), "process %d holds the client's listener" % pid)

    def test_06_main_window_band_maximize_and_restore(self):
        main = self.main[0]
        xdo("windowactivate", "--sync", str(main))
        x, y, w, h = geometry(main)
        # Below the band: the page gets the press, the window stays.
        drag(x + 300, y + 200, x + 340, y + 230)
        self.assertEqual(geometry(main), (x, y, w, h))
        # 65 pixels down and 10 from the right edge: outside the dialog's
        # first band, inside the main window's 0,0-1222,80.
        self.assertEqual(drag_window(main, x + w - 10, y + 65, x + w + 30, y + 95), True)
        self.assertEqual(wait_for(lambda: geometry(main)[:2] == (x + 40, y + 30), 5), True)
        self.assertEqual(drag_window(main, x + w + 30, y + 65 + 30, x + w - 10, y + 65), True)
        self.assertEqual(wait_for(lambda: geometry(main)[:2] == (x, y), 5), True)

        left, top, right, bottom = work_area()
        self.driver.call("pop_wnd", {"wnd_id": "mx", "title": "mx", "url": self.driver.url("page.html?mx"),
                                     "width": 400, "height": 300})
        self.driver.call("show_pop_wnd", {"wnd_id": "mx"})
        self.assertTrue(self.driver.wait_event("page", lambda t: t == "?mx"))
        mx = wait_for(lambda: windows_named("mx"), 5)[0]
        created = (((right - left) - 400) // 2, ((bottom - top) - 300) // 2, 400, 300)
        self.assertEqual(wait_for(lambda: geometry(mx) == created, 5), True)
        for _ in range(2):  # and again after a restore
            self.assertEqual(self.driver.call("show_maxsized", {"wnd_id": "mx"}), OK)
            full = (left, top, right - left, bottom - top)
            self.assertEqual(wait_for(lambda: geometry(mx) == full and geometry(mx), 5), full)
            self.assertEqual(self.driver.call("show_restore", {"wnd_id": "mx"}), OK)
            self.assertEqual(wait_for(lambda: geometry(mx) == created and geometry(mx), 5), created)
        # Not the page's reload: only the user's own maximize reloads it.
        self.assertEqual(self.driver.count("page").count("?mx"), 1)
        self.assertEqual(self.driver.call("close_pop_wnd", {"wnd_id": "mx"}), OK)

    def test_07_ping_result_is_pushed_to_main(self):
        # The command's own callback gets the empty text; the probe times come
        # as a push to the main window's to_browser.
        self.assertEqual(self.driver.call("s_ping", {"ips": ["127.0.0.1", "127.0.0.1"], "tryCnts": 2}), "")
        pushes = self.driver.wait_event("to_browser", lambda t: '"type":"s_ping"' in t)
        self.assertTrue(pushes)
        result = json.loads(pushes[0])
        self.assertEqual(result["code"], 0)
        self.assertEqual([e["ip"] for e in result["data"]["ips"]], ["127.0.0.1"])
        self.assertLess(result["data"]["ips"][0]["take_up_time"], 4294967295)

    def test_99_close_index_ends_every_copy(self):
        other_dir = tempfile.mkdtemp(prefix="orbin_other_")
        other = os.path.join(other_dir, "orbin_cli")
        shutil.copy2("/bin/sleep", other)
        copy = subprocess.Popen([other, "300"])
        self.start_vantor()
        try:
            self.assertTrue(wait_for(lambda: copy.pid in pids_named("orbin_cli"), 5))
            self.driver.commands.put({"id": 0, "name": "close_pop_wnd", "param": '{"wnd_id":"index"}'})
            self.assertIsNotNone(wait_for(lambda: self.proc.poll() is not None, 30))
            self.assertIsNotNone(copy.poll())
            self.assertIsNotNone(self.__class__.vantor.poll())
            # The process kills itself, yet its last line reached the daily log.
            self.assertIn("main process quit", self.inst.log())
        finally:
            if copy.poll() is None:
                copy.kill()
            shutil.rmtree(other_dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
