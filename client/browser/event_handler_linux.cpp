/*
 * Connects each adopted view's signals to the handler and turns what the engine reports into the
 * client's callbacks. Page calls arrive as user messages in three layouts, are unpacked into a
 * name and two texts, and run only when the view's committed page is trusted. register_browser
 * names a browser, UIInt goes to the command thread, and any other name goes to the page-call
 * sink. Replies and scripts return through outbox_, which hands batches to send_batch. Load events
 * record the requested URL and the trust flag, policy decisions filter navigations and record
 * sub-frame statuses, and the destroy signal removes the view's names and page id.
 */
#include <gdk/gdkkeysyms.h>

#include <cassert>
#include <string_view>

#include "client/browser/browser_linux.h"
#include "client/browser/closed_ports.h"
#include "client/browser/event_handler.h"
#include "client/browser/origin.h"
#include "client/browser/page_batch.h"
#include "client/browser/page_message.h"

namespace morvel::cef {

namespace msg = page_message;

struct event_handler_t::signals_t {
  // Looks the view up by its engine page id under views_mutex_. The result is null for a view
  // never adopted or already destroyed.
  static browser_ref_t browser_of(event_handler_t* self, WebKitWebView* view) {
    std::lock_guard lock(self->views_mutex_);
    const auto it = self->views_.find(webkit_web_view_get_page_id(view));
    return it == self->views_.end() ? nullptr : it->second;
  }

  // Child `index` is a maybe holding a byte array. Nothing gives "". Otherwise the bytes are
  // copied by their size, so no closing NUL is needed. Both child references are released before
  // returning.
  static std::string text_at(GVariant* params, gsize index) {
    GVariant* maybe = g_variant_get_child_value(params, index);
    GVariant* inner = g_variant_get_maybe(maybe);
    std::string text;
    if (inner) {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(inner, &size, 1));
      if (bytes) text.assign(bytes, size);
    }
    if (inner) g_variant_unref(inner);
    g_variant_unref(maybe);
    return text;
  }

