// The client's web-process extension, loaded by the engine into every web
// process. It gives trusted frames the two native functions ExcuteCpp and
// UIInt, sends their calls to the client, runs the client's reply scripts in
// the frame that asked, keeps popups in their own frame unless the
// configuration allows them, and drops requests to unlisted ports of the
// hosts the view may read across origins and to the closed loopback ports. It learns the settings from the client only:
// the web process runs sandboxed, away from the installation.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/browser/closed_ports.h"
#include "client/browser/origin.h"
#include "client/browser/page_batch.h"
#include "client/browser/page_message.h"
#include "client/browser/page_text.h"

namespace {

namespace msg = morvel::cef::page_message;

// Set only in the test build orbin_render_any_frame: browser_e2e_any_frame_test
// relies on a web process that binds every frame and checks none.
#ifdef ORBIN_RENDER_ANY_FRAME
constexpr bool any_frame = true;
#else
constexpr bool any_frame = false;
#endif

// A frame and whether the page it shows is trusted, decided once for the
// address it was decided for: calls and replies compare the frame's address
// with that one instead of parsing it again.
struct unref_t {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using js_value_ref_t = std::unique_ptr<JSCValue, unref_t>;

struct frame_entry_t {
  WebKitFrame* frame = nullptr;
  std::string decided_for;
  bool trusted = false;
  std::uint64_t settings_seen = 0;
  // For each callback name replies went to: a function of the frame's window
  // that calls what the name means now, so a reply reaches the page function
  // without compiling a script. Dropped with the window object.
  std::unordered_map<std::string, js_value_ref_t> callers;
};

// Calls made while a page script runs wait here and go to the client as one
// message when the script is done (main thread of the web process only).
struct call_queue_t {
  guint64 page_id = 0;  // every queued call is of this page
  std::string batch;    // page_batch calls
  std::size_t count = 0;
  bool turn = false;    // a call of the running script went alone already
  guint source = 0;     // ends the turn once the script is done
  int in_replies = 0;   // replies are being run: the end of their batch ends the turn
};

struct extension_state_t {
  WebKitWebExtension* extension = nullptr;
  std::vector<std::string> trusted;  // from the client, which sends changes
  std::vector<std::string> readable;  // open to cross-origin reads (the view's allow-list)
  bool popups = false;
  std::vector<std::uint16_t> closed_ports;  // no request of a page reaches them on the loopback
  // Counts settings changes, so a changed list of trusted origins undoes every cached decision.
  std::uint64_t settings_version = 0;
  // Every frame that had a window object, by its whole id; entries leave when
  // the engine drops the frame, so a late reply finds nothing and is dropped.
  std::unordered_map<guint64, frame_entry_t> frames;
  // The id of each page's main frame, for pushes to it.
  std::unordered_map<guint64, guint64> main_frames;
  // Origins whose dropped requests the client was told of, each once.
  std::set<std::string> dropped;
  call_queue_t calls;
};

extension_state_t& state() {
  static extension_state_t s;
  return s;
}

std::vector<std::string> take_origins(GVariantIter* origins) {
  std::vector<std::string> out;
  const gchar* origin = nullptr;
  while (g_variant_iter_next(origins, "&s", &origin)) {
    const std::string o = morvel::cef::url_origin(origin);
    if (!o.empty()) out.push_back(o);
  }
  g_variant_iter_free(origins);
  return out;
}

void take_settings(GVariant* settings) {
  if (!settings || !g_variant_is_of_type(settings, G_VARIANT_TYPE(msg::settings_format))) return;
  GVariantIter* trusted = nullptr;
  GVariantIter* readable = nullptr;
  gboolean popups = FALSE;
  GVariantIter* closed = nullptr;
  g_variant_get(settings, msg::settings_format, &trusted, &readable, &popups, &closed);
  state().trusted = take_origins(trusted);
  state().readable = take_origins(readable);
  state().popups = popups;
  state().closed_ports.clear();
  guint16 port = 0;
  while (g_variant_iter_next(closed, "q", &port)) state().closed_ports.push_back(port);
  g_variant_iter_free(closed);
  ++state().settings_version;
}


frame_entry_t* find_entry(guint64 id) {
  const auto it = state().frames.find(id);
  return it == state().frames.end() ? nullptr : &it->second;
}

WebKitFrame* find_frame(guint64 id) {
  const frame_entry_t* entry = find_entry(id);
  return entry ? entry->frame : nullptr;
}

// Whether the frame shows a trusted page now: parsed once per address (and
// again after the settings changed), a string comparison otherwise.
bool entry_is_trusted(frame_entry_t& entry) {
  const char* uri = webkit_frame_get_uri(entry.frame);
  if (!uri) return false;
  if (entry.settings_seen != state().settings_version || entry.decided_for != uri) {
    entry.decided_for = uri;
    entry.trusted = morvel::cef::is_trusted_url(uri, state().trusted);
    entry.settings_seen = state().settings_version;
  }
  return entry.trusted;
}

void forget_frame(gpointer id_ptr, GObject* /*gone*/) {
  const guint64 id = *static_cast<guint64*>(id_ptr);
  state().frames.erase(id);
  delete static_cast<guint64*>(id_ptr);
}

frame_entry_t& remember_frame(WebKitFrame* frame) {
  const guint64 id = webkit_frame_get_id(frame);
  frame_entry_t& entry = state().frames[id];
  if (entry.frame != frame) {
    entry = frame_entry_t{};
    entry.frame = frame;
    g_object_weak_ref(G_OBJECT(frame), forget_frame, new guint64(id));
  }
  return entry;
}

// One bound function of one frame's script context.
struct binding_t {
  guint64 page_id;
  guint64 frame_id;
  bool ui_int;  // UIInt rather than ExcuteCpp
};

GVariant* maybe_bytes(const std::optional<std::string_view>& text) {
  if (!text) return g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, nullptr);
  return g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING,
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text->data(), text->size(), 1));
}

