"""End-to-end tests of the process, desktop and fact commands: the real client
under a virtual display, a real page calling every command through the real
dispatcher, real programs started and ended, a registry file written here, and a
private desktop (default handlers, fallback browser, GSettings keyfile) so no
real browser opens and the machine's settings stay as they are."""

import configparser
import json
import os
import shutil
import socket
import tempfile
import unittest

from support.installation import Installation
from support.page_driver import OK, Driver
from support.processes import pids_named
from support.waiting import wait_for
from support.x11 import windows_named, work_area

RECORDER = os.environ["ORBIN_RECORDER"]
# The client's own name, so that no other client's quit on this machine ends it.
EXE = "orbin_svc_e2e"


def install_recorder(folder, name):
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, name)
    shutil.copy2(RECORDER, target)
    os.chmod(target, 0o755)
    return target


def end_copies(name, folder):
    """Kills the processes of that name whose program lies in folder, and no others."""
    for pid in pids_named(name):
        try:
            if os.path.dirname(os.readlink("/proc/%d/exe" % pid)) == folder:
                os.kill(pid, 9)
        except OSError:
            pass


def read_record(path, timeout=20):
    if not wait_for(lambda: os.path.exists(path), timeout):
        return None
    with open(path, "rb") as f:
        items = f.read().split(b"\0")[:-1]
    return items[0].decode(), [i.decode() for i in items[1:]]


def read_env(record_path):
    """The environment a recorded program started with (beside its record)."""
    with open(record_path[:-len(".args")] + ".env", "rb") as f:
        items = f.read().split(b"\0")[:-1]
    return dict(i.decode().split("=", 1) for i in items)