  // A call of ExcuteCpp or UIInt from a trusted frame of this view.
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    // Frame-load and dropped-request notices are checked first and return TRUE. A message with
    // none of the known names returns FALSE, leaving it to the signal's other handlers.
    if (g_strcmp0(webkit_user_message_get_name(message), msg::frame_loaded_name) == 0) {
      on_frame_loaded(self, view, webkit_user_message_get_parameters(message));
      return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), msg::request_dropped_name) == 0) {
      on_request_dropped(self, webkit_user_message_get_parameters(message));
      return TRUE;
    }
    const char* name = webkit_user_message_get_name(message);
    const bool batch = g_strcmp0(name, msg::call_batch_name) == 0;
    const bool plain = !batch && g_strcmp0(name, msg::plain_call_name) == 0;
    if (!batch && !plain && g_strcmp0(name, msg::call_name) != 0) return FALSE;
    // Replies made while the calls are handled go out together, after them.
    self->outbox_.hold();
    on_calls(self, view, webkit_user_message_get_parameters(message), batch, plain);
    self->outbox_.release();
    return TRUE;
  }

  static void on_calls(event_handler_t* self, WebKitWebView* view, GVariant* params, bool batch, bool plain) {
    guint64 page_id = 0, frame_id = 0;
    if (batch) {
      // Parameters that are missing or of the wrong type drop the whole message.
      if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::call_batch_format))) return;
      GVariant* bytes = g_variant_get_child_value(params, 0);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
      // A null array reads as empty, so next_call finds no call.
      const std::string_view all(data ? data : "", data ? size : 0);
      page_batch::call_t call;
      std::size_t offset = 0;
      while (page_batch::next_call(all, offset, call)) {
        // A text the call lacks becomes "".
        const auto text = [&](int i) { return call.texts[i] ? std::string(*call.texts[i]) : std::string(); };
        on_call(self, view, call.frame_id, text(0), text(1), text(2));
      }
      // The bytes are released only after the loop, since `all` points into them.
      g_variant_unref(bytes);
      return;
    }
    if (plain) {
      if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::plain_call_format))) return;
      const gchar *name = nullptr, *first = nullptr, *second = nullptr;
      // The browser is found from the view that received the message, not from the page id it
      // carries. Each call uses the frame id read here.
      g_variant_get(params, "(tt&s&s&s)", &page_id, &frame_id, &name, &first, &second);
      on_call(self, view, frame_id, name, first, second);
      return;
    }
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::call_format))) return;
    g_variant_get_child(params, 0, "t", &page_id);
    g_variant_get_child(params, 1, "t", &frame_id);
    on_call(self, view, frame_id, text_at(params, 2), text_at(params, 3), text_at(params, 4));
  }

  static void on_call(event_handler_t* self, WebKitWebView* view, guint64 frame_id, const std::string& name,
                      const std::string& first, const std::string& second) {
    // A view that is no longer in views_ gets nothing.
    browser_ref_t browser = browser_of(self, view);
    if (!browser) return;
    // The web process checks the calling frame; a web process that does not
    // (a compromised one) still reaches nothing from a foreign page.
    if (!browser->trusted) {
      drop_untrusted_call(self, view);
      return;
    }

    if (name == msg::register_browser) {
      // The calling view is named by `first` as its window id. A browser can hold several names,
      // which on_view_destroyed removes one by one.
      self->browsers_.set(first, browser);
    } else if (name == msg::ui_int) {
      // The window id and top-level X11 id are read here on the main thread. The handler then runs
      // on the command thread with its own copy of the shared pointer, so set_ui_int replacing it
      // meanwhile leaves the running one alive.
      const std::string wnd_id = self->browsers_.id_of(browser.get());
      const window_handle_t window = toplevel_xid(GTK_WIDGET(view));
      std::shared_ptr<ui_int_t> ui_int;
      {
        std::lock_guard lock(self->ui_int_mutex_);
        ui_int = self->ui_int_;
      }
      if (ui_int && *ui_int)
        self->web_.command_thread().post([ui_int, window, wnd_id, first] { (*ui_int)(window, wnd_id, first); });
    } else if (self->page_calls_) {
      page_call_t call;
      // The page id is narrowed to int here, and run_in_frame widens it back to find the view.
      call.browser_id = static_cast<int>(browser->page_id);
      call.frame_id = static_cast<std::int64_t>(frame_id);
      call.cpp_func_name = name;
      call.param_from_js = first;
      call.js_call_back_func = second;
      self->page_calls_(std::move(call));
    }
  }

  // Logged once per origin, for a bounded number of origins.
  static void drop_untrusted_call(event_handler_t* self, WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string origin = url_origin(uri ? uri : "");
    constexpr std::size_t most_logged = 64;
    // After 64 origins are recorded nothing more is logged. A repeated origin is logged only the
    // first time.
    if (self->untrusted_logged_.size() >= most_logged || !self->untrusted_logged_.insert(origin).second) return;
    self->web_.log()(logger::level_t::warning,
                     logger::format("page call from a view showing %s dropped: not a trusted origin",
                                    origin.empty() ? std::string("a page without origin") : origin));
  }

  // Each web process tells of an origin once; the log hears of it once.
  static void on_request_dropped(event_handler_t* self, GVariant* params) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::request_dropped_format))) return;
    const gchar* origin = nullptr;
    g_variant_get(params, "(&s)", &origin);
    constexpr std::size_t most_logged = 64;
    // The same bound of 64. The reason tells apart a closed link port from a listed host reached
    // at an unlisted port.
    if (self->dropped_logged_.size() >= most_logged || !self->dropped_logged_.insert(origin).second) return;
    const char* why = is_closed_port_url(origin, self->web_.closed_ports()) ? "no page may reach that port"
                                                                             : "the host is listed, that port is not";
    self->web_.log()(logger::level_t::warning, logger::format("request to %s dropped: %s", origin, why));
  }

  // A sub-frame's load end, as its web process saw it.
  static void on_frame_loaded(event_handler_t* self, WebKitWebView* view, GVariant* params) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::frame_loaded_format))) return;
    guint64 frame_id = 0;
    gint32 status = 0;
    const gchar* uri = nullptr;
    g_variant_get(params, "(ti&s)", &frame_id, &status, &uri);
    const std::string url = uri ? uri : "";
    // A negative status means the web process did not know it. The newest entry recorded for the
    // same URL supplies it, or else 0. With (u,404) then (u,200) recorded, 200 is used.
    if (status < 0) {
      status = 0;
      if (browser_ref_t browser = browser_of(self, view)) {
        const auto& seen = browser->frame_responses;
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
          if (it->first == url) {
            status = static_cast<gint32>(it->second);
            break;
          }
        }
      }
    }
    // Only status 200 reports a load, with the frame URL as both URLs and false, where the main
    // frame below passes true.
    if (status == 200 && self->callbacks_.on_page_loaded) self->callbacks_.on_page_loaded(page_load_t{url, url, false});
    self->report("load end: " + url);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri ? uri : "";
    browser_ref_t browser = browser_of(self, view);
    // The URL at the start comes before any server redirect, so the finished load can report where
    // it began.
    if (event == WEBKIT_LOAD_STARTED) {
      if (browser) browser->load_requested = url;
      return;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
      // The page whose scripts run from now on; its origin cannot change
      // without another commit.
      if (browser) browser->trusted = is_trusted_url(url, self->web_.trusted_origins());
      return;
    }
    // Only FINISHED goes on; every other load event is ignored.
    if (event != WEBKIT_LOAD_FINISHED) return;
    guint status = 0;
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view))
      if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
        status = webkit_uri_response_get_status_code(response);
    // If no start was seen, or it recorded an empty URL, the current URL stands in as the
    // requested one.
    const std::string requested = browser && !browser->load_requested.empty() ? browser->load_requested : url;
    if (status == 200 && self->callbacks_.on_page_loaded)
      self->callbacks_.on_page_loaded(page_load_t{url, requested, true});
    self->report("load end: " + url);
  }

  // Aborted loads (a newer load or a policy decision replaced them) are not failures.
  static bool is_aborted(const GError* error) {
    return (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
           (error->domain == WEBKIT_POLICY_ERROR &&
            error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  }

  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    const std::string url = failing_uri ? failing_uri : "";
    self->report("load error " + std::to_string(error->code) + ": " + url);
    // The failure is logged even when aborted. Aborted loads, or a missing callback, stop here.
    // FALSE lets the signal's other handlers run.
    if (is_aborted(error) || !self->callbacks_.on_load_error) return FALSE;
    browser_ref_t browser = browser_of(self, view);
    // The window id is looked up now, on the main thread. The callback runs later on the command
    // thread with copies of every value.
    const std::string wnd_id = browser ? self->browsers_.id_of(browser.get()) : std::string();
    const int code = error->code;
    const std::string text = error->message ? error->message : "";
    auto callback = self->callbacks_.on_load_error;
    self->web_.command_thread().post([callback, code, wnd_id, text, url] { callback(code, wnd_id, text, url); });
    return FALSE;
  }

  // Back and forward steps are refused first, then closed-port URLs, then whatever the client's
  // url_filter rejects; that filter sees "" for a request without a URI.
  static bool navigation_allowed(event_handler_t* self, WebKitNavigationAction* action) {
    // History steps never change the page, in any frame.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return false;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A frame or a form sent to the streaming link's port, under any loopback name.
    if (uri && is_closed_port_url(uri, self->web_.closed_ports())) return false;
    if (self->callbacks_.url_filter && !self->callbacks_.url_filter(uri ? uri : "")) return false;
    return true;
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Every response except the main frame's own document is recorded for on_frame_loaded. At
      // most 32 are kept, and the oldest is dropped first.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        if (browser_ref_t browser = browser_of(self, view)) {
          WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
          const char* uri = webkit_uri_response_get_uri(r);
          auto& seen = browser->frame_responses;
          seen.emplace_back(uri ? uri : "", webkit_uri_response_get_status_code(r));
          if (seen.size() > 32) seen.pop_front();
        }
      }
      // A type the view cannot show is downloaded instead. FALSE leaves the decision to the
      // engine.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    if (!navigation_allowed(self, action)) {
      self->report("navigation cancelled");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A changed config.ini reaches the web processes before the new page.
    self->web_.update_extension_settings();
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  // Returning FALSE lets the popup window close as usual.
  static gboolean on_popup_close_request(GtkWidget*, GdkEvent*, gpointer) { return FALSE; }

  // A popup the configuration allows: the engine's own top-level window,
  // named by nobody (the empty window id).
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    // Popups need [web] wnd_pop set to "on". Returning null refuses the popup.
    if (self->web_.config()("web", "wnd_pop", "off") != "on") return nullptr;
    // Related to the opening view, so both share a web process.
    WebKitWebView* popup = new_web_view(self->web_, view, false);
    auto browser = std::make_shared<browser_t>();
    browser->view = popup;
    browser->page_id = webkit_web_view_get_page_id(popup);
    self->adopt(browser);
    self->browsers_.set("", browser);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_popup_close_request), nullptr);
    // The window is shown only once the engine reports the popup ready.
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                     }),
                     nullptr);
    // window.close() from the popup's page closes its window.
    g_signal_connect(popup, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                     }),
                     nullptr);
    self->report("popup opened");
    // The engine loads the popup's page into the returned view.
    return GTK_WIDGET(popup);
  }

  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (event->keyval == GDK_KEY_F5) {
      browser_ref_t browser = browser_of(self, view);
      // A view's own F5 flag, when present, decides instead of the handler's.
      const bool reload = browser && browser->own_f5 ? browser->own_f5->load() : self->f5_reload_.load();
      if (reload) webkit_web_view_reload(view);
      return TRUE;  // the page never sees F5
    }
    if (event->keyval == GDK_KEY_F12) {
      // F12 is swallowed even when debugging is off.
      if (self->debug_mode_ == "on") webkit_web_inspector_show(webkit_web_view_get_inspector(view));
      return TRUE;
    }
    return FALSE;
  }

  static void on_view_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<event_handler_t*>(data);
    auto* view = WEBKIT_WEB_VIEW(widget);
    browser_ref_t browser = browser_of(self, view);
    if (!browser) return;
    // Every name of the browser goes with it.
    while (self->browsers_.find(self->browsers_.id_of(browser.get())) == browser)
      self->browsers_.erase_browser(browser.get());
    {
      std::lock_guard lock(self->views_mutex_);
      self->views_.erase(browser->page_id);
    }
    // With the view null, navigate, close and resize tasks still queued for it do nothing.
    browser->view = nullptr;
    self->report("browser closed");
  }
};

