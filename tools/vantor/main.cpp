// Stand-in for the streaming client: one SDL2 window with the class and title
// the client looks for, and the client's link spoken for real.
//
// Options come as "-name value" pairs, the way the client's launch builds the
// command line ("-version 2.1 -port 9990"): with -port it connects to the link
// on 127.0.0.1, reports its connection state (status packets), the link's
// round trip every second (delay packets) and the seconds since the last key
// or mouse input in its window (idle-time packets), logs every video
// configuration it receives, and ends when the client closes the link.
// Without -port it only shows its window. Window options: --size WxH,
// --minimized, --fullscreen. It waits for events without polling, so it costs
// nothing while idle.
//
// Log: Vantor/logs/vantor.log of the installation (the folder above its own
// version folder), lines "[%Y-%m-%d %H:%M:%S.mmm][level]text" ending in CR LF.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tools/vantor/link_client.h"
#include "tools/vantor/vantor_log.h"

namespace {

constexpr const char* window_class = "SDL_app";
constexpr const char* window_title = "Tessaly云电脑";

// From the link's thread: SDL's event queue may be fed from any thread.
void request_quit() {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

bool is_input(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int width = 800, height = 600;
  Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "bad --size, want WxH\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--minimized") == 0) {
      flags |= SDL_WINDOW_MINIMIZED;
    } else if (std::strcmp(argv[i], "--fullscreen") == 0) {
      flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    } else if (argv[i][0] == '-' && i + 1 < argc && argv[i + 1][0] != '-') {
      std::string name = argv[i];
      name.erase(0, name.find_first_not_of('-'));
      options[name] = argv[++i];
    }
  }

  vantor::log_t log(vantor::default_log_path());
  log.write("info", "start, pid " + std::to_string(::getpid()));

  // SDL reads the X11 class only from the environment, before its video start.
  setenv("SDL_VIDEO_X11_WMCLASS", window_class, 1);
  // The client finds, raises and hides this window through X11: in a Wayland
  // session it must live on XWayland.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    log.write("error", std::string("SDL_Init: ") + SDL_GetError());
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        width, height, flags);
  if (!window) {
    log.write("error", std::string("SDL_CreateWindow: ") + SDL_GetError());
    std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  // SIGTERM and SIGINT are SDL's: its handlers (installed by SDL_Init) only
  // note the signal, and the event loop turns it into SDL_QUIT. Nothing that
  // takes a lock may run inside a signal handler.

  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  auto paint = [&] {
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, 12, 26, 64, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
  };
  paint();

  vantor::link_client_t link(log, request_quit);
  if (const auto it = options.find("port"); it != options.end()) {
    const int port = std::atoi(it->second.c_str());
    if (port > 0 && port < 65536) {
      link.start(static_cast<std::uint16_t>(port));
    } else {
      log.write("error", "bad link port " + it->second);
    }
  }

  SDL_Event e;
  bool running = true;
  while (running && SDL_WaitEvent(&e)) {
    if (e.type == SDL_QUIT) {
      running = false;
    } else if (is_input(e)) {
      link.note_input();
    } else if (e.type == SDL_WINDOWEVENT &&
               (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      paint();
    }
  }
  link.stop();
  log.write("info", "quit");
  if (renderer) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
