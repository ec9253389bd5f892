#!/usr/bin/env python3
"""Result rows of scripts/bench.sh: one JSON object per line in a rows file,
turned into one table and build/bench/results.json at the end.

  rows.py add <rows> <name> <project> <reference> <unit> <goal>
  rows.py parse <page_server|updater|vantor_link|netflow|fleet> <output file> <rows>
  rows.py table <rows> <results.json>

A goal is "ratio>=X" or "ratio<=X" (project / reference), "project<X" or
"project>=X" (the project's own figure, e.g. a share of one core), or "-"
(reported, no goal). A figure that could not be measured is "nan"; its row
says so and counts as missed."""

import json
import math
import re
import sys

GOAL = re.compile(r"^(ratio|project)(>=|<=|<|>)([0-9.]+)$")


def goal_text(goal, unit):
    m = GOAL.match(goal)
    if not m:
        return "-"
    what, op, value = m.groups()
    op = {">=": "≥", "<=": "≤", "<": "<", ">": ">"}[op]
    return "%s %s×" % (op, value) if what == "ratio" else "%s %s %s" % (op, value, unit)


def make_row(name, project, reference, unit, goal):
    project = float(project)
    reference = float(reference)
    ratio = project / reference if reference and not math.isnan(reference) else float("nan")
    met = None
    m = GOAL.match(goal)
    if m:
        what, op, value = m.groups()
        figure = ratio if what == "ratio" else project
        if math.isnan(figure):
            met = False
        else:
            met = {">=": figure >= float(value), "<=": figure <= float(value), "<": figure < float(value),
                   ">": figure > float(value)}[op]

    def clean(v, digits):
        return None if math.isnan(v) else round(v, digits)

    return {"name": name, "project": clean(project, 4), "reference": clean(reference, 4), "unit": unit,
            "ratio": clean(ratio, 3), "goal": goal_text(goal, unit), "met": met}


def add(path, name, project, reference, unit, goal):
    with open(path, "a") as f:
        f.write(json.dumps(make_row(name, project, reference, unit, goal), ensure_ascii=False) + "\n")


def number(pattern, text, group=1):
    m = re.search(pattern, text, re.M)
    return float(m.group(group)) if m else float("nan")


