/*
 * Shows a modal GTK error box and polls `check` from a GLib seconds timer on the main loop. When
 * the check says yes, `on_tick` answers the box with `GTK_RESPONSE_ACCEPT`, which ends
 * `gtk_dialog_run`. `box_state_t` lives on `network_box`'s stack, so the timer must be gone before
 * the call returns.
 */
#include <gtk/gtk.h>

#include "client/app/network_wait.h"

namespace morvel::app {

namespace {

struct box_state_t {
  GtkWidget* box;
  const std::function<bool()>* check;
};

gboolean on_tick(gpointer data) {
  auto* state = static_cast<box_state_t*>(data);
  if (!(*state->check)()) return G_SOURCE_CONTINUE;
  gtk_dialog_response(GTK_DIALOG(state->box), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool network_box(const char* title, const char* text, unsigned interval_s, const std::function<bool()>& check) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), title);
  box_state_t state{box, &check};
  // The box's only button answers `GTK_RESPONSE_OK`, so only `on_tick` can produce `ACCEPT` and a
  // true result. Once it has, its source is already removed.
  const guint tick = g_timeout_add_seconds(interval_s, on_tick, &state);
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  // Still there when the person answered first.
  if (response != GTK_RESPONSE_ACCEPT) g_source_remove(tick);
  gtk_widget_destroy(box);
  return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace morvel::app
