/*
 * Shows the application's tray icon on Linux in one of two forms: a StatusNotifier item on the
 * session bus while a watcher owns its bus name, or a GTK status icon in the XEmbed tray while
 * none does. The constructor builds the shared popup menu and starts watching the name. The watch
 * callbacks, add and remove only update the wanted flag and the watcher state, and place turns
 * those two into at most one live icon. Menu entries, the item's own menu and clicks all reach the
 * caller's actions through run.
 */
#include "client/app/tray.h"

#include <gtk/gtk.h>

#include <string>

#include "client/app/app_names.h"
#include "client/app/status_notifier_linux.h"
#include "client/app/tray_parts.h"

namespace morvel::app {

using logger::level_t;

// State shared by the GTK and D-Bus callbacks, which get a raw pointer to it as user data, so the
// destructor ends the name watch and the idle source before anything else is freed.
struct tray_t::impl {
  actions_t actions;
  std::string icon_path;
  logger::log_func_t log;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  // Where the icon goes: the watcher's answer comes from the main loop, and
  // until then the icon waits rather than flash up in the XEmbed tray.
  bool wanted = false;
  // Stays unknown until on_watcher or on_no_watcher first runs; while unknown, place shows neither
  // form even when wanted.
  enum class watcher_t { unknown, absent, present } watcher = watcher_t::unknown;
  // Watch id from g_bus_watch_name, released first in the destructor.
  guint watch = 0;
  // Holds its own reference; it is swapped only when the watcher appears on a different
  // connection.
  GDBusConnection* bus = nullptr;
  // Exists only while the icon is wanted and the watcher is present; place resets it in every
  // other state.
  std::unique_ptr<status_notifier_t> item;
  // Nonzero while a refusal is queued on the main loop, so repeated refusals queue just one idle
  // callback.
  guint refused_idle = 0;

  // Any action other than quit goes to toggle_ball; an action left empty does nothing.
  void run(tray_action_t action) {
    const auto& fn = action == tray_action_t::quit ? actions.quit : actions.toggle_ball;
    if (fn) fn();
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
    auto* d = static_cast<impl*>(self);
    // Only a left-button double click runs double_click; returning FALSE lets GTK go on handling
    // the press.
    if (e->button == 1 && e->type == GDK_2BUTTON_PRESS && d->actions.double_click) d->actions.double_click();
    return FALSE;
  }
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
    auto* d = static_cast<impl*>(self);
    // The button and time GTK passes are not used; the menu opens at the current pointer.
    gtk_menu_popup_at_pointer(GTK_MENU(d->menu), nullptr);
  }

