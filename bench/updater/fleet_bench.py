#!/usr/bin/env python3
"""A fleet of real updaters against one publisher, on loopback.

  fleet_bench.py <update-program> <orbin_publish> [<nginx>]

Each seat is a portable installation folder of its own holding the real
`update` program (a hard link), run without a display, as a seat runs it at
start-up: the self-update manifest, then the client's signed release, each
file streamed into UpdateTemp/ and verified, then put in place; the client it
starts at the end is a stand-in that ends at once. Measured:

 1. fleet: a signed release of FILES files totalling MIB MiB, published with
    orbin_publish, served by nginx as a caching proxy (the cache rules of
    docs/updater.md, proxy_cache_lock) in front of a rate-limited nginx
    origin. One seat alone on a cold cache, then SEATS seats started at once
    on a cold cache: the bytes the origin served during the fleet's run (vs
    the release's size), the time until the last seat is done (vs the one
    seat alone), the seats that installed the release whole;
 2. memory: the peak resident memory (VmHWM, from wait4) of one seat
    downloading a release of one file of BIG MiB (vs the one seat above);
 3. resume: the same file from a server that closes the connection at half
    of the first transfer: the bytes the server sent (vs the file's size).

Environment (defaults in brackets): BENCH_FLEET_SEATS [200], BENCH_FLEET_FILES [20],
BENCH_FLEET_MIB [200], BENCH_BIG_MIB [1024], BENCH_FLEET_ORIGIN_RATE [40m] (nginx
limit_rate per connection), BENCH_FLEET_TIMEOUT [1800] (seconds for the whole
fleet; seats still running then are killed and count as failed),
BENCH_FLEET_DIR [/tmp] (where the work folder is made).

Every server listens on 127.0.0.1 only; everything runs in one temporary
folder, and each seat's folder is deleted as soon as the seat is checked."""

import glob
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from fleet_servers import CutServer, Nginx, access_bytes, free_port

MIB = 1 << 20


def env_int(name, default):
    return int(os.environ.get(name, default))


def write_random(path, size):
    # Distinct content per file; urandom in 1 MiB blocks keeps memory small.
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, MIB)
            f.write(os.urandom(n))
            left -= n