event_handler_t::event_handler_t(callbacks_t callbacks, web_t& web, page_call_sink_t page_calls)
    : callbacks_(std::move(callbacks)),
      web_(web),
      page_calls_(std::move(page_calls)),
      outbox_([this](std::uint64_t page_id, std::string batch) { send_batch(page_id, std::move(batch)); }) {
  // Read once, so later config changes do not switch F12 on or off.
  debug_mode_ = web_.config()("web", "debug", "off");
}

event_handler_t::~event_handler_t() = default;

void event_handler_t::send_batch(std::uint64_t page_id, std::string batch) {
  assert(web_.main_thread().on_thread());  // the outbox is the main loop's
  browser_ref_t browser;
  {
    std::lock_guard lock(views_mutex_);
    const auto it = views_.find(page_id);
    if (it != views_.end()) browser = it->second;
  }
  // A batch for a view that is gone is dropped.
  if (!browser || !browser->view) return;
  // The moved string is owned by the GBytes and deleted by its free function when the last
  // reference to the bytes goes.
  auto* held = new std::string(std::move(batch));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GVariant* params = g_variant_new("(@ay)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  // The variant holds its own reference to the bytes, so this one can be released at once.
  g_bytes_unref(bytes);
  // The message is sent without waiting for any answer from the page.
  webkit_web_view_send_message_to_page(browser->view, webkit_user_message_new(msg::page_batch_name, params), nullptr,
                                       nullptr, nullptr);
}

void event_handler_t::report(const std::string& text) const {
  if (callbacks_.on_log) callbacks_.on_log(text);
}

void event_handler_t::set_ui_int(ui_int_t ui_int) {
  std::lock_guard lock(ui_int_mutex_);
  // Held through a fresh shared pointer, so copies taken in on_call keep the old handler alive.
  ui_int_ = std::make_shared<ui_int_t>(std::move(ui_int));
}

void event_handler_t::register_browser(const std::string& wnd_id, browser_ref_t browser) {
  browsers_.set(wnd_id, std::move(browser));
}

void event_handler_t::adopt(const browser_ref_t& browser) {
  {
    std::lock_guard lock(views_mutex_);
    // Keyed by page id, so adopting a browser whose page id is already in views_ replaces that
    // entry.
    views_[browser->page_id] = browser;
  }
  GObject* view = G_OBJECT(browser->view);
  // `this` is each signal's data, so the handler must outlive every view it adopts.
  g_signal_connect(view, "user-message-received", G_CALLBACK(signals_t::on_user_message), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(signals_t::on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(signals_t::on_load_failed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(signals_t::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(signals_t::on_create), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(signals_t::on_key_press), this);
  g_signal_connect(view, "destroy", G_CALLBACK(signals_t::on_view_destroyed), this);
}

void event_handler_t::navigate(const std::string& wnd_id, const std::string& url) {
  // The lookup may run on any thread. The load itself is posted to the main thread and checks the
  // view again there.
  browser_ref_t browser = browsers_.find(wnd_id);
  if (!browser) return;
  report("navigate " + wnd_id + " " + url);
  web_.main_thread().post([browser, url] {
    if (browser->view) webkit_web_view_load_uri(browser->view, url.c_str());
  });
}

void event_handler_t::close_browser(const std::string& wnd_id) {
  browser_ref_t browser = browsers_.find(wnd_id);
  if (!browser) return;
  // The name goes at once, so later calls by this id find nothing even before the view is
  // destroyed.
  browsers_.erase(wnd_id);
  web_.main_thread().post([browser] {
    if (browser->view) gtk_widget_destroy(GTK_WIDGET(browser->view));
  });
}

void event_handler_t::was_resized(const std::string& wnd_id) {
  browser_ref_t browser = browsers_.find(wnd_id);
  if (!browser) return;
  web_.main_thread().post([browser] {
    if (browser->view) gtk_widget_queue_resize(GTK_WIDGET(browser->view));
  });
}

window_handle_t event_handler_t::window_handle(const std::string& wnd_id) {
  browser_ref_t browser = browsers_.find(wnd_id);
  if (!browser) return 0;
  // The X11 id is read on the main thread. When call_for gives no value, the answer is 0.
  return web_.main_thread()
      .call_for([&] { return browser->view ? toplevel_xid(GTK_WIDGET(browser->view)) : window_handle_t{0}; })
      .value_or(0);
}

void event_handler_t::run_in_frame(int browser_id, std::int64_t frame_id, const std::string& callback,
                                   const std::string& reply) {
  // A reply made on the main loop joins the outbox at once unless earlier ones still wait.
  web_.main_thread().run_in_order([this, browser_id, frame_id, callback, reply] {
    outbox_.add_reply(static_cast<std::uint64_t>(browser_id), static_cast<std::uint64_t>(frame_id), callback, reply);
  });
}

void event_handler_t::run_script(std::uint64_t page_id, std::uint64_t frame_id, const std::string& script) {
  // Main thread only, since outbox_ belongs to the main loop.
  assert(web_.main_thread().on_thread());
  outbox_.add_script(page_id, frame_id, script);
}

}  // namespace morvel::cef
