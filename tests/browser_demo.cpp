// Opens one web dialog on a URL, for looking at pages and taking screenshots:
//   browser_demo <url> [--osr] [--install-dir DIR]
// Pages get the command "echo" (answers its parameter). Trusted origin: the URL's own.
#include <gtk/gtk.h>

#include <cstring>
#include <iostream>

#include "client/browser/event_handler.h"
#include "client/browser/osr_window.h"
#include "client/browser/web.h"
#include "client/browser/web_dlg.h"
#include "client/browser/window_interface.h"
#include "common/config/ini.h"
#include "common/config/paths.h"

int main(int argc, char** argv) {
  using namespace morvel::cef;
  // With no positional argument the page is about:blank, and the configuration is looked for under
  // the module's own directory.
  std::string url = "about:blank", install_dir = morvel::module_dir();
  bool osr = false;
  // Any argument that is not an option becomes the URL, so the last one wins; a trailing
  // "--install-dir" with no value fails the bound check and is taken as the URL.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--osr")) osr = true;
    else if (!std::strcmp(argv[i], "--install-dir") && i + 1 < argc) install_dir = argv[++i];
    else url = argv[i];
  }
  const std::string ini = morvel::join_path(install_dir, "config/config.ini");
  // Captures the ini path by value, so the same reader can be handed to both prepare_process and
  // the web_t constructor.
  auto config = [ini](const std::string& s, const std::string& k, const std::string& d) {
    return morvel::ini_read_file(ini, s, k, d);
  };
  web_t::prepare_process(config);
  gtk_init(&argc, &argv);
  logger::logger_t log(true);
  // Lines go to stderr as they come, with no newline added, unlike the engine callbacks below.
  log.add_sink([](const std::string& line) { std::cerr << line; });
  web_t web([](const std::string& text) { std::cerr << "[engine] " << text << "\n"; },
            [](const page_load_t& l) { std::cerr << "loaded " << l.url << (l.main_frame ? "" : " (frame)") << "\n"; },
            nullptr,
            [](int code, const std::string& id, const std::string& text, const std::string& u) {
              std::cerr << "load error " << code << " [" << id << "] " << text << " " << u << "\n";
            },
            config, log.log_func());
  engine_options_t options;
  options.extension_dir = ORBIN_EXTENSION_DIR;
  options.trusted_origins = {url};
  web.initialize(options);
  web.handler().set_ui_int(make_window_interface(web));
  web.add_func("echo", [](const std::string& p) { return p; });

  // Stays empty with --osr; that branch does not keep the handle create_osr_window returns.
  std::unique_ptr<CefWebDlg> dlg;
  if (osr) {
    OsrWindow::options_t o;
    o.rect = {100, 100, 900, 700};
    o.wnd_id = "demo";
    o.url = url;
    o.show_when_created = true;
    OsrWindow::create_osr_window(web, o);
  } else {
    // The end-to-end test passes its keep_frame value in this fourth place, so this dialog keeps
    // its frame.
    dlg = std::make_unique<CefWebDlg>(web, url, nullptr, true, false);
    dlg->create({100, 100, 1100, 800}, "demo", url, nullptr, nullptr);
    dlg->show_front();
  }
  // Blocks in the GTK main loop; web.shutdown runs only once gtk_main returns.
  gtk_main();
  web.shutdown();
}
