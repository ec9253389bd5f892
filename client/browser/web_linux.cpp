#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <sys/stat.h>

#include "client/browser/browser_linux.h"
#include "client/browser/closed_ports.h"
#include "client/browser/event_handler.h"
#include "client/browser/origin.h"
#include "client/browser/osr_window.h"
#include "client/browser/page_message.h"
#include "common/sys/process.h"

namespace morvel::cef {

window_handle_t toplevel_xid(GtkWidget* widget) {
  if (!widget) return 0;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!top || !gtk_widget_is_toplevel(top)) return 0;
  gtk_widget_realize(top);
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_window_get_xid(window);
}

GtkWidget* window_from_xid(window_handle_t xid) {
  if (xid == 0) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* window = gdk_x11_window_lookup_for_display(display, static_cast<Window>(xid));
  if (!window) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  return widget && GTK_IS_WINDOW(widget) ? GTK_WIDGET(widget) : nullptr;
}

WebKitWebView* new_web_view(web_t& web, WebKitWebView* related, bool transparent) {
  auto& engine = web.engine();
  // A related view shares its content rules too.
  GtkWidget* widget = related ? webkit_web_view_new_with_related_view(related)
                              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context,
                                                        "settings", engine.settings, "user-content-manager",
                                                        engine.content, nullptr));
  auto* view = WEBKIT_WEB_VIEW(widget);
  if (related) webkit_web_view_set_settings(view, engine.settings);
  // The client's pages call the service's servers directly, and those do not
  // all answer with CORS headers. The list holds for every frame of the view,
  // foreign ones included, so it names only the trusted origins and those
  // the operator lists: no frame reads another local or LAN service.
  const std::vector<std::string> patterns = origin_patterns(web.readable_origins());
  std::vector<const gchar*> allowlist;
  for (const auto& p : patterns) allowlist.push_back(p.c_str());
  allowlist.push_back(nullptr);
  webkit_web_view_set_cors_allowlist(view, allowlist.data());
  web.update_extension_settings();
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  return view;
}

web_t::web_t(on_log_t on_log, on_page_loaded_t on_page_loaded, url_filter_t url_filter,
             on_load_error_t on_load_error, config_reader_t config, logger::log_func_t log)
    : on_log_(std::move(on_log)),
      config_(std::move(config)),
      log_(log ? std::move(log) : logger::null_log()),
      engine_(std::make_unique<engine_t>()),
      command_thread_(log_),
      // The engine delivers every page call on the main loop: commands that
      // answer at once may run there.
      dispatcher_(
          app_.funcs(), command_thread_, log_,
          [this](const page_call_t& call, const std::string& reply) {
            handler_->run_in_frame(call.browser_id, call.frame_id, call.js_call_back_func, reply);
          },
          true) {
  if (!config_) config_ = [](const std::string&, const std::string&, const std::string& def) { return def; };
  handler_ = std::make_unique<event_handler_t>(
      event_handler_t::callbacks_t{on_log_, std::move(on_page_loaded), std::move(url_filter),
                                   std::move(on_load_error)},
      *this, [this](page_call_t call) { dispatcher_.dispatch(std::move(call)); });
}

namespace {

// What the engine checks before it uses bubblewrap, checked here to tell
// `failed` when it cannot. In the background: start-up does not wait for it.
void check_sandbox(std::function<void()> failed) {
  const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
  GPid pid = 0;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    failed();
    return;
  }
  auto* told = new std::function<void()>(std::move(failed));
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        if (!g_spawn_check_wait_status(status, nullptr)) (*static_cast<std::function<void()>*>(data))();
        g_spawn_close_pid(child);
      },
      told, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A new folder of the user's own in `parent` (the runtime folder when empty);
// "" when it cannot be made.
std::string private_folder(const std::string& parent, const char* stem) {
  const std::filesystem::path base = parent.empty() ? std::filesystem::path(g_get_user_runtime_dir()) : std::filesystem::path(parent);
  std::string folder = (base / (std::string(stem) + "-XXXXXX")).string();
  return mkdtemp(folder.data()) ? folder : std::string();
}

