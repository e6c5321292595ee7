// render_icon SVG SIZE PNG: draws the application's SVG icon as a SIZE x SIZE PNG image, for the
// icon theme's fixed-size folders (menus and docks that do not draw SVG take those).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <iostream>
#include <string_view>

#include "host/gtk/gobject_ptr.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: render_icon SVG SIZE PNG\n";
    return 2;
  }
  const std::string_view size_text = argv[2];
  int size = 0;
  const auto [end, parsed] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (parsed != std::errc() || end != size_text.data() + size_text.size() || size < 1 || size > 4096) {
    std::cerr << "render_icon: SIZE must be a number from 1 to 4096\n";
    return 2;
  }
  GError* raw_error = nullptr;
  auto icon = nk::gtk::adopt(gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, TRUE, &raw_error));
  nk::gtk::GErrorPtr error(raw_error);
  if (!icon) {
    std::cerr << "render_icon: " << argv[1] << ": " << (error ? error->message : "cannot be read") << "\n";
    return 1;
  }
  if (gdk_pixbuf_get_width(icon.get()) != size || gdk_pixbuf_get_height(icon.get()) != size) {
    std::cerr << "render_icon: " << argv[1] << " is not square\n";
    return 1;
  }
  if (!gdk_pixbuf_save(icon.get(), argv[3], "png", &raw_error, nullptr)) {
    error.reset(raw_error);
    std::cerr << "render_icon: " << argv[3] << ": " << (error ? error->message : "cannot be written") << "\n";
    return 1;
  }
  return 0;
}
