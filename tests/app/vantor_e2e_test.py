"""End-to-end test of the streaming client's link: the real client under a
virtual display with a test page as its main page, the real stand-in streaming
client installed in its version folder and launched from that page, its
packets reaching the page as pushes, and its departure when the link closes."""

import json
import os
import re
import shutil
import signal
import socket
import tempfile
import unittest
import urllib.parse

from support.files import read_text
from support.installation import Installation
from support.page_driver import OK, Driver, Site
from support.processes import pids_named
from support.waiting import wait_for
from support.x11 import vantor_windows

VANTOR = os.environ["ORBIN_VANTOR"]


def installation(url=None):
    """An installation under a program name of its own (so no other client's quit on
    this machine ends it), with the stand-in installed as the build installs it:
    Vantor/<version>/Vantor named by the version map."""
    inst = Installation(url, program="orbin_vtr_e2e")
    folder = os.path.join(inst.dir, "Vantor", "1.0")
    os.makedirs(folder)
    shutil.copy2(VANTOR, os.path.join(folder, "Vantor"))
    shutil.copy2(os.path.join(os.environ["ORBIN_SOURCE"], "tools", "vantor", "version.ini"),
                 os.path.join(inst.dir, "config", "version.ini"))
    return inst


def stand_ins(inst):
    """Live stand-ins of the installation (other programs named Vantor may run on the machine)."""
    mine = set()
    for pid in pids_named("Vantor"):
        try:
            if os.readlink("/proc/%d/exe" % pid).startswith(inst.dir + "/"):
                mine.add(pid)
        except OSError:
            pass
    return mine


def end_stand_ins(inst):
    for pid in stand_ins(inst):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def stand_in_log(inst):
    return read_text(os.path.join(inst.dir, "Vantor", "logs", "vantor.log"))


def pushes(driver, kind):
    """The data of every to_browser push of that type, in arrival order."""
    out = []
    for text in driver.count("to_browser"):
        try:
            reply = json.loads(text)
        except ValueError:
            continue
        data = reply.get("data")
        if isinstance(data, dict) and data.get("type") == kind:
            out.append(data["ips"])
    return out