  // A hidden icon has already been destroyed by hide_xembed, so each show after a hide builds a
  // fresh icon and connects its signals again.
  void show_xembed() {
    if (icon) {
      gtk_status_icon_set_visible(icon, TRUE);
      return;
    }
    // Falls back to the themed "computer" icon when no path is given or the file does not exist.
    if (!icon_path.empty() && g_file_test(icon_path.c_str(), G_FILE_TEST_EXISTS)) {
      icon = gtk_status_icon_new_from_file(icon_path.c_str());
    } else {
      icon = gtk_status_icon_new_from_icon_name("computer");
    }
    gtk_status_icon_set_tooltip_text(icon, product_title);
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), this);
    gtk_status_icon_set_visible(icon, TRUE);
  }

  void hide_xembed() {
    if (!icon) return;
    gtk_status_icon_set_visible(icon, FALSE);
    // Dropping the reference destroys the icon instead of keeping it hidden, which is why icon
    // goes back to nullptr.
    g_object_unref(icon);
    icon = nullptr;
  }

  void show_item() {
    // An item already registered is kept, so repeated place calls while present never build a
    // second one.
    if (item) return;
    status_notifier_t::parts_t parts;
    parts.activate = actions.double_click;
    parts.menu = [this](tray_action_t a) { run(a); };
    parts.context_menu = [this] { gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr); };
    // A watcher that refuses the item leaves the icon to the XEmbed tray.
    // (From the main loop: the item that calls this goes away with it.)
    parts.refused = [this] {
      if (refused_idle) return;
      // The idle callback clears refused_idle first, so a later refusal can queue again, then
      // marks the watcher absent; place then resets the item and shows the XEmbed icon.
      refused_idle = g_idle_add(+[](gpointer self) -> gboolean {
        auto* d = static_cast<impl*>(self);
        d->refused_idle = 0;
        d->watcher = watcher_t::absent;
        d->place();
        return G_SOURCE_REMOVE;
      }, this);
    };
    parts.icon_path = icon_path;
    parts.log = log;
    // Only reached when watcher is present, and on_watcher stores bus before setting that state,
    // so bus is set here.
    item = std::make_unique<status_notifier_t>(bus, std::move(parts));
  }

  // Puts the icon where it belongs now.
  void place() {
    // For example, add() before the bus reply shows nothing; the reply's callback calls place
    // again and shows one form.
    if (!wanted || watcher == watcher_t::unknown) {
      hide_xembed();
      item.reset();
    } else if (watcher == watcher_t::present) {
      hide_xembed();
      show_item();
    } else {
      item.reset();
      show_xembed();
    }
  }

  static void on_watcher(GDBusConnection* connection, const char*, const char*, gpointer self) {
    auto* d = static_cast<impl*>(self);
    // A later appearance on another connection drops the old reference and keeps one to the new
    // connection.
    if (d->bus != connection) {
      if (d->bus) g_object_unref(d->bus);
      d->bus = G_DBUS_CONNECTION(g_object_ref(connection));
    }
    d->log(level_t::info, "StatusNotifier watcher on the session bus: the tray icon goes there");
    d->watcher = watcher_t::present;
    // A watcher that started anew knows nothing of the item yet.
    if (d->item) d->item->register_item();
    d->place();
  }
  static void on_no_watcher(GDBusConnection*, const char*, gpointer self) {
    auto* d = static_cast<impl*>(self);
    // Logs only on the change to absent, so repeated vanish notices log once.
    if (d->watcher != watcher_t::absent) d->log(level_t::info, "no StatusNotifier watcher: XEmbed tray icon");
    d->watcher = watcher_t::absent;
    d->place();
  }
};

tray_t::tray_t(actions_t actions, const std::string& icon_path, logger::log_func_t log)
    : impl_(std::make_unique<impl>()) {
  impl_->actions = std::move(actions);
  impl_->icon_path = icon_path;
  // A missing logger is replaced, so log can be called everywhere without a check.
  impl_->log = log ? std::move(log) : logger::null_log();
  impl_->menu = gtk_menu_new();
  // The title names the menu's window, so tests and tools can find it.
  gtk_menu_set_title(GTK_MENU(impl_->menu), "助手菜单");
  const auto& entries = tray_menu();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    GtkWidget* entry = gtk_menu_item_new_with_label(entries[i].label);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), entry);
    // Each entry stores its index as object data so one callback serves all; the index is looked
    // up again in tray_menu(), which returns the same static vector every time.
    g_object_set_data(G_OBJECT(entry), "orbin-entry", GUINT_TO_POINTER(i));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* e, gpointer self) {
                       const auto index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(e), "orbin-entry"));
                       static_cast<impl*>(self)->run(tray_menu()[index].action);
                     }),
                     impl_.get());
  }
  gtk_widget_show_all(impl_->menu);
  // Takes ownership of the floating menu; the destructor both destroys it and drops this
  // reference.
  g_object_ref_sink(impl_->menu);
  // The callbacks come later from the main loop; passing impl_.get() is sound because the
  // destructor unwatches before impl is freed.
  impl_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  impl::on_watcher, impl::on_no_watcher, impl_.get(), nullptr);
}

tray_t::~tray_t() {
  g_bus_unwatch_name(impl_->watch);
  if (impl_->refused_idle) g_source_remove(impl_->refused_idle);
  // Hides whichever form is showing and drops the item while bus still holds its reference.
  remove();
  if (impl_->bus) g_object_unref(impl_->bus);
  if (impl_->menu) {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
}

// add and remove only flip the wanted flag; where the icon goes is decided by place from the
// current watcher state.
void tray_t::add() {
  impl_->wanted = true;
  impl_->place();
}

void tray_t::remove() {
  impl_->wanted = false;
  impl_->place();
}

}  // namespace morvel::app
