// The hidden frame window: the other instances' and the tray's messages reach
// the main frame through it, and closing it, like the end of the session,
// ends the main loop.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <X11/Xlib.h>

#include <csignal>

#include "client/app/app_context_linux.h"
#include "client/app/app_names.h"

namespace morvel::app {

void CdorvexApp::impl::create_frame_window() {
  // Realized, never shown, found by its title.
  frame_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(frame_window), frame_title);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(frame_window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(frame_window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_widget_realize(frame_window);
  gdk_window_add_filter(gtk_widget_get_window(frame_window), frame_filter, this);
  g_signal_connect(frame_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<impl*>(self)->close_frame();
                     return TRUE;
                   }),
                   this);
}

GdkFilterReturn CdorvexApp::impl::frame_filter(GdkXEvent* xev, GdkEvent*, gpointer self) {
  auto* d = static_cast<impl*>(self);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != ClientMessage) return GDK_FILTER_CONTINUE;
  Display* dpy = e->xclient.display;
  if (e->xclient.message_type != XInternAtom(dpy, "ORBIN_FRAME_MESSAGE", False) || e->xclient.format != 32) {
    return GDK_FILTER_CONTINUE;
  }
  const long message = e->xclient.data.l[0];
  const long first = e->xclient.data.l[1];
  const long second = e->xclient.data.l[2];
  if (message == msg_hotkeys) {
    // Hotkeys belong to this thread.
    if (d->frame) d->frame->on_message(message, first, second);
  } else if (message == msg_quit || message == msg_state || message == cmd_quit || message == cmd_toggle_ball) {
    d->post_frame([message, first, second](CMainFrame& f) { f.on_message(message, first, second); });
  }
  return GDK_FILTER_REMOVE;
}

void CdorvexApp::impl::quit_on_session_end() {
  // The end of the session (SIGTERM, SIGHUP) closes the frame like a window close.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
      static_cast<impl*>(self)->close_frame();
      return G_SOURCE_REMOVE;
    }, this);
  }
}

void CdorvexApp::impl::close_frame() {
  if (frame) frame->close_mapfile();
  gtk_main_quit();
}

}  // namespace morvel::app