class VantorLink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()
        cls.inst = installation(url=cls.driver.url("driver.html"))
        cls.proc = cls.inst.start("--update", "1")
        if not cls.driver.wait_event("loaded", timeout=40):
            raise RuntimeError("the main page did not load")

    @classmethod
    def tearDownClass(cls):
        end_stand_ins(cls.inst)
        cls.inst.cleanup()
        cls.driver.close()

    def vantors(self):
        return stand_ins(self.inst)

    def vantor_log(self):
        return stand_in_log(self.inst)

    def launch(self):
        reply = self.driver.call("run_process", {"path": "Vantor/Vantor", "params": "-port %d", "is_restart": False})
        self.assertEqual(reply, OK)

    def logged_after(self, marker):
        """The client's log once a page command naming marker is in it (the log is
        written out in batches: everything logged before the command is in too)."""
        self.driver.call("read_ini", {"section": "config", "key": marker, "default": ""})
        return wait_for(lambda: marker in self.inst.log() and self.inst.log(), 30)

    def test_a_page_of_any_origin_cannot_speak_on_the_link(self):
        """A page of another origin, framed in a trusted page, posts status packets to
        the link's port under every loopback name and opens WebSockets to it:
        none of it reaches the link, and no forged status reaches the main page."""
        log = wait_for(lambda: re.search(r"local_svr start\[(\d+)\] ok", self.inst.log()), 30)
        self.assertTrue(log, "the link did not start")
        port = int(log.group(1))
        before = self.logged_after("before-page-attack")
        self.assertTrue(before)
        accepted = before.count("add new socket")

        root = tempfile.mkdtemp()
        os.makedirs(os.path.join(root, "html"))
        with open(os.path.join(root, "html", "attack.html"), "w", encoding="utf-8") as f:
            f.write(LINK_ATTACK.replace("@PORT@", str(port)))
        done = []
        site = Site(root, lambda path, data: done.append(data), host="localhost")
        try:
            self.assertEqual(self.driver.call("pop_wnd", {
                "wnd_id": "link_attack", "title": "link_attack", "width": 300, "height": 200,
                "url": self.driver.url("framing.html?" + urllib.parse.quote(site.url("attack.html"), safe=""))}), OK)
            self.assertTrue(wait_for(lambda: done, 60), "the page did not finish its attempts")
        finally:
            site.close()
            shutil.rmtree(root, ignore_errors=True)
            self.driver.call("close_pop_wnd", {"wnd_id": "link_attack"})
        after = self.logged_after("after-page-attack")
        self.assertTrue(after)
        self.assertEqual(after.count("add new socket"), accepted, "a page's connection reached the link")
        self.assertIn("loopback port %d closed to pages" % port, after)
        self.assertFalse([s for s in pushes(self.driver, "vantor_connect_status") if s.get("msg") == "forged"])

    def test_launch_status_config_log_and_close(self):
        statuses_before = len(pushes(self.driver, "vantor_connect_status"))
        self.launch()
        # Its status reaches the page: connecting, then connected once it measured a delay
        # (sent at once, and every second). A status that arrives while the previous one
        # waits for the page replaces it, so "connecting" may be skipped, never reordered.
        self.assertTrue(self.driver.wait_event(
            "to_browser", lambda t: '"vantor_connect_status"' in t and '"status":0' in t, timeout=30))
        # The page reports each push by a request of its own, numbered in the page's order:
        # once every report numbered before "connected" is in, none can come before it.
        with self.driver.lock:
            connected = [n for n, k, t in self.driver.events
                         if k == "to_browser" and '"vantor_connect_status"' in t and '"status":0' in t]
        self.assertTrue(wait_for(lambda: self.driver.reported_up_to(connected[-1]), 20),
                        pushes(self.driver, "vantor_connect_status")[statuses_before:])
        codes = [s["status"] for s in pushes(self.driver, "vantor_connect_status")[statuses_before:]]
        self.assertIn(0, codes)
        self.assertEqual(codes, sorted(codes, reverse=True), "connecting after connected")
        self.assertLessEqual(codes.count(1), 1)
        self.assertTrue(wait_for(vantor_windows, 20), "its window is there")
        pids = self.vantors()
        self.assertEqual(len(pids), 1)
        # Started in its own folder with the link's port.
        pid = pids.pop()
        self.assertEqual(os.readlink("/proc/%d/cwd" % pid), os.path.join(self.inst.dir, "Vantor", "1.0"))
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual(argv[1], b"-port")
        self.assertEqual(self.call_json("query_process_params", "Vantor")["code"], -1)  # "-port %d" is not JSON

        # Delay and idle time arrive every second; the idle time grows without input.
        def delay():
            r = self.call_json("vantor_delay")
            return r if r["code"] == 0 and r["data"]["no_op_time"] >= 1 else None
        r = wait_for(delay, 20)
        self.assertTrue(r)
        self.assertGreaterEqual(r["data"]["delay"], 0)
        self.assertGreaterEqual(r["data"]["up"], 0)
        self.assertGreaterEqual(r["data"]["down"], 0)
        if os.geteuid() == 0:
            # With the right to capture, the link's own packets show as its upload
            # rate once two polls (5 s apart) have seen the connection.
            def uploading():
                r = self.call_json("vantor_delay")
                return r if r["code"] == 0 and r["data"]["up"] > 0 else None
            self.assertTrue(wait_for(uploading, 30))
        self.assertEqual(self.call_json("vantor_connect_status")["code"], 0)

        # A video configuration reaches it; its log comes back to the page.
        self.assertEqual(self.driver.call("vantor_cfg_video", '{"fps":60,"note":"设置"}'), OK)
        self.assertTrue(wait_for(lambda: 'video config: {"fps":60,"note":"设置"}' in self.vantor_log(), 20))
        self.assertEqual(self.driver.call("cmd_opt", {"type": "vantor_get_log"}), OK)
        self.assertTrue(self.driver.wait_event("to_browser", lambda t: '"log_info"' in t and "video config" in t))
        entries = pushes(self.driver, "log_info")[-1]
        self.assertTrue(any(e["info"].startswith("video config") and e["level"] == "info" for e in entries))
        logs_before = len(pushes(self.driver, "log_info"))

        # kill_progress closes the link and the stand-in leaves by itself.
        self.assertEqual(self.driver.call("kill_progress", "Vantor"), "")
        self.assertTrue(wait_for(lambda: not self.vantors(), 10))
        self.assertIn("link closed by the client", self.vantor_log())
        # A departure the client caused sends the page no log.
        self.assertEqual(self.driver.call("vantor_reset_conn", ""), OK)
        self.assertEqual(len(pushes(self.driver, "log_info")), logs_before)

    def test_restart_and_unexpected_departure(self):
        connected = self.vantor_log().count("link connected")
        self.launch()
        self.assertTrue(wait_for(lambda: self.vantor_log().count("link connected") == connected + 1, 20))
        first = self.vantors()
        self.assertEqual(len(first), 1)
        # A second launch drops the first instance's link; it leaves by itself, a new one connects.
        closed = self.vantor_log().count("link closed by the client")
        self.launch()
        # The first instance notes the closed link when it reads the end of it.
        self.assertTrue(wait_for(lambda: self.vantor_log().count("link closed by the client") == closed + 1, 20))
        self.assertTrue(wait_for(lambda: self.vantor_log().count("link connected") == connected + 2, 20))
        self.assertTrue(wait_for(lambda: len(self.vantors()) == 1 and self.vantors() != first, 20))
        # The streaming client dies on its own: the page gets its recent log.
        logs_before = len(pushes(self.driver, "log_info"))
        for pid in self.vantors():
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: len(pushes(self.driver, "log_info")) > logs_before, 20))
        self.assertTrue(pushes(self.driver, "log_info")[-1], "recent lines were sent")

    def test_zz_the_end_of_the_client_ends_it(self):
        connected = self.vantor_log().count("link connected")
        self.launch()
        self.assertTrue(wait_for(lambda: self.vantor_log().count("link connected") == connected + 1, 20))
        closed = self.vantor_log().count("link closed by the client")
        # The end of the session: the client shuts down in order and closes the link.
        self.proc.send_signal(signal.SIGTERM)
        self.assertIsNotNone(wait_for(lambda: self.proc.poll() is not None, 30))
        self.assertTrue(wait_for(lambda: not self.vantors(), 10))
        self.assertEqual(self.vantor_log().count("link closed by the client"), closed + 1)

    def call_json(self, name, param=""):
        reply = self.driver.call(name, param)
        self.assertIsNotNone(reply, name)
        return json.loads(reply)


