// Drawing a page in parts at a desktop window's viewport: every row of the
// drawing shows what that row of the page shows in an unscrolled window of
// the page's width and 800 rows, however tall the drawn area. Run once at
// the display's own scale and once with GDK_SCALE=2.
#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "browser/EngineContext.h"
#include "browser/PageDrawing.h"
#include "browser/ViewGeometry.h"
#include "snapshot/DrawingStream.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"
#include "tests/support/KeptRows.h"
#include "tests/support/RunUntil.inl"

namespace brisvane::test {
namespace {

constexpr std::uint32_t kBlue = 0x0000ff;
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00a000;
constexpr std::uint32_t kOrange = 0xff8000;
constexpr std::uint32_t kYellow = 0xffff00;
constexpr std::uint32_t kPurple = 0x800080;
constexpr std::uint32_t kWhite = 0xffffff;

// Rows [top, bottom) show `rgb` in column `x`.
struct Run {
  int x, top, bottom;
  std::uint32_t rgb;
};

std::string Css(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
  return text;
}

// Band `i` of a banded page: a colour of its own, none of the others above.
std::uint32_t BandColour(int i) {
  return (static_cast<std::uint32_t>(i * 5 % 256) << 16) |
         (static_cast<std::uint32_t>((255 - i * 5) & 0xff) << 8) |
         static_cast<std::uint32_t>(i * 37 % 256);
}

std::string Bands(int first, int count) {
  std::string html;
  for (int i = first; i < first + count; ++i)
    html += "<div style='height:1000px;background:" + Css(BandColour(i)) + "'></div>";
  return html;
}

// The colour of the drawing at (x, y), without the unused byte.
using Pixels = std::function<std::uint32_t(int x, int y)>;

// `area` of the browser as the Save command draws it: every row, each its
// width of 32-bit words.
std::vector<std::vector<std::uint32_t>> DrawnRows(TWebBrowser& browser, const TRect& area) {
  KeptRows rows(area.Width());
  DrawInto(*browser.DefaultInterface(), area, 1, rows);
  EXPECT_EQ(static_cast<int>(rows.rows.size()), area.Height());
  return rows.rows;
}

// Every row of every run, so that a seam, a band repeated or a row left
// out anywhere is caught; the first wrong row of a run is reported.
void ExpectRuns(const Pixels& at, const std::vector<Run>& runs) {
  for (const Run& run : runs)
    for (int y = run.top; y < run.bottom; ++y) {
      const std::uint32_t got = at(run.x, y);
      if (got == run.rgb) continue;
      ADD_FAILURE() << "row " << y << " at x " << run.x << " is " << Css(got) << ", expected "
                    << Css(run.rgb) << " for rows " << run.top << "-" << run.bottom;
      break;
    }
}

// How many rows of column `x` show `rgb`: an element drawn once shows it
// for exactly its own height.
int RowsOf(const Pixels& at, int x, int height, std::uint32_t rgb) {
  int rows = 0;
  for (int y = 0; y < height; ++y) rows += at(x, y) == rgb;
  return rows;
}

std::uint32_t Pixel(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
  const unsigned char* row = surface->get_data() + static_cast<std::ptrdiff_t>(y) * surface->get_stride();
  std::uint32_t pixel;
  std::memcpy(&pixel, row + x * 4, 4);
  return pixel & 0xffffff;
}

// Through the browser, as the Save command uses it.
struct SaveCase {
  const char* name;
  std::string html;
  const char* fragment;  // the address's, which scrolls the page
  int pageHeight;        // its body's scroll height at 1280 x 800
  std::vector<Run> runs;
  // A colour that shows in column `onceX` for exactly `onceRows` rows: an
  // element drawn once, or (0) a style for a window taller than 800.
  std::uint32_t onceRgb;
  int onceX, onceRows;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// A 100vh hero under a fixed header, then sections: the hero is one window
// high, not the whole page's height.
const char kHero[] =
    "<!DOCTYPE html><html><head><style>body{margin:0}"
    "header{position:fixed;top:0;left:0;right:0;height:60px;background:#0000ff}"
    ".hero{height:100vh;background:#ff0000}section{height:1500px}</style></head><body>"
    "<header></header><div class=hero></div>"
    "<section style='background:#00a000'></section><section style='background:#ffff00'></section>"
    "<section id=s3 style='background:#ff8000'></section>"
    "<section style='background:#00a000'></section><section style='background:#ffff00'></section>"
    "</body></html>";

const std::vector<Run> kHeroRuns = {
    {640, 0, 60, kBlue},        {640, 60, 800, kRed},      {640, 800, 2300, kGreen},
    {640, 2300, 3800, kYellow}, {640, 3800, 5300, kOrange}, {640, 5300, 6800, kGreen},
    {640, 6800, 8300, kYellow}, {640, 8300, 8350, kWhite}};

const SaveCase kSaveCases[] = {
    // Two columns side by side at a desktop width; a half-window block one
    // window high, and no media query for a window taller than 800.
    {"ResponsiveAtTheDesktopWidth",
     "<!DOCTYPE html><html><head><style>body{margin:0}#cols{display:flex;flex-wrap:wrap}"
     "#cols div{width:600px;height:300px}@media (max-width:1199px){#cols div{width:100%}}"
     "#win{height:50vh;background:#0000ff}@media (min-height:801px){#win{background:#ff0000}}"
     "#rest{height:3000px;background:#ffff00}</style></head><body><div id=cols>"
     "<div style='background:#ff0000'></div><div style='background:#00a000'></div></div>"
     "<div id=win></div><div id=rest></div></body></html>",
     "",
     3700,
     {{300, 0, 300, kRed},
      {900, 0, 300, kGreen},
      {300, 300, 700, kBlue},
      {300, 700, 3700, kYellow},
      {1100, 700, 3700, kYellow}},
     kRed,
     900,
     0},
    {"HeroUnderAFixedHeader", kHero, "", 8300, kHeroRuns, kBlue, 640, 60},
    // Scrolled to its third section by the address: drawn from its top all
    // the same.
    {"HeroScrolledByItsAddress", kHero, "#s3", 8300, kHeroRuns, kBlue, 640, 60},
};

class DrawPartsTest : public ::testing::TestWithParam<SaveCase> {
 protected:
  void TearDown() override { Browser().SetVisible(true); }
};

TEST_P(DrawPartsTest, EveryRowAsTheUnscrolledWindowShowsIt) {
  const SaveCase& c = GetParam();
  const std::string path = std::string("/parts-") + c.name;
  Server().Add(path, c.html);
  ASSERT_TRUE(Browser().SetWidth(1280) && Browser().SetHeight(800));
  ASSERT_TRUE(Load(Browser(), Server().Url(path) + c.fragment));

  // As the Save command does it: the height at that size, then the width.
  Browser().SetVisible(false);
  const int height = Browser().BodyScrollHeight() + 50;
  ASSERT_EQ(height, c.pageHeight + 50);
  ASSERT_TRUE(Browser().SetHeight(height));
  ASSERT_EQ(Browser().BodyScrollHeight() + 50, height) << "the page's layout changed with the height";
  const int width = Browser().BodyScrollWidth() + 50;
  ASSERT_TRUE(Browser().SetWidth(width));

  const auto rows = DrawnRows(Browser(), TRect{0, 0, width, height});
  ASSERT_EQ(static_cast<int>(rows.size()), height);
  const Pixels at = [&](int x, int y) { return rows[y][x] & 0xffffff; };
  ExpectRuns(at, c.runs);
  EXPECT_EQ(RowsOf(at, c.onceX, height, c.onceRgb), c.onceRows) << Css(c.onceRgb);

  // A second drawing finds the page as the first did: what the drawing
  // changed on the page was put back.
  EXPECT_TRUE(DrawnRows(Browser(), TRect{0, 0, width, height}) == rows);
}

INSTANTIATE_TEST_SUITE_P(Pages, DrawPartsTest, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A photo the engine decodes only when it first paints it: noise, with a
// flat square of `rgb` in its middle.
std::string NoisyPng(int width, int height, std::uint32_t rgb) {
  auto image = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
  unsigned char* data = image->get_data();
  std::uint32_t seed = rgb ^ 0x9e3779b9u;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * image->get_stride());
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool middle = std::abs(x - width / 2) < 40 && std::abs(y - height / 2) < 40;
      row[x] = middle ? rgb : (seed >> 8);
    }
  }
  image->mark_dirty();
  std::string png;
  image->write_to_png_stream([&png](const unsigned char* bytes, unsigned int length) {
    png.append(reinterpret_cast<const char*>(bytes), length);
    return CAIRO_STATUS_SUCCESS;
  });
  return png;
}

// Large photos down a page, each drawn in full: a part painted before the
// engine had decoded one showed it blank.
TEST(DrawPhotosTest, EveryLargePhotoIsInItsPart) {
  const std::uint32_t colours[] = {kRed, kGreen, kBlue, kOrange, kPurple, kYellow, kRed, kBlue};
  constexpr int kPhotos = sizeof colours / sizeof colours[0];
  std::string html = "<!DOCTYPE html><html><body style='margin:0'>";
  for (int i = 0; i < kPhotos; ++i) {
    const std::string path = "/photo" + std::to_string(i) + ".png";
    Server().Add(path, LoopbackServer::Page{NoisyPng(1000, 700, colours[i]), "image/png"});
    html += "<div style='height:800px'></div><img style='display:block' src='" + path + "'>";
  }
  html += "</body></html>";
  Server().Add("/photos.html", html);
  ASSERT_TRUE(Browser().SetWidth(1280) && Browser().SetHeight(800));
  ASSERT_TRUE(Load(Browser(), Server().Url("/photos.html")));
  const int height = Browser().BodyScrollHeight() + 50;
  ASSERT_EQ(height, kPhotos * 1500 + 50);
  ASSERT_TRUE(Browser().SetHeight(height));

  const auto rows = DrawnRows(Browser(), TRect{0, 0, 1280, height});
  ASSERT_EQ(static_cast<int>(rows.size()), height);
  for (int i = 0; i < kPhotos; ++i)
    EXPECT_EQ(Css(rows[i * 1500 + 800 + 350][500] & 0xffffff), Css(colours[i])) << "photo " << i;
}

// The view is hidden while its parts are drawn: shown again afterwards,
// the page has its frames and is told it is seen, as before the drawing.
TEST(DrawShownAgainTest, ThePageIsShownAgainAfterADrawing) {
  Server().Add("/shown.html", "<!DOCTYPE html><html><body style='margin:0'>"
                              "<div style='height:3000px;background:#cc2200'></div></body></html>");
  ASSERT_TRUE(Browser().SetWidth(1280) && Browser().SetHeight(800));
  ASSERT_TRUE(Load(Browser(), Server().Url("/shown.html")));
  ASSERT_TRUE(Browser().SetHeight(3050));
  DrawnRows(Browser(), TRect{0, 0, 1280, 3050});
  EXPECT_EQ(Browser().RunScript("await new Promise(done => requestAnimationFrame(done));"
                                "await fetch('/state/' + document.visibilityState);",
                                5000),
            "");
  EXPECT_EQ(Server().Hits("/state/visible"), 1);
}

// Taller than a bitmap (or the engine's own snapshot) can be: straight to
// the drawing on a view of our own, its parts collected as they come.
class PartsView {
 public:
  explicit PartsView(int width)
      : view_(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(SharedContext()))),
        geometry_(window_, view_),
        drawing_(view_, [](EngineCall& call, const char* what) {
          if (!RunUntil([&] { return call.Done(); }, 30000)) {
            call.Cancel();
            throw BrowserError(std::string("no answer while ") + what);
          }
        }),
        width_(width) {
    g_object_ref_sink(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    gtk_container_add(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
    window_.show_all();
  }
  ~PartsView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_container_remove(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
    g_object_unref(view_);
  }
  PartsView(const PartsView&) = delete;
  PartsView& operator=(const PartsView&) = delete;

  // Loaded and laid out in a window of our width and 800 rows.
  bool Load(const std::string& url) {
    if (!geometry_.Allocate(width_, 800)) return false;
    finished_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
    if (!RunUntil([&] { return finished_; }, 20000)) return false;
    auto call = geometry_.AwaitViewport(width_, 800);
    return RunUntil([&] { return call->Done(); }, 20000) && call->Error().empty();
  }

  int Scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(view_)); }
  PageDrawing& Drawing() { return drawing_; }

