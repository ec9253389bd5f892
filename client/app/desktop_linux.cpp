/*
 * Tracks the streaming window on an X11 desktop and steers windows through Xlib calls and EWMH
 * client messages. impl caches the streaming window's id and minimised flag, and rescan refreshes
 * that cache whenever libwnck reports a window opened, closed, renamed, reclassed or changed in
 * state, or a GDK filter sees a withdrawn streaming window destroyed. desktop_t's getters read the
 * cache, while hide, minimize and show_normal also update it directly, so it agrees with a request
 * before the window manager answers. The cache stays empty until watch_windows runs, and the
 * destructor unhooks only what that call set up. Each command that takes a window id runs inside
 * an X error trap.
 */
#include "client/app/desktop.h"

#define WNCK_I_KNOW_THIS_IS_UNSTABLE
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libwnck/libwnck.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "client/app/app_names.h"

namespace morvel::app {

struct desktop_t::impl {
  Display* dpy = nullptr;
  WnckHandle* handle = nullptr;
  WnckScreen* screen = nullptr;
  // 0 means no streaming window is known; rescan swaps in new values with exchange so it can
  // compare them against the old ones.
  std::atomic<window_handle_t> vantor{0};
  std::atomic<bool> minimized{false};
  // A streaming window we withdrew ourselves: the window manager forgets it,
  // but it still exists and can be shown again.
  window_handle_t hidden_vantor = 0;
  // We asked the window manager to minimise the streaming window; until it
  // reports so (or a second passes) the window counts as minimised, as the
  // request would be synchronous elsewhere.
  std::chrono::steady_clock::time_point minimize_pending{};
  // Runs from rescan only, and only when the cached id or minimised flag differs from the previous
  // value.
  std::function<void()> on_change;

  // With only_if_exists False, XInternAtom creates a missing atom instead of returning None.
  Atom atom(const char* name) const { return XInternAtom(dpy, name, False); }

  // A match needs both a class group name and a window name, each equal byte for byte to the
  // constants; a window with no name never matches.
  static bool is_vantor(WnckWindow* w) {
    const char* cls = wnck_window_get_class_group_name(w);
    const char* name = wnck_window_has_name(w) ? wnck_window_get_name(w) : nullptr;
    return cls && name && std::strcmp(cls, vantor_class) == 0 && std::strcmp(name, product_title) == 0;
  }

  // Looks the window manager's list over again; runs only on its events.
  void rescan() {
    window_handle_t found = 0;
    bool mini = false;
    // The first matching window wins; any later windows with the same class and title are ignored.
    for (GList* l = wnck_screen_get_windows(screen); l; l = l->next) {
      WnckWindow* w = WNCK_WINDOW(l->data);
      if (is_vantor(w)) {
        found = wnck_window_get_xid(w);
        mini = wnck_window_is_minimized(w);
        break;
      }
    }
    // A window withdrawn by hide is no longer listed by the window manager, so the remembered id
    // stands in for it.
    if (found == 0 && hidden_vantor != 0) found = hidden_vantor;
    // When the window manager confirms the minimise, the pending deadline is cleared; until then,
    // and for up to a second, an unconfirmed request still counts as minimised. Example: minimize
    // at t, rescan at t+0.3 s with no confirmation gives true; at t+1.2 s it gives false.
    if (mini) {
      minimize_pending = {};
    } else if (found != 0 && std::chrono::steady_clock::now() < minimize_pending) {
      mini = true;
    }
    // If another window was found, for example the withdrawn one listed again after it was mapped,
    // the withdrawn id is dropped.
    if (found != hidden_vantor) hidden_vantor = 0;
    const bool changed = vantor.exchange(found) != found || minimized.exchange(mini) != mini;
    // Listeners hear nothing when a rescan leaves the cache unchanged.
    if (changed && on_change) on_change();
  }

  static void on_window_changed(WnckWindow*, gpointer self) { static_cast<impl*>(self)->rescan(); }
  static void on_state_changed(WnckWindow*, WnckWindowState, WnckWindowState, gpointer self) {
    static_cast<impl*>(self)->rescan();
  }
  static void on_opened(WnckScreen*, WnckWindow* w, gpointer self) {
    // Every window gets these three signals, so a later rename, class change or state change can
    // turn it into the streaming window or stop it from being one.
    g_signal_connect(w, "name-changed", G_CALLBACK(on_window_changed), self);
    g_signal_connect(w, "class-changed", G_CALLBACK(on_window_changed), self);
    g_signal_connect(w, "state-changed", G_CALLBACK(on_state_changed), self);
    static_cast<impl*>(self)->rescan();
  }
  static void on_closed(WnckScreen*, WnckWindow*, gpointer self) { static_cast<impl*>(self)->rescan(); }