// Bounds of one batch of calls: memory and the client's delay stay bounded
// while a page fires calls in a loop.
constexpr std::size_t most_queued_calls = 4096;
constexpr std::size_t most_queued_bytes = std::size_t{4} << 20;

void flush_calls() {
  call_queue_t& q = state().calls;
  if (q.count == 0) return;
  auto* held = new std::string(std::move(q.batch));
  q.batch.clear();
  q.count = 0;
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, q.page_id);
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  if (page) {
    GVariant* params = g_variant_new("(@ay)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(msg::call_batch_name, params), nullptr,
                                         nullptr, nullptr);
  }
  g_bytes_unref(bytes);
}

void end_turn() {
  flush_calls();
  state().calls.turn = false;
}

// At default priority: the engine's own work waiting in the loop (timers,
// input, more messages) comes after the queued calls leave.
void schedule_turn_end() {
  call_queue_t& q = state().calls;
  if (q.source || q.in_replies) return;
  q.source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) {
        state().calls.source = 0;
        end_turn();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// One call of a trusted frame, its texts by position. The first call of a
// script run goes at once (a lone call waits for nothing); the ones after it
// wait for the script to yield and leave together, in call order.
void submit_call(WebKitWebPage* page, guint64 frame_id, const std::optional<std::string_view> (&texts)[3],
                 bool plain) {
  call_queue_t& q = state().calls;
  const guint64 page_id = webkit_web_page_get_id(page);
  if (!q.turn && q.count == 0) {
    q.turn = true;
    schedule_turn_end();
    GVariant* params;
    const char* kind = msg::call_name;
    if (plain) {
      kind = msg::plain_call_name;
      const std::string t0(*texts[0]), t1(*texts[1]), t2(*texts[2]);
      params = g_variant_new(msg::plain_call_format, page_id, frame_id, t0.c_str(), t1.c_str(), t2.c_str());
    } else {
      params = g_variant_new("(tt@may@may@may)", page_id, frame_id, maybe_bytes(texts[0]), maybe_bytes(texts[1]),
                             maybe_bytes(texts[2]));
    }
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kind, params), nullptr, nullptr, nullptr);
    return;
  }
  if (q.count > 0 && q.page_id != page_id) flush_calls();
  q.page_id = page_id;
  morvel::cef::page_batch::append_call(q.batch, frame_id, texts);
  ++q.count;
  if (q.count >= most_queued_calls || q.batch.size() >= most_queued_bytes) flush_calls();
  schedule_turn_end();
}

// The page's string whole: through its JSON form, since the engine's own
// conversion stops at a NUL or a lone surrogate (see page_text.h).
std::optional<std::string> whole_text(GPtrArray* args, guint index) {
  if (index >= args->len) return std::nullopt;
  auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, index));
  if (!jsc_value_is_string(value)) return std::nullopt;
  gchar* json = jsc_value_to_json(value, 0);
  auto text = json ? morvel::cef::text_from_json_string(json) : std::nullopt;
  g_free(json);
  return text;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Both functions return undefined at once and never throw into the page.