  // Draws `height` rows from page row `first`; keeps column `x` of each
  // (CSS pixels) and where each part landed, checking that the part's
  // pixels match its place.
  std::vector<std::uint32_t> DrawColumn(int height, int x, std::vector<TRect>& dests, int first = 0) {
    std::vector<std::uint32_t> column(height, 0x123456);
    const int scale = Scale();
    int final = 0;  // rows told as final so far: no later part may reach them
    drawing_.Draw(TRect{0, first, width_, first + height}, 0, [&](const Cairo::RefPtr<Cairo::ImageSurface>& part, const TRect& dest,
                                 int done) {
      EXPECT_GE(dest.Top, final) << "a part drew over rows told as final";
      EXPECT_GE(done, final);
      EXPECT_LE(done, std::min(dest.Bottom, height));
      final = done;
      EXPECT_EQ(part->get_width(), dest.Width() * scale);
      EXPECT_EQ(part->get_height(), dest.Height() * scale);
      part->flush();
      for (int y = std::max(dest.Top, 0); y < std::min(dest.Bottom, height); ++y)
        column[y] = Pixel(part, x * scale, (y - dest.Top) * scale);
      dests.push_back(dest);
    });
    EXPECT_EQ(final, height) << "the last part leaves rows untold";
    return column;
  }