// A new folder only the user can enter (in the runtime folder) with a copy of
// each .so file of `from`; "" when it cannot be made.
std::string private_extension_folder(const std::string& from, const std::string& private_dir) {
  namespace fs = std::filesystem;
  const std::string folder = private_folder(private_dir, "orbin-web");
  if (folder.empty()) return {};
  std::error_code error;
  bool copied = false;
  for (const auto& entry : fs::directory_iterator(from, error)) {
    if (entry.path().extension() != ".so") continue;
    const fs::path copy = fs::path(folder) / entry.path().filename();
    if (!fs::copy_file(entry.path(), copy, error)) break;
    // The user's own copy: no set-id bit or group right carries over.
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) break;
    copied = true;
  }
  if (error || !copied) {
    fs::remove_all(folder, error);
    return {};
  }
  return folder;
}

// Content rules being compiled on the engine's own queue; the result comes
// back on the main loop.
struct rules_compile_t {
  ~rules_compile_t() {
    if (filter) webkit_user_content_filter_unref(filter);
    if (store) g_object_unref(store);
  }
  WebKitUserContentFilterStore* store = nullptr;
  bool done = false;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
};

// Starts compiling rules into folder; finish_rules() waits for the result.
std::shared_ptr<rules_compile_t> start_rules(const std::string& folder, const std::string& rules) {
  auto result = std::make_shared<rules_compile_t>();
  result->store = webkit_user_content_filter_store_new(folder.c_str());
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      result->store, "closed-ports", source, nullptr,
      [](GObject* object, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<std::shared_ptr<rules_compile_t>*>(data);
        GError* e = nullptr;
        (*r)->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), res, &e);
        if (e) {
          (*r)->error = e->message;
          g_error_free(e);
        }
        (*r)->done = true;
        delete r;
      },
      new std::shared_ptr<rules_compile_t>(result));
  g_bytes_unref(source);
  return result;
}

// The compiled filter (owned by the caller), or null with the reason in error.
WebKitUserContentFilter* finish_rules(rules_compile_t& compile, std::string& error) {
  // At start-up, before any view exists: the loop does here what it would do next anyway.
  while (!compile.done) g_main_context_iteration(nullptr, TRUE);
  error = compile.error;
  return std::exchange(compile.filter, nullptr);
}

}  // namespace

web_t::~web_t() {
  // Waiters on the main thread go first: a command blocked in a main-thread
  // call would otherwise keep the join below waiting for ever.
  main_thread_.stop();
  command_thread_.stop();
  if (engine_->settings) g_object_unref(engine_->settings);
  if (engine_->sent_settings) g_variant_unref(engine_->sent_settings);
  if (engine_->context) g_object_unref(engine_->context);
  if (engine_->content) g_object_unref(engine_->content);
  for (const auto* folder : {&engine_->extension_folder, &engine_->filter_folder}) {
    if (folder->empty()) continue;
    std::error_code error;
    std::filesystem::remove_all(*folder, error);
  }
}

const std::vector<std::uint16_t>& web_t::closed_ports() const { return engine_->closed_ports; }

std::vector<std::string> web_t::trusted_origins() const {
  std::vector<std::string> origins = engine_->own_trusted;
  for (auto& o : parse_origin_list(config_("web", "trusted_origins", ""))) origins.push_back(std::move(o));
  return origins;
}

std::vector<std::string> web_t::readable_origins() const {
  std::vector<std::string> origins = trusted_origins();
  for (auto& o : parse_origin_list(config_("web", "cors_origins", ""))) origins.push_back(std::move(o));
  return origins;
}

namespace {

GVariant* origin_array(const std::vector<std::string>& list) {
  GVariantBuilder origins;
  g_variant_builder_init(&origins, G_VARIANT_TYPE("as"));
  for (const auto& origin : list) g_variant_builder_add(&origins, "s", origin.c_str());
  return g_variant_builder_end(&origins);
}

GVariant* port_array(const std::vector<std::uint16_t>& list) {
  GVariantBuilder ports;
  g_variant_builder_init(&ports, G_VARIANT_TYPE("aq"));
  for (const std::uint16_t port : list) g_variant_builder_add(&ports, "q", port);
  return g_variant_builder_end(&ports);
}

}  // namespace