void on_native_call(GPtrArray* args, gpointer data) {
  const auto* binding = static_cast<const binding_t*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, binding->page_id);
  if (!page) return;  // the browser is gone: nothing is sent
  frame_entry_t* frame = find_entry(binding->frame_id);
  if (!frame || (!any_frame && !entry_is_trusted(*frame))) {
    g_message("orbin: call from an untrusted frame dropped");
    return;
  }
  if (binding->ui_int) {
    const std::optional<std::string> text = whole_text(args, 0);
    const std::optional<std::string_view> texts[3] = {std::string_view(msg::ui_int), view_of(text), std::nullopt};
    submit_call(page, binding->frame_id, texts, false);
    return;
  }
  const std::optional<std::string> t0 = whole_text(args, 0), t1 = whole_text(args, 1), t2 = whole_text(args, 2);
  const std::optional<std::string_view> texts[3] = {view_of(t0), view_of(t1), view_of(t2)};
  submit_call(page, binding->frame_id, texts, false);
}

// ExcuteCpp's common case: three strings without NUL or lone surrogates,
// which the engine's own conversion hands over whole.
void on_plain_call(const char* name, const char* param, const char* callback, gpointer data) {
  const auto* binding = static_cast<const binding_t*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, binding->page_id);
  if (!page) return;
  frame_entry_t* frame = find_entry(binding->frame_id);
  if (!frame || (!any_frame && !entry_is_trusted(*frame))) {
    g_message("orbin: call from an untrusted frame dropped");
    return;
  }
  const std::optional<std::string_view> texts[3] = {std::string_view(name ? name : ""),
                                                    std::string_view(param ? param : ""),
                                                    std::string_view(callback ? callback : "")};
  // Not what the engine hands over; as bytes all the same, never dropped.
  const bool utf8 = g_utf8_validate(texts[0]->data(), static_cast<gssize>(texts[0]->size()), nullptr) &&
                    g_utf8_validate(texts[1]->data(), static_cast<gssize>(texts[1]->size()), nullptr) &&
                    g_utf8_validate(texts[2]->data(), static_cast<gssize>(texts[2]->size()), nullptr);
  submit_call(page, binding->frame_id, texts, utf8);
}

JSCValue* new_binding(JSCContext* context, const char* name, guint64 page_id, guint64 frame_id, bool ui_int) {
  auto* binding = new binding_t{page_id, frame_id, ui_int};
  return jsc_value_new_function_variadic(
      context, name, G_CALLBACK(on_native_call), binding, [](gpointer p) { delete static_cast<binding_t*>(p); },
      G_TYPE_NONE);
}

// Picks the path of each call in the page's own engine: texts the engine's
// conversion would cut go the whole way (through their JSON form), the rest
// the plain way. What it uses is taken before any page script runs, so a page
// that changes String.prototype or Function.prototype changes nothing here.
constexpr const char* call_router = R"JS((function (plain, whole) {
  var call = Function.prototype.call;
  var apply = call.bind(Function.prototype.apply);
  var wellFormed = call.bind(String.prototype.isWellFormed);
  var indexOf = call.bind(String.prototype.indexOf);
  function cheap(s) { return typeof s === 'string' && indexOf(s, '\0') < 0 && wellFormed(s); }
  return function ExcuteCpp(name, param, callback) {
    if (arguments.length === 3 && cheap(name) && cheap(param) && cheap(callback)) plain(name, param, callback);
    else apply(whole, undefined, arguments);
  };
}))JS";

void bind_excute_cpp(JSCContext* context, JSCValue* global, guint64 page_id, guint64 frame_id) {
  JSCValue* whole = new_binding(context, msg::excute_cpp, page_id, frame_id, false);
  auto* binding = new binding_t{page_id, frame_id, false};
  JSCValue* plain = jsc_value_new_function(
      context, msg::excute_cpp, G_CALLBACK(on_plain_call), binding,
      [](gpointer p) { delete static_cast<binding_t*>(p); }, G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING,
      G_TYPE_STRING);
  JSCValue* router = jsc_context_evaluate(context, call_router, -1);
  JSCValue* fn = jsc_value_is_function(router)
                     ? jsc_value_function_call(router, JSC_TYPE_VALUE, plain, JSC_TYPE_VALUE, whole, G_TYPE_NONE)
                     : nullptr;
  // Without the router (an engine without isWellFormed) every call goes the whole way.
  jsc_value_object_set_property(global, msg::excute_cpp, fn && jsc_value_is_function(fn) ? fn : whole);
  jsc_context_clear_exception(context);
  if (fn) g_object_unref(fn);
  g_object_unref(router);
  g_object_unref(plain);
  g_object_unref(whole);
}