 private:
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<PartsView*>(self)->finished_ = true;
  }

  Gtk::OffscreenWindow window_;
  WebKitWebView* view_;
  ViewGeometry geometry_;
  PageDrawing drawing_;
  int width_;
  bool finished_ = false;
};

struct TallCase {
  const char* name;
  std::string html;
  int width, height;  // of the view and of the area drawn
  std::vector<Run> runs;
  // Each drawn once: its colour and its rows in the probe column.
  std::vector<std::pair<std::uint32_t, int>> once;
};

void PrintTo(const TallCase& c, std::ostream* os) { *os << c.name; }

std::vector<Run> BandRuns(int x, int top, int first, int count) {
  std::vector<Run> runs;
  for (int i = 0; i < count; ++i)
    runs.push_back({x, top + i * 1000, top + (i + 1) * 1000, BandColour(first + i)});
  return runs;
}

TallCase FixedAndSticky() {
  TallCase c{"FixedAndStickyOnAPageTallerThan32767",
             "<!DOCTYPE html><html><head><style>body{margin:0}"
             "#top{position:fixed;top:0;left:0;right:0;height:60px;background:#0000ff}"
             "#bottom{position:fixed;bottom:0;left:0;right:0;height:60px;background:#00a000}"
             "#sticky{position:sticky;top:60px;height:50px;background:#ff8000}"
             // Its containing block is the window's: one window high.
             "#window{position:absolute;left:0;right:0;top:5050px;height:100%;background:#800080}"
             "</style></head><body><div id=top></div><div id=bottom></div><div id=window></div>" +
                 Bands(0, 2) + "<div id=sticky></div>" + Bands(2, 40) + "</body></html>",
             300,
             42100,
             {{150, 0, 60, kBlue},
              {150, 60, 740, BandColour(0)},
              {150, 740, 800, kGreen},
              {150, 800, 1000, BandColour(0)},
              {150, 1000, 2000, BandColour(1)},
              {150, 2000, 2050, kOrange},
              {150, 5050, 5850, kPurple},
              {150, 5850, 6050, BandColour(5)},
              {150, 42050, 42100, kWhite}},
             {{kBlue, 60}, {kGreen, 60}, {kOrange, 50}, {kPurple, 800}}};
  for (const Run& band : BandRuns(150, 2050, 2, 40))
    if (band.top != 5050) c.runs.push_back(band);
  return c;
}

