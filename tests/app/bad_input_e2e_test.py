"""Every page command, called with bad parameters through one real page in the
real client: each answers its failure (or documented) reply, does no harm, and
the client serves the next call at once."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from support.installation import Installation
from support.page_driver import Driver
from support.processes import process_table
from support.waiting import wait_for

CASES = ("none", "number", "empty", "not_json", "shape", "types", "lone_surrogate", "nul", "big", "deep")
# A page cannot hold invalid UTF-8; what it has instead are lone surrogates
# (which arrive as U+FFFD) and NUL characters (which arrive as they are). With
# those the parameters below are JSON of the right shape and odd content.
TEXT_LIMITS = ("lone_surrogate", "nul")


def with_odd_text(cases, reply):
    return dict(cases, **{gen: reply for gen in TEXT_LIMITS})

OK = (0, "", "")
PARSE_FAIL = (-1, "parse json exception", "parse json fail")


def raw(text):
    return ("raw", text)


def code0():
    return ("code0",)


def window(handler, default=OK):
    # Window commands: anything without a usable id finds no window; a member
    # of the wrong type is the handler's named failure.
    return {"*": default, "types": (-1, "", handler)}


def facade(name, data, big):
    # Not an object, or members of the wrong type: the facade's parse failure
    # naming the command (and repeating the parameter after it).
    return with_odd_text({"*": (-1, data, "morvel::base_api_t::" + name), "big": big}, big)


def local_data(what):
    fail = "%s file fail" % what
    return {"*": (-1, "", fail), "shape": (-1, "parameter is not a JSON object", fail),
            "types": (-1, "field key is not text", fail)}


# Per command: the reply for each case ("*" for the rest). A tuple is
# (code, data, start of msg); data may be "*" for any.
EXPECTED = {
    "pop_wnd": window("CMainFrame::handler_web_single_page"),
    "close_pop_wnd": window("CMainFrame::handler_show_web_single_page"),
    "show_pop_wnd": window("CMainFrame::handler_show_web_single_page"),
    "hide_pop_wnd": window("CMainFrame::handler_hide_single_page"),
    "show_minsized": window("CMainFrame::handler_show_minsized_single_page"),
    "show_maxsized": window("CMainFrame::handler_show_maxsized_single_page"),
    "show_restore": window("CMainFrame::handler_show_restore_single_page"),
    "drag_wnd": window("CMainFrame::handler_drag_area"),
    "to_browser": {"*": OK, "shape": (-1, "", "CMainFrame::to_browser"), "types": (-1, "", "CMainFrame::to_browser"),
                   "deep": (-1, "", "CMainFrame::to_browser")},
    "open_default_browser": facade("open_default_browser", '""', (0, '"fail"', "")),
    "run_process": facade("run_process", "", (-1, "fail", "morvel::base_api_t::impl::run_process")),
    "run_game": facade("run_game", '""', (-1, '"fail"', "morvel::base_api_t::impl::run_gamegid is empty")),
    "create_desk_shortcut": facade("create_desk_shortcut", '""', (-1, '"fail"', "lnk file dir is empty!")),
    "download_file": facade("download_file", '""', (0, '""', "")),
    "create_desk_image": facade("create_desk_image", '""',
                                (-1, '""', "morvel::base_api_t::impl::create_desk_image fail,code=")),
    "query_process": {"*": code0()},
    "query_system_info": {"*": code0()},
    "query_jf_netbar_info": {"*": code0()},
    "query_ygx_netbar_info": {"*": code0()},
    "query_index_url": {"*": raw("")},
    "query_netbar_info": {"*": code0()},
    "kill_progress": {"*": raw("")},
    "app_path": {"*": code0()},
    "query_computer_info": {"*": code0()},
    "read_cache_data": {"*": (0, None, "")},
    "write_cache_data": {"*": raw("")},
    "clear_cache_data": {"*": raw("")},
    "lock_screen": window("CMainFrame::lock_screen"),
    "unlock_screen": window("CMainFrame::unlock_screen"),
    "pc_shutdown": {"*": raw("")},
    "pc_reboot": {"*": raw("")},
    "query_hwinfo": {"*": raw("")},
    "is_process_exist": {"*": raw("0")},
    "is_file_exist": with_odd_text({"*": PARSE_FAIL, "types": (-1, "not exist", ""), "big": (-1, "not exist", "")},
                                   (-1, "not exist", "")),
    "query_hero_location": {"*": raw("")},
    "write_to_local": {"*": raw("")},
    # Whatever write_to_local stored last: the deep nesting, whole.
    "read_from_local": {"*": ("deep_text",)},
    "write_file": with_odd_text(dict(local_data("write"), big=OK), OK),
    "read_file": with_odd_text(dict(local_data("read"), big=("big_key",)), (0, "*", "")),
    "remove_file": with_odd_text(dict(local_data("remove"), big=OK), OK),
    "query_process_params": {"*": (-1, "", "")},
    "ping": {"*": raw("")},
    "s_ping": {"*": raw("")},
    "read_ini": with_odd_text({"*": PARSE_FAIL, "big": ("big_key",)}, (0, "*", "")),
    # No section given: the ini writer refuses.
    "write_ini": with_odd_text({"*": PARSE_FAIL, "big": (-1, "write ini fail", "write ini fail")},
                               (-1, "write ini fail", "write ini fail")),
    "vantor_window": window("CMainFrame::vantor_window", (-1, "", "CMainFrame::vantor_windownot find vantor window")),
    "vantor_delay": {"*": code0()},
    "vantor_reset_conn": {"*": OK},
    "vantor_cfg_video": {"*": OK},
    "get_sys_resolution_ratio": {"*": code0()},
    "write_log": {"*": OK},
    "vantor_connect_status": {"*": (0, 0, "")},
    "vantor_nooptime": {"*": (0, 0, "")},
    "cmd_opt": with_odd_text({"*": PARSE_FAIL, "big": OK}, OK),
}
BIG_KEY = 10 * 1024 * 1024


def table_commands():
    """The command table's names, in order, as the build listed them."""
    with open(os.environ["ORBIN_COMMAND_LIST"], encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def mismatch(expected, reply):
    """Why the reply (text start, full length) is not the expected one, or None."""
    text, length = reply["text"], reply["length"]
    kind = expected[0]
    if kind == "raw":
        return None if text == expected[1] else "expected %r" % expected[1]
    if kind == "deep_text":
        return None if length == 200000 and text == "[" * 4096 else "expected the stored nesting"
    try:
        value = json.loads(text) if length == len(text) else None
    except ValueError:
        value = None
    if kind == "big_key":
        ok = text.startswith('{"code":0,"data":{"key":"' + "k" * 100) and length > BIG_KEY
        return None if ok else "expected the whole 10 MiB key back"
    if value is None and kind != "big_key":
        # Long replies arrive cut: judge their start.
        if kind == "code0":
            return None if text.startswith('{"code":0,') else "expected code 0"
        if isinstance(expected, tuple) and len(expected) == 3 and expected[0] == -1:
            return None if text.startswith('{"code":-1,') and '"msg":"' + expected[2] in text else "expected %r" % (expected,)
        return "not a JSON reply"
    if kind == "code0":
        return None if value.get("code") == 0 else "expected code 0"
    code, data, msg = expected
    if value.get("code") != code or (data != "*" and value.get("data") != data) or \
            not str(value.get("msg")).startswith(msg) or list(value) != ["code", "data", "msg"]:
        return "expected %r" % (expected,)
    return None


def client_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True, text=True).stdout.strip()


