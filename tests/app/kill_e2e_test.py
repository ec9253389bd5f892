"""The client killed (SIGKILL, sometimes SIGTERM) over and over while its page writes the three
local stores (write_to_local, write_file, write_ini): after every kill each
file holds one whole generation, old or new, never a part and never nothing
once it had content, and the restarted client reads back exactly that."""

import json
import os
import random
import re
import signal
import struct
import subprocess
import time
import unittest

from support.installation import Installation
from support.page_driver import Driver
from support.processes import descendants
from support.waiting import wait_for

KILLS = 18
LOCAL_SIZE, VALUE_SIZE, INI_SIZE = 262144, 65536, 120


def fill(tag, g, size):
    head, unit = "%s%d:" % (tag, g), "%d;" % g
    return head + (unit * (size // len(unit) + 1))[:size - len(head)]


def generation(tag, text, size):
    """The generation a text is whole for, or None for anything else."""
    m = re.match(r"%s(\d+):" % tag, text)
    return int(m.group(1)) if m and text == fill(tag, int(m.group(1)), size) else None


def read_local_data(path):
    """The map in config/local_data.dat; raises on a torn file."""
    with open(path, "rb") as f:
        data = f.read()
    (count,), pos, entries = struct.unpack_from("<I", data), 4, {}
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, pos)
        key = data[pos + 4:pos + 4 + n]
        pos += 4 + n
        (n,) = struct.unpack_from("<I", data, pos)
        entries[key.decode()] = data[pos + 4:pos + 4 + n].decode()
        pos += 4 + n
        if pos > len(data):
            raise ValueError("entry past the end")
    if pos != len(data):
        raise ValueError("%d bytes after the last entry" % (len(data) - pos))
    return entries


def write_local_data(path, entries):
    out = struct.pack("<I", len(entries))
    for k, v in sorted(entries.items()):
        out += struct.pack("<I", len(k)) + k.encode() + struct.pack("<I", len(v)) + v.encode()
    with open(path, "wb") as f:
        f.write(out)


def read_ini(path):
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                k, v = line.split("=", 1)
                current[k.strip()] = v.strip()
    return sections


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


class KilledWhileWriting(unittest.TestCase):
    def test_every_file_is_whole_after_every_kill(self):
        driver = Driver()
        # Under a program name of its own, so no other client's quit ends it; verbose
        # logging off: every write's parameter would go to the log.
        inst = Installation(url=driver.url("writer.html"), program="orbin_kill_e2e", log_level=0)
        config = os.path.join(inst.dir, "config")
        files = {n: os.path.join(config, n) for n in ("local.data", "local_data.dat", "config.ini")}
        # An entry the page never touches must survive every rewrite of the map.
        write_local_data(files["local_data.dat"], {"fixed": "keep"})
        rng = random.Random(int(os.environ.get("ORBIN_KILL_SEED", time.time())))
        seen = {"local": None, "value": None, "ini": None}
        started = time.time()
        try:
            for run in range(KILLS + 1):
                p = inst.start("--update", "1")
                self.assertTrue(wait_for(lambda: len(driver.count("state")) > run, 60),
                                "run %d: the page did not load after the kill" % run)
                state = json.loads(driver.count("state")[run])
                on_disk = self.check_files(files, seen, run)
                # The restarted client reads back exactly what the files hold.
                self.assertEqual(state["local"], on_disk["local"], "run %d: read_from_local" % run)
                self.assertEqual(json.loads(state["file"])["data"], {"key": "k", "val": on_disk["value"]},
                                 "run %d: read_file" % run)
                self.assertEqual(json.loads(state["ini"])["data"], {"key": "k", "val": on_disk["ini"]},
                                 "run %d: read_ini" % run)
                if run == KILLS:
                    break
                driver.commands.put({"go": run})
                self.assertTrue(wait_for(lambda: len(driver.count("writing")) > run, 60),
                                "run %d: the page did not start writing" % run)
                # Early kills land in the first rounds, later ones anywhere.
                time.sleep(rng.uniform(0, 0.05) if run % 3 == 0 else rng.uniform(0, 0.8))
                family = descendants(p.pid)
                # Mostly SIGKILL; now and then SIGTERM, whose orderly exit may cut a write as well.
                sig = signal.SIGTERM if run % 4 == 3 else signal.SIGKILL
                os.kill(p.pid, sig)
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    self.fail("run %d: the client did not end within 30 s of %s" % (run, sig.name))
                # The engine's processes end with their parent; any straggler goes by its id.
                if not wait_for(lambda: not any(alive(c) for c in family), 20):
                    for c in family:
                        if alive(c):
                            os.kill(c, signal.SIGKILL)
            # Kills between a temporary file's creation and its rename leave it
            # behind; the next writes of that file clear those a minute old.
            leftovers = [n for n in os.listdir(config) if n.startswith(".")]
            past = time.time() - 120
            for n in leftovers:
                os.utime(os.path.join(config, n), (past, past))
            driver.commands.put({"go": KILLS})
            self.assertTrue(wait_for(lambda: len(driver.count("writing")) > KILLS, 60), "the last run did not write")
            self.assertTrue(wait_for(lambda: not set(leftovers) & set(os.listdir(config)), 20),
                            "temporary files of killed writes stay: %s" % sorted(set(leftovers) & set(os.listdir(config))))
            print("\n%d kills in %.0f s; %d temporary files left by kills, cleared by later writes" %
                  (KILLS, time.time() - started, len(leftovers)))
        finally:
            inst.cleanup()
            driver.close()

    def check_files(self, files, seen, run):
        """Every store holds one whole generation; none lost content it had."""
        found = {"local": "", "value": "", "ini": ""}
        if os.path.exists(files["local.data"]):
            with open(files["local.data"], encoding="utf-8", errors="replace") as f:
                found["local"] = f.read()
        try:
            entries = read_local_data(files["local_data.dat"])
        except (OSError, ValueError, struct.error) as e:
            self.fail("run %d: local_data.dat is torn: %s" % (run, e))
        self.assertEqual(entries.get("fixed"), "keep", "run %d: an untouched entry was lost" % run)
        found["value"] = entries.get("k", "")
        ini = read_ini(files["config.ini"])
        self.assertTrue(ini.get("config", {}).get("url"), "run %d: config.ini lost its url" % run)
        found["ini"] = ini.get("dur", {}).get("k", "")
        for name, tag, size in (("local", "L", LOCAL_SIZE), ("value", "V", VALUE_SIZE), ("ini", "I", INI_SIZE)):
            text = found[name]
            if seen[name] is None and text == "":
                continue  # never written yet
            g = generation(tag, text, size)
            self.assertIsNotNone(g, "run %d: %s is not one whole generation (%d bytes: %r...)" %
                                 (run, name, len(text), text[:40]))
            seen[name] = g
        return found


if __name__ == "__main__":
    unittest.main()