// As Node's manual has it: a header that its own observer shrinks once it
// is no longer wholly in the window ("pinned"). Moved up for the parts, the
// page must not shrink it: the bands below would come up by 140 rows at a
// seam.
TallCase AHeaderThatShrinksOncePinned() {
  TallCase c{"AHeaderThatShrinksOncePinned",
             "<!DOCTYPE html><html><head><style>body{margin:0}"
             ".header{position:sticky;top:-1px;height:200px;background:#0000ff}"
             ".header.is-pinned{height:60px}</style></head><body><div class=header></div>" +
                 Bands(0, 12) +
                 "<script>const header = document.querySelector('.header');"
                 "new IntersectionObserver(entries => header.classList.toggle('is-pinned',"
                 " entries[0].intersectionRatio < 1), {threshold: [1]}).observe(header);"
                 "</script></body></html>",
             100,
             12200,
             {{50, 0, 200, kBlue}},
             {{kBlue, 200}}};
  for (const Run& band : BandRuns(50, 200, 0, 12)) c.runs.push_back(band);
  return c;
}

const TallCase kTallCases[] = {
    FixedAndSticky(),
    AHeaderThatShrinksOncePinned(),
    {"BandsEvery1000RowsOn50000", "<!DOCTYPE html><html><body style='margin:0'>" + Bands(0, 50) +
                                      "</body></html>",
     100, 50000, BandRuns(50, 0, 0, 50), {}},
};

