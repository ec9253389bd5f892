"""The processes on this machine as /proc shows them: by name, by program
file, by parent, and the TCP sockets they listen on."""

import os
import subprocess


def pids_named(name):
    out = subprocess.run(["pgrep", "-x", name], capture_output=True, text=True).stdout
    return {int(p) for p in out.split()}


def processes_of(program):
    """Pids running the program file (or its backup after a replacement)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if exe.removesuffix(" (deleted)") in (program, program + ".~tmp"):
            found.append(int(name))
    return found


def process_uid(pid):
    """The real uid of a process, None when it has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Uid:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def process_table():
    """{pid: (parent pid, name)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            # The name stands in parentheses and may hold any character.
            name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
            table[int(entry)] = (int(rest[1]), name)
        except (OSError, ValueError, IndexError):
            pass
    return table


def descendants(pid):
    """Pids of every process below pid."""
    table = process_table()
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for child, (pp, _) in table.items():
            if pp == parent:
                found.append(child)
                todo.append(child)
    return found


def socket_inodes(pid):
    """Inodes of the process's sockets; OSError once it has ended."""
    found = set()
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder):
        try:
            link = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            found.add(link[8:-1])
    return found


def listening_sockets():
    """{inode: port} of every listening TCP socket."""
    found = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] == "0A":
                    found[cols[9]] = int(cols[1].rsplit(":", 1)[1], 16)
    return found


def listening_ports(pid):
    """TCP ports on which the process listens."""
    mine = socket_inodes(pid)
    return {port for inode, port in listening_sockets().items() if inode in mine}
