// xshot <file.png> [x y width height]: saves the X display's screen (or a part of it) as PNG.
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fputs("usage: xshot <file.png> [x y width height]\n", stderr);
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    std::fputs("xshot: cannot open the display\n", stderr);
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0, w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    w = std::atoi(argv[4]);
    h = std::atoi(argv[5]);
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
  GError* err = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &err, nullptr)) {
    std::fprintf(stderr, "xshot: %s\n", err ? err->message : "no picture");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
