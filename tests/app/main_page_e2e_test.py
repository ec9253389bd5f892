"""End-to-end: the main page behind a server redirect is still the main page:
it gets the workstation facts and its window shows."""

import json
import unittest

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


if __name__ == "__main__":
    unittest.main()
