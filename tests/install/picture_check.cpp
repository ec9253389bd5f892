// picture_check <path>:<size>...: each picture loads with gdk-pixbuf, the
// loader the tray and the windows use, and has that size with an alpha channel.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto colon = arg.rfind(':');
    const std::string path = arg.substr(0, colon);
    const int size = std::atoi(arg.c_str() + colon + 1);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error ? error->message : "no picture");
      if (error) g_error_free(error);
      ++failed;
      continue;
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    if (w != size || h != size || !gdk_pixbuf_get_has_alpha(pixbuf)) {
      std::fprintf(stderr, "%s: %dx%d, alpha %d; want %dx%d with alpha\n", path.c_str(), w, h,
                   gdk_pixbuf_get_has_alpha(pixbuf), size, size);
      ++failed;
    }
    g_object_unref(pixbuf);
  }
  return failed ? 1 : 0;
}
