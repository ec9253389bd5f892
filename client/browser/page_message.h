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

// Client -> page: run a script in one frame. Parameters "(ts)": frame id, script.
inline constexpr const char* run_script_name = "orbin_run_frame_script";
inline constexpr const char* run_script_format = "(ts)";

// Page -> client: a sub-frame finished loading (the client sees only the main
// frame's load end). Parameters "(tis)": frame id, HTTP status of the frame's
// document (-1 when unknown), the frame's URL.
inline constexpr const char* frame_loaded_name = "orbin_frame_loaded";
inline constexpr const char* frame_loaded_format = "(tis)";

// Client -> page: run a script in the page's main frame when it shows a
// trusted page. Parameters: run_script_format with this frame id.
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