GVariant* web_t::current_extension_settings() {
  GVariant* settings = g_variant_ref_sink(g_variant_new("(@as@asb@aq)", origin_array(trusted_origins()),
                                                        origin_array(readable_origins()),
                                                        config_("web", "wnd_pop", "off") == "on",
                                                        port_array(engine_->closed_ports)));
  if (!engine_->sent_settings || !g_variant_equal(settings, engine_->sent_settings)) {
    // Every running web process learns the change before the load that
    // asked for it goes on: both travel the same connection, in order.
    if (engine_->sent_settings) g_variant_unref(engine_->sent_settings);
    engine_->sent_settings = g_variant_ref(settings);
    if (engine_->context)
      webkit_web_context_send_message_to_all_extensions(
          engine_->context, webkit_user_message_new(page_message::settings_name, g_variant_ref(settings)));
  }
  return settings;
}

void web_t::update_extension_settings() { g_variant_unref(current_extension_settings()); }

void web_t::prepare_process(const config_reader_t& config) {
  // Ours alone: the programs the client starts keep the desktop's scaling.
  if (!config || config("web", "scale", "off") == "off") set_own_environment("GDK_SCALE", "1");
}

namespace {

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* web = static_cast<web_t*>(data);
  const char* dest = webkit_download_get_destination(download);
  web->log()(logger::level_t::debug, logger::format("download finished: %s", dest ? dest : ""));
}

// The user confirms or changes the proposed path in the documents folder.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  GtkWidget* dialog = gtk_file_chooser_dialog_new("", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (docs) {
    g_mkdir_with_parents(docs, 0755);
    gtk_file_chooser_set_current_folder(chooser, docs);
    gtk_file_chooser_set_current_name(chooser, suggested ? suggested : "");
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(chooser);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  gtk_widget_destroy(dialog);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

}  // namespace

bool web_t::initialize(const engine_options_t& options) {
  if (engine_->context) return true;
  log_(logger::level_t::info,
       logger::format("web engine start, single process setting %s (the engine keeps its own web process)",
                      options.single_process ? "on" : "off"));
  engine_->own_trusted = options.trusted_origins;
  engine_->closed_ports = options.closed_ports;
  engine_->private_dir = options.private_dir;
  // The engine's start below takes most of start-up's time before the first
  // view: the content rules compile on the engine's queue and the extension
  // is copied on a thread of its own meanwhile.
  const std::function<void()> put_rules_in_place = close_ports();
  // The engine shows the sandbox the whole extensions folder, and the
  // installation keeps config/ beside the extension: the web processes load
  // it from a folder of the user's own holding the extension's files alone.
  std::string extension_folder;
  std::jthread copier([&] { extension_folder = private_extension_folder(options.extension_dir, options.private_dir); });

  // Nothing browsed survives the process: no disk cache, no cookies on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const char* languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  engine_->content = webkit_user_content_manager_new();
  put_rules_in_place();
  // Web processes run in the engine's bubblewrap sandbox, which holds the
  // system's libraries and the extension's folder, nothing of the
  // installation beside. Where bubblewrap cannot run (missing, or a container
  // without user namespaces) the engine runs them unsandboxed; so does this
  // client then, and it says so, once the main loop has time for it.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        check_sandbox([log = *static_cast<logger::log_func_t*>(data)] {
          log(logger::level_t::warning,
              "web sandbox unavailable (bubblewrap cannot run here): web processes run unsandboxed");
        });
        return G_SOURCE_REMOVE;
      },
      new logger::log_func_t(log_), [](gpointer data) { delete static_cast<logger::log_func_t*>(data); });
  copier.join();
  engine_->extension_folder = extension_folder;
  if (engine_->extension_folder.empty())
    log_(logger::level_t::warning, "no private copy of the web extension: web processes see its folder");
  const std::string& extensions =
      engine_->extension_folder.empty() ? options.extension_dir : engine_->extension_folder;
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  // Each new web process starts with the settings as they are then.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer self) {
                     webkit_web_context_set_web_extensions_initialization_user_data(
                         c, static_cast<web_t*>(self)->current_extension_settings());
                   }),
                   this);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Web security stays on: frames of different origins cannot script each
  // other, so no outside frame reaches the native functions of a trusted one.
  // Cross-origin requests are let through by each view's CORS allow-list.
  webkit_settings_set_disable_web_security(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, handler_->debug_mode() == "on");
  webkit_settings_set_default_charset(settings, "utf-8");

  engine_->context = context;
  engine_->settings = settings;
  return true;
}

