// The bare reference host: GTK windows with one web view each and nothing else.
// A page's ExcuteCpp(name, param, callback) arrives from the extension as one
// engine message; the host answers at once with the script callback("param"),
// sent back as one engine message, the way the client sends its replies.
// Each window is shown once its page has loaded, as the client shows its main
// window; "loaded <url>" goes to stdout then.
// Usage: bare_host [--title T] [--size WxH] <url> [--extra <url> WxH]...
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The page receives the text as one JavaScript string literal.
std::string string_literal(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "bare_call") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ttsss)"))) return TRUE;
  guint64 page_id = 0, frame_id = 0;
  const gchar *name = nullptr, *param = nullptr, *callback = nullptr;
  g_variant_get(params, "(tt&s&s&s)", &page_id, &frame_id, &name, &param, &callback);
  if (!*callback) return TRUE;
  const std::string script = std::string(callback) + "(" + string_literal(param) + ")";
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new("bare_script", g_variant_new("(ts)", frame_id, script.c_str())), nullptr,
      nullptr, nullptr);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) gtk_widget_show_all(GTK_WIDGET(window));
  std::printf("loaded %s\n", webkit_web_view_get_uri(view));
  std::fflush(stdout);
}

WebKitWebContext* make_context() {
  // As the client sets up its engine: no stored data, the small cache model,
  // web processes in the engine's sandbox.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  const char* dir = std::getenv("BARE_EXTENSION_DIR");
  webkit_web_context_set_web_extensions_directory(context, dir ? dir : BARE_EXTENSION_DIR);
  return context;
}

void open_window(WebKitWebContext* context, WebKitSettings* settings, const char* title, const char* url, int w,
                 int h, bool undecorated) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_window_set_decorated(GTK_WINDOW(window), !undecorated);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url);
}

bool parse_size(const char* text, int& w, int& h) { return text && std::sscanf(text, "%dx%d", &w, &h) == 2; }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = "bare host";
  int w = 1024, h = 640;
  const char* url = nullptr;
  WebKitWebContext* context = make_context();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_default_charset(settings, "utf-8");
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--title") && i + 1 < argc) {
      title = argv[++i];
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      if (!parse_size(argv[++i], w, h)) return 2;
    } else if (!std::strcmp(argv[i], "--extra") && i + 2 < argc) {
      int ew = 0, eh = 0;
      if (!parse_size(argv[i + 2], ew, eh)) return 2;
      open_window(context, settings, "bare extra", argv[i + 1], ew, eh, true);
      i += 2;
    } else if (!url) {
      url = argv[i];
    } else {
      std::fprintf(stderr, "usage: bare_host [--title T] [--size WxH] <url> [--extra <url> WxH]...\n");
      return 2;
    }
  }
  if (!url) {
    std::fprintf(stderr, "usage: bare_host [--title T] [--size WxH] <url> [--extra <url> WxH]...\n");
    return 2;
  }
  open_window(context, settings, title, url, w, h, false);
  gtk_main();
  return 0;
}
