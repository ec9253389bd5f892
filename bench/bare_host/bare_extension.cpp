// Web-process side of the bare reference host: the least the engine allows.
// It gives every frame a native function with the client's call shape,
// ExcuteCpp(name, param, callback), whose arguments the engine converts
// itself (typed string parameters), sends each call to the UI process as one
// engine message and runs the script that comes back in the frame that asked:
// no dispatch, no trust check, no text checks and no command behind it.
#include <webkit2/webkit-web-extension.h>

#include <unordered_map>

namespace {

WebKitWebExtension* g_extension = nullptr;
std::unordered_map<guint64, WebKitFrame*> g_frames;

struct binding_t {
  guint64 page_id;
  guint64 frame_id;
};

void on_call(const char* name, const char* param, const char* callback, gpointer data) {
  const auto* b = static_cast<const binding_t*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, b->page_id);
  if (!page) return;
  GVariant* params = g_variant_new("(ttsss)", b->page_id, b->frame_id, name ? name : "", param ? param : "",
                                   callback ? callback : "");
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("bare_call", params), nullptr, nullptr,
                                       nullptr);
}

void forget_frame(gpointer id, GObject*) {
  g_frames.erase(*static_cast<guint64*>(id));
  delete static_cast<guint64*>(id);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 frame_id = webkit_frame_get_id(frame);
  if (g_frames.emplace(frame_id, frame).second)
    g_object_weak_ref(G_OBJECT(frame), forget_frame, new guint64(frame_id));
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  auto* b = new binding_t{webkit_web_page_get_id(page), frame_id};
  JSCValue* fn = jsc_value_new_function(context, "ExcuteCpp", G_CALLBACK(on_call), b,
                                        [](gpointer p) { delete static_cast<binding_t*>(p); }, G_TYPE_NONE, 3,
                                        G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  jsc_value_object_set_property(global, "ExcuteCpp", fn);
  g_object_unref(fn);
  g_object_unref(global);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "bare_script") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ts)"))) return TRUE;
  guint64 frame_id = 0;
  const gchar* script = nullptr;
  g_variant_get(params, "(t&s)", &frame_id, &script);
  const auto it = g_frames.find(frame_id);
  if (it == g_frames.end()) return TRUE;
  JSCContext* context = webkit_frame_get_js_context(it->second);
  JSCValue* result = jsc_context_evaluate(context, script, -1);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
