// Names and layouts of the messages between the client and its web-process
// extension. Plain constants: both sides include this header.
#pragma once

namespace morvel::cef::page_message {

// Page -> client: a call of ExcuteCpp or UIInt. Parameters (GVariant
// "(ttmaymaymay)"): browser id, whole frame id, then three texts by position
// as UTF-8 bytes (whole: NUL bytes included, no terminator); a text the page
// did not give as a string is left out (nothing).
inline constexpr const char* call_name = "js_call_cpp_msg";
inline constexpr const char* call_format = "(ttmaymaymay)";

// Page -> client: the common case of ExcuteCpp, three strings the engine
// handed over whole (no NUL, no lone surrogate). Parameters "(ttsss)":
// browser id, whole frame id, command name, parameter, callback name.
inline constexpr const char* plain_call_name = "orbin_plain_call";
inline constexpr const char* plain_call_format = "(ttsss)";

// Page -> client: calls the page made while one of its scripts ran, in call
// order (the first of them may have gone alone, just before). Parameters
// "(ay)": page_batch calls.
inline constexpr const char* call_batch_name = "orbin_call_batch";
inline constexpr const char* call_batch_format = "(ay)";

// Client -> page: scripts to run and replies to hand to page functions, each
// in its frame, in order. Parameters "(ay)": page_batch entries.
inline constexpr const char* page_batch_name = "orbin_page_batch";
inline constexpr const char* page_batch_format = "(ay)";

// Page -> client: a sub-frame finished loading (the client sees only the main
// frame's load end). Parameters "(tis)": frame id, HTTP status of the frame's
// document (-1 when unknown), the frame's URL.
inline constexpr const char* frame_loaded_name = "orbin_frame_loaded";
inline constexpr const char* frame_loaded_format = "(tis)";

// The frame id of a page_batch entry for the page's main frame, whichever it
// is when the entry arrives; it runs only if that frame shows a trusted page.
inline constexpr unsigned long long main_frame_id = 0;

// The settings the extension works with, "(asasbaq)": every trusted origin
// (the client's own and [web] trusted_origins), the origins open to
// cross-origin reads (those and [web] cors_origins), whether pages may open
// pop-up windows ([web] wnd_pop), the loopback ports no page may reach. The extension never reads the installation: its
// process runs in the engine's sandbox, which holds no part of it. They come
// as the initialization data of each web process, and as this message to
// every web process when they change.
inline constexpr const char* settings_format = "(asasbaq)";
inline constexpr const char* settings_name = "orbin_settings";

// Page -> client: the extension dropped a request to a port of a listed host
// that no listed origin names, or to a closed loopback port. Parameters
// "(s)": the request's origin. Sent once per origin and web process.
inline constexpr const char* request_dropped_name = "orbin_request_dropped";
inline constexpr const char* request_dropped_format = "(s)";

inline constexpr const char* excute_cpp = "ExcuteCpp";
inline constexpr const char* ui_int = "UIInt";
inline constexpr const char* register_browser = "RegisterBrowser";

}  // namespace morvel::cef::page_message
