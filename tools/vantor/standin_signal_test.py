"""The stand-in streaming program ends in order on SIGTERM and SIGINT at any
moment of its run once its window is up: as its link connects, while it
talks on the link, and with a second signal close behind the first. "In order" means it leaves its
event loop (the log's last line is "quit") and exits with 0 rather than
dying of the signal. Runs under its own virtual display (with-x11.sh); the
program runs under a name of this test's own, so no client's quit ends it."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

VANTOR = os.environ["ORBIN_VANTOR"]
BOUND = 20  # seconds for anything to happen on a loaded machine


class Signals(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orbin_standin_signal_")
        folder = os.path.join(self.tmp, "Vantor", "1.0")
        os.makedirs(folder)
        self.exe = os.path.join(folder, "VantorSig%d" % os.getpid())
        shutil.copy2(VANTOR, self.exe)
        self.log = os.path.join(self.tmp, "Vantor", "logs", "vantor.log")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def log_lines(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def run_once(self, moment, signals):
        # A link of each run's own: it connects once its window is up.
        link = socket.socket()
        link.bind(("127.0.0.1", 0))
        link.listen(1)
        link.settimeout(BOUND)
        proc = subprocess.Popen([self.exe, "-port", str(link.getsockname()[1])],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peer = None
        try:
            peer, _ = link.accept()
            if moment == "talking":
                peer.settimeout(BOUND)
                self.assertTrue(peer.recv(64))  # its first packet
            for sig in signals:
                proc.send_signal(sig)
            self.assertEqual(proc.wait(timeout=BOUND), 0, (moment, signals))
            self.assertTrue(self.log_lines()[-1].endswith("[info]quit"), self.log_lines()[-3:])
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if peer:
                peer.close()
            link.close()

    def test_a_signal_at_any_moment_ends_it_in_order(self):
        cases = [
            ("connected", [signal.SIGTERM]),
            ("talking", [signal.SIGTERM]),
            ("talking", [signal.SIGINT]),
            ("talking", [signal.SIGTERM, signal.SIGTERM]),
        ]
        for moment, signals in cases:
            with self.subTest(moment=moment, signals=signals):
                self.run_once(moment, signals)


if __name__ == "__main__":
    unittest.main()