  // A withdrawn streaming window that is destroyed must leave the cache.
  static GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer self) {
    auto* d = static_cast<impl*>(self);
    auto* e = static_cast<XEvent*>(xev);
    // Only destroy events for the remembered withdrawn window count; hide selects
    // StructureNotifyMask on it so that these events arrive at all.
    if (e->type == DestroyNotify && d->hidden_vantor != 0 && e->xdestroywindow.window == d->hidden_vantor) {
      d->hidden_vantor = 0;
      d->rescan();
    }
    // The event always passes on to GDK's own handling.
    return GDK_FILTER_CONTINUE;
  }

  // EWMH requests go to the root window with the substructure masks so the window manager receives
  // them; format 32 carries four longs, and the flush sends the request at once.
  void client_message(window_handle_t window, const char* type, long a, long b, long c, long d) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = a;
    e.xclient.data.l[1] = b;
    e.xclient.data.l[2] = c;
    e.xclient.data.l[3] = d;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
  }

  // Reads up to 64 longs of _NET_WM_STATE and reports true if any entry is _NET_WM_STATE_HIDDEN; a
  // missing property or a failed read gives false.
  bool hidden_state(window_handle_t window) const {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool hidden = false;
    if (XGetWindowProperty(dpy, window, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success && data) {
      const Atom wanted = atom("_NET_WM_STATE_HIDDEN");
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) hidden = hidden || atoms[i] == wanted;
      XFree(data);
    }
    return hidden;
  }
};

namespace {
// A window id from another program may be gone by the time we use it; its
// X errors are expected and dropped.
struct x_trap_t {
  // The trap is pushed when an instance is built and popped, with errors discarded, when it leaves
  // scope, so it covers every X call made in that scope.
  x_trap_t() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
  ~x_trap_t() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }
};
}  // namespace

// Only takes GDK's Xlib display; nothing is watched until watch_windows runs.
desktop_t::desktop_t() : impl_(std::make_unique<impl>()) { impl_->dpy = gdk_x11_get_default_xdisplay(); }

void desktop_t::watch_windows() {
  // A second call does nothing, so signals and the filter are never attached twice.
  if (impl_->handle) return;
  impl_->handle = wnck_handle_new(WNCK_CLIENT_TYPE_APPLICATION);
  impl_->screen = wnck_handle_get_default_screen(impl_->handle);
  g_signal_connect(impl_->screen, "window-opened", G_CALLBACK(impl::on_opened), impl_.get());
  g_signal_connect(impl_->screen, "window-closed", G_CALLBACK(impl::on_closed), impl_.get());
  // Forcing an update fills the window list now, so windows that existed before this call get the
  // same per-window signals as new ones.
  wnck_screen_force_update(impl_->screen);
  for (GList* l = wnck_screen_get_windows(impl_->screen); l; l = l->next) {
    impl::on_opened(impl_->screen, WNCK_WINDOW(l->data), impl_.get());
  }
  // A null window installs the filter for every window, which is needed because the DestroyNotify
  // comes for a window that is not GDK's.
  gdk_window_add_filter(nullptr, impl::filter, impl_.get());
}

desktop_t::~desktop_t() {
  // If watch_windows never ran, there are no handlers or filter to remove.
  if (!impl_->handle) return;
  gdk_window_remove_filter(nullptr, impl::filter, impl_.get());
  // Disconnecting by data removes every handler that was given this impl, on the screen and then
  // on each listed window.
  g_signal_handlers_disconnect_by_data(impl_->screen, impl_.get());
  for (GList* l = wnck_screen_get_windows(impl_->screen); l; l = l->next) {
    g_signal_handlers_disconnect_by_data(l->data, impl_.get());
  }
  g_object_unref(impl_->handle);
}

window_handle_t desktop_t::vantor_window() const { return impl_->vantor.load(); }
bool desktop_t::vantor_minimized() const { return impl_->minimized.load(); }
void desktop_t::on_vantor_change(std::function<void()> callback) { impl_->on_change = std::move(callback); }