// Load ends of sub-frames. The listener lives in a world of its own, so the
// page's scripts can neither see it nor change what it reads.
WebKitScriptWorld* load_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

struct frame_ref_t {
  guint64 page_id;
  guint64 frame_id;
};

void on_frame_load(GPtrArray* args, gpointer data) {
  const auto* ref = static_cast<const frame_ref_t*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, ref->page_id);
  WebKitFrame* frame = find_frame(ref->frame_id);
  if (!page || !frame) return;
  gint32 status = -1;
  if (args->len > 0) {
    auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    if (jsc_value_is_number(value)) status = jsc_value_to_int32(value);
  }
  const char* uri = webkit_frame_get_uri(frame);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(msg::frame_loaded_name, g_variant_new("(tis)", ref->frame_id, status, uri ? uri : "")),
      nullptr, nullptr, nullptr);
}

constexpr const char* load_watch = R"JS((function (done) {
  addEventListener('load', function () {
    var e = performance.getEntriesByType('navigation')[0];
    done(e && typeof e.responseStatus === 'number' ? e.responseStatus : -1);
  }, { once: true });
}))JS";

void watch_frame_load(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, load_world());
  JSCValue* watch = jsc_context_evaluate(context, load_watch, -1);
  auto* ref = new frame_ref_t{webkit_web_page_get_id(page), webkit_frame_get_id(frame)};
  JSCValue* done = jsc_value_new_function_variadic(
      context, nullptr, G_CALLBACK(on_frame_load), ref, [](gpointer p) { delete static_cast<frame_ref_t*>(p); },
      G_TYPE_NONE);
  if (jsc_value_is_function(watch)) {
    JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(done);
  g_object_unref(watch);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

gboolean popups_allowed(gpointer) { return state().popups; }

// With popups off, window.open and links with target _blank load in the frame
// that asked. The check runs at each request, with the latest settings.
constexpr const char* popup_guard = R"JS((function (allowed) {
  var open = window.open;
  window.open = function (url, target) {
    var named = target !== undefined && target !== null && String(target) !== '' &&
        String(target).toLowerCase() !== '_blank';
    if (named || allowed()) return open.apply(window, arguments);
    if (url !== undefined && url !== null && String(url) !== '')
      window.location.href = new URL(String(url), window.location.href).href;
    return null;
  };
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || !e.target || !e.target.closest) return;
    var a = e.target.closest('a[target]');
    if (!a || a.target.toLowerCase() !== '_blank' || !a.href || allowed()) return;
    e.preventDefault();
    window.location.href = a.href;
  });
}))JS";