class Seats:
    """Seat folders and their updater processes."""

    def __init__(self, work, update_program, public_key):
        self.work = work
        self.update_program = update_program
        self.public_key = public_key
        self.count = 0
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}

    def make(self, server, manifest_url=None):
        self.count += 1
        seat = os.path.join(self.work, "seats", "seat%d" % self.count)
        os.makedirs(os.path.join(seat, "config"))
        try:
            os.link(self.update_program, os.path.join(seat, "update"))
        except OSError:
            shutil.copy2(self.update_program, os.path.join(seat, "update"))
        # The client the updater starts at the end: ends at once.
        client = os.path.join(seat, "seat_client")
        with open(client, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(client, 0o755)
        with open(os.path.join(seat, "config", "config.ini"), "w") as f:
            f.write("[update]\nserver=%s\n" % server)
        with open(os.path.join(seat, "config", "update.ini"), "w") as f:
            f.write("[update]\npublic_key=%s\nexe=seat_client\n" % self.public_key)
            if manifest_url:
                f.write("url=%s\n" % manifest_url)
        return seat

    def start(self, seat):
        return subprocess.Popen([os.path.join(seat, "update")], cwd=seat, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def check_seat(seat, release):
    """Whether the seat installed the release whole: its updater reported the
    client's files replaced ("start auto update params...", logged only
    then), logged no error, and every file is in place, each of the published
    size with the published first and last bytes (the updater itself checked
    every file's SHA-256). Returns an error text or ''; for a failed seat the
    text ends with its log's last error lines."""
    logs = sorted(glob.glob(os.path.join(seat, "log", "*.log")))
    text = "".join(open(p, errors="replace").read() for p in logs)
    errors = [line for line in text.splitlines() if "[error]" in line]
    problem = ""
    if errors:
        problem = "updater logged errors"
    elif "start auto update params..." not in text:
        problem = "no replacement reported"
    else:
        for rel, (size, head, tail) in release.items():
            path = os.path.join(seat, rel)
            try:
                with open(path, "rb") as f:
                    if os.fstat(f.fileno()).st_size != size or f.read(4096) != head:
                        problem = "wrong file " + rel
                        break
                    f.seek(max(0, size - 4096))
                    if f.read() != tail:
                        problem = "wrong file " + rel
                        break
            except OSError as e:
                problem = "missing %s (%s)" % (rel, e.strerror)
                break
    if not problem:
        return ""
    tail_lines = errors[-3:] or text.splitlines()[-3:]
    return problem + "".join("\n      " + line[:300] for line in tail_lines)


def release_facts(folder):
    facts = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            head = f.read(4096)
            f.seek(max(0, size - 4096))
            tail = f.read()
        facts[os.path.join("data", name)] = (size, head, tail)
    return facts


def run_seats(seats, seat_folders, release, timeout):
    """Starts every seat at once; returns (seconds until the last ended,
    {seat: (seconds, maxrss KiB, error, CPU seconds)})."""
    done = queue.Queue()
    results = {}

    def checker():
        while True:
            item = done.get()
            if item is None:
                return
            seat, secs, rss, status, cpu = item
            error = check_seat(seat, release) if status == 0 else "exit status %d" % status
            results[seat] = (secs, rss, error, cpu)
            shutil.rmtree(seat, ignore_errors=True)

    worker = threading.Thread(target=checker)
    worker.start()
    t0 = time.monotonic()
    procs = {}
    try:
        for seat in seat_folders:
            p = seats.start(seat)
            procs[p.pid] = (seat, p)
        last = reap(procs, done, t0, t0 + timeout)
    finally:
        # Interrupted: no seat outlives the bench.
        for _, p in procs.values():
            os.kill(p.pid, signal.SIGKILL)
            p.wait()
        done.put(None)
        worker.join()
    return last - t0, results


def reap(procs, done, t0, deadline):
    """Waits for every seat (killing those still running at deadline) and
    hands each to the checker; returns when the last one ended."""
    last = t0
    killed = False
    while procs:
        pid, status, usage = os.wait4(-1, os.WNOHANG)
        if pid == 0:
            if not killed and time.monotonic() > deadline:
                for _, p in procs.values():
                    os.kill(p.pid, signal.SIGKILL)
                killed = True
            time.sleep(0.005)
            continue
        if pid not in procs:
            continue
        seat, p = procs.pop(pid)
        p.returncode = os.waitstatus_to_exitcode(status)
        last = time.monotonic()
        done.put((seat, last - t0, usage.ru_maxrss, p.returncode, usage.ru_utime + usage.ru_stime))
    return last


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    update_program, publish = sys.argv[1], sys.argv[2]
    nginx_bin = sys.argv[3] if len(sys.argv) > 3 else shutil.which("nginx") or "/usr/sbin/nginx"
    n_seats = env_int("BENCH_FLEET_SEATS", 200)
    n_files = env_int("BENCH_FLEET_FILES", 20)
    release_mib = env_int("BENCH_FLEET_MIB", 200)
    big_mib = env_int("BENCH_BIG_MIB", 1024)
    rate = os.environ.get("BENCH_FLEET_ORIGIN_RATE", "40m")
    timeout = env_int("BENCH_FLEET_TIMEOUT", 1800)
    work = tempfile.mkdtemp(prefix="orbin-fleet-", dir=os.environ.get("BENCH_FLEET_DIR", "/tmp"))
    os.chmod(work, 0o755)
    servers = []
    try:
        www = os.path.join(work, "www")
        os.makedirs(www)
        for sub in ("release/data", "self", "big/data", "keys", "seats"):
            os.makedirs(os.path.join(work, sub))
        # At worst every seat holds the release twice at once: the updater
        # keeps each verified copy in UpdateTemp/ until its run ends and puts
        # a second copy in place. Beside them the release, the origin's and
        # the cache's copies; later, the big file published and downloaded twice.
        need = max((2 * n_seats + 3) * release_mib, 4 * big_mib) * MIB + 1024 * MIB
        free = shutil.disk_usage(work).free
        if free < need:
            print("not enough disk in %s: %.1f GiB free, %.1f GiB needed" % (work, free / 1024 ** 3, need / 1024 ** 3))
            return 1
        origin_port, proxy_port = free_port(), free_port()
        proxy = "http://127.0.0.1:%d" % proxy_port

        # The release: FILES files of equal size, and the updater itself as
        # the self-update release (the seats already run it: nothing to do).
        each = release_mib * MIB // n_files
        for i in range(n_files):
            write_random(os.path.join(work, "release/data", "f%02d.bin" % i), each)
        release_size = each * n_files
        shutil.copy2(update_program, os.path.join(work, "self", "update"))
        out = subprocess.run([publish, "keygen", os.path.join(work, "keys")], check=True, capture_output=True,
                             text=True)
        public_key = out.stdout.strip()
        key = os.path.join(work, "keys", "update.key")
        subprocess.run([publish, os.path.join(work, "release"), www, proxy, "--key", key], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([publish, os.path.join(work, "self"), www, proxy, "--key", key, "--manifest",
                        "update/orbin/clients/update.xml"], check=True, stdout=subprocess.DEVNULL)
        for root, dirs, files in os.walk(www):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
            for f in files:
                os.chmod(os.path.join(root, f), 0o644)
        release = release_facts(os.path.join(work, "release/data"))
        print("release: %d files, %.1f MiB, signed; origin limited to %s/s per connection" %
              (n_files, release_size / MIB, rate))

        origin = Nginx(nginx_bin, os.path.join(work, "origin"), """
    listen 127.0.0.1:%d;
    access_log %s/origin/access.log bytes;
    limit_rate %s;
    root %s;
""" % (origin_port, work, rate, www))
        servers.append(origin)
        origin.wait("http://127.0.0.1:%d/" % origin_port)
        origin_log = os.path.join(work, "origin", "access.log")

        def start_proxy(round_name):
            folder = os.path.join(work, "proxy-" + round_name)
            cache = os.path.join(folder, "cache")
            os.makedirs(cache)
            if os.geteuid() == 0:
                shutil.chown(cache, "nobody", "nogroup")
            # The cache rules of docs/updater.md: content addresses cached for
            # ever with the query ignored, one origin fetch for simultaneous
            # misses (the lock waits as long as the origin needs); manifests
            # and signatures always fetched through.
            p = Nginx(nginx_bin, folder, """
    listen 127.0.0.1:%d;
    access_log off;
    location /files/ {
      proxy_pass http://127.0.0.1:%d;
      proxy_cache fleet;
      proxy_cache_key $scheme$proxy_host$uri;
      proxy_cache_valid 200 365d;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 10m;
      proxy_cache_lock_age 10m;
      add_header Cache-Control "public, max-age=31536000, immutable";
    }
    location / {
      proxy_pass http://127.0.0.1:%d;
      proxy_cache off;
      add_header Cache-Control "no-store";
    }
""" % (proxy_port, origin_port, origin_port),
                      "proxy_cache_path %s levels=1:2 keys_zone=fleet:10m max_size=%dm inactive=1d use_temp_path=off;"
                      % (cache, 4 * release_mib + 64))
            servers.append(p)
            p.wait(proxy + "/")
            return p

        # 1a. One seat alone, cold cache.
        p = start_proxy("one")
        _, _, offset = access_bytes(origin_log)
        seats_maker = Seats(work, update_program, public_key)
        seat = seats_maker.make(proxy)
        one_time, results = run_seats(seats_maker, [seat], release, timeout)
        one_secs, one_rss, one_error, one_cpu = results[seat]
        one_origin, _, offset = access_bytes(origin_log, offset)
        p.stop()
        print("one seat alone: %.2f s, CPU %.2f s, peak resident %.1f MiB, origin sent %.1f MiB%s" %
              (one_time, one_cpu, one_rss / 1024, one_origin / MIB, ", FAILED: " + one_error if one_error else ""))

        # 1b. The fleet at once, cold cache.
        p = start_proxy("fleet")
        folders = [seats_maker.make(proxy) for _ in range(n_seats)]
        fleet_time, results = run_seats(seats_maker, folders, release, timeout)
        origin_bytes, origin_requests, offset = access_bytes(origin_log, offset)
        p.stop()
        failed = {s: r[2] for s, r in results.items() if r[2]}
        whole = n_seats - len(failed)
        times = sorted(r[0] for r in results.values())
        peak = max(r[1] for r in results.values()) / 1024
        cpu = sum(r[3] for r in results.values())
        print("fleet: %d seats started at once: last done after %.2f s (median %.2f s), %d installed the release "
              "whole, largest peak resident %.1f MiB, CPU of the seats %.1f s (%.2f s a seat)" %
              (n_seats, fleet_time, times[len(times) // 2], whole, peak, cpu, cpu / n_seats))
        for s, e in sorted(failed.items())[:5]:
            print("  %s: %s" % (os.path.basename(s), e))
        print("origin: %d requests, %.1f MiB sent (release %.1f MiB): %.3fx the release" %
              (origin_requests, origin_bytes / MIB, release_size / MIB, origin_bytes / release_size))

        origin.stop()
        shutil.rmtree(os.path.join(work, "release"), ignore_errors=True)

        # 2 and 3: one file of BIG MiB from the cutting server.
        cut = CutServer(www)
        threading.Thread(target=cut.serve_forever, daemon=True).start()
        cut_url = "http://127.0.0.1:%d" % cut.server_address[1]
        big_file = os.path.join(work, "big/data", "big.bin")
        write_random(big_file, big_mib * MIB)
        subprocess.run([publish, os.path.join(work, "big"), www, cut_url, "--key", key, "--manifest",
                        "update/orbin/clients/big.xml"], check=True, stdout=subprocess.DEVNULL)
        big = release_facts(os.path.join(work, "big/data"))
        os.remove(big_file)
        big_url = cut_url + "/update/orbin/clients/big.xml"

        seat = seats_maker.make(cut_url, big_url)
        _, results = run_seats(seats_maker, [seat], big, timeout)
        big_secs, big_rss, big_error, _ = results[seat]
        print("memory: one seat downloading one file of %d MiB: peak resident (VmHWM) %.1f MiB in %.2f s%s" %
              (big_mib, big_rss / 1024, big_secs, ", FAILED: " + big_error if big_error else ""))

        with cut.lock:
            cut.cut, cut.sent, cut.ranges = True, 0, 0
        seat = seats_maker.make(cut_url, big_url)
        _, results = run_seats(seats_maker, [seat], big, timeout)
        cut_secs, _, cut_error, _ = results[seat]
        with cut.lock:
            sent, ranges, was_cut = cut.sent, cut.ranges, len(cut.cut_done)
        print("resume: the file of %d MiB cut at half (%d cut, %d range requests): %.1f MiB sent, %.3fx the file "
              "in %.2f s%s" % (big_mib, was_cut, ranges, sent / MIB, sent / (big_mib * MIB), cut_secs,
                               ", FAILED: " + cut_error if cut_error else ""))
        cut.shutdown()

        # Lines for bench/rows.py.
        print("SIZES %d %.1f %d" % (n_seats, each / MIB, big_mib))
        print("ROW fleet_origin %d %d" % (origin_bytes, release_size))
        print("ROW fleet_time %.3f %s" % (fleet_time, "nan" if one_error else "%.3f" % one_time))
        print("ROW fleet_whole %d %d" % (whole, n_seats))
        print("ROW fleet_memory %.1f %.1f" % (big_rss / 1024 if not big_error else float("nan"), one_rss / 1024))
        print("ROW fleet_resume %s %d" % (sent if not cut_error and ranges else "nan", big_mib * MIB))
        return 0 if not (failed or one_error or big_error or cut_error) else 1
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


def interrupted(*_):
    raise KeyboardInterrupt()


if __name__ == "__main__":
    # A TERM from the caller ends the run like Ctrl-C: seats killed, servers
    # stopped, the work folder removed.
    signal.signal(signal.SIGTERM, interrupted)
    sys.exit(main())