class DrawTallTest : public ::testing::TestWithParam<TallCase> {};

TEST_P(DrawTallTest, PartsTileTheAreaAndEveryRowIsThePages) {
  const TallCase& c = GetParam();
  const std::string path = std::string("/tall-") + c.name;
  Server().Add(path, c.html);
  PartsView view(c.width);
  ASSERT_TRUE(view.Load(Server().Url(path)));
  if (const char* scale = std::getenv("GDK_SCALE")) {
    ASSERT_EQ(view.Scale(), std::atoi(scale)) << "the display's scale did not take";
  }

  std::vector<TRect> dests;
  const std::vector<std::uint32_t> column = view.DrawColumn(c.height, c.runs.front().x, dests);
  ASSERT_FALSE(dests.empty());
  int next = 0;
  for (const TRect& dest : dests) {
    EXPECT_EQ(dest.Top, next) << "a gap or an overlap between parts";
    EXPECT_EQ(dest.Left, 0);
    EXPECT_EQ(dest.Width(), c.width);
    EXPECT_LE(dest.Height(), 800);
    next = dest.Bottom;
  }
  EXPECT_GE(next, c.height);

  const Pixels at = [&](int, int y) { return column[y]; };
  ExpectRuns(at, c.runs);
  for (const auto& [rgb, rows] : c.once)
    EXPECT_EQ(RowsOf(at, c.runs.front().x, c.height, rgb), rows) << Css(rgb);
}

// Drawn in two drawings with the page held moved up between them, as a
// save draws a tall page's cuts and then its parts: between them the page
// runs its frames, and an observer told of the moves would have shrunk the
// header by then.
TEST(DrawPinnedTest, APageThatReactsToBeingMovedIsDrawnAsItStands) {
  const TallCase c = AHeaderThatShrinksOncePinned();
  Server().Add("/pinned-twice", c.html);
  PartsView view(c.width);
  ASSERT_TRUE(view.Load(Server().Url("/pinned-twice")));
  std::vector<TRect> dests;
  const int half = 6000;
  view.Drawing().Hold(c.height);
  std::vector<std::uint32_t> column = view.DrawColumn(half, 50, dests);
  // A few frames of the page's own between the drawings.
  RunUntil([] { return false; }, 200);
  const std::vector<std::uint32_t> rest = view.DrawColumn(c.height - half, 50, dests, half);
  view.Drawing().Release();
  column.insert(column.end(), rest.begin(), rest.end());
  const Pixels at = [&](int, int y) { return column[y]; };
  ExpectRuns(at, c.runs);
  EXPECT_EQ(RowsOf(at, 50, c.height, kBlue), 200);
}

INSTANTIATE_TEST_SUITE_P(Pages, DrawTallTest, ::testing::ValuesIn(kTallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisvane::test
