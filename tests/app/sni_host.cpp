// The panel's side of the D-Bus tray, for tests.
//   sni_host watch              owns org.kde.StatusNotifierWatcher; prints "ready", then
//                               "item <service> <path>" for each item registered, until killed
//   sni_host icon <service> <path> <png>
//                               saves the item's first IconPixmap as PNG; prints "<w>x<h>"
//   sni_host click <service> <path> <label>
//                               clicks the entry of the item's D-Bus menu with that label
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Introspection data for the watcher: watch registers only the first interface of this node; its
// methods go to on_call and its properties to on_get.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Handles every method call on the watcher object, but only RegisterStatusNotifierItem has any
// effect; RegisterStatusNotifierHost and anything else just get an empty reply. Each registration
// is printed and flushed at once, so a test reading stdout line by line sees it without waiting
// for the buffer to fill.
void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* args, GDBusMethodInvocation* call, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* arg = nullptr;
    g_variant_get(args, "(&s)", &arg);
    // An item names either its bus name (its object at the usual path) or its path on the caller's name.
    const bool is_path = arg[0] == '/';
    // For example, "/Item/1" sent from ":1.42" prints "item :1.42 /Item/1", while ":1.42" prints
    // "item :1.42 /StatusNotifierItem".
    std::printf("item %s %s\n", is_path ? sender : arg, is_path ? arg : "/StatusNotifierItem");
    std::fflush(stdout);
    // The signal carries the argument as the item sent it, not the service and path pair printed
    // above.
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", arg), nullptr);
  }
  // A null value answers with an empty tuple; every call is answered, so no caller waits for its
  // timeout.
  g_dbus_method_invocation_return_value(call, nullptr);
}

// No list of items is kept: the host always reads as registered, the protocol version as 0, and
// any other property, RegisteredStatusNotifierItems included, as an empty string array.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// The object is registered before the name is requested, so a call that arrives as soon as the
// name is owned already finds it; "ready" is printed only once the name is acquired.
int watch(GDBusConnection* bus) {
  // No set_property handler: every property here is read-only.
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const char*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  // The loop quits only through the name-lost handler, so this is the only way out of watch.
  return 1;  // the name was taken from us
}

// Reads one StatusNotifierItem property through org.freedesktop.DBus.Properties.Get, waiting up to
// ten seconds, and unwraps the variant; on any failure the process exits with status 1, so callers
// never see null. The caller owns the returned value.
GVariant* get_property(GDBusConnection* bus, const char* service, const char* path, const char* name) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!reply) {
    std::fprintf(stderr, "Get %s: %s\n", name, err->message);
    std::exit(1);
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Only the first entry of the IconPixmap array of (width, height, bytes) is used.
int icon(GDBusConnection* bus, const char* service, const char* path, const char* png) {
  GVariant* pixmaps = get_property(bus, service, path, "IconPixmap");
  if (g_variant_n_children(pixmaps) == 0) {
    std::fprintf(stderr, "no pixmap\n");
    return 1;
  }
  gint32 w = 0, h = 0;
  GVariant* data = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &data);
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(data, &size, 1));
  // Four bytes per pixel: a 22x22 icon must come with exactly 1936 bytes, and anything else is
  // refused before a byte is copied.
  if (w <= 0 || h <= 0 || size != static_cast<gsize>(w) * h * 4) {
    std::fprintf(stderr, "pixmap %dx%d with %zu bytes\n", w, h, size);
    return 1;
  }
  // ARGB in network order to the RGBA rows of an image file.
  auto* rgba = static_cast<guint8*>(g_malloc(size));
  // Each pixel is rotated by one byte: the leading alpha moves to the end and red, green, blue
  // move up.
  for (gsize i = 0; i < size; i += 4) {
    rgba[i] = argb[i + 1];
    rgba[i + 1] = argb[i + 2];
    rgba[i + 2] = argb[i + 3];
    rgba[i + 3] = argb[i];
  }
  // The pixbuf takes over rgba, and its destroy callback frees it with g_free to match g_malloc;
  // rows are packed with no padding, so the stride is w * 4.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                               +[](guchar* p, gpointer) { g_free(p); }, nullptr);
  GError* err = nullptr;
  if (!gdk_pixbuf_save(pixbuf, png, "png", &err, nullptr)) {
    std::fprintf(stderr, "save: %s\n", err->message);
    return 1;
  }
  std::printf("%dx%d\n", w, h);
  return 0;
}

// The Menu property gives the object path of the item's menu; GetLayout with parent 0, depth -1
// and no property filter asks for the whole tree.
int click(GDBusConnection* bus, const char* service, const char* path, const char* label) {
  GVariant* menu = get_property(bus, service, path, "Menu");
  const std::string menu_path = g_variant_get_string(menu, nullptr);
  GError* err = nullptr;
  GVariant* layout = g_dbus_connection_call_sync(
      bus, service, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!layout) {
    std::fprintf(stderr, "GetLayout: %s\n", err->message);
    return 1;
  }
  // The reply is (revision, layout); child 1 is the root entry (id, properties, children), and its
  // child 2 is the array of variants holding the entries.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  // Only direct children of the root are searched, so entries inside submenus are not found; the
  // first entry whose label matches exactly is clicked.
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text) && std::strcmp(text, label) == 0) {
      // A "clicked" event with int32 0 as its data and 0 as its timestamp.
      GVariant* r = g_dbus_connection_call_sync(
          bus, service, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
          nullptr, &err);
      if (!r) {
        std::fprintf(stderr, "Event: %s\n", err->message);
        return 1;
      }
      return 0;
    }
  }
  // On a miss the whole layout is printed, to show which labels the menu did offer.
  std::fprintf(stderr, "no entry %s in %s\n", label, g_variant_print(layout, FALSE));
  return 1;
}

}  // namespace

// Every mode uses the session bus; an unknown mode, or icon and click without exactly three
// arguments, prints the usage and exits with status 2.
int main(int argc, char** argv) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "session bus: %s\n", err->message);
    return 1;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "watch") return watch(bus);
  if (mode == "icon" && argc == 5) return icon(bus, argv[2], argv[3], argv[4]);
  if (mode == "click" && argc == 5) return click(bus, argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: sni_host watch | icon <service> <path> <png> | click <service> <path> <label>\n");
  return 2;
}