std::function<void()> web_t::close_ports() {
  const std::string rules = closed_port_rules(engine_->closed_ports);
  if (rules.empty()) return [] {};
  // The extension drops the requests it sees; the engine's content rules also
  // catch WebSockets and what the extension never sees (workers' loads).
  engine_->filter_folder = private_folder(engine_->private_dir, "orbin-rules");
  std::shared_ptr<rules_compile_t> compile =
      engine_->filter_folder.empty() ? nullptr : start_rules(engine_->filter_folder, rules);
  return [this, compile] {
    std::string error = "no folder for them";
    WebKitUserContentFilter* filter = compile ? finish_rules(*compile, error) : nullptr;
    std::string ports;
    for (const std::uint16_t port : engine_->closed_ports) ports += (ports.empty() ? "" : ",") + std::to_string(port);
    if (!filter) {
      log_(logger::level_t::warning,
           logger::format("pages' WebSockets to port %s are not closed (%s); requests still are", ports, error));
      return;
    }
    webkit_user_content_manager_add_filter(engine_->content, filter);
    webkit_user_content_filter_unref(filter);
    log_(logger::level_t::info, logger::format("loopback port %s closed to pages", ports));
  };
}

void web_t::shutdown() {
  main_thread_.stop();
  command_thread_.stop();
}

bool web_t::create_view(GtkWidget* parent, const std::string& url, creation_callback_t callback, bool transparent) {
  if (!engine_->context || !parent) return false;
  const auto made = main_thread_.call_for([&] {
    if (!GTK_IS_CONTAINER(parent)) return false;
    WebKitWebView* view = new_web_view(*this, nullptr, transparent);
    auto browser = std::make_shared<browser_t>();
    browser->view = view;
    browser->page_id = webkit_web_view_get_page_id(view);
    handler_->adopt(browser);
    gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    const std::string wnd_id = callback ? callback(browser) : std::string();
    handler_->register_browser(wnd_id, browser);
    if (on_log_) on_log_("browser created: " + wnd_id);
    webkit_web_view_load_uri(view, url.empty() ? "about:blank" : url.c_str());
    return true;
  });
  return made.value_or(false);
}

bool web_t::create_browser(GtkWidget* parent, const std::string& url, creation_callback_t callback, int, int, int,
                           int) {
  // The view always fills its window; the window itself carries the rectangle.
  return create_view(parent, url, std::move(callback), false);
}

bool web_t::create_osr_browser(GtkWidget* parent, const std::string& url, creation_callback_t callback) {
  return create_view(parent, url, std::move(callback), true);
}

bool web_t::reload(const std::string& wnd_id) {
  browser_ref_t browser = handler_->find_browser(wnd_id);
  if (!browser) return false;
  main_thread_.post([browser] {
    if (browser->view) webkit_web_view_reload(browser->view);
  });
  return true;
}

bool web_t::excute_js(const std::string& wnd_id, const std::string& script) {
  browser_ref_t browser = handler_->find_browser(wnd_id);
  if (!browser) return false;
  if (on_log_) on_log_("excute_js " + wnd_id + ": " + script);
  // The extension runs it only if the main frame shows a trusted page when
  // the script arrives: a foreign page that replaced a window's own gets
  // nothing meant for it.
  main_thread_.post([this, browser, script] {
    if (browser->view) handler_->run_script(browser->page_id, page_message::main_frame_id, script);
  });
  return true;
}

void web_t::add_func(const std::string& name, js_func_t handler) { app_.funcs().add_func(name, std::move(handler)); }

void web_t::post_task(post_task_t task) {
  command_thread_.post([task = std::move(task)] { task.execute(); });
}

event_handler_t& web_t::handler() { return *handler_; }

void web_t::add_osr_window(window_handle_t window, std::shared_ptr<OsrWindow> osr) {
  std::lock_guard lock(osr_mutex_);
  osr_windows_[window] = std::move(osr);
}

std::shared_ptr<OsrWindow> web_t::find_osr_window(window_handle_t window) const {
  std::lock_guard lock(osr_mutex_);
  const auto it = osr_windows_.find(window);
  return it == osr_windows_.end() ? nullptr : it->second;
}

}  // namespace morvel::cef