// Uses the primary monitor, otherwise monitor 0; with no monitor at all the result is an empty
// rectangle at 0,0. Example: a work area of x 0, y 0, 1920 by 1040 gives {0, 0, 1920, 1040}.
rect_t desktop_t::work_area() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  GdkRectangle r{0, 0, 0, 0};
  if (m) gdk_monitor_get_workarea(m, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

size_t2 desktop_t::screen_size() const {
  Screen* s = DefaultScreenOfDisplay(impl_->dpy);
  return {WidthOfScreen(s), HeightOfScreen(s)};
}

// The streaming window's answer comes from the cache, which includes a pending minimise; other
// windows are asked for their _NET_WM_STATE.
bool desktop_t::is_minimized(window_handle_t window) const {
  x_trap_t trap;
  if (window == 0) return false;
  if (window == impl_->vantor.load()) return impl_->minimized.load();
  return impl_->hidden_state(window);
}

void desktop_t::window_size(window_handle_t window, int& width, int& height) const {
  x_trap_t trap;
  Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  // With a zero id or a failed query the outputs stay untouched, so the caller's starting values
  // remain.
  if (window && XGetGeometry(impl_->dpy, window, &root, &x, &y, &w, &h, &border, &depth)) {
    width = static_cast<int>(w);
    height = static_cast<int>(h);
  }
}

void desktop_t::show_normal(window_handle_t window) {
  x_trap_t trap;
  if (window == 0) return;
  // A window that hide withdrew stops reporting destroy events and leaves the withdrawn cache
  // before it is mapped again.
  if (window == impl_->hidden_vantor) {
    XSelectInput(impl_->dpy, window, NoEventMask);
    impl_->hidden_vantor = 0;
  }
  // Clears any pending minimise so the cache stops reporting the window as minimised once it is
  // shown.
  if (window == impl_->vantor.load()) impl_->minimize_pending = {};
  if (is_minimized(window)) {
    // Activation de-iconifies in EWMH window managers.
    impl_->client_message(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0);
  }
  // Mapping brings back a withdrawn window; for a mapped one the activation above does the work.
  XMapWindow(impl_->dpy, window);
  XFlush(impl_->dpy);
}

void desktop_t::hide(window_handle_t window) {
  x_trap_t trap;
  if (window == 0) return;
  // The streaming window is remembered because withdrawing removes it from the window manager's
  // list, and destroy events are requested so the filter can forget it.
  if (window == impl_->vantor.load()) {
    impl_->hidden_vantor = window;
    XSelectInput(impl_->dpy, window, StructureNotifyMask);
  }
  XWithdrawWindow(impl_->dpy, window, DefaultScreen(impl_->dpy));
  XFlush(impl_->dpy);
}

void desktop_t::minimize(window_handle_t window) {
  x_trap_t trap;
  if (window == 0) return;
  if (window == impl_->vantor.load()) {
    // The flag is set at once and held for a second, so rescans that run before the window manager
    // confirms do not reset it.
    impl_->minimize_pending = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    impl_->minimized.store(true);
  }
  XIconifyWindow(impl_->dpy, window, DefaultScreen(impl_->dpy));
  XFlush(impl_->dpy);
}

void desktop_t::activate(window_handle_t window) {
  x_trap_t trap;
  if (window == 0) return;
  // In the EWMH message, source indication 2 marks the request as coming from a pager.
  impl_->client_message(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0);
}

void desktop_t::set_above(window_handle_t window, bool above) {
  x_trap_t trap;
  if (window == 0) return;
  // The EWMH action is 1 to add and 0 to remove _NET_WM_STATE_ABOVE; the last field, 2, is the
  // source indication.
  impl_->client_message(window, "_NET_WM_STATE", above ? 1 : 0,
                        static_cast<long>(impl_->atom("_NET_WM_STATE_ABOVE")), 0, 2);
}

namespace {

// Depth-first under `w`; the frame is a realized, unmapped top-level window.
Window find_by_title(Display* dpy, Window w, const char* title, int depth) {
  char* name = nullptr;
  // The window's own name is checked before its children's.
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  // Depth limits the recursion; 3 from the root reaches its children, grandchildren and
  // great-grandchildren.
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    // The search stops at the first match in depth-first order.
    for (unsigned i = 0; i < n && !found; ++i) found = find_by_title(dpy, children[i], title, depth - 1);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

bool desktop_t::post_frame_message(const char* title, long message, long first, long second) {
  x_trap_t trap;
  // Reparenting window managers put top-level windows one or two levels down.
  const Window frame = find_by_title(impl_->dpy, DefaultRootWindow(impl_->dpy), title, 3);
  // False when no window within three levels has exactly this title.
  if (!frame) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = frame;
  e.xclient.message_type = impl_->atom("ORBIN_FRAME_MESSAGE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = message;
  e.xclient.data.l[1] = first;
  e.xclient.data.l[2] = second;
  // An empty event mask delivers the event to the client that created the frame window, not to the
  // window manager.
  XSendEvent(impl_->dpy, frame, False, NoEventMask, &e);
  XFlush(impl_->dpy);
  return true;
}

}  // namespace morvel::app
