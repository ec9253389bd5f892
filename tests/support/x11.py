"""The X display the drivers run on: windows by name or class, their
geometry, the work area, and the pointer."""

import subprocess
import time

from support.waiting import wait_for


def xdo(*args):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return r.stdout.strip()


def windows_named(name, visible=True):
    args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", "^" + name + "$"]
    out = xdo(*args)
    return [int(w) for w in out.split()] if out else []


def geometry(window):
    out = xdo("getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=") for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def work_area():
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    nums = [int(n.strip()) for n in out.split("=")[1].split(",")[:4]]
    return nums[0], nums[1], nums[0] + nums[2], nums[1] + nums[3]


def vantor_windows(visible=True):
    # The streaming client's legacy WM_NAME is not its title; find it by class.
    out = xdo("search", *(["--onlyvisible"] if visible else []), "--class", "SDL_app")
    return [int(w) for w in out.split()] if out else []


def drag(x, y, x2, y2):
    # For a press that must not move anything: there is no state to wait for.
    xdo("mousemove", str(x), str(y), "mousedown", "1", "sleep", "0.2", "mousemove", str((x + x2) // 2),
        str((y + y2) // 2), "sleep", "0.1", "mousemove", str(x2), str(y2), "sleep", "0.2", "mouseup", "1")
    time.sleep(0.3)


def drag_window(window, x, y, x2, y2, timeout=10):
    """Drags from (x, y) to (x2, y2) and tells whether the window followed.

    The window manager starts the move only once the client has seen the
    motion past the drag threshold; on a busy machine that may come after
    the pointer stopped. So the pointer keeps stirring at the target, the
    button held, until the window stands moved by the drag's distance.
    """
    x0, y0 = geometry(window)[:2]
    goal = (x0 + x2 - x, y0 + y2 - y)
    xdo("mousemove", str(x), str(y), "mousedown", "1", "mousemove", str((x + x2) // 2), str((y + y2) // 2),
        "mousemove", str(x2), str(y2))

    def moved():
        if geometry(window)[:2] == goal:
            return True
        xdo("mousemove", str(x2 + 1), str(y2), "mousemove", str(x2), str(y2))
        return False

    try:
        return wait_for(moved, timeout, 0.05)
    finally:
        xdo("mouseup", "1")