class Services(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="orbin_services_e2e_")
        cls.records = os.path.join(cls.tmp, "records")
        cls.bin = os.path.join(cls.tmp, "bin")
        os.makedirs(cls.records)
        install_recorder(cls.bin, "x-www-browser")
        install_recorder(cls.bin, "uri_handler")
        data = os.path.join(cls.tmp, "data")
        config = os.path.join(cls.tmp, "config")
        os.makedirs(os.path.join(data, "applications"))
        os.makedirs(config)
        with open(os.path.join(data, "applications", "uri-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Handler\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/orbin-e2e;\nNoDisplay=true\n" % os.path.join(cls.bin, "uri_handler"))
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/orbin-e2e=uri-handler.desktop\n")
        cls.reg = os.path.join(cls.tmp, "hklm.reg")
        cls.game = os.path.join(cls.tmp, "game dir")
        cls.config = config
        cls.saved_env = dict(os.environ)
        os.environ.update({
            "ORBIN_HKLM_FILE": cls.reg,
            "XDG_DATA_HOME": data,
            "XDG_CONFIG_HOME": config,
            "GSETTINGS_BACKEND": "keyfile",
            "ARGV_RECORD_DIR": cls.records,
            "PATH": cls.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
        })
        cls.driver = Driver()
        cls.inst = Installation(url=cls.driver.url("driver.html"), program=EXE)
        cls.proc = cls.inst.start("--update", "1")
        if not cls.driver.wait_event("loaded", timeout=40):
            raise RuntimeError("the main page did not load")

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()
        cls.driver.close()
        os.environ.clear()
        os.environ.update(cls.saved_env)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def call_json(self, name, param=""):
        reply = self.driver.call(name, param)
        self.assertIsNotNone(reply, name)
        return json.loads(reply)

    def write_reg(self, text):
        with open(self.reg, "w", encoding="utf-8") as f:
            f.write("Windows Registry Editor Version 5.00\n\n" + text)

    def test_processes(self):
        folder = os.path.join(self.tmp, "a b'c\"d $x;&|")
        name = "e2e_%d" % (os.getpid() % 100000)
        exe = install_recorder(folder, name)
        try:
            params = '{"ver":"2.0","n":"a&b;c"}'
            self.assertEqual(self.driver.call("run_process", {"path": exe, "params": params}), OK)
            rec = read_record(os.path.join(self.records, name + ".args"))
            self.assertIsNotNone(rec)
            self.assertEqual(rec[0], folder)
            self.assertEqual(rec[1], [exe, params])
            # The client lays its pages out at 100 % for itself alone.
            self.assertIsNone(read_env(os.path.join(self.records, name + ".args")).get("GDK_SCALE"))
            self.assertEqual(self.driver.call("is_process_exist", name), "1")
            self.assertEqual(self.driver.call("is_process_exist", name.upper()), "0")
            # The daily log is flushed every 10 s by a timer that a loaded machine may delay.
            line = "[interface=is_process_exist][params=%s]" % name
            self.assertTrue(wait_for(lambda: line in self.inst.log(), 60), line)
            stored = self.call_json("query_process_params", name)
            self.assertEqual(stored, {"code": 0, "data": {"ver": "2.0", "n": "a&b;c"}, "msg": ""})
            listed = [p["en_name"] for p in self.call_json("query_process")["data"]["proc_list"]]
            self.assertIn(name, listed)
            self.assertNotIn(EXE, listed)  # the client itself
            self.assertEqual(self.driver.call("kill_progress", name), "")
            self.assertTrue(wait_for(lambda: not pids_named(name), 10))
            self.assertEqual(self.driver.call("is_process_exist", name), "0")
            # Failures and bad input.
            fail = self.call_json("run_process", {"path": folder, "params": ""})
            self.assertEqual(fail, {"code": -1, "data": "fail", "msg": "morvel::base_api_t::impl::run_process"})
            self.assertEqual(self.call_json("run_process", "{x"),
                             {"code": -1, "data": "", "msg": "morvel::base_api_t::run_process{x"})
        finally:
            end_copies(name, folder)

    def test_run_game(self):
        self.write_reg("")
        reply = self.call_json("run_game", {"gid": "12", "xygt": ""})
        if not os.path.exists("/opt/pelmorclient64/pelmormenu64"):
            self.assertEqual(reply, {"code": -1, "data": "fail",
                                     "msg": "morvel::base_api_t::impl::run_game[pelmormenu64]run fail,/gid=12"})
        prerun = install_recorder(self.game, "prerun")
        self.write_reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}\\brenvik]\n"
                       "\"InstDir\"=\"%s\"\n" % self.game)
        try:
            self.assertEqual(self.call_json("run_game", {"gid": "12", "xygt": ""}),
                             {"code": 0, "data": "suc", "msg": "suc"})
            rec = read_record(os.path.join(self.records, "prerun.args"))
            self.assertEqual(rec, (self.game, [prerun, "12"]))
            self.assertIsNone(read_env(os.path.join(self.records, "prerun.args")).get("GDK_SCALE"))
            self.assertEqual(self.call_json("run_game", {"gid": ""}),
                             {"code": -1, "data": '"fail"', "msg": "morvel::base_api_t::impl::run_gamegid is empty"})
        finally:
            end_copies("prerun", self.game)

    def test_desktop(self):
        ok_text = {"code": 0, "data": '""', "msg": ""}
        self.assertEqual(self.call_json("open_default_browser", {"url": "orbin-e2e://x?a=1"}), ok_text)
        rec = read_record(os.path.join(self.records, "uri_handler.args"))
        self.assertIsNotNone(rec)
        self.assertEqual(rec[1][1:], ["orbin-e2e://x?a=1"])
        self.assertIsNone(read_env(os.path.join(self.records, "uri_handler.args")).get("GDK_SCALE"))
        url = "nohandler-e2e://h/" + "a" * 10 + " 'q\""
        self.assertEqual(self.call_json("open_default_browser", {"url": url}),
                         {"code": 0, "data": '"fail"', "msg": ""})
        rec = read_record(os.path.join(self.records, "x-www-browser.args"))
        self.assertEqual(rec[1], ["x-www-browser", url])
        self.assertIsNone(read_env(os.path.join(self.records, "x-www-browser.args")).get("GDK_SCALE"))
        self.assertEqual(self.call_json("open_default_browser", {"url": "nohandler-e2e://" + "b" * 4096}),
                         {"code": -1, "data": '"fail"', "msg": "url addr too long"})
        for n in ("uri_handler", "x-www-browser"):
            end_copies(n, self.bin)

        desk = os.path.join(self.tmp, "Desktop")
        os.makedirs(desk)
        self.assertEqual(self.call_json("create_desk_shortcut", {
            "lnk_file_dir": desk, "lnk_file_name": "Game.lnk", "exc_file_path": "/icons/g.png",
            "exc_params": "gid=12", "ico_file": "", "lnk_desc": "游戏"}), {"code": 0, "data": '"fail"', "msg": "fail"})
        path = os.path.join(desk, "Game.lnk")
        self.assertTrue(os.access(path, os.X_OK))
        entry = configparser.RawConfigParser()
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        self.assertEqual(entry["Desktop Entry"]["Type"], "Application")
        self.assertEqual(entry["Desktop Entry"]["Exec"],
                         '"%s" "command" "gid=12"' % self.inst.program)
        self.assertEqual(entry["Desktop Entry"]["Comment"], "游戏")
        self.assertEqual(self.call_json("create_desk_shortcut", {"lnk_file_dir": ""}),
                         {"code": -1, "data": '"fail"', "msg": "lnk file dir is empty!"})

        self.assertEqual(self.call_json("create_desk_image", {"image_file": "/pictures/e2e.jpg"}),
                         {"code": 0, "data": '"fail"', "msg": "fail"})
        with open(os.path.join(self.config, "glib-2.0", "settings", "keyfile"), encoding="utf-8") as f:
            self.assertIn("file:///pictures/e2e.jpg", f.read())
        self.assertEqual(self.call_json("download_file", {"url": "http://127.0.0.1:9/x", "sub_dir": "d",
                                                          "file_name": "x"}), ok_text)
        self.assertFalse(os.path.exists(os.path.join(self.inst.dir, "d")))

    def test_facts(self):
        self.write_reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}]\n"
                       "\"netbarname\"=\"一号网吧\"\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\{BDC31FE5-0C98-4906-8CFF-A1784066604A}]\n\"nbid\"=\"4401\"\n")
        netbar = self.call_json("query_netbar_info")["data"]
        self.assertEqual(netbar["ygx"], {"id": "4401", "netbar_name": "一号网吧", "agid": ""})
        self.assertEqual(netbar["yjf"], {"id": "", "netbar_name": ""})
        self.assertEqual(self.call_json("query_ygx_netbar_info")["data"], netbar["ygx"])
        self.assertEqual(self.call_json("query_jf_netbar_info")["data"], netbar["yjf"])

        info = self.call_json("query_system_info")["data"]
        self.assertEqual(info["family_ver"], "8.8.8.8")
        self.assertRegex(info["cli_version"], r"^\d+\.\d+\.\d+\.\d+$")
        self.assertGreater(info["memory"], 0)
        self.assertGreaterEqual(info["cpu"], 0)
        computer = self.call_json("query_computer_info")["data"]
        self.assertEqual(computer["name"], socket.gethostname())
        self.assertEqual(computer["mac"], info["mac"])
        # The address the client hands the main page by itself is the same fact.
        pushed = json.loads(self.driver.wait_event("AppCallback", lambda t: '"key":"ip"' in t)[0])
        self.assertEqual(pushed["value"], computer["ip"])
        self.assertEqual(self.call_json("app_path")["data"], {"path": self.inst.dir + "/"})
        left, top, right, bottom = work_area()
        self.assertEqual(self.call_json("get_sys_resolution_ratio")["data"], {"w": right - left, "h": bottom - top})
        for name in ("query_hwinfo", "query_hero_location", "query_index_url"):
            self.assertEqual(self.driver.call(name, "x"), "", name)

    def test_main_page_shows_the_facts(self):
        port = json.loads(self.driver.wait_event("AppCallback", lambda t: "http_port" in t)[0])["value"]
        before = self.inst.log().count("query_netbar_info(")
        self.assertEqual(self.driver.call("pop_wnd", {
            "wnd_id": "idx", "title": "idx", "url": "http://127.0.0.1:%s/html/index.html" % port,
            "width": 900, "height": 700}), OK)
        for name in ("query_netbar_info(", "query_computer_info(", "query_process(", "query_system_info(",
                     "get_sys_resolution_ratio(", "app_path("):
            self.assertTrue(wait_for(lambda: self.inst.log().count(name) > (before if name == "query_netbar_info(" else 0),
                                     30), name)
        self.driver.call("close_pop_wnd", {"wnd_id": "idx"})

    def test_pages_cannot_widen_trust(self):
        # The driver page is trusted; the origin it tries to add is its own server under another name.
        foreign = "http://localhost:%d" % self.driver.port
        ini = os.path.join(self.inst.dir, "config", "config.ini")
        with open(ini, "rb") as f:
            before = f.read()
        fail = {"code": -1, "data": "write ini fail", "msg": "write ini fail"}
        for section, key in (("web", "trusted_origins"), ("web", "cors_origins"), ("update", "server")):
            self.assertEqual(self.call_json("write_ini", {"section": section, "key": key, "v": foreign}), fail, key)
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.driver.call("pop_wnd", {
            "wnd_id": "widened", "title": "widened", "url": foreign + "/html/binding.html",
            "width": 400, "height": 300}), OK)
        try:
            self.assertEqual(self.driver.wait_event("binding", timeout=30), ["undefined:undefined"])
        finally:
            self.driver.call("close_pop_wnd", {"wnd_id": "widened"})


class BusyStart(unittest.TestCase):
    def test_the_main_window_shows_while_page_commands_hold_the_command_thread(self):
        driver = Driver()
        inst = Installation(driver.url("busy_start.html"))
        p = None
        try:
            p = inst.start("--update", "1")
            self.assertTrue(wait_for(lambda: windows_named("Tessaly云电脑"), 60), inst.describe())
            # Ten replies take ten seconds of the command thread; the window must not wait for them.
            self.assertLess(len(driver.count("reply")), 10, "the window waited for the commands queued before it")
            self.assertTrue(wait_for(lambda: len(driver.count("reply")) == 10, 60), "the commands still run")
        finally:
            if p:
                inst.stop(p)
            inst.cleanup()
            driver.close()


if __name__ == "__main__":
    unittest.main()
