#include "tests/support/BandedPage.h"

#include <cstdlib>

namespace brisvane::test {

namespace {

struct Colour {
  int r, g, b;
};

// Every band a colour of its own, each channel well away from white.
Colour BandColour(int band) {
  return {40 + (band * 37) % 160, 40 + (band * 91) % 160, 40 + (band * 53) % 160};
}

std::string Css(const Colour& c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace

std::string BandedPage(int bands) {
  std::string html =
      "<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0}"
      "body{width:1280px}div{height:" + std::to_string(kBandRows) + "px}"
      "i{display:block;height:" + std::to_string(kBandBlock) + "px}</style></head><body>";
  for (int band = 0; band < bands; ++band)
    html += "<div><i style='background:repeating-linear-gradient(90deg," + Css(BandColour(band)) +
            " 0 20px,#000 20px 24px)'></i></div>";
  return html + "</body></html>";
}

bool BandedRowIsPlain(int bands, int y) { return y >= bands * kBandRows || y % kBandRows >= kBandBlock; }

std::string CheckBandedRow(int bands, int y, const unsigned char* rgb, int width, int tolerance) {
  const Colour white{255, 255, 255}, black{0, 0, 0};
  const bool plain = BandedRowIsPlain(bands, y);
  const Colour colour = plain ? white : BandColour(y / kBandRows);
  struct Sample {
    int x;
    Colour expected;
  };
  // The middle of a coloured stripe and of a black one, near both ends of
  // the page's width, and the margin right of it.
  const Sample samples[] = {{10, colour},           {22, plain ? white : black},
                            {1258, colour},         {1270, plain ? white : black},
                            {width - 10, white}};
  for (const Sample& s : samples) {
    if (s.x < 0 || s.x >= width) continue;
    const unsigned char* p = rgb + 3 * s.x;
    if (std::abs(p[0] - s.expected.r) > tolerance || std::abs(p[1] - s.expected.g) > tolerance ||
        std::abs(p[2] - s.expected.b) > tolerance)
      return "row " + std::to_string(y) + " x " + std::to_string(s.x) + ": " + std::to_string(p[0]) +
             "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + " not " +
             std::to_string(s.expected.r) + "," + std::to_string(s.expected.g) + "," +
             std::to_string(s.expected.b);
  }
  return {};
}

}  // namespace brisvane::test
