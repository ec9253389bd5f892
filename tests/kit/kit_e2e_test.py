"""The page kit (html/js/orbin.js) in real pages of the real client: calls in
flight at once, a time-out and the late reply after it, pushes by type, a frame
of an untrusted origin, and the product's own pages on the kit."""

import json
import os
import re
import shutil
import tempfile
import threading
import unittest

from support.installation import Installation
from support.page_driver import Site
from support.waiting import wait_for

SOURCE = os.environ["ORBIN_SOURCE"]
HERE = os.path.dirname(os.path.abspath(__file__))


class KitInTheClient(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orbin_kit_site_")
        # The product's pages with the kit, and the test's pages beside them.
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(self.root, "html"),
                        ignore=shutil.ignore_patterns("CMakeLists.txt"))
        for page in ("kit.html", "untrusted.html"):
            shutil.copy2(os.path.join(HERE, "pages", page), os.path.join(self.root, "html"))
        self.events = {"lock": threading.Condition(), "list": []}
        self.trusted = Site(self.root, self.posted)
        # Another origin, not trusted, on a host name of its own: the views
        # send nothing to other ports of the trusted host.
        self.other = Site(self.root, self.posted, host="localhost")
        self.client = None

    def tearDown(self):
        if self.client:
            self.client.cleanup()
        self.trusted.close()
        self.other.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def posted(self, path, data):
        if data["kind"] == "set_debug":
            # As the operator would: the settings file, not a page's write.
            config = os.path.join(self.client.dir, "config", "config.ini")
            with open(config) as f:
                text = f.read()
            text = re.sub(r"\n\[web\]\ndebug=\w+\n", "\n", text)
            with open(config + ".new", "w") as f:
                f.write(text + "\n[web]\ndebug=%s\n" % data["data"])
            os.replace(config + ".new", config)
        with self.events["lock"]:
            self.events["list"].append((data["kind"], data["data"]))
            self.events["lock"].notify_all()

    def wait_event(self, kind, timeout):
        with self.events["lock"]:
            self.events["lock"].wait_for(lambda: any(k == kind for k, _ in self.events["list"]), timeout)
            found = [d for k, d in self.events["list"] if k == kind]
        return found[0] if found else None

    def test_calls_time_outs_pushes_and_untrusted_frames(self):
        url = self.trusted.url("kit.html") + "?other=" + self.other.url("untrusted.html")
        # The client under a name of its own: quitting a client ends every process named
        # like that client, so other clients' quits on this machine leave this one running.
        self.client = Installation(url, program="orbin_cli_kit")
        self.client.start("--update", "1", keep_output=True)
        out = self.wait_event("done", 180)
        self.assertIsNotNone(out, "the page finished its run\n" + self.client.describe())
        self.assertNotIn("failed", out, out.get("failed"))
        self.assertTrue(out["available"])

        # Every call in flight resolves with its own reply; text replies stay text.
        c = out["concurrent"]
        self.assertEqual(c["slow"]["code"], -1)
        self.assertEqual(c["slow"]["msg"], "CMainFrame::vantor_windownot find vantor window")
        self.assertEqual(c["keys"], ["k%d" % i for i in range(24)])
        self.assertEqual(c["mixed"], [
            {"code": 0, "data": "", "msg": ""},
            {"code": -1, "data": "not exist", "msg": ""},
            '{"code":0,"data":"stored","msg":""}',  # stored text that looks like a reply stays text
            {"code": 0, "data": None, "msg": ""},
        ])

        # The time-out rejects; the late reply after it disturbs nothing and leaves no name behind.
        late = out["late"]
        self.assertEqual(late["rejected"]["code"], "timeout")
        self.assertEqual(late["rejected"]["name"], "OrbinError")
        self.assertEqual(late["rejected"]["command"], "vantor_window")
        self.assertGreaterEqual(late["rejected"]["ms"], 299)
        self.assertEqual(late["after"], "after")
        self.assertEqual(late["leftover"], [])

        # Pushes reach the handlers of their type, the catch-all and the page's own to_browser.
        p = out["pushes"]
        self.assertEqual(p["got"]["kit_msg"], [{"type": "kit_msg", "n": 1, "s": p["tricky"]}])
        self.assertEqual(p["got"]["ballshow"], [True])
        self.assertEqual(p["got"]["removed"], 0)
        self.assertEqual(len(p["got"]["all"]), 5, p["got"]["all"])
        self.assertEqual(p["got"]["all"][3], "not json {")
        self.assertEqual(p["kinds"], ["object", "object", "object", "string", "object"])
        self.assertEqual(p["own"], p["got"]["all"])
        ok = {"code": 0, "data": "", "msg": ""}
        self.assertEqual(p["replies"], [ok] * 6)

        # A push the client makes by itself reaches its handler by type.
        n = out["native"]
        self.assertEqual(n["reply"], "")
        self.assertEqual(len(n["probes"]), 1)
        self.assertEqual(n["probes"][0]["type"], "ping")
        self.assertEqual([e["ip"] for e in n["probes"][0]["ips"]], ["127.0.0.1"])

        # The product's pages run on the kit: pushes change them, their buttons reach the client.
        pages = out["pages"]
        self.assertEqual({k: v["hooked"] for k, v in pages.items()},
                         {"index": True, "ball": True, "popup": True, "lock": True})
        self.assertTrue(pages["index"]["noticeHidden"])
        self.assertEqual(pages["index"]["mac"], "m-123")
        self.assertTrue(pages["index"]["shown"])
        self.assertEqual(pages["index"]["streaming"], "已连接 · ok")
        self.assertEqual(pages["index"]["path"], self.client.dir + "/")
        self.assertEqual(pages["index"]["probe"], ["127.0.0.1", "3 ms"])
        self.assertEqual(pages["ball"]["states"], [[True, ""], [False, "off"], [True, ""]])
        self.assertTrue(pages["ball"]["afterOther"])
        self.assertEqual(pages["ball"]["title"], "串流已连接")
        self.assertEqual(pages["popup"]["object"], "你好")
        self.assertEqual(pages["popup"]["plain"], 'plain "text"')
        # Their buttons' commands reach the client, and so do the calls of the main page as the
        # page server serves it (the log is written out every 10 seconds).
        lines = ['show_pop_wnd({"wnd_id":"main","is_top":false})', 'close_pop_wnd({"wnd_id":"popup"})',
                 'unlock_screen({"wnd_id":"lock"})', 'read_ini({"section":"biz","key":"activity_id"})',
                 'read_ini({"section":"config","key":"gid"})']
        self.assertEqual(out["served"], {"code": 0, "data": "", "msg": ""})
        gid = 'read_ini({"section":"config","key":"gid"})'
        log = wait_for(lambda: all(line in self.client.log() for line in lines) and
                       self.client.log().count(gid) >= 4 and self.client.log(), 60)
        self.assertTrue(log, "page commands in the client's log\n" + self.client.describe())
        # Three calls from the test's copies of the main page (its pages, its developer tools off
        # and on), one from the served one.
        self.assertEqual(log.count(gid), 4)

        # The main page is no console: its developer tools show only with [web] debug=on.
        d = out["devTools"]
        self.assertEqual(d["off"], {"tools": [], "always": True})
        self.assertTrue(d["on"]["all"], d["on"])
        self.assertTrue(d["on"]["always"])

        # The workstation facts the client sends at load arrive by their type.
        self.assertEqual(out["facts"][:3], ["mac", "ip", "http_port"])
        self.assertEqual(out["errors"], [])

        # A frame of another origin has no binding: every call is refused clearly, nothing is sent.
        u = self.wait_event("untrusted", 30)
        self.assertIsNotNone(u, "the untrusted frame reported")
        self.assertFalse(u["available"])
        self.assertEqual(u["binding"], "undefined")
        self.assertEqual([r.get("code") for r in u["rejections"]], ["no_binding", "no_binding"])
        self.assertIn("no native binding", u["rejections"][0]["message"])
        self.assertNotIn("666", json.dumps(p["got"]))


if __name__ == "__main__":
    unittest.main()
