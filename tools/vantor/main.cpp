// Stand-in for the streaming client: one SDL2 window with the class and title
// the client looks for. It waits for events without polling, so it costs
// nothing while idle. Options: --size WxH, --minimized, --fullscreen; other
// arguments (such as the link port the client passes) are accepted and ignored.
#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* window_class = "SDL_app";
constexpr const char* window_title = "Tessaly云电脑";

void on_signal(int) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);  // safe from a signal handler: SDL's queue takes a spinlock only
}

}  // namespace

int main(int argc, char** argv) {
  int width = 800, height = 600;
  Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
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
    }
  }

  // SDL reads the X11 class only from the environment, before its video start.
  setenv("SDL_VIDEO_X11_WMCLASS", window_class, 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        width, height, flags);
  if (!window) {
    std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  auto paint = [&] {
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, 12, 26, 64, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
  };
  paint();

  SDL_Event e;
  bool running = true;
  while (running && SDL_WaitEvent(&e)) {
    if (e.type == SDL_QUIT) {
      running = false;
    } else if (e.type == SDL_WINDOWEVENT &&
               (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      paint();
    }
  }
  if (renderer) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
