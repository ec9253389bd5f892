"""The running client's two local servers under hostile load: the page server
holding 10,000 connections (idle, unfinished heads, large replies never read)
and the streaming link flooded with garbage. Well-formed peers keep getting
their answers: a page file, a page command, a status packet reaching the page.
The client starts with the 1024-descriptor soft limit of a desktop session."""

import json
import os
import random
import resource
import socket
import struct
import time
import unittest

from support.installation import Installation
from support.page_driver import Driver
from support.processes import listening_ports
from support.waiting import wait_for

CONNECTIONS = 10000
BOUND = 30.0  # seconds for a well-formed peer's answer on a loaded machine
MAGIC = b"gkp."


def packet(ptype, body):
    data = json.dumps(body).encode() + b"\0"
    return MAGIC + struct.pack("<IHH8x", 20 + len(data), ptype, 0) + data


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def http_get(port, path, timeout):
    """Status of one GET, or an error text; within timeout seconds in all."""
    end = time.time() + timeout
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path.encode(), port))
        data = b""
        while b"\r\n" not in data:
            s.settimeout(max(0.1, end - time.time()))
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return int(data.split()[1]) if data.startswith(b"HTTP/1.1 ") else data[:40]
    finally:
        s.close()


def installation(url):
    """Under a program name of its own, so no other client's quit ends it; verbose
    logging off: the link logs every packet it cannot use."""
    inst = Installation(url, program="orbin_flood_e2e", log_level=0)
    with open(os.path.join(inst.dir, "html", "large.bin"), "wb") as f:
        f.write(b"x" * (8 << 20))
    return inst


