"""The loopback servers of the test pages: a folder served on a free port,
what the pages post handed to the test, and the page driver built on it, which
hands out page commands and collects their replies and the page's events."""

import json
import os
import queue
import threading
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

# A command's reply of success without data.
OK = '{"code":0,"data":"","msg":""}'
# The client drivers' pages.
APP_PAGES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "app", "pages")


class Site:
    """Serves root on a free port of 127.0.0.1 (the pages name it host) and
    hands every posted JSON body to on_post(path, data). on_get(handler) may
    answer a GET itself by returning True; the rest are files of root."""

    def __init__(self, root, on_post, on_get=lambda handler: False, host="127.0.0.1"):
        self.host = host

        class Handler(SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=root, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                if not on_get(self):
                    super().do_GET()

            def do_POST(self):
                on_post(self.path, json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
                self.send_response(204)
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, page):
        return "http://%s:%d/html/%s" % (self.host, self.port, page)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Driver:
    """The driver pages' server (pages: their folder): a page asks /next for
    its next command, posts its replies to /result and its events elsewhere.
    redirects maps paths to the address a GET of them is redirected to."""

    def __init__(self, pages=APP_PAGES, redirects=None):
        self.redirects = redirects or {}  # path: where a GET of it is sent with 302
        self.commands = queue.Queue()
        self.results = {}
        self.events = []
        self.numbers = set()  # the page's numbers of every report that arrived
        self.lock = threading.Condition()
        self.next_id = 0
        self.site = Site(pages, self._posted, self._next)
        self.port = self.site.port

    def _next(self, handler):
        if handler.path in self.redirects:
            handler.send_response(302)
            handler.send_header("Location", self.redirects[handler.path])
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return True
        if handler.path != "/next":
            return False
        try:
            cmd = self.commands.get(timeout=10)
        except queue.Empty:
            handler.send_response(204)
            handler.end_headers()
            return True
        body = json.dumps(cmd).encode()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
        return True

    def _posted(self, path, data):
        with self.lock:
            self.numbers.add(data.get("n", 0))
            if path == "/result":
                self.results[data["id"]] = data["reply"]
            else:
                self.events.append((data.get("n", 0), data["kind"], data["text"]))
                self.events.sort(key=lambda e: e[0])
            self.lock.notify_all()

    def url(self, page):
        return self.site.url(page)

    def call(self, name, param, timeout=30):
        self.next_id += 1
        cid = self.next_id
        text = param if isinstance(param, str) else json.dumps(param, ensure_ascii=False)
        self.commands.put({"id": cid, "name": name, "param": text})
        with self.lock:
            self.lock.wait_for(lambda: cid in self.results, timeout)
            return self.results.get(cid)

    def wait_event(self, kind, predicate=lambda t: True, timeout=20):
        with self.lock:
            self.lock.wait_for(lambda: any(k == kind and predicate(t) for _, k, t in self.events), timeout)
            return [t for _, k, t in self.events if k == kind and predicate(t)]

    def reported_up_to(self, n):
        """Whether every report the page numbered up to n has arrived."""
        with self.lock:
            return all(i in self.numbers for i in range(1, n + 1))

    def count(self, kind):
        with self.lock:
            return [t for _, k, t in self.events if k == kind]

    def close(self):
        self.site.close()
