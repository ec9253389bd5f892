"""The servers of the fleet bench, all on 127.0.0.1: nginx as origin or
caching proxy in a folder of its own, and a small file server that can cut
a transfer at half (for the resume row)."""

import http.server
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request

MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_http(url, deadline=20):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return
        except urllib.error.HTTPError:
            return  # it answers
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("no answer from " + url)


class Nginx:
    """One nginx with its own prefix folder; its workers run as nobody when
    started as root, so everything they touch is made readable or theirs."""

    def __init__(self, binary, folder, server_block, http_extra=""):
        self.folder = folder
        os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
        user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        if os.geteuid() == 0:
            shutil.chown(os.path.join(folder, "tmp"), "nobody", "nogroup")
        conf = """%s
worker_processes 2;
daemon off;
pid %s/nginx.pid;
error_log %s/error.log warn;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 30s;
  default_type application/octet-stream;
  client_body_temp_path %s/tmp;
  proxy_temp_path %s/tmp;
  log_format bytes '$status $bytes_sent $request_uri';
  %s
  server {
%s
  }
}
""" % (user, folder, folder, folder, folder, http_extra, server_block)
        with open(os.path.join(folder, "nginx.conf"), "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen([binary, "-p", folder, "-c", os.path.join(folder, "nginx.conf"), "-e",
                                      os.path.join(folder, "error.log")], stderr=subprocess.DEVNULL)

    def wait(self, url):
        wait_http(url)
        # An answer from a program that holds our port while our nginx
        # failed to bind it must not pass for ours.
        time.sleep(0.2)
        if self.proc.poll() is not None:
            raise RuntimeError("nginx in %s ended (%s/error.log)" % (self.folder, self.folder))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def access_bytes(log, offset=0):
    """Bytes sent (head and body) per the access log's lines after offset;
    returns (bytes, requests, new offset)."""
    total = requests = 0
    with open(log) as f:
        f.seek(offset)
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[1].isdigit():
                total += int(parts[1])
                requests += 1
        return total, requests, f.tell()


class CutServer(http.server.ThreadingHTTPServer):
    """Serves a web root with Range; while `cut` is set, the first transfer
    of each file below /files/ announces the whole length and closes the
    connection after half of it. Counts the body bytes it sent."""

    daemon_threads = True

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.cut = False
        self.cut_done = set()
        self.sent = 0
        self.ranges = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), CutHandler)


class CutHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        srv = self.server
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        full = os.path.realpath(os.path.join(srv.root, path.lstrip("/")))
        if not full.startswith(srv.root + os.sep) or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(full)
        start, end = 0, size
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m and int(m.group(1)) < size:
            start = int(m.group(1))
            end = min(size, int(m.group(2)) + 1) if m.group(2) else size
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
            with srv.lock:
                srv.ranges += 1
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(end - start))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        stop = end
        with srv.lock:
            if srv.cut and start == 0 and path.startswith("/files/") and path not in srv.cut_done:
                srv.cut_done.add(path)
                stop = start + (end - start) // 2
        self.wfile.flush()
        sent = 0
        with open(full, "rb") as f:
            offset = start
            while offset < stop:
                n = os.sendfile(self.connection.fileno(), f.fileno(), offset, min(stop - offset, 8 * MIB))
                if n <= 0:
                    break
                offset += n
                sent += n
        with srv.lock:
            srv.sent += sent
        if stop < end:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_WR)
