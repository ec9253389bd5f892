/*
 * Exports a tray item over D-Bus: a GDBus object at `item_path` answers property reads and method
 * calls from `impl`'s fields, and a libdbusmenu server at `menu_path` holds the tray menu. The
 * constructor loads the icon, builds the menu, registers the object, then owns a per-process bus
 * name. Once that name is acquired, `register_item` tells the watcher asynchronously through a
 * cancellable call. The destructor cancels that call before tearing the rest down.
 */
#include "client/app/status_notifier_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/app/app_names.h"

namespace morvel::app {

using logger::level_t;

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
// Also returned as the `Menu` property, so hosts find the menu at the same path the dbusmenu
// server uses.
constexpr const char* menu_path = "/MenuBar";

// Only the first interface of the parsed node is registered, so this interface must stay first in
// the node.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct pixmap_t {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Returns an empty pixmap, and thus the themed icon, for an empty path, a file GdkPixbuf cannot
// load, or an image that is not 8-bit RGB. The conversion is given the rowstride and alpha flag.
pixmap_t load_pixmap(const std::string& path) {
  pixmap_t out;
  if (path.empty()) return out;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return out;
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    out.argb = to_argb32_network(gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_byte_length(pixbuf), out.width,
                                 out.height, gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf));
  }
  g_object_unref(pixbuf);
  return out;
}

// Builds the `a(iiay)` value the interface declares; an empty pixmap yields an empty array rather
// than a zero-sized image.
GVariant* pixmaps(const pixmap_t& p) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!p.argb.empty()) {
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, data);
  }
  return g_variant_builder_end(&b);
}

}  // namespace

struct status_notifier_t::impl {
  GDBusConnection* bus = nullptr;
  parts_t parts;
  std::string service;
  pixmap_t pixmap;
  GDBusNodeInfo* node = nullptr;
  // Registration ids: `object` for the exported object, `name` for the owned bus name, each 0 when
  // not made. The destructor and `register_item` test them.
  guint object = 0;
  guint name = 0;
  GCancellable* cancel = g_cancellable_new();
  DbusmenuServer* menu = nullptr;

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* call, gpointer self) {
    auto* d = static_cast<impl*>(self);
    // Answer first: what the click starts may take a while.
    g_dbus_method_invocation_return_value(call, nullptr);
    const std::string m = method;
    if (m == "Activate") {
      if (d->parts.activate) d->parts.activate();
    } else if (m == "ContextMenu") {
      if (d->parts.context_menu) d->parts.context_menu();
    }
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                               GError**, gpointer self) {
    auto* d = static_cast<impl*>(self);
    const std::string p = property;
    // Without a loaded pixmap, `IconName` names a theme icon and `IconPixmap` is an empty array;
    // with one, `IconName` is empty so hosts draw the pixels.
    const bool themed = d->pixmap.argb.empty();
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(app_name);
    if (p == "Title") return g_variant_new_string(product_title);
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(themed ? "computer" : "");
    if (p == "IconPixmap") return pixmaps(d->pixmap);
    if (p == "ToolTip") {
      // Empty icon name, no pixmaps, the product title as tooltip title and an empty body,
      // matching `(sa(iiay)ss)`.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(pixmap_t{}), product_title, "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(pixmap_t{});
    // Every property not matched above is typed `s` in `item_xml`, so an empty string fits each.
    return g_variant_new_string("");  // the other names and theme paths
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
    if (reply) {
      g_variant_unref(reply);
      auto* d = static_cast<impl*>(self);
      d->parts.log(level_t::warning, "tray icon registered with the StatusNotifier watcher [name=" + d->service + "]");
      return;
    }
    // A cancelled call means the destructor ran and the impl may already be freed, so `self` is
    // only touched on other errors.
    if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      auto* d = static_cast<impl*>(self);
      d->parts.log(level_t::error, std::string("tray icon not registered: ") + err->message);
      if (d->parts.refused) d->parts.refused();
    }
    g_error_free(err);
  }

  void register_item() {
    // Default timeout; the result arrives in `on_registered` on the main loop.
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel,
                           on_registered, this);
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* d = static_cast<impl*>(self);
    // The entry index stored at build time; the bound check keeps a stray index from reaching
    // `tray_menu()` out of range.
    const auto index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "orbin-entry"));
    const auto& entries = tray_menu();
    if (index < entries.size() && d->parts.menu) d->parts.menu(entries[index].action);
  }

  void build_menu() {
    menu = dbusmenu_server_new(menu_path);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    const auto& entries = tray_menu();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entries[i].label);
      // The index is carried as a pointer-sized value, so an activated item maps back to its
      // entry.
      g_object_set_data(G_OBJECT(item), "orbin-entry", GUINT_TO_POINTER(i));
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      dbusmenu_menuitem_child_append(root, item);
      // The parent now holds its own reference to the child, as the server does to `root` below.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu, root);
    g_object_unref(root);
  }
};

status_notifier_t::status_notifier_t(GDBusConnection* bus, parts_t parts) : impl_(std::make_unique<impl>()) {
  impl& d = *impl_;
  d.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  d.parts = std::move(parts);
  // Replaced by a no-op log so every later log call can go unchecked.
  if (!d.parts.log) d.parts.log = logger::null_log();
  d.pixmap = load_pixmap(d.parts.icon_path);
  // The menu is on the bus before any host learns of the item and asks for it.
  d.build_menu();

  // Static because GDBus keeps the vtable pointer for the registration's life. There is no
  // set-property handler, since every property is read-only.
  static const GDBusInterfaceVTable vtable{impl::on_method, impl::on_property, nullptr, {}};
  d.node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  GError* err = nullptr;
  d.object = g_dbus_connection_register_object(bus, item_path, d.node->interfaces[0], &vtable, &d, nullptr, &err);
  // On failure the name is never owned, so `name` stays 0, `register_item` does nothing and the
  // destructor skips it.
  if (!d.object) {
    d.parts.log(level_t::error, std::string("tray icon not exported: ") + err->message);
    g_error_free(err);
    return;
  }
  // A name of its own, so the watcher sees the item leave when it is released.
  d.service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Acquiring the name triggers registration with the watcher; losing it only logs.
  d.name = g_bus_own_name_on_connection(
      bus, d.service.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer self) { static_cast<impl*>(self)->register_item(); },
      +[](GDBusConnection*, const char* n, gpointer self) {
        static_cast<impl*>(self)->parts.log(level_t::error, std::string("tray icon lost its bus name ") + n);
      },
      &d, nullptr);
}

status_notifier_t::~status_notifier_t() {
  impl& d = *impl_;
  // Cancelled first, so a pending watcher reply cannot reach the impl being destroyed.
  g_cancellable_cancel(d.cancel);
  if (d.name) g_bus_unown_name(d.name);
  if (d.object) g_dbus_connection_unregister_object(d.bus, d.object);
  if (d.menu) g_object_unref(d.menu);
  if (d.node) g_dbus_node_info_unref(d.node);
  g_object_unref(d.cancel);
  g_object_unref(d.bus);
}

void status_notifier_t::register_item() {
  // Without an owned name there is no service to register.
  if (impl_->name) impl_->register_item();
}

}  // namespace morvel::app
