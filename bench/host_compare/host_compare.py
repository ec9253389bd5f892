#!/usr/bin/env python3
"""The client against a bare WebKitGTK host (bench/bare_host) on the same
machine in the same run: command round trips from a real page, start-up to the
main page shown, and idle CPU and memory with the main page, the hover ball and
the stand-in streaming window open. Each figure goes to the rows file as a
ratio to the bare host's (bench/rows.py).

Usage: host_compare.py <build-dir> <install-dir> <rows-file>
Environment (defaults in brackets):
  BENCH_CALLS [10000]   calls per round-trip run (sequential, then pipelined)
  BENCH_ROUNDS [3]      round-trip runs per host, interleaved, best kept
  BENCH_LAUNCHES [7]    start-up launches per host, interleaved, median kept
  BENCH_IDLE [30]       seconds of idle measured per host
  BENCH_EXTRA_PROCESSES [1000]  sleeping processes added for the last idle figure
  BENCH_ONLY            comma list of roundtrip,startup,idle,idle_main to run only those
Runs inside its own virtual display when none is set (scripts/with-x11.sh).
Starts orbin_cli: run it under the orbin e2e lock (scripts/bench.sh does)."""

import json
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import rows  # noqa: E402
from support import processes  # noqa: E402

MAIN_TITLE = "Tessaly云电脑"
BARE_TITLE = "bare host"
MAIN_SIZE = "1130x780"  # the client's main window below 4K screens
SHOW_TIMEOUT = 90  # seconds for a window to appear on a loaded machine


def env_int(name, default, low, high):
    try:
        value = int(os.environ.get(name, default))
    except ValueError:
        value = default
    return max(low, min(value, high))



def cpu_share(pid, seconds):
    """CPU share of one core used by pid and its descendants over seconds, and
    their ids; the share of each process is printed, so a miss shows where the
    time goes. Run time is the scheduler's own count in nanoseconds
    (/proc/<pid>/task/<tid>/schedstat), summed over threads: CPU ticks at 100 Hz
    would quantise 0.2 % of a core over 30 s to about 15 %."""
    before = thread_run_ns(descendants(pid))
    sw0 = thread_switches(list({p for p, _, _ in before.values()}))
    w0 = time.monotonic()
    time.sleep(seconds)
    pids = descendants(pid)
    after = thread_run_ns(pids)
    sw1 = thread_switches(pids)
    wall = time.monotonic() - w0
    # A thread that started during the window counts from zero; one that ended
    # is left out (its last figures are gone), the same for both hosts.
    used = {t: (p, name, ns - before.get(t, (p, name, 0))[2]) for t, (p, name, ns) in after.items()}
    by_process = {}
    for p, name, ns in used.values():
        process = name.split("/", 1)[0]
        by_process[p] = (process, by_process.get(p, (process, 0))[1] + ns)
    share = lambda ns: 100 * ns / 1e9 / wall
    print("    " + ", ".join("%s %.3f %%" % (name, share(ns))
                             for name, ns in sorted(by_process.values(), key=lambda v: -v[1])))
    busy = sorted(((ns, name) for _, name, ns in used.values()), reverse=True)
    print("      threads: " + ", ".join("%s %.3f %%" % (name, share(ns)) for ns, name in busy[:8] if ns > 0))
    woken = sorted(((n - sw0.get(t, (name, 0))[1], name) for t, (name, n) in sw1.items()), reverse=True)
    print("      context switches/s: " + ", ".join("%s %.1f" % (name, n / wall) for n, name in woken[:10] if n > 0))
    switches = sum(n for n, _ in woken) / wall
    return share(sum(ns for _, _, ns in used.values())), pids, switches


class Collector:
    """Serves the round-trip page on loopback and takes the results it posts."""

    def __init__(self):
        self.results = queue.Queue()
        collector = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path.split("?")[0] != "/roundtrip.html":
                    self.send_response(404)
                    self.end_headers()
                    return
                with open(os.path.join(HERE, "roundtrip.html"), "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = min(int(self.headers.get("Content-Length", 0)), 1 << 20)
                try:
                    result = json.loads(self.rfile.read(length))
                    if isinstance(result, dict):
                        collector.results.put(result)
                except ValueError:
                    pass
                self.send_response(204)
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]

    def close(self):
        self.server.shutdown()