def desktop_limit():
    """The descriptor limit of a desktop session, for the client."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))


class Flood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        cls.count = min(CONNECTIONS, hard - 512)
        cls.driver = Driver()
        cls.inst = installation(url=cls.driver.url("driver.html"))
        cls.proc = cls.inst.start("--update", "1", preexec_fn=desktop_limit)
        if not cls.driver.wait_event("loaded", timeout=60):
            raise RuntimeError("the main page did not load")
        cls.http_port = int(json.loads(cls.driver.wait_event("AppCallback", lambda t: "http_port" in t)[0])["value"])
        links = wait_for(lambda: {p for p in listening_ports(cls.proc.pid) if p >= 9990 and p != cls.http_port}, 20)
        cls.link_port = min(links) if links else None

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()
        cls.driver.close()

    def assert_served(self, what):
        started = time.time()
        self.assertEqual(http_get(self.http_port, "/html/index.html", BOUND), 200, "%s: page file" % what)
        reply = self.driver.call("app_path", "", timeout=BOUND)
        self.assertIsNotNone(reply, "%s: no answer to a page command" % what)
        self.assertEqual(json.loads(reply)["code"], 0, what)
        self.assertIsNone(self.proc.poll(), "%s: the client ended" % what)
        return time.time() - started

    def test_page_server_under_ten_thousand_connections(self):
        self.assertGreater(self.count, 5000, "too few descriptors for the test")
        held = []
        try:
            for i in range(self.count):
                s = socket.socket()
                if i % 3 == 2:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.http_port))
                held.append(s)
            # Every kind of bad client at once, each sending what it can.
            def send_all(i, s):
                kind = i % 3
                data = (b"GET /html/index.html HTTP/1.1\r\nX-Slow: " if kind == 1 else
                        b"GET /html/large.bin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.http_port
                        if kind == 2 else b"")
                if data:
                    try:
                        s.send(data)
                    except OSError:
                        pass
            time.sleep(0.5)  # lets the non-blocking connects finish before the first send
            for i, s in enumerate(held):
                send_all(i, s)
            took = self.assert_served("%d connections held" % len(held))
            # Slowloris: a header byte now and then on a few hundred of the unfinished heads.
            end = time.time() + 6
            while time.time() < end:
                for s in held[1:900:3]:
                    try:
                        s.send(b"a")
                    except OSError:
                        pass
                time.sleep(1)
            self.assert_served("slow heads trickling")
            print("\n%d connections held; a page file and a command took %.2f s" % (len(held), took))
        finally:
            for s in held:
                s.close()
        self.assert_served("after the flood")

    def test_page_server_under_trickled_long_heads(self):
        """Each connection sends a head of 128 KiB, 4 KiB at a time: the
        client holds at most the head limit of each, and keeps answering."""
        count = min(2000, self.count)
        piece = b"X-Fill: " + b"a" * (4096 - 10) + b"\r\n"
        before = highest = resident_kib(self.proc.pid)
        held = []
        try:
            for _ in range(count):
                s = socket.create_connection(("127.0.0.1", self.http_port), timeout=BOUND)
                s.sendall(b"GET /html/index.html HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.http_port)
                held.append(s)
            for round_ in range(32):
                for s in list(held):
                    try:
                        s.sendall(piece)
                    except OSError:  # answered 431 and closed
                        held.remove(s)
                        s.close()
                highest = max(highest, resident_kib(self.proc.pid))
                if round_ % 8 == 7:
                    self.assert_served("round %d of long heads" % round_)
        finally:
            for s in held:
                s.close()
        self.assert_served("after the long heads")
        print("\n%d connections with 128 KiB heads: the client's resident memory grew by %d KiB at most"
              % (count, highest - before))
        # Without a head limit each connection would hold 128 KiB and more.
        self.assertLess(highest - before, count * 64)

    def test_link_under_garbage(self):
        self.assertIsNotNone(self.link_port, "the client's link is not listening")
        rng = random.Random(7)
        good = socket.create_connection(("127.0.0.1", self.link_port), timeout=10)

        def status_reaches_page(n):
            before = len(self.driver.count("to_browser"))
            good.sendall(packet(66, {"Status": n, "Retry": 0, "MSG": "flood-%d-end" % n}))
            mark = "flood-%d-end" % n
            return wait_for(lambda: any(mark in t for t in self.driver.count("to_browser")[before:]), BOUND)

        self.assertTrue(status_reaches_page(1), "a status packet before the flood")
        flooders = []
        try:
            for _ in range(200):
                s = socket.create_connection(("127.0.0.1", self.link_port), timeout=5)
                s.setblocking(False)
                flooders.append(s)
            # Bounded in bytes and time: random bytes, false magics, absurd lengths, split headers.
            tricks = [MAGIC + struct.pack("<I", 0xFFFFFFFF), MAGIC + struct.pack("<I", 21),
                      MAGIC + struct.pack("<I", 4097) + b"\0" * 12, MAGIC, MAGIC * 50,
                      packet(66, {"Status": "x", "Retry": [], "MSG": {}}), packet(64, {"Delay": "NaN"})[:30]]
            sent, end, n = 0, time.time() + 8, 1
            while time.time() < end and sent < (64 << 20):
                for s in flooders:
                    chunk = rng.choice(tricks) if rng.random() < 0.3 else os.urandom(rng.randint(1, 8192))
                    try:
                        sent += s.send(chunk)
                    except BlockingIOError:
                        pass
                    except OSError:
                        flooders.remove(s)
                        s.close()
                n += 1
                if n % 50 == 0:
                    self.assertTrue(status_reaches_page(n), "a status packet during the flood")
            self.assertTrue(status_reaches_page(n + 1), "a status packet at the end of the flood")
            reply = self.driver.call("vantor_delay", "", timeout=BOUND)
            self.assertIsNotNone(reply, "vantor_delay during the flood")
            print("\n%d MiB of garbage from %d connections" % (sent >> 20, len(flooders)))
        finally:
            for s in flooders:
                s.close()
            good.close()
        self.assert_served("after the link flood")


class LinkStatusFlood(unittest.TestCase):
    """One local peer writes small status packets as fast as it can for 20 s
    while the main page times app_path round trips: the page keeps getting its
    answers, the client's memory stays flat, and the page ends with the peer's
    last status."""

    SECONDS = 20

    def test_status_flood(self):
        driver = Driver()
        inst = installation(url=driver.url("linkflood.html"))
        try:
            proc = inst.start("--update", "1", preexec_fn=desktop_limit)
            self.assertTrue(driver.wait_event("loaded", timeout=60), "the page did not load")
            self.assertTrue(driver.wait_event("report", lambda t: json.loads(t)["calls"] > 0, timeout=30))
            http_port = int(json.loads(driver.wait_event("AppCallback", lambda t: "http_port" in t)[0])["value"])
            links = wait_for(lambda: {p for p in listening_ports(proc.pid) if p >= 9990 and p != http_port}, 20)
            self.assertTrue(links, "the client's link is not listening")
            peer = socket.create_connection(("127.0.0.1", min(links)), timeout=10)
            batch = b"".join(packet(66, {"Status": 1, "Retry": i, "MSG": "flood"}) for i in range(200))
            reports_before = len(driver.count("report"))
            memory = [resident_kib(proc.pid)]
            sent, started = 0, time.time()
            next_sample = started + 1
            while time.time() - started < self.SECONDS and sent < 50_000_000:
                peer.sendall(batch)
                sent += 200
                if time.time() >= next_sample:
                    memory.append(resident_kib(proc.pid))
                    next_sample += 1
            peer.sendall(packet(66, {"Status": 0, "Retry": 0, "MSG": "the last one"}))
            memory.append(resident_kib(proc.pid))
            self.assertTrue(driver.wait_event("report", lambda t: "the last one" in json.loads(t)["last"], timeout=BOUND),
                            "the page did not end with the last status")
            peer.close()
            reports = [json.loads(t) for t in driver.count("report")[reports_before:]]
            rtts = sorted(r for rep in reports for r in rep["rtts"])
            self.assertIsNone(proc.poll(), "the client ended")
            # Answered throughout: round trips completed in every part of the flood, none left waiting.
            during = reports[: 2 * self.SECONDS]
            quarters = [during[i * len(during) // 4:(i + 1) * len(during) // 4] for i in range(4)]
            for i, q in enumerate(quarters):
                self.assertTrue(any(rep["rtts"] for rep in q), "no round trip in quarter %d of the flood" % (i + 1))
            self.assertTrue(driver.wait_event("report", lambda t: json.loads(t)["pending"] == 0, timeout=BOUND))
            # Flat: after the first seconds the client grows by no more than a few MiB.
            settled = memory[3:]
            growth = (max(settled) - settled[0]) / 1024
            print("\n%d status packets in %d s; %d round trips, median %.1f ms, max %.1f ms; "
                  "%d pushes reached the page; resident %.0f -> %.0f MiB (max %.0f)"
                  % (sent, self.SECONDS, len(rtts), rtts[len(rtts) // 2], rtts[-1],
                     reports[-1]["pushes"], memory[0] / 1024, memory[-1] / 1024, max(memory) / 1024))
            self.assertLess(growth, 32, "resident memory grew by %.0f MiB during the flood" % growth)
        finally:
            inst.cleanup()
            driver.close()


if __name__ == "__main__":
    unittest.main()
