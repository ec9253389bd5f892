#!/usr/bin/env python3
"""Status packets from a load peer through the client's streaming link into a real
page's to_browser: packets per second delivered and the latency from send to the
page (wall clock, 1 ms resolution on the page's side), nothing lost. The reference run, in the same script, sends the same packets
the same way to a plain loopback socket (the load peer's own ceiling) and measures
a plain loopback round trip; results are printed as ratios to it.

Usage: link_bench.py <orbin_cli> <liborbin_render.so> <source-dir> [packets] [paced rate per second]
With ORBIN_LINK_ONLY naming the link_only program (bench/vantor_link), it also runs
the link alone with the same load and prints the page path's ratios to it.
Runs inside a virtual display when none is set (scripts/with-x11.sh)."""

import json
import os
import queue
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


def packet(ptype, body):
    data = body.encode()
    return b"gkp." + struct.pack("<IHH8x", 21 + len(data), ptype, 1) + data + b"\0"


def status(i):
    return packet(66, json.dumps({"Status": 0, "Retry": i, "MSG": "%.3f" % (time.time() * 1000)}))


def send_paced(sock, count, rate):
    """count status packets at rate per second, sent in 1 ms batches; returns the first send time."""
    start = time.perf_counter()
    first = time.time() * 1000
    sent = 0
    while sent < count:
        due = min(count, int((time.perf_counter() - start) * rate) + 1)
        if due > sent:
            sock.sendall(b"".join(status(i) for i in range(sent, due)))
            sent = due
        else:
            time.sleep(0.0002)
    return first


def send_burst(sock, count, batch=50):
    first = time.time() * 1000
    for i in range(0, count, batch):
        sock.sendall(b"".join(status(j) for j in range(i, min(count, i + batch))))
    return first


class Bench:
    def __init__(self):
        self.commands = queue.Queue()
        self.facts = {}
        self.reports = queue.Queue()
        bench = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path == "/next":
                    try:
                        body = json.dumps(bench.commands.get(timeout=5)).encode()
                    except queue.Empty:
                        self.send_response(204)
                        self.end_headers()
                        return
                elif self.path.startswith("/html/bench_page.html"):
                    with open(os.path.join(HERE, "bench_page.html"), "rb") as f:
                        body = f.read()
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                data = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                if self.path == "/fact":
                    bench.facts[data["key"]] = data["value"]
                else:
                    bench.reports.put(data)
                self.send_response(204)
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def report(self, expected, timeout=60):
        """The page's records, collected until all expected pushes are in (or the time is up)."""
        total = {"lat": [], "first": 0, "last": 0}
        end = time.time() + timeout
        while True:
            self.commands.put({"op": "report"})
            r = self.reports.get(timeout=30)
            total["lat"] += r["lat"]
            total["first"] = total["first"] or r["first"]
            total["last"] = r["last"] or total["last"]
            if len(total["lat"]) >= expected or time.time() > end:
                return total
            time.sleep(0.2)


def wait_for(pred, timeout):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.1)
    return pred()


def link_port(pid, http_port):
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "pid=%d," % pid not in line:
            continue
        port = int(line.split()[3].rsplit(":", 1)[1])
        if port != http_port and port >= 9990:
            return port
    return None