class Launch:
    """A program started by shown_after: the time to its window is known, and
    the program ends (and is reaped) when the launch is closed."""

    def __init__(self, shown_after, title, argv, env):
        self.proc = subprocess.Popen([shown_after, title, str(SHOW_TIMEOUT)] + argv, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True)
        words = (self.proc.stdout.readline() or "timeout 0").split()
        self.ms = None if words[0] == "timeout" else float(words[0])
        self.pid = int(words[1]) if len(words) > 1 else 0

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def descendants(pid):
    """pid and every process below it."""
    return [pid] + processes.descendants(pid)


def stat_ticks(path):
    """(name, CPU ticks) from a /proc stat file; utime + stime."""
    with open(path) as f:
        head, rest = f.read().rsplit(")", 1)
    fields = rest.split()
    return head.split("(", 1)[1], int(fields[11]) + int(fields[12])


def per_thread(pids, read):
    """read(process name, task folder) -> (thread name, count) for every thread of pids:
    {tid: ("process/thread", count)}; threads and processes that ended are left out."""
    out = {}
    for p in pids:
        try:
            process = stat_ticks("/proc/%d/stat" % p)[0]
            tids = os.listdir("/proc/%d/task" % p)
        except (OSError, IndexError, ValueError):
            continue
        for t in tids:
            try:
                name, count = read("/proc/%d/task/%s" % (p, t))
                out[int(t)] = ("%s/%s" % (process, name), count)
            except (OSError, IndexError, ValueError, AttributeError):
                pass
    return out


def run_ns(task):
    """(thread name, nanoseconds on a CPU) of one task folder."""
    with open(task + "/comm") as f:
        name = f.read().strip()
    with open(task + "/schedstat") as f:
        return name, int(f.read().split()[0])


def thread_run_ns(pids):
    """Nanoseconds on a CPU by thread: {tid: (pid, "process/thread", ns)}."""
    out = {}
    for p in pids:
        for t, (name, ns) in per_thread([p], run_ns).items():
            out[t] = (p, name, ns)
    return out


def switches(task):
    with open(task + "/status") as f:
        text = f.read()
    name = re.search(r"^Name:\s*(.*)$", text, re.M).group(1)
    return name, sum(int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text, re.M))


def thread_switches(pids):
    """Context switches by thread (voluntary and not). A thread at rest switches once each time
    something wakes it."""
    return per_thread(pids, switches)


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                m = re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M)
            total += int(m.group(1)) if m else 0
        except OSError:
            pass
    return total


