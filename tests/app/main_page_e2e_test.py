"""End-to-end: the main page behind a server redirect is still the main page:
it gets the workstation facts and its window shows. An installation without
an index page and without a main page set shows the page that asks for one."""

import json
import os
import re
import unittest
import urllib.request

from support.installation import Installation
from support.page_driver import Driver
from support.waiting import wait_for
from support.x11 import windows_named


class RedirectedMainPage(unittest.TestCase):
    def test_a_main_url_that_redirects_shows_the_main_window_with_its_facts(self):
        # A portal that sends its address to its real page, on the same origin.
        driver = Driver(redirects={"/start": "/html/driver.html"})
        inst = Installation(url="http://127.0.0.1:%d/start" % driver.port)
        try:
            inst.start("--update", "1")
            self.assertTrue(driver.wait_event("loaded", timeout=60), inst.describe())
            # The page reports each push with its own request, so they may
            # arrive in any order; the driver sorts them by the page's numbers.
            keys = lambda: [json.loads(t)["key"] for t in driver.count("AppCallback")]
            self.assertTrue(wait_for(lambda: {"mac", "ip", "http_port"} <= set(keys()), 30), inst.describe())
            self.assertEqual(keys()[:3], ["mac", "ip", "http_port"])
            self.assertTrue(wait_for(lambda: windows_named("Tessaly云电脑"), 30), inst.describe())
        finally:
            inst.cleanup()
            driver.close()


class NotConfigured(unittest.TestCase):
    def test_no_url_and_no_index_page_shows_the_page_naming_the_setting(self):
        inst = Installation()
        try:
            os.remove(os.path.join(inst.dir, "html", "index.html"))
            inst.start("--update", "1")
            pattern = r"load url=(http://127\.0\.0\.1:[0-9]+/html/not-configured\.html)\s*$"
            self.assertTrue(wait_for(lambda: re.search(pattern, inst.log(), re.M), 60), inst.describe())
            self.assertTrue(wait_for(lambda: windows_named("Tessaly云电脑"), 30), inst.describe())
            url = re.search(pattern, inst.log(), re.M).group(1)
            with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(url, timeout=20) as answer:
                self.assertEqual(answer.status, 200)
                text = answer.read().decode("utf-8")
            for words in ("尚未配置主页", "/etc/orbin/config.ini", "url="):
                self.assertIn(words, text)
        finally:
            inst.cleanup()


if __name__ == "__main__":
    unittest.main()
