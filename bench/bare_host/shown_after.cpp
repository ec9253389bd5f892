// Starts a program and waits until a viewable window of the given title is on
// the X display; prints the milliseconds from just before the start to then.
// The program keeps running until standard input closes; then it gets SIGTERM
// (SIGKILL after 20 s) and is reaped, so the caller always knows when it is gone.
// Polls the window tree every 2 ms.
// Usage: shown_after <title> <timeout seconds> <program> [args...]
// Prints "<ms> <pid>", or "timeout <pid>" when no window came; the program's
// own standard output goes to standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string window_title(Display* dpy, Window w) {
  static const Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// A window with the title, viewable (mapped, and so are its parents).
bool shown(Display* dpy, Window w, const std::string& title, int depth) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs)) return false;
  if (depth > 0 && attrs.map_state != IsViewable) return false;
  if (depth > 0 && window_title(dpy, w) == title) return true;
  if (depth >= 3) return false;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  bool found = false;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = shown(dpy, children[i], title, depth + 1);
    if (children) XFree(children);
  }
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

// Ended early (^C, a killed bench): the program goes with us rather than
// staying behind on the display.
volatile sig_atomic_t g_child = 0;
void on_signal(int sig) {
  if (g_child > 0) kill(g_child, SIGTERM);
  signal(sig, SIG_DFL);
  raise(sig);
}

int finish(pid_t pid, int rc) {
  std::fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return rc;
  kill(pid, SIGTERM);
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: shown_after <title> <timeout seconds> <program> [args...]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "shown_after: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const std::string title = argv[1];
  const double timeout = std::atof(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(dpy));
    dup2(STDERR_FILENO, STDOUT_FILENO);  // our standard output carries only the result
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  g_child = pid;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_signal);
  const auto deadline = start + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (shown(dpy, DefaultRootWindow(dpy), title, 0)) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("%.1f %d\n", ms, static_cast<int>(pid));
      return finish(pid, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("timeout %d\n", static_cast<int>(pid));
  return finish(pid, 1);
}
