"""The hand-over with the real programs: the client started without arguments
starts the updater, which replaces its own running program and the running
client's program from a loopback HTTPS server (a test authority) with signed
manifests, ends the old client and starts the new one with "--update <pid>",
which opens its main page."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support.authority import make_authority, serve_https
from support.processes import processes_of
from support.waiting import wait_for

CLI = os.environ["ORBIN_CLI"]
UPDATE = os.environ["ORBIN_UPDATE"]
RENDER = os.environ["ORBIN_RENDER"]
PUBLISH = os.environ["ORBIN_PUBLISH"]
SOURCE = os.environ["ORBIN_SOURCE"]


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return b"" if "b" in mode else ""


def cmdline(pid):
    return read("/proc/%d/cmdline" % pid).split(b"\0")


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class HandOver(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orbin_handover_")
        self.inst = os.path.join(self.tmp, "inst")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.procs = []
        # The test authority and the server's certificate.
        ca, cert, skey = make_authority(self.tmp, "handover")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, ORBIN_CA_FILE=ca)
        web = os.path.join(self.tmp, "web")
        os.makedirs(web)
        server, self.server = serve_https(web, cert, skey, self.tmp)
        self.procs.append(server)
        self.assertTrue(self.server)

        # The installation as it was.
        os.makedirs(os.path.join(self.inst, "config"))
        for program in (CLI, UPDATE, RENDER):
            shutil.copy2(program, self.inst)
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(self.inst, "html"),
                        ignore=shutil.ignore_patterns("CMakeLists.txt"))
        with open(os.path.join(self.inst, "config", "config.ini"), "w") as f:
            f.write("[log]\nlevel=1\n[config]\nlock=off\n[update]\nserver=%s\n" % self.server)
        # The publisher's key; the installation trusts its public half.
        keys = os.path.join(self.tmp, "keys")
        run(PUBLISH, "keygen", keys)
        self.key = os.path.join(keys, "update.key")
        with open(os.path.join(self.inst, "config", "update.ini"), "w") as f:
            f.write("[update]\npublic_key=%s\n" % read(os.path.join(keys, "update.pub"), "r").strip())

        # What the server offers: both programs changed (they still run with
        # bytes appended), the main page changed and a file added.
        self.new_client = os.path.join(self.tmp, "new_client")
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(self.new_client, "html"),
                        ignore=shutil.ignore_patterns("CMakeLists.txt"))
        page = os.path.join(self.new_client, "html", "index.html")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace("<main>", '<main>\n  <p id="updated-note">updated</p>', 1))
        with open(os.path.join(self.new_client, "html", "added.txt"), "w") as f:
            f.write("added\n")
        shutil.copy2(CLI, self.new_client)
        with open(os.path.join(self.new_client, "orbin_cli"), "ab") as f:
            f.write(b"\nclient v2\n")
        self.new_self = os.path.join(self.tmp, "new_self")
        os.makedirs(self.new_self)
        shutil.copy2(UPDATE, self.new_self)
        with open(os.path.join(self.new_self, "update"), "ab") as f:
            f.write(b"\nupdater v2\n")
        run(PUBLISH, self.new_client, web, self.server, "--manifest", "update/orbin/clients/latest.xml",
            "--files", "files/client", "--key", self.key)
        run(PUBLISH, self.new_self, web, self.server, "--manifest", "update/orbin/clients/update.xml",
            "--files", "files/self", "--key", self.key)

    def tearDown(self):
        for program in ("orbin_cli", "update"):
            for pid in processes_of(os.path.join(self.inst, program)):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def log(self, name):
        folder = os.path.join(self.inst, "log")
        text = ""
        if os.path.isdir(folder):
            for entry in sorted(os.listdir(folder)):
                if entry.startswith(name + "-"):
                    text += read(os.path.join(folder, entry), "r")
        return text

    def start(self, *args):
        p = subprocess.Popen([os.path.join(self.inst, "orbin_cli"), *args], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def test_client_hands_over_and_comes_back_updated(self):
        cli = os.path.join(self.inst, "orbin_cli")
        upd = os.path.join(self.inst, "update")
        # A client already runs with its main page.
        old = self.start("--update", "1")
        self.assertTrue(wait_for(lambda: "load url=" in self.log("orbin_cli"), 90), self.log("orbin_cli"))

        # Started without arguments, the client hands over to the updater and ends.
        self.assertEqual(self.start().wait(60), 0)

        def new_client():
            pids = [p for p in processes_of(cli) if p != old.pid]
            return pids and not processes_of(upd) and pids
        pids = wait_for(new_client, 180, 0.5)
        self.assertTrue(pids, self.log("updator"))
        self.assertIsNotNone(old.poll(), "the old client was ended")
        args = cmdline(pids[0])
        self.assertEqual(args[1], b"--update")
        self.assertTrue(args[2].isdigit())

        self.assertEqual(read(cli), read(os.path.join(self.new_client, "orbin_cli")))
        self.assertEqual(read(upd), read(os.path.join(self.new_self, "update")))
        self.assertIn(b'id="updated-note"', read(os.path.join(self.inst, "html", "index.html")))
        self.assertEqual(read(os.path.join(self.inst, "html", "added.txt")), b"added\n")
        self.assertTrue(os.access(cli, os.X_OK))
        # The new client shows its main page.
        self.assertTrue(wait_for(lambda: self.log("orbin_cli").count("load url=") >= 2, 90),
                        "client alive: %s\n%s\n%s" % (os.path.exists("/proc/%d" % pids[0]), self.log("orbin_cli"),
                                                       self.log("updator")))
        log = self.log("updator")
        for line in ("[update] run auto update executor[auto_update]", "[update] start auto update params...",
                     "[update] over"):
            self.assertIn(line, log)
        self.assertNotIn("unsigned", log)
        self.assertNotIn("manifest refused", log)
        self.assertIn("/update/orbin/clients/latest.xml", read(os.path.join(self.inst, "config", "update.state"), "r"))
        # The run's record for --status, written once the run ended.
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.inst, "config", "update.last")), 60))
        self.assertIn("result: finished\n", read(os.path.join(self.inst, "config", "update.last"), "r"))
        leftovers = [n for _, dirs, files in os.walk(self.inst) for n in dirs + files
                     if ".~" in n or n == "UpdateTemp"]
        self.assertTrue(wait_for(lambda: not [n for _, d, f in os.walk(self.inst) for n in d + f
                                              if ".~" in n or n == "UpdateTemp"], 20), leftovers)


if __name__ == "__main__":
    unittest.main()
