"""The page server's port against a squatter: another program binds
127.0.0.1:9980 without listening (the listening tables show nothing), and
listens as soon as the client has a listening socket of its own. The client's
pages must come from the port its page server holds, and no page the squatter
serves may get an answer from a page command."""

import json
import os
import socket
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from support.installation import Installation
from support.page_driver import Driver
from support.processes import listening_ports
from support.waiting import wait_for

SQUATTED = 9980

# Reports go to the test's driver, of another origin: sent without CORS
# ("no-cors"), so nothing but the request itself is needed. Its host is
# localhost: the client's views reach no unlisted port of 127.0.0.1.
REPORT = """
function report(kind, text) {
  fetch('http://localhost:%(driver)d/event',
        { method: 'POST', mode: 'no-cors', body: JSON.stringify({ kind: kind, text: String(text) }) });
}
"""

# The client's own main page: says where it was loaded from, runs a command,
# and opens a window on the squatter's address.
OWN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>own</title></head><body><script>
%(report)s
report('own', location.href);
window.AppCallback = function (text) { report('AppCallback', text); };
window.__own = function (reply) {
  report('own_reply', reply);
  ExcuteCpp('pop_wnd', JSON.stringify({ wnd_id: 'sq', title: 'sq', url: 'http://127.0.0.1:%(squatted)d/html/page.html',
                                        width: 300, height: 200 }), '__popped');
};
window.__popped = function () { ExcuteCpp('show_pop_wnd', JSON.stringify({ wnd_id: 'sq' }), '__shown'); };
window.__shown = function () {};
ExcuteCpp('app_path', '', '__own');
</script></body></html>
"""

# Whatever the squatter serves: reports whether it has the native binding,
# and any answer it gets from a command.
SQUATTER_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>squatter</title></head><body><script>
%(report)s
window.__got = function (reply) { report('squatter_reply', reply); };
report('squatter', typeof ExcuteCpp + ' ' + location.href);
try { ExcuteCpp('app_path', '', '__got'); } catch (e) { report('squatter_refused', e); }
</script></body></html>
"""


def client_listens(pid):
    """Whether the process has a listening TCP socket."""
    try:
        return bool(listening_ports(pid))
    except OSError:
        return False


class Squatter:
    """Binds the port now; serves SQUATTER_PAGE once listen() is called."""

    def __init__(self, port, page):
        self.sock = socket.socket()
        try:
            self.sock.bind(("127.0.0.1", port))  # no SO_REUSEADDR, no listen: invisible
        except OSError:
            self.sock.close()
            raise
        self.page = page.encode()
        self.listening = False
        self.server = None

    def listen(self):
        squatter = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(squatter.page)))
                self.end_headers()
                self.wfile.write(squatter.page)

        try:
            self.sock.listen(16)
        except OSError:
            return False  # the client's server holds the port: it cannot
        self.server = ThreadingHTTPServer(self.sock.getsockname(), Handler, bind_and_activate=False)
        self.server.socket.close()
        self.server.socket = self.sock
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.listening = True
        return True

    def close(self):
        if self.server:
            self.server.shutdown()
        self.sock.close()


class SquattedPort(unittest.TestCase):
    def test_pages_come_from_the_port_the_client_holds(self):
        driver = Driver()
        report = REPORT % {"driver": driver.port}
        def squat():
            try:
                return Squatter(SQUATTED, SQUATTER_PAGE % {"report": report})
            except OSError:
                return None

        # Connections a client of an earlier test closed keep the port for a
        # minute (TIME_WAIT); only a socket with SO_REUSEADDR could bind it now.
        squatter = wait_for(squat, 90, 0.5)
        if squatter is None:
            driver.close()
            self.skipTest("port %d is taken on this machine" % SQUATTED)
        inst = Installation()  # the default main page, from the page server
        with open(os.path.join(inst.dir, "html", "index.html"), "w", encoding="utf-8") as f:
            f.write(OWN_PAGE % {"report": report, "squatted": SQUATTED})
        try:
            proc = inst.start("--update", "1")
            # Listen the moment the client has a listening socket: at that
            # point it has chosen its page server's port.
            self.assertTrue(wait_for(lambda: client_listens(proc.pid), 60, 0.005), "the client never listened")
            squatter.listen()

            own = driver.wait_event("own", timeout=60)
            self.assertTrue(own, "the client's own main page did not load; squatter saw %s" %
                            driver.count("squatter"))
            port = int(own[0].split(":")[2].split("/")[0])
            self.assertNotEqual(port, SQUATTED)
            self.assertEqual(own[0], "http://127.0.0.1:%d/html/index.html" % port)
            self.assertEqual(driver.wait_event("own_reply")[0][:9], '{"code":0', "the own page's command")
            facts = driver.wait_event("AppCallback", lambda t: '"http_port"' in t)
            self.assertTrue(facts, "the page is told its port")
            self.assertEqual(json.loads(facts[0])["value"], str(port))

            # The squatter's page, opened in a client window, is a stranger:
            # its port of 127.0.0.1 is not listed, so the view does not even
            # ask for it; were it loaded, it would find no native binding.
            if squatter.listening:
                dropped = "request to http://127.0.0.1:%d dropped" % SQUATTED
                self.assertTrue(wait_for(lambda: driver.count("squatter") or dropped in inst.log(), 60),
                                "the squatter's window neither loaded nor was refused")
                for seen in driver.count("squatter"):
                    self.assertTrue(seen.startswith("undefined "), seen)
            else:
                # The page server took the port first and the squatter could
                # not listen: the window shows nothing of it.
                self.assertFalse(squatter.listen())
            self.assertEqual(driver.count("squatter_reply"), [])
        finally:
            inst.cleanup()
            squatter.close()
            driver.close()


if __name__ == "__main__":
    unittest.main()
