#include "client/app/tray.h"

#include <gtk/gtk.h>

#include <string>

#include "client/app/app_names.h"

namespace morvel::app {

struct tray_t::impl {
  actions_t actions;
  std::string icon_path;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
    auto* d = static_cast<impl*>(self);
    if (e->button == 1 && e->type == GDK_2BUTTON_PRESS && d->actions.double_click) d->actions.double_click();
    return FALSE;
  }
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
    auto* d = static_cast<impl*>(self);
    gtk_menu_popup_at_pointer(GTK_MENU(d->menu), nullptr);
  }
  static void on_quit(GtkMenuItem*, gpointer self) {
    auto* d = static_cast<impl*>(self);
    if (d->actions.quit) d->actions.quit();
  }
  static void on_toggle(GtkMenuItem*, gpointer self) {
    auto* d = static_cast<impl*>(self);
    if (d->actions.toggle_ball) d->actions.toggle_ball();
  }
};

tray_t::tray_t(actions_t actions, const std::string& icon_path) : impl_(std::make_unique<impl>()) {
  impl_->actions = std::move(actions);
  impl_->icon_path = icon_path;
  impl_->menu = gtk_menu_new();
  // The title names the menu's window, so tests and tools can find it.
  gtk_menu_set_title(GTK_MENU(impl_->menu), "助手菜单");
  GtkWidget* quit = gtk_menu_item_new_with_label("退出");
  GtkWidget* ball = gtk_menu_item_new_with_label("显示/隐藏 悬浮球");
  gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), quit);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), ball);
  g_signal_connect(quit, "activate", G_CALLBACK(impl::on_quit), impl_.get());
  g_signal_connect(ball, "activate", G_CALLBACK(impl::on_toggle), impl_.get());
  gtk_widget_show_all(impl_->menu);
  g_object_ref_sink(impl_->menu);
}

tray_t::~tray_t() {
  remove();
  if (impl_->menu) {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
}

void tray_t::add() {
  if (impl_->icon) {
    gtk_status_icon_set_visible(impl_->icon, TRUE);
    return;
  }
  if (!impl_->icon_path.empty() && g_file_test(impl_->icon_path.c_str(), G_FILE_TEST_EXISTS)) {
    impl_->icon = gtk_status_icon_new_from_file(impl_->icon_path.c_str());
  } else {
    impl_->icon = gtk_status_icon_new_from_icon_name("computer");
  }
  gtk_status_icon_set_tooltip_text(impl_->icon, product_title);
  g_signal_connect(impl_->icon, "button-press-event", G_CALLBACK(impl::on_press), impl_.get());
  g_signal_connect(impl_->icon, "popup-menu", G_CALLBACK(impl::on_popup), impl_.get());
  gtk_status_icon_set_visible(impl_->icon, TRUE);
}

void tray_t::remove() {
  if (!impl_->icon) return;
  gtk_status_icon_set_visible(impl_->icon, FALSE);
  g_object_unref(impl_->icon);
  impl_->icon = nullptr;
}

}  // namespace morvel::app