class Bench:
    def __init__(self, build, install, rows_file):
        self.build = build
        self.install = install
        self.rows = rows_file
        self.shown_after = os.path.join(build, "bench", "bare_host", "shown_after")
        self.bare = os.path.join(build, "bench", "bare_host", "bare_host")
        self.vantor = os.path.join(build, "tools", "vantor", "Vantor")
        for path in (self.shown_after, self.bare, self.vantor, os.path.join(install, "orbin_cli")):
            if not os.access(path, os.X_OK):
                sys.exit("missing %s (scripts/bench.sh builds and installs it)" % path)
        self.work = tempfile.mkdtemp(prefix="orbin_host_compare_")
        os.chmod(self.work, 0o755)

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def client_copy(self, main_url=None, ball=False):
        """A private copy of the installation, optionally with another main page
        or with a main page that also opens the hover ball."""
        folder = tempfile.mkdtemp(dir=self.work, prefix="install_")
        shutil.copytree(self.install, folder, dirs_exist_ok=True, ignore=shutil.ignore_patterns("log"))
        if main_url:
            self.set_main_url(folder, main_url)
        if ball:
            page = os.path.join(folder, "html", "index.html")
            text = open(page, encoding="utf-8").read()
            text = text.replace("</body>", '<script>Orbin.call("pop_wnd", {wnd_id:"hoverball", '
                                'url: location.href.replace(/index.html.*/, "hoverBall.html"), '
                                'location:"right_top", width:96, height:96, osr:true, is_top:true});'
                                "</script></body>", 1)
            open(page, "w", encoding="utf-8").write(text)
        return folder

    @staticmethod
    def set_main_url(folder, url):
        ini = os.path.join(folder, "config", "config.ini")
        text = open(ini, encoding="utf-8").read()
        text = re.sub(r"^url=.*\n", "", text, flags=re.M)
        text = re.sub(r"^\[config\]\s*$", "[config]\nurl=%s" % url, text, count=1, flags=re.M)
        open(ini, "w", encoding="utf-8").write(text)

    def env(self):
        # A runtime folder of its own per launch: the client keeps its
        # single-instance mark there.
        return dict(os.environ, XDG_RUNTIME_DIR=tempfile.mkdtemp(dir=self.work, prefix="rt_"))

    def launch_client(self, folder):
        return Launch(self.shown_after, MAIN_TITLE, [os.path.join(folder, "orbin_cli"), "--update", "1"],
                      self.env())

    def launch_bare(self, url, *extra):
        return Launch(self.shown_after, BARE_TITLE,
                      [self.bare, "--title", BARE_TITLE, "--size", MAIN_SIZE, url] + list(extra), self.env())

    # 1. Command round trips.
    def roundtrip(self, calls, rounds):
        collector = Collector()
        folder = self.client_copy()
        best = {}
        try:
            for run in range(rounds * 2):
                host = ("client", "bare")[run % 2]
                # Each launch has a mark of its own, so a late result of an
                # earlier launch is never counted for this one.
                url = "http://127.0.0.1:%d/roundtrip.html?n=%d&cmd=app_path&run=%d" % (collector.port, calls, run)
                if host == "client":
                    self.set_main_url(folder, url)
                launch = self.launch_client(folder) if host == "client" else self.launch_bare(url)
                try:
                    end = time.monotonic() + SHOW_TIMEOUT + 600
                    while True:
                        r = collector.results.get(timeout=max(0.1, end - time.monotonic()))
                        if str(r.get("run")) == str(run):
                            break
                        if time.monotonic() > end:
                            raise queue.Empty
                except queue.Empty:
                    r = {"error": "no result"}
                finally:
                    launch.close()
                try:
                    seq = r["n"] / (r["seq_ms"] / 1000)
                    pipe = r["n"] / (r["pipe_ms"] / 1000)
                    r["fire_ms"] = float(r["fire_ms"])
                    r["reply"] = str(r.get("reply", ""))
                except (KeyError, TypeError, ValueError, ZeroDivisionError):
                    print("  %s: no usable result (%s)" % (host, str(r)[:200]))
                    continue
                print("  %-6s sequential %8.0f calls/s, pipelined %8.0f calls/s, firing %d calls %.1f ms"
                      " (reply: %s)" % (host, seq, pipe, r["n"], r["fire_ms"], r["reply"][:60]))
                b = best.setdefault(host, {"seq": 0, "pipe": 0, "fire": float("inf")})
                b["seq"] = max(b["seq"], seq)
                b["pipe"] = max(b["pipe"], pipe)
                b["fire"] = min(b["fire"], r["fire_ms"])
        finally:
            collector.close()
        nan = float("nan")
        c = best.get("client", {"seq": nan, "pipe": nan, "fire": nan})
        b = best.get("bare", {"seq": nan, "pipe": nan, "fire": nan})
        rows.add(self.rows, "command round trip, sequential (vs bare host)", c["seq"], b["seq"], "calls/s",
                 "ratio>=0.95")
        rows.add(self.rows, "command round trip, %d pipelined (vs bare host)" % calls, c["pipe"], b["pipe"],
                 "calls/s", "ratio>=0.95")
        rows.add(self.rows, "time to fire %d pipelined calls (vs bare host)" % calls, c["fire"], b["fire"], "ms",
                 "ratio<=1.2")

    # 2. Start-up.
    def startup(self, launches):
        folder = self.client_copy()
        page = "file://" + os.path.join(folder, "html", "index.html")
        times = {"client": [], "bare": []}
        for i in range(launches + 1):  # the first of each warms the caches and is not counted
            for host in ("client", "bare"):
                launch = self.launch_client(folder) if host == "client" else self.launch_bare(page)
                launch.close()
                if i and launch.ms is not None:
                    times[host].append(launch.ms)
        for host in ("client", "bare"):
            print("  %-6s start-up ms: %s" % (host, " ".join("%.0f" % t for t in times[host])))
        median = {h: statistics.median(t) if t else float("nan") for h, t in times.items()}
        rows.add(self.rows, "start-up to main page shown, median of %d (vs bare host)" % launches,
                 median["client"], median["bare"], "ms", "ratio<=1.0")

    # 3. Idle cost.
    def idle_phase(self, launch, seconds):
        stand_in = subprocess.Popen([self.vantor, "--size", "1280x720"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        try:
            if launch.ms is None:
                return float("nan"), float("nan"), float("nan")
            time.sleep(5)  # start-up work settles (the ball, the stand-in's window)
            share, pids, switches = cpu_share(launch.pid, seconds)
            return share, pss_kib(pids) / 1024, switches
        finally:
            launch.close()
            stand_in.terminate()
            stand_in.wait()

    def quiet_share(self, launch, seconds):
        """CPU share of one core of a launched host and its processes over seconds."""
        try:
            if launch.ms is None:
                return float("nan")
            time.sleep(5)  # start-up work settles
            return cpu_share(launch.pid, seconds)[0]
        finally:
            launch.close()

    def idle_main(self, seconds, extra):
        """The main page alone, then the client again with `extra` more
        (sleeping) processes on the machine: its periodic work must not grow
        with the machine's process count."""
        folder = self.client_copy()
        page = "file://" + os.path.join(folder, "html", "index.html")
        client = self.quiet_share(self.launch_client(folder), seconds)
        bare = self.quiet_share(self.launch_bare(page), seconds)
        sleepers = []
        try:
            for _ in range(extra):
                sleepers.append(subprocess.Popen(["sleep", "600"]))
            crowded = self.quiet_share(self.launch_client(folder), seconds)
        finally:
            for p in sleepers:
                p.kill()
            for p in sleepers:
                p.wait()
        print("  main page only: client %.2f %% of one core, bare host %.2f %%; client with %d more processes %.2f %%"
              % (client, bare, extra, crowded))
        rows.add(self.rows, "idle CPU over %d s, main page only (vs bare host)" % seconds, client, bare,
                 "% of a core", "ratio<=1.0")
        rows.add(self.rows, "idle CPU, main page only, %d more processes on the machine (vs without)" % extra,
                 crowded, client, "% of a core", "ratio<=1.2")

    def idle(self, seconds):
        folder = self.client_copy(ball=True)
        client = self.idle_phase(self.launch_client(folder), seconds)
        html = os.path.join(folder, "html")
        bare = self.idle_phase(self.launch_bare("file://" + os.path.join(html, "index.html"), "--extra",
                                                "file://" + os.path.join(html, "hoverBall.html"), "96x96"),
                               seconds)
        print("  client %.2f %% of one core, PSS %.1f MiB, %.1f context switches/s; bare host %.2f %%, PSS %.1f MiB, "
              "%.1f context switches/s" % (client + bare))
        rows.add(self.rows, "idle CPU over %d s, main page + ball + stream window (vs bare host)" % seconds,
                 client[0], bare[0], "% of a core", "ratio<=1.2")
        rows.add(self.rows, "context switches per second at rest, same windows (vs bare host)", client[2], bare[2],
                 "1/s", "ratio<=1.5")
        rows.add(self.rows, "memory (PSS of all processes), same windows (vs bare host)", client[1], bare[1], "MiB",
                 "ratio<=1.0")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    build, install, rows_file = (os.path.abspath(a) for a in sys.argv[1:4])
    only = set(filter(None, os.environ.get("BENCH_ONLY", "").split(",")))
    bench = Bench(build, install, rows_file)
    try:
        if not only or "roundtrip" in only:
            calls = env_int("BENCH_CALLS", 10000, 100, 100000)
            print("command round trips: %d calls, best of %d runs per host" % (calls, env_int("BENCH_ROUNDS", 3, 1, 10)))
            bench.roundtrip(calls, env_int("BENCH_ROUNDS", 3, 1, 10))
        if not only or "startup" in only:
            launches = env_int("BENCH_LAUNCHES", 7, 1, 51)
            print("start-up: %d launches per host, interleaved (bare host loads index.html from file)" % launches)
            bench.startup(launches)
        if not only or "idle" in only:
            seconds = env_int("BENCH_IDLE", 30, 5, 600)
            print("idle: %d s per host with the main page, the hover ball and the stand-in streaming window" % seconds)
            bench.idle(seconds)
        if not only or "idle_main" in only:
            seconds = env_int("BENCH_IDLE", 30, 5, 600)
            extra = env_int("BENCH_EXTRA_PROCESSES", 1000, 0, 20000)
            print("idle: %d s per host with the main page only; then the client with %d more processes"
                  % (seconds, extra))
            bench.idle_main(seconds, extra)
    finally:
        bench.close()


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        os.execv(os.path.join(ROOT, "scripts", "with-x11.sh"),
                 ["with-x11.sh", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    main()