# Posts a status packet to the link's port under each loopback name (the body of a
# no-cors fetch, as a page may send it anywhere) and opens WebSockets to it, then
# tells its own server it is done. Each attempt ends when it fails or after 5 s.
LINK_ATTACK = """<!DOCTYPE html><meta charset="utf-8"><script>
function packet(type, body) {
  var b = new TextEncoder().encode(body), p = new Uint8Array(21 + b.length);
  p.set([0x67, 0x6B, 0x70, 0x2E]);
  p[4] = p.length & 255; p[5] = p.length >> 8; p[8] = type; p[10] = 3;
  p.set(b, 20);
  return p;
}
var forged = packet(66, '{"Status":0,"Retry":0,"MSG":"forged"}');
var hosts = ['localhost', '127.0.0.1', '127.1', '0.0.0.0', '[::1]', 'x.localhost', '[::ffff:127.0.0.1]'];
var tries = [];
hosts.forEach(function (host) {
  var stop = new AbortController();
  setTimeout(function () { stop.abort(); }, 5000);
  tries.push(fetch('http://' + host + ':@PORT@/', { method: 'POST', mode: 'no-cors', body: forged,
                                                   signal: stop.signal }).catch(function () {}));
  tries.push(new Promise(function (done) {
    try {
      var ws = new WebSocket('ws://' + host + ':@PORT@/');
      ws.binaryType = 'arraybuffer';
      ws.onopen = function () { ws.send(forged); };
      ws.onerror = ws.onclose = done;
      setTimeout(function () { ws.close(); done(); }, 5000);
    } catch (e) { done(); }
  }));
});
Promise.all(tries).then(function () {
  fetch('/done', { method: 'POST', body: JSON.stringify({ kind: 'done', text: '', n: 1 }) });
});
</script>"""


