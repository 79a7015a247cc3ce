// Draws the program's icon: a browser window whose page is a small landscape
// photo, for "a web page saved as a picture". The picture is drawn on a
// 32 x 32 grid and scaled to the size asked for, so that every size shows the
// same drawing.
//
// MAINICON, the 32 x 32 PNG compiled into the program, is committed; rebuild
// it after a change here with
//   cmake --build <build dir> --target brisvane_icon
// The build draws the installed sizes itself (48, 128 and the scalable SVG).
//
// Usage: brisvane_draw_icon SIZE OUTPUT.png   a PNG of SIZE x SIZE pixels
//        brisvane_draw_icon SIZE OUTPUT.svg   an SVG of SIZE x SIZE px, vector
#include <cairo-svg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <cairomm/context.h>
#include <cairomm/surface.h>

namespace {

void RoundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y,
                 double w, double h, double r) {
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// The picture on its 32 x 32 grid.
void DrawIcon(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The window: a dark frame with a title bar.
  RoundedRect(cr, 1.5, 2.5, 29, 27, 3);
  cr->set_source_rgb(0.16, 0.24, 0.33);
  cr->fill_preserve();
  cr->set_line_width(1);
  cr->stroke();

  // Its three buttons.
  const double dots[3][3] = {{0.93, 0.33, 0.29}, {0.98, 0.75, 0.18}, {0.30, 0.78, 0.38}};
  for (int i = 0; i < 3; ++i) {
    cr->arc(5.5 + 3.5 * i, 5.5, 1.25, 0, 2 * M_PI);
    cr->set_source_rgb(dots[i][0], dots[i][1], dots[i][2]);
    cr->fill();
  }

  // The page: sky, sun, two hills.
  cr->rectangle(3, 9, 26, 19);
  auto sky = Cairo::LinearGradient::create(0, 9, 0, 28);
  sky->add_color_stop_rgb(0, 0.40, 0.67, 0.95);
  sky->add_color_stop_rgb(1, 0.80, 0.91, 1.00);
  cr->set_source(sky);
  cr->fill();

  cr->arc(22.5, 14.5, 3, 0, 2 * M_PI);
  cr->set_source_rgb(1.00, 0.80, 0.20);
  cr->fill();

  cr->move_to(3, 28);
  cr->line_to(3, 23);
  cr->line_to(10, 16);
  cr->line_to(17, 23);
  cr->line_to(29, 28);
  cr->close_path();
  cr->set_source_rgb(0.20, 0.55, 0.30);
  cr->fill();

  cr->move_to(12, 28);
  cr->line_to(20, 20);
  cr->line_to(29, 25);
  cr->line_to(29, 28);
  cr->close_path();
  cr->set_source_rgb(0.33, 0.70, 0.36);
  cr->fill();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  char* rest = nullptr;
  const long size = argc == 3 ? std::strtol(argv[1], &rest, 10) : 0;
  const std::string out = argc == 3 ? argv[2] : "";
  if (argc != 3 || *rest != '\0' || size < 16 || size > 1024 ||
      !(EndsWith(out, ".png") || EndsWith(out, ".svg"))) {
    std::fprintf(stderr, "usage: %s SIZE OUTPUT.png|OUTPUT.svg (SIZE from 16 to 1024)\n", argv[0]);
    return 2;
  }
  const double scale = size / 32.0;
  try {
    if (EndsWith(out, ".svg")) {
      // Sized in px, not cairo's default points, so that the picture's
      // units are the icon's pixels.
      auto surface = Cairo::SvgSurface::create(out, size, size);
      cairo_svg_surface_set_document_unit(surface->cobj(), CAIRO_SVG_UNIT_PX);
      auto cr = Cairo::Context::create(surface);
      cr->scale(scale, scale);
      DrawIcon(cr);
      surface->finish();
    } else {
      auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size, size);
      auto cr = Cairo::Context::create(surface);
      cr->scale(scale, scale);
      DrawIcon(cr);
      surface->write_to_png(out);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], out.c_str(), e.what());
    return 1;
  }
  return 0;
}