def children(pid):
    """The names of the process's children."""
    return [name for parent, name in process_table().values() if parent == pid]


class BadInput(unittest.TestCase):
    def test_every_command_survives_every_bad_parameter(self):
        table = table_commands()
        self.assertEqual([n for n in table if n not in EXPECTED], [], "commands of the table without a case here")
        self.assertEqual([n for n in EXPECTED if n not in table], [], "cases here for commands not in the table")
        tmp = tempfile.mkdtemp(prefix="orbin_bad_e2e_")
        driver = Driver()
        # Under a program name of its own, so no other client's quit ends it; verbose
        # logging off: the entry lines of 10 MiB parameters would fill the disk.
        inst = Installation(url=driver.url("feeder.html"), program="orbin_bad_e2e", log_level=0)
        env = dict(os.environ,
                   # No power request can reach a login manager: the system bus is a dead end here.
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-system-bus"),
                   ORBIN_HKLM_FILE=os.path.join(tmp, "hklm.reg"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   GSETTINGS_BACKEND="memory", HOME=tmp,
                   PATH=os.path.join(tmp, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        os.makedirs(os.path.join(tmp, "bin"))
        for name in ("x-www-browser", "xdg-open"):  # nothing may open a real browser
            with open(os.path.join(tmp, "bin", name), "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(os.path.join(tmp, "bin", name), 0o755)
        results = {}
        try:
            p = inst.start("--update", "1", env=env)
            self.assertTrue(driver.wait_event("loaded", timeout=60), "the feeder page did not load")
            next_id = [100000]

            def feed(name, gen, timeout=60):
                next_id[0] += 1
                cid = next_id[0]
                started = time.time()
                driver.commands.put({"id": cid, "name": name, "gen": gen})
                with driver.lock:
                    driver.lock.wait_for(lambda: cid in driver.results, timeout)
                    return driver.results.get(cid), time.time() - started

            # The main window shows once its page has loaded.
            self.assertTrue(wait_for(lambda: client_windows(p.pid), 30), "the main window did not show")
            windows_before = set(client_windows(p.pid))
            failures = []
            deadline = time.time() + 240
            for name in table:
                cases = EXPECTED[name]
                for gen in CASES:
                    self.assertLess(time.time(), deadline, "the table took too long")
                    reply, took = feed(name, gen)
                    self.assertIsNotNone(reply, "%s(%s): no reply within 60 s" % (name, gen))
                    self.assertIsNone(p.poll(), "%s(%s) ended the client" % (name, gen))
                    results[(name, gen)] = (reply, took)
                    if json.loads(reply["alive"]).get("code") != 0:
                        failures.append("%s(%s): app_path after it answered %r" % (name, gen, reply["alive"]))
                    expected = cases.get(gen, cases["*"])
                    why = mismatch(expected, reply)
                    if why:
                        failures.append("%s(%s): %s, got %r" % (name, gen, why, reply["text"][:200]))
            self.assertEqual(failures, [], "\n".join(failures))
            # No harm done: no window opened or kept, nothing started, no lock.
            opened = set(client_windows(p.pid)) - windows_before
            self.assertEqual([window_name(w) for w in opened], [], "bad input opened windows")
            # The engine's own: its processes, and the sandbox (bubblewrap, the bus proxy) they run in;
            # and the client's own capture helper, which the traffic monitor starts.
            strays = [c for c in children(p.pid)
                      if not c.startswith(("WebKit", "bwrap", "xdg-dbus-proxy")) and c != "orbin_capture"]
            self.assertEqual(strays, [], "bad input started programs")
            self.assertEqual(json.loads(feed("app_path", "empty")[0]["text"])["code"], 0)
            # A page's text arrives whole: NUL kept, lone surrogates as U+FFFD.
            self.assertEqual(feed("write_to_local", "whole")[0]["text"], "")
            whole = "a\x00b\ufffdc\ufffd\U0001f600d"
            with open(os.path.join(inst.dir, "config", "local.data"), "rb") as f:
                self.assertEqual(f.read(), whole.encode())
            self.assertEqual(feed("read_from_local", "empty")[0]["text"], whole)
            os.remove(os.path.join(inst.dir, "config", "local.data"))
            self.assertEqual(feed("write_to_local", "whole_with_lying_strings")[0]["text"], "")
            with open(os.path.join(inst.dir, "config", "local.data"), "rb") as f:
                self.assertEqual(f.read(), whole.encode())
            if os.environ.get("ORBIN_BAD_DUMP"):
                with open(os.environ["ORBIN_BAD_DUMP"], "w") as f:
                    for (name, gen), (reply, took) in results.items():
                        f.write(json.dumps([name, gen, reply["text"][:300], reply["length"],
                                            reply["alive"][:80], round(took, 2)], ensure_ascii=False) + "\n")
        finally:
            inst.cleanup()
            driver.close()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