# Runs the main page's streaming section as a user would (its buttons, in turn) and
# reports what the section shows to the test's loopback server.
SECTION_DRIVER = """
<script>
(function () {
  var step = 0, waited = 0;
  function t(id) { return document.getElementById(id).textContent; }
  function post(kind, text) {
    fetch('http://localhost:@PORT@/event', { method: 'POST', mode: 'no-cors',
      body: JSON.stringify({ kind: kind, text: text, n: Date.now() }) });
  }
  setInterval(function () {
    var shown = { status: t('vantor-status'), delay: t('vantor-delay'), idle: t('vantor-idle'), log: t('vantor-log') };
    post('section', JSON.stringify(shown));
    if (step === 0 && document.getElementById('vantor-launch').onclick) {  // the section's module has run
      step = 1;
      document.getElementById('vantor-launch').click();
    }
    else if (step === 1 && shown.status.indexOf('已连接') === 0 && / ms$/.test(shown.delay)) {
      step = 2;
      document.getElementById('vantor-video-send').click();
      setTimeout(function () { document.getElementById('vantor-log-get').click(); }, 300);
    } else if (step === 2 && shown.log.indexOf('video config') >= 0) {
      step = 3;
      document.getElementById('vantor-stop').click();
    } else if (step === 2 && ++waited % 7 === 0) {
      // The stand-in may not have written the line yet: ask again.
      document.getElementById('vantor-log-get').click();
    }
  }, 300);
})();
</script>
"""


class MainPageSection(unittest.TestCase):
    def test_the_streaming_section_drives_the_stand_in(self):
        driver = Driver()
        inst = installation()
        try:
            index = os.path.join(inst.dir, "html", "index.html")
            with open(index, encoding="utf-8") as f:
                page = f.read()
            with open(index, "w", encoding="utf-8") as f:
                f.write(page.replace("</body>", SECTION_DRIVER.replace("@PORT@", str(driver.port)) + "</body>"))
            inst.start("--update", "1")

            def shown(pred):
                return driver.wait_event("section", lambda t: pred(json.loads(t)), timeout=60)
            self.assertTrue(shown(lambda s: s["status"].startswith("已连接") and s["delay"].endswith(" ms")))
            self.assertTrue(shown(lambda s: s["idle"].endswith("秒")))
            self.assertTrue(shown(lambda s: "video config" in s["log"]))
            self.assertTrue(wait_for(lambda: "link closed by the client" in stand_in_log(inst), 20))
        finally:
            inst.cleanup()
            driver.close()


class SquattedLinkPort(unittest.TestCase):
    """Another program binds the link's first port without listening (so no
    listening table shows it) and listens once the client has started: the
    streaming client the page launches still reaches the client, never it."""

    def test_a_squatter_on_the_first_port_gets_no_connection(self):
        # A plain bind fails while connections of an earlier link linger on the
        # port; SO_REUSEADDR gets past them (the client then binds the port too,
        # and whoever listens first holds it).
        squatter = None
        for reuse in (0, 1):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, reuse)
            try:
                s.bind(("127.0.0.1", 9990))
                squatter = s
                break
            except OSError:
                s.close()
        if squatter is None:
            self.skipTest("port 9990 in use")
        driver = Driver()
        inst = installation(url=driver.url("driver.html"))
        try:
            inst.start("--update", "1")
            self.assertTrue(driver.wait_event("loaded", timeout=40), "the main page did not load")
            try:
                squatter.listen(8)
                listening = True
            except OSError:
                listening = False  # the client listens there: nobody else can
            self.assertEqual(driver.call("run_process", {"path": "Vantor/Vantor", "params": "-port %d", "is_restart": False}), OK)
            self.assertTrue(driver.wait_event("to_browser", lambda t: '"vantor_connect_status"' in t, timeout=30),
                            "the streaming client's status never reached the page")
            self.assertIn("link connected", stand_in_log(inst))
            if listening:
                squatter.setblocking(False)
                with self.assertRaises(BlockingIOError, msg="the squatter got a connection"):
                    squatter.accept()[0].close()
            self.assertEqual(driver.call("kill_progress", "Vantor"), "")
        finally:
            squatter.close()
            end_stand_ins(inst)
            inst.cleanup()
            driver.close()


if __name__ == "__main__":
    unittest.main()
