// Sends a message to the client's hidden main frame the way an outside
// program does: an X11 ClientMessage to the window titled "@12221#orbin_cli".
// Usage: frame_post <message> [first] [second]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Walks the window tree depth-first from w and returns the first window whose WM_NAME equals title
// exactly, or 0 when none does; each window is tested before its children, and the loop stops at
// the first match.
static Window find_by_title(Display* dpy, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_by_title(dpy, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_post <message> [first] [second]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  // Starting at the default root window covers every window on the default screen and all of its
  // descendants.
  const Window frame = find_by_title(dpy, DefaultRootWindow(dpy), "@12221#orbin_cli");
  if (!frame) {
    std::fprintf(stderr, "no main frame\n");
    return 1;
  }
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = frame;
  e.xclient.message_type = XInternAtom(dpy, "ORBIN_FRAME_MESSAGE", False);
  // With format 32, data.l holds five longs and three are filled: the message, then first and
  // second; a missing argument becomes 0, and so does text that atol cannot read as a number.
  e.xclient.format = 32;
  e.xclient.data.l[0] = std::atol(argv[1]);
  e.xclient.data.l[1] = argc > 2 ? std::atol(argv[2]) : 0;
  e.xclient.data.l[2] = argc > 3 ? std::atol(argv[3]) : 0;
  // NoEventMask with propagate False delivers the event only to the client that created the frame;
  // XFlush pushes the request out before the display is closed.
  XSendEvent(dpy, frame, False, NoEventMask, &e);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return 0;
}