def reference(count, rate):
    """The same load peer against a plain loopback sink, and a plain loopback round trip."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    received = [0]

    def sink():
        conn, _ = server.accept()
        while True:
            data = conn.recv(1 << 16)
            if not data:
                break
            received[0] += len(data)
        conn.close()

    t = threading.Thread(target=sink)
    t.start()
    c = socket.create_connection(server.getsockname())
    begin = time.perf_counter()
    send_burst(c, count)
    c.close()
    t.join()
    burst_rate = count / (time.perf_counter() - begin)

    # Round trip of one small message on loopback TCP.
    a = socket.create_connection(server.getsockname())
    b, _ = server.accept()
    for s_ in (a, b):
        s_.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    rtts = []
    for _ in range(2000):
        t0 = time.perf_counter()
        a.sendall(b"x")
        b.recv(1)
        b.sendall(b"y")
        a.recv(1)
        rtts.append((time.perf_counter() - t0) * 1000)
    a.close()
    b.close()
    server.close()
    return burst_rate, statistics.median(rtts)


def main():
    cli, render, source = sys.argv[1:4]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
    count = max(1000, min(count, 200000))  # bounded load
    rate = int(sys.argv[5]) if len(sys.argv) > 5 else 10000
    rate = max(100, min(rate, 100000))
    bench = Bench()
    inst = tempfile.mkdtemp(prefix="orbin_link_bench_")
    runtime = tempfile.mkdtemp(prefix="orbin_rt_")
    client = None
    try:
        # A name of its own: quitting clients of other runs end every process named like themselves.
        shutil.copy2(cli, os.path.join(inst, "orbin_link_bench"))
        shutil.copy2(render, os.path.join(inst, os.path.basename(render)))
        shutil.copytree(os.path.join(source, "html"), os.path.join(inst, "html"),
                        ignore=shutil.ignore_patterns("CMakeLists.txt"))
        os.makedirs(os.path.join(inst, "config"))
        with open(os.path.join(inst, "config", "config.ini"), "w") as f:
            f.write("[config]\nurl=http://127.0.0.1:%d/html/bench_page.html\n" % bench.server.server_address[1])
        client = subprocess.Popen([os.path.join(inst, "orbin_link_bench"), "--update", "1"],
                                  env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: "loaded" in bench.facts and "http_port" in bench.facts, 60):
            sys.exit("the bench page did not load")
        port = wait_for(lambda: link_port(client.pid, int(bench.facts["http_port"])), 10)
        if not port:
            sys.exit("no link port found")
        peer = socket.create_connection(("127.0.0.1", port))
        peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        load_before = open("/proc/loadavg").read().split()[:3]
        # Warm-up, then the paced run (latency) and the burst (throughput).
        send_burst(peer, 500)
        bench.report(500, 30)
        first = send_paced(peer, count, rate)
        paced = bench.report(count)
        first_burst = send_burst(peer, count)
        burst = bench.report(count)
        peer.close()

        ref_rate, ref_rtt = reference(count, rate)
        lat = sorted(paced["lat"])
        median = statistics.median(lat) if lat else float("nan")
        p99 = lat[int(len(lat) * 0.99) - 1] if lat else float("nan")
        burst_rate = len(burst["lat"]) / max(1e-9, (burst["last"] - first_burst) / 1000)
        paced_rate = len(paced["lat"]) / max(1e-9, (paced["last"] - first) / 1000)
        print("link -> page, %d status packets each run (load average before: %s)"
              % (count, " ".join(load_before)))
        print("  paced at %d/s: delivered %d (lost %d), %.0f/s; latency median %.2f ms, p99 %.2f ms"
              % (rate, len(paced["lat"]), count - len(paced["lat"]), paced_rate, median, p99))
        print("  burst: delivered %d (lost %d), %.0f packets/s" % (len(burst["lat"]), count - len(burst["lat"]),
                                                                  burst_rate))
        print("reference (same load peer into a plain loopback socket): %.0f packets/s; loopback round trip %.3f ms"
              % (ref_rate, ref_rtt))
        print("ratios: burst delivery / reference send rate = %.2f; median latency / loopback round trip = %.0f"
              % (burst_rate / ref_rate, median / ref_rtt))
        link_only = os.environ.get("ORBIN_LINK_ONLY")
        if link_only:
            # The link's own share: the same load into the delivery function, no browser.
            out = subprocess.run([link_only, str(count), str(rate)], capture_output=True, text=True, timeout=300)
            alone = json.loads(out.stdout)
            print("link alone (no browser): paced median %.2f ms, p99 %.2f ms; burst %.0f packets/s; lost %d"
                  % (alone["paced_median_ms"], alone["paced_p99_ms"], alone["burst_per_s"],
                     2 * count - alone["paced_delivered"] - alone["burst_delivered"]))
            print("ratios: page delivery / link alone = %.2f; page median latency / link alone = %.1f"
                  % (burst_rate / alone["burst_per_s"], median / max(alone["paced_median_ms"], 1e-3)))
        # The client keeps one status delivery waiting per kind, the latest: a
        # burst reaches the page as fewer, newer reports by design, so only the
        # latency has a goal.
        print("goal: median latency < 5 ms (%s)" % ("met" if median < 5 else "missed"))
    finally:
        if client and client.poll() is None:
            client.terminate()
            try:
                client.wait(20)
            except subprocess.TimeoutExpired:
                client.kill()
        if not os.environ.get("ORBIN_BENCH_KEEP"):
            shutil.rmtree(inst, ignore_errors=True)
        else:
            print("kept", inst)
        shutil.rmtree(runtime, ignore_errors=True)
        bench.server.shutdown()


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        root = os.path.dirname(os.path.dirname(HERE))
        os.execv(os.path.join(root, "scripts", "with-x11.sh"),
                 ["with-x11.sh", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    main()