void install_popup_guard(JSCContext* context) {
  JSCValue* guard = jsc_context_evaluate(context, popup_guard, -1);
  JSCValue* allowed = jsc_value_new_function(context, nullptr, G_CALLBACK(popups_allowed), nullptr, nullptr,
                                             G_TYPE_BOOLEAN, 0);
  if (jsc_value_is_function(guard)) {
    JSCValue* result = jsc_value_function_call(guard, JSC_TYPE_VALUE, allowed, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(allowed);
  g_object_unref(guard);
  jsc_context_clear_exception(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  frame_entry_t& entry = remember_frame(frame);
  if (world == webkit_script_world_get_default()) entry.callers.clear();  // they belong to the old window
  if (webkit_frame_is_main_frame(frame)) state().main_frames[webkit_web_page_get_id(page)] = webkit_frame_get_id(frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  install_popup_guard(context);
  if (!webkit_frame_is_main_frame(frame)) watch_frame_load(page, frame);
  if (any_frame || entry_is_trusted(entry)) {
    JSCValue* global = jsc_context_get_global_object(context);
    const guint64 page_id = webkit_web_page_get_id(page);
    const guint64 frame_id = webkit_frame_get_id(frame);
    bind_excute_cpp(context, global, page_id, frame_id);
    JSCValue* ui_int = new_binding(context, msg::ui_int, page_id, frame_id, true);
    jsc_value_object_set_property(global, msg::ui_int, ui_int);
    g_object_unref(ui_int);
    g_object_unref(global);
  }
  g_object_unref(context);
}

// A function of the frame's window that calls what `name` means there now
// (global let and const included) with its one argument, as the script
// name("text") would; made once per name and window, null when it cannot be.
// `name` is a plain function name (is_plain_function_name), never `arguments`.
JSCValue* caller_for(frame_entry_t& entry, JSCContext* context, std::string_view name, js_value_ref_t& temporary) {
  const std::string key(name);
  const auto it = entry.callers.find(key);
  if (it != entry.callers.end()) return it->second.get();
  // No parameter name: any name could be the callback's own.
  const std::string source = "(function(){" + key + "(arguments[0])})";
  JSCValue* made = jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size()));
  jsc_context_clear_exception(context);
  if (!made || !jsc_value_is_function(made)) {
    if (made) g_object_unref(made);
    return nullptr;
  }
  // Bounded: a page that names many callbacks gets a fresh caller for the rest.
  constexpr std::size_t most_callers = 64;
  if (entry.callers.size() >= most_callers) {
    temporary.reset(made);
    return made;
  }
  return entry.callers.emplace(key, js_value_ref_t(made)).first->second.get();
}

// callback(text) without a script to compile: one call into the page, and
// whatever it throws stays in here.
void run_reply(frame_entry_t& entry, JSCContext* context, std::string_view callback, std::string_view text) {
  js_value_ref_t temporary;
  JSCValue* found = caller_for(entry, context, callback, temporary);
  if (!found) return;
  // Ours for the call: the page may replace the window (and so drop the
  // frame's callers) while it runs.
  const js_value_ref_t caller(JSC_VALUE(g_object_ref(found)));
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  const js_value_ref_t argument(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  const js_value_ref_t result(jsc_value_function_call(caller.get(), JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

// Replies and pushes, each run in the frame it names (the main frame for a
// push) if that frame still exists and still shows a trusted page.
void run_entries(WebKitWebPage* page, std::string_view batch) {
  morvel::cef::page_batch::entry_t item;
  std::size_t offset = 0;
  while (morvel::cef::page_batch::next_entry(batch, offset, item)) {
    guint64 frame_id = item.frame_id;
    if (frame_id == msg::main_frame_id) {
      const auto it = state().main_frames.find(webkit_web_page_get_id(page));
      if (it == state().main_frames.end()) continue;
      frame_id = it->second;
    }
    frame_entry_t* entry = find_entry(frame_id);
    if (!entry || !entry_is_trusted(*entry)) continue;
    JSCContext* context = webkit_frame_get_js_context(entry->frame);
    if (item.kind == morvel::cef::page_batch::kind_t::reply) {
      run_reply(*entry, context, item.callback, item.text);
    } else {
      const std::string script(item.text);
      JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
      if (result) g_object_unref(result);
      jsc_context_clear_exception(context);
    }
    g_object_unref(context);
  }
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), msg::page_batch_name) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::page_batch_format))) return TRUE;
  GVariant* bytes = g_variant_get_child_value(params, 0);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  // Calls the replies make leave together when the batch is done.
  call_queue_t& q = state().calls;
  ++q.in_replies;
  run_entries(page, std::string_view(data ? data : "", data ? size : 0));
  if (--q.in_replies == 0) end_turn();
  g_variant_unref(bytes);
  return TRUE;
}

// The view's allow-list opens every port of a host it names, to every frame:
// a request to a port the list does not name never leaves, so no frame reads
// another service of the loopback or of a listed server's machine. Nor does
// one to a closed loopback port (the view's content rules drop those too,
// WebSockets included). Redirects come through here too.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || (!morvel::cef::is_closed_port_url(uri, state().closed_ports) &&
               !morvel::cef::is_unlisted_port(uri, state().readable)))
    return FALSE;
  const std::string origin = morvel::cef::url_origin(uri);
  // Bounded: a page can name many ports, the log hears of a few.
  constexpr std::size_t most_told = 64;
  if (state().dropped.size() < most_told && state().dropped.insert(origin).second)
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(msg::request_dropped_name, g_variant_new("(s)", origin.c_str())), nullptr,
        nullptr, nullptr);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), msg::settings_name) != 0) return FALSE;
  take_settings(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* user_data) {
  state().extension = extension;
  take_settings(const_cast<GVariant*>(user_data));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
