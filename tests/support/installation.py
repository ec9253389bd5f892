"""A fresh installation folder of the client, and the client started from it."""

import os
import shutil
import subprocess
import tempfile

from support.files import read_text


class Installation:
    """The client's program, its web extension and pages, a config.ini naming
    the main page, and a stand-in updater that leaves a mark when started.

    program is the name the client runs under. A quitting client ends every
    process named like itself, so a driver whose client must outlive the
    clients of other tests on this machine gives it a name of its own.
    log_level 0 keeps verbose logging off, for drivers whose calls would fill
    the log."""

    def __init__(self, url=None, program="orbin_cli", log_level=1):
        self.dir = tempfile.mkdtemp(prefix="orbin_app_e2e_")
        self.program = os.path.join(self.dir, program)
        shutil.copy2(os.environ["ORBIN_CLI"], self.program)
        render = os.environ["ORBIN_RENDER"]
        shutil.copy2(render, os.path.join(self.dir, os.path.basename(render)))
        # The traffic monitor's capture helper, beside the client as installed.
        capture = os.environ.get("ORBIN_CAPTURE")
        if capture:
            shutil.copy2(capture, os.path.join(self.dir, os.path.basename(capture)))
        shutil.copytree(os.path.join(os.environ["ORBIN_SOURCE"], "html"), os.path.join(self.dir, "html"),
                        ignore=shutil.ignore_patterns("CMakeLists.txt"))
        os.makedirs(os.path.join(self.dir, "config"))
        with open(os.path.join(self.dir, "config", "config.ini"), "w") as f:
            f.write("[log]\nlevel=%d\n[config]\n" % log_level)
            if url is not None:
                f.write("url=%s\n" % url)
        updater = os.path.join(self.dir, "update")
        with open(updater, "w") as f:
            f.write('#!/bin/sh\ntouch "%s/updater-started"\n' % self.dir)
        os.chmod(updater, 0o755)
        self.runtime = tempfile.mkdtemp(prefix="orbin_rt_")
        self.procs = []
        self.output = None

    def start(self, *args, env=None, preexec_fn=None, keep_output=False):
        """Starts the client with args in env (this process's by default).
        keep_output keeps its output for describe(); otherwise it goes nowhere."""
        out = subprocess.DEVNULL
        if keep_output:
            if self.output is None:
                self.output = open(os.path.join(self.runtime, "output"), "w+")
            out = self.output
        p = subprocess.Popen([self.program, *args],
                             env=dict(os.environ if env is None else env, XDG_RUNTIME_DIR=self.runtime),
                             preexec_fn=preexec_fn, stdout=out, stderr=subprocess.STDOUT if keep_output else out)
        self.procs.append(p)
        return p

    def stop(self, p, timeout=20):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def log(self):
        folder = os.path.join(self.dir, "log")
        if not os.path.isdir(folder):
            return ""
        return "".join(read_text(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
                       if name.startswith("orbin_cli"))

    def describe(self):
        """Exit status, kept output and log of the last client started, for a failure's message."""
        output = ""
        if self.output is not None:
            self.output.flush()
            self.output.seek(0)
            output = self.output.read()[-3000:]
        status = self.procs[-1].poll() if self.procs else None
        return "exit=%s\noutput:\n%s\nlog:\n%s" % (status, output, self.log()[-3000:])

    def ini(self):
        return read_text(os.path.join(self.dir, "config", "config.ini"))

    def updater_started(self):
        return os.path.exists(os.path.join(self.dir, "updater-started"))

    def cleanup(self):
        for p in self.procs:
            self.stop(p)
        if self.output is not None:
            self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.runtime, ignore_errors=True)