def parse(kind, output, rows):
    text = open(output, errors="replace").read()
    if kind == "page_server":
        # "1k.bin   |   12345.67 ... | 11111.11 ... | 1.11"
        for file, label in (("1k.bin", "1 KiB"), ("100k.bin", "100 KiB")):
            m = re.search(r"^%s\s*\|\s*([0-9.]+)\s[^|]*\|\s*([0-9.]+)\s" % re.escape(file), text, re.M)
            ours, ref = (float(m.group(1)), float(m.group(2))) if m else (float("nan"), float("nan"))
            add(rows, "page server %s file (vs nginx)" % label, ours, ref, "req/s", "ratio>=1.2")
    elif kind == "updater":
        m = re.search(r"updater ([0-9.]+) s \(([0-9.]+) MiB/s\), cat ([0-9.]+) s \(([0-9.]+) MiB/s\)", text)
        ours, ref = (float(m.group(2)), float(m.group(4))) if m else (float("nan"), float("nan"))
        add(rows, "updater check of current files (vs cat)", ours, ref, "MiB/s", "ratio>=0.8")
        m = re.search(r"updater ([0-9.]+) s \(([0-9.]+) MiB/s\), sha256sum ([0-9.]+) s \(([0-9.]+) MiB/s\)", text)
        ours, ref = (float(m.group(2)), float(m.group(4))) if m else (float("nan"), float("nan"))
        add(rows, "updater signature and SHA-256 check of files (vs sha256sum)", ours, ref, "MiB/s", "ratio>=0.8")
        m = re.search(r"updater ([0-9.]+) s, curl ([0-9.]+) s", text)
        ours, ref = (float(m.group(1)), float(m.group(2))) if m else (float("nan"), float("nan"))
        add(rows, "updater download (vs curl)", ours, ref, "s", "ratio<=1.0")
    elif kind == "vantor_link":
        burst = number(r"burst: delivered \d+ \(lost \d+\), ([0-9.]+) packets/s", text)
        alone_burst = number(r"link alone \(no browser\):.*burst ([0-9.]+) packets/s", text)
        # The latest status wins while a delivery waits: fewer reports reach the
        # page than were sent, by design; these two rows have no goal.
        add(rows, "streaming link -> page, status reports taken by the page (vs link alone)", burst, alone_burst,
            "packets/s", "-")
        median = number(r"latency median ([0-9.]+) ms", text)
        alone_median = number(r"link alone \(no browser\): paced median ([0-9.]+) ms", text)
        add(rows, "streaming link -> page, median latency at 10,000/s (vs link alone)", median, alone_median, "ms",
            "project<5")
        lost = sum(int(x) for x in re.findall(r"delivered \d+ \(lost (\d+)\)", text)) if "lost" in text \
            else float("nan")
        add(rows, "streaming link -> page, reports replaced by a newer one while waiting", lost, 0, "packets", "-")
    elif kind == "netflow":
        # One block per MTU; the first is the gigabit packet rate (MTU 1500) when a
        # private namespace could be made.
        for block in re.finditer(r"MTU (\d+)\n(.*?)machine CPU with monitor / without", text, re.S):
            mtu = block.group(1)
            monitor = number(r"monitor \(poller and capture\):\s+([0-9.]+) %", block.group(2))
            alone = number(r"traffic processes alone:\s+([0-9.]+) %", block.group(2))
            add(rows, "traffic monitor at 1 Gbit/s, MTU %s: its CPU (vs the traffic's own)" % mtu, monitor, alone,
                "% of a core", "-")
            with_monitor = number(r"traffic processes with monitor:\s+([0-9.]+) %", block.group(2))
            add(rows, "traffic monitor at 1 Gbit/s, MTU %s: CPU of traffic + monitor (vs traffic alone)" % mtu,
                with_monitor + monitor, alone, "% of a core", "-")
        m = re.search(r"sending ([0-9.]+) payload bytes/s.*reported ([0-9.]+) bytes/s", text)
        reported, real = (float(m.group(2)), float(m.group(1))) if m else (float("nan"), float("nan"))
        add(rows, "traffic monitor, reported upload rate (vs real payload)", reported, real, "bytes/s", "-")
    elif kind == "fleet":
        # "ROW <what> <project> <reference>" lines of bench/updater/fleet_bench.py.
        rows_of = {k: (float(a), float(b)) for k, a, b in re.findall(r"^ROW (\w+) (\S+) (\S+)$", text, re.M)}
        m = re.search(r"^SIZES (\d+) ([0-9.]+) (\d+)$", text, re.M)
        seats, each, big = m.groups() if m else ("?", "?", "?")
        for key, name, unit, goal in (
                ("fleet_origin", "fleet of %s seats behind a caching proxy: bytes the origin served (vs the release)"
                 % seats, "MiB", "ratio<=1.1"),
                ("fleet_time", "fleet of %s seats: time until the last seat is done (vs one seat alone)" % seats,
                 "s", "-"),
                ("fleet_whole", "fleet: seats that installed the release whole (vs seats started)", "seats",
                 "ratio>=1.0"),
                ("fleet_memory", "updater's peak resident memory downloading a file of %s MiB (vs files of %s MiB)" % (big, each),
                 "MiB", "project<=64"),
                ("fleet_resume", "download of %s MiB cut at half and resumed: bytes fetched (vs the file's size)" % big, "MiB",
                 "ratio<=1.05")):
            project, reference = rows_of.get(key, (float("nan"), float("nan")))
            if unit == "MiB" and key != "fleet_memory":
                project, reference = project / (1 << 20), reference / (1 << 20)
            add(rows, name, project, reference, unit, goal)
    else:
        sys.exit("unknown kind " + kind)


def figure(v):
    if v is None:
        return "n/a"
    if abs(v) >= 1000:
        return "{:,.0f}".format(v)
    return "%.3g" % v if abs(v) < 10 else "%.1f" % v


def table(rows, out):
    data = [json.loads(line) for line in open(rows) if line.strip()]
    with open(out, "w") as f:
        json.dump(data, f, indent=2, ensure_ascii=False)
        f.write("\n")
    head = ("measure", "project", "reference", "ratio", "goal", "met")
    lines = [head]
    for r in data:
        met = "-" if r["met"] is None else ("yes" if r["met"] else "NO")
        lines.append((r["name"], "%s %s" % (figure(r["project"]), r["unit"]),
                      "%s %s" % (figure(r["reference"]), r["unit"]),
                      "n/a" if r["ratio"] is None else "%.2f×" % r["ratio"], r["goal"], met))
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for i, l in enumerate(lines):
        print(" | ".join(c.ljust(widths[j]) for j, c in enumerate(l)).rstrip())
        if i == 0:
            print("-|-".join("-" * w for w in widths))


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "add" and len(sys.argv) == 8:
        add(*sys.argv[2:8])
    elif cmd == "parse" and len(sys.argv) == 5:
        parse(*sys.argv[2:5])
    elif cmd == "table" and len(sys.argv) == 4:
        table(*sys.argv[2:4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
