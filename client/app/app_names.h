// Names the client shares with outside programs and with itself: program
// files, window titles and classes, and the single-instance objects.
#pragma once

#include "common/config/program_names.h"

namespace morvel::app {

// Fixed application name; it also names the daily log, the lock file and the
// shared memory.
inline constexpr const char* app_name = "orbin_cli";
// Executables beside the client (no extension on this platform).
inline constexpr const char* client_exe = program_names::client;
inline constexpr const char* updater_exe = program_names::updater;
inline constexpr const char* vantor_exe = program_names::vantor;
// Title of the product's windows and of the streaming client's window.
inline constexpr const char* product_title = "Tessaly云电脑";
// Window class of the streaming client.
inline constexpr const char* vantor_class = "SDL_app";
// Title of the hidden main frame, by which outside programs find it.
inline constexpr const char* frame_title = "@12221#orbin_cli";
inline constexpr const char* mutex_name = "orbin_cli_mutex";
inline constexpr const char* mapfile_name = "orbin_cli_mapfile";
inline constexpr unsigned mapfile_size = 4096;

// Messages of the main frame.
inline constexpr long msg_quit = 2024;
inline constexpr long msg_state = 2025;
inline constexpr long msg_hotkeys = 2027;
inline constexpr long msg_tray = 1035;
inline constexpr long cmd_quit = 32771;
inline constexpr long cmd_toggle_ball = 32776;

}  // namespace morvel::app
