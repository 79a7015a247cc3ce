// What a save draws of pages built the way real sites are: laid out in a
// desktop window from their first byte, measured whole, given time for what
// they do after their load, scrolled through when they show content only as
// it comes into view. The real engine on loopback pages, the real save road
// (SaveShownPage), real files; pixels are checked at known rows.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/PageSave.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/WindowPage.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kRed{0xcc, 0x22, 0x00};
constexpr Rgb kBlue{0x00, 0x44, 0xcc};
constexpr Rgb kWhite{0xff, 0xff, 0xff};
// What the engine shows beyond a document in a dark colour scheme.
constexpr Rgb kDarkCanvas{0x1e, 0x1e, 0x1e};

// A pixel's colour, as a line for a failure's message.
std::string Shown(const test::JpegFile& jpeg, int x, int y) {
  const unsigned char* p = jpeg.At(x, y);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
         " at " + std::to_string(x) + "," + std::to_string(y);
}

bool Near(const test::JpegFile& jpeg, int x, int y, Rgb c) {
  const unsigned char* p = jpeg.At(x, y);
  return std::abs(p[0] - c.r) <= 24 && std::abs(p[1] - c.g) <= 24 && std::abs(p[2] - c.b) <= 24;
}

class DesktopPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As both front ends prepare theirs: a control of its own size, the
    // page laid out in a desktop window.
    browser_ = new TWebBrowser;
    browser_->SetWidth(50);
    browser_->SetHeight(312);
    browser_->SetLayoutSize(kMeasureWidth, kMeasureHeight);
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  // Loads `path` from the server and saves it as the Save command does.
  test::JpegFile Save(const std::string& path) {
    browser_->Navigate(ToWide(server_.Url(path)));
    EXPECT_TRUE(WaitForPage(*browser_));
    const std::string file = dir_ / "page.jpg";
    const PageSaveResult result =
        SaveShownPage(*browser_, JpegTarget::File(file), [] { return std::uint8_t{90}; });
    EXPECT_TRUE(result.written) << result.reason;
    return test::ReadJpeg(file);
  }

  static TWebBrowser* browser_;
  test::LoopbackServer server_;
  test::TempDir dir_{"desktop-page-test"};
};

TWebBrowser* DesktopPageTest::browser_ = nullptr;

// The page tells the server what window it sees at each moment of its
// load.
TEST_F(DesktopPageTest, APageSeesADesktopWindowFromItsFirstScript) {
  server_.Add("/size.html", test::kWindowPage);
  Save("/size.html");
  for (const char* when : {"head", "ready", "load"})
    EXPECT_EQ(server_.Hits(std::string("/seen/") + when + "/desktop"), 1) << when;
  // The control keeps the size its form gave it.
  EXPECT_EQ(browser_->Width(), 50);
  EXPECT_EQ(browser_->Height(), 312);
}

// Pages whose layout a plain reading of the body's scroll size gets wrong.
struct LayoutCase {
  const char* label;
  const char* html;
  int width, height;  // of the image
  struct Spot {
    int x, y;
    Rgb colour;
  };
  std::vector<Spot> spots;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.label; }

const LayoutCase kLayouts[] = {
    // A body narrower than its window (as the Debian Handbook has): kept in
    // its desktop layout, its bottom (laid out at the width measured) whole.
    {"NarrowBody",
     "<!DOCTYPE html><html><head><style>"
     "html{background:#fff} body{max-width:770px;margin:0 auto;background:#0044cc}"
     "#ribbon{position:absolute;top:0;right:0;width:100px;height:100px;background:#cc2200}"
     "@media (max-width:1000px){#ribbon{display:none}}"
     "p{margin:0;height:200px} #end{height:100px;background:#cc2200}"
     "</style></head><body><div id='ribbon'></div>"
     "<p></p><p></p><p></p><p></p><p></p><p></p><p></p><p></p><p></p><p></p>"
     "<div id='end'></div></body></html>",
     1330, 2150,
     {{1230, 50, kRed},                  // the wide layout's corner ribbon
      {1300, 50, kWhite},                 // right of the window: the margin
      {640, 1000, kBlue},                 // the body, centred in the window
      {100, 1000, kWhite},                // beside it
      {665, 2050, kRed},                  // its last rows, not cut off
      {665, 2125, kWhite}}},              // and the margin below
    // Drawn in the window it was measured in, not laid out again wider by
    // the margin: a right-aligned box ends at the window's edge, a centred
    // one stays centred in it, a rule for wider windows stays off, a bar
    // the page sizes to its window on a resize keeps the window's width;
    // the margin shows the page's own background.
    {"DrawnAtTheWidthItWasMeasuredAt",
     "<!DOCTYPE html><html style='background:#0044cc'><head><style>"
     "body{margin:0} div{height:100px}"
     "#right{position:absolute;top:0;right:0;width:100px;background:#cc2200}"
     "#centre{width:600px;margin:200px auto 0;background:#cc2200}"
     "#wide{display:none;background:#fff} @media (min-width:1300px){#wide{display:block}}"
     "#bar{width:1280px;background:#cc2200} #end{height:1000px}"
     "</style></head><body><div id='right'></div><div id='centre'></div><div id='wide'></div>"
     "<div id='bar'></div><div id='end'></div><script>"
     "addEventListener('resize', () => { bar.style.width = innerWidth + 'px'; });"
     "</script></body></html>",
     1330, 1450,
     {{1230, 50, kRed},   {1275, 50, kRed},   {1285, 50, kBlue},   // the window's edge
      {1300, 700, kBlue},                                         // the margin
      {345, 250, kRed},   {935, 250, kRed},   {335, 250, kBlue},  {945, 250, kBlue},
      {640, 350, kRed},   {1275, 350, kRed},  {1300, 350, kBlue},  // no wide rule; the bar
      {640, 1420, kBlue}}},                                        // the margin below
    // A document wider than its window (a wide table) is drawn whole
    // across, still laid out in the window: a box fixed at the window's
    // right edge stands there, not at the document's.
    {"WiderThanItsWindow",
     "<!DOCTYPE html><html><head><style>body{margin:0}"
     "#table{width:2000px;height:900px;background:linear-gradient(90deg,#0044cc 1990px,#cc2200 0)}"
     "#fixed{position:fixed;right:0;bottom:0;width:100px;height:100px;background:#cc2200}"
     "</style></head><body><div id='table'></div><div id='fixed'></div></body></html>",
     2050, 950,
     {{1230, 750, kRed}, {1300, 750, kBlue}, {1995, 100, kRed}, {1995, 850, kRed},
      {2025, 100, kWhite}, {1500, 925, kWhite}}},
    // A page in a dark colour scheme with no background of its own: the
    // margins are the engine's dark canvas, as below the document.
    {"MarginsInADarkCanvas",
     "<!DOCTYPE html><html><head><style>:root{color-scheme:dark} body{margin:0}"
     "div{height:500px}</style></head><body><div></div></body></html>",
     1330, 850,
     {{1300, 100, kDarkCanvas}, {640, 830, kDarkCanvas}, {1310, 830, kDarkCanvas}}},
    // Content in an absolutely placed box over a body of height 100% (as
    // documentation themes do): the body is the window's height, the
    // document far higher.
    {"AbsoluteOverAFullHeightBody",
     "<!DOCTYPE html><html style='height:100%'><head><style>"
     "body{height:100%;margin:0;overflow-x:hidden}"
     "#content{position:absolute;top:0;left:0;right:0;height:3000px;background:#0044cc}"
     "#end{position:absolute;bottom:0;left:0;right:0;height:100px;background:#cc2200}"
     "</style></head><body><div id='content'><div id='end'></div></div></body></html>",
     1330, 3050,
     {{665, 1500, kBlue}, {665, 2950, kRed}, {665, 3020, kWhite}}},
    // Sections rendered only near the viewport, sized by a guess until then
    // (as Node's manual has them): measured and drawn at their real size,
    // every one of them shown.
    {"SectionsRenderedOnlyNearTheViewport",
     "<!DOCTYPE html><html><head><style>body{margin:0}"
     "section{content-visibility:auto;contain-intrinsic-size:auto 5000px}"
     "section div{height:900px} section div+div{height:100px;background:#cc2200}"
     "</style></head><body>"
     "<section><div></div><div></div></section><section><div></div><div></div></section>"
     "<section><div></div><div></div></section><section><div></div><div></div></section>"
     "<section><div></div><div></div></section><section><div></div><div></div></section>"
     "</body></html>",
     1330, 6050,
     {{665, 950, kRed}, {665, 1950, kRed}, {665, 2950, kRed}, {665, 3950, kRed}, {665, 4950, kRed},
      {665, 5950, kRed}, {665, 5500, kWhite}, {665, 6020, kWhite}}},
    // The same, said in each section's own style attribute rather than a
    // style sheet.
    {"SectionsRenderedOnlyNearTheViewportByTheirOwnStyle",
     "<!DOCTYPE html><html><head><style>body{margin:0}"
     "section div{height:900px} section div+div{height:100px;background:#cc2200}"
     "</style></head><body>"
     "<section style='content-visibility:auto;contain-intrinsic-size:auto 5000px'><div></div><div></div></section>"
     "<section style='content-visibility:auto;contain-intrinsic-size:auto 5000px'><div></div><div></div></section>"
     "<section style='content-visibility:auto;contain-intrinsic-size:auto 5000px'><div></div><div></div></section>"
     "</body></html>",
     1330, 3050,
     {{665, 950, kRed}, {665, 1950, kRed}, {665, 2950, kRed}, {665, 2500, kWhite}}},
    // Content the page hides on purpose (content-visibility: hidden, as a
    // closed panel or `hidden=until-found` has) stays hidden, beside
    // content shown only near the viewport, which is shown.
    {"HiddenContentStaysHidden",
     "<!DOCTYPE html><html><head><style>body{margin:0}"
     "#shut{content-visibility:hidden;contain-intrinsic-size:auto 1000px;height:1000px}"
     "#near{content-visibility:auto;contain-intrinsic-size:auto 10px}"
     "#shut div,#near div{height:1000px;background:#cc2200}"
     "</style></head><body><div id='shut'><div></div></div>"
     "<div style='height:2000px'></div><div id='near'><div></div></div></body></html>",
     1330, 4050,
     {{665, 500, kWhite}, {665, 3500, kRed}}},
    // A page that styles its scroll bars and centres a column: every part
    // of the drawing shows the column at the same place, the last one too
    // (a scroll bar that took room in all parts but the last moved it).
    {"StyledScrollBarsAndACentredColumn",
     "<!DOCTYPE html><html><head><style>"
     "::-webkit-scrollbar{background:#eee} body{margin:0}"
     "#column{width:400px;margin:0 auto;height:3700px;border-left:10px solid #cc2200}"
     "</style></head><body><div id='column'></div></body></html>",
     1330, 3750,
     // The column's left edge at 435 in every part of 800 rows; none left
     // of it, none of the window's scroll bar at the right edge.
     {{438, 100, kRed},  {438, 900, kRed},  {438, 1700, kRed}, {438, 2500, kRed},
      {438, 3300, kRed}, {431, 3300, kWhite}, {431, 100, kWhite}, {1275, 100, kWhite}}},
    // The page's own scrolling boxes show no scroll bars either: not the
    // thin overlay bars over a box's right and bottom edges (they would
    // cross a code block's last line), nor bars the page styles, which
    // would take room.
    {"ScrollingBoxesWithoutScrollBars",
     "<!DOCTYPE html><html><head><style>body{margin:0;height:1000px}"
     ".box{position:absolute;top:100px;width:400px;height:300px;overflow:auto;"
     "background:#0044cc} .box div{width:2000px;height:2000px}"
     "#styled::-webkit-scrollbar{width:20px;height:20px;background:#cc2200}"
     "#styled::-webkit-scrollbar-thumb{background:#cc2200}"
     "</style></head><body><div class='box' style='left:100px'><div></div></div>"
     "<div class='box' id='styled' style='left:600px'><div></div></div></body></html>",
     1330, 1050,
     {{496, 110, kBlue},  {496, 130, kBlue},  {110, 396, kBlue}, {130, 396, kBlue},
      {990, 110, kBlue},  {990, 250, kBlue},  {610, 390, kBlue}, {800, 390, kBlue},
      {505, 110, kWhite}, {300, 405, kWhite}}},
};

class PageLayout : public DesktopPageTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PageLayout, IsSavedWholeInItsDesktopLayout) {
  const LayoutCase& c = GetParam();
  server_.Add("/layout.html", c.html);
  const test::JpegFile jpeg = Save("/layout.html");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, c.width);
  EXPECT_EQ(jpeg.height, c.height);
  if (jpeg.width != c.width || jpeg.height != c.height) return;
  for (const auto& spot : c.spots)
    EXPECT_TRUE(Near(jpeg, spot.x, spot.y, spot.colour)) << Shown(jpeg, spot.x, spot.y);
}

INSTANTIATE_TEST_SUITE_P(Save, PageLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.label); });

// Pages that go on after their load: each shows twelve red blocks of 400
// rows, 100 apart, that appear late. Every block must be whole in the
// picture, none caught half-faded.
struct LateCase {
  const char* label;
  const char* script;  // makes the blocks (.block) appear, in its own way
  bool inHandler = false;  // the body's onload attribute, not a script element
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.label; }

const LateCase kLate[] = {
    // Fetched after the load (the server takes its time) and faded in.
    {"FetchedAfterTheLoadAndFadedIn",
     "addEventListener('load', () => fetch('/late.txt').then(r => r.text()).then(() => {"
     "  document.querySelectorAll('.block').forEach(b => b.classList.add('shown'));"
     "}));"},
    // From a handler attribute, on a page without a script element: a
    // few requests one after the other, a moment apart, with nothing in
    // flight in between. Each next one is asked for by a timer set as the
    // last one's load ends (in the same task: the page's clock has it
    // before anything else of the page runs, however loaded the machine).
    {"FetchedByAHandlerAttributeOneAfterTheOther",
     "let n = 0; const next = () => { const r = new XMLHttpRequest();"
     "  r.open('GET', '/late.txt?' + n); r.onload = () => {"
     "  if (++n < 4) { setTimeout(next, 15); return; }"
     "  document.querySelectorAll('.block').forEach(b => b.classList.add('shown'));"
     "}; r.send(); }; next();",
     true},
    // Shown by the page's clock after its load: timers of 0, 100 and 300
    // ms, a chain of three 300 ms timers, and an animation frame.
    {"ShownByTimersAndFramesAfterTheLoad",
     "addEventListener('load', () => document.querySelectorAll('.block').forEach((b, i) => {"
     "  const show = () => b.classList.add('shown');"
     "  if (i < 3) setTimeout(show, 0);"
     "  else if (i < 6) setTimeout(show, 100);"
     "  else if (i < 8) setTimeout(show, 300);"
     "  else if (i < 10) setTimeout(() => setTimeout(() => setTimeout(show, 300), 300), 300);"
     "  else requestAnimationFrame(show);"
     "}));"},
    // Shown as each comes into view (the reveal-on-scroll of many sites).
    {"RevealedByAnIntersectionObserver",
     "const seen = new IntersectionObserver(entries => {"
     "  for (const e of entries) if (e.isIntersecting) e.target.classList.add('shown');"
     "});"
     "document.querySelectorAll('.block').forEach(b => seen.observe(b));"},
    // The older way: a scroll handler that looks at what is in view.
    {"RevealedByAScrollHandler",
     "const look = () => document.querySelectorAll('.block').forEach(b => {"
     "  const box = b.getBoundingClientRect();"
     "  if (box.top < innerHeight && box.bottom > 0) b.classList.add('shown');"
     "});"
     "window.onscroll = look; look();"},
    // The same, its handler added as a listener.
    {"RevealedByAScrollListener",
     "const look = () => document.querySelectorAll('.block').forEach(b => {"
     "  const box = b.getBoundingClientRect();"
     "  if (box.top < innerHeight && box.bottom > 0) b.classList.add('shown');"
     "});"
     "addEventListener('scroll', look); look();"},
    // A handler that leaves its look to the next frame, as most do to keep
    // scrolling smooth: it sees only the places a frame shows.
    {"RevealedByAScrollHandlerAtTheNextFrame",
     "let asked = false;"
     "const look = () => { asked = false; document.querySelectorAll('.block').forEach(b => {"
     "  const box = b.getBoundingClientRect();"
     "  if (box.top < innerHeight && box.bottom > 0) b.classList.add('shown');"
     "}); };"
     "addEventListener('scroll', () => { if (!asked) { asked = true; requestAnimationFrame(look); } });"
     "look();"},
    // One that looks a moment later, as a throttled handler does.
    {"RevealedByAScrollHandlerAfterAPause",
     "let waiting = 0;"
     "const look = () => { waiting = 0; document.querySelectorAll('.block').forEach(b => {"
     "  const box = b.getBoundingClientRect();"
     "  if (box.top < innerHeight && box.bottom > 0) b.classList.add('shown');"
     "}); };"
     "addEventListener('scroll', () => { if (!waiting) waiting = setTimeout(look, 10); });"
     "look();"},
    // Observers whose own margins make the window they see other than the
    // window: narrowed to a band of 100 rows in its middle (a window's
    // height a step passes over every other block), widened below, and
    // one that counts a block only once it sees it whole (one a step
    // passes over while it straddles the window's edge).
    {"RevealedByAnObserverOfANarrowBand",
     "const seen = new IntersectionObserver(entries => {"
     "  for (const e of entries) if (e.isIntersecting) e.target.classList.add('shown');"
     "}, { rootMargin: '-350px 0px -350px 0px' });"
     "document.querySelectorAll('.block').forEach(b => seen.observe(b));"},
    {"RevealedByAnObserverThatLooksFurtherDown",
     "const seen = new IntersectionObserver(entries => {"
     "  for (const e of entries) if (e.isIntersecting) e.target.classList.add('shown');"
     "}, { rootMargin: '0px 0px 30% 0px' });"
     "document.querySelectorAll('.block').forEach(b => seen.observe(b));"},
    {"RevealedOnlyWhenSeenWhole",
     "const seen = new IntersectionObserver(entries => {"
     "  for (const e of entries) if (e.intersectionRatio >= 1) e.target.classList.add('shown');"
     "}, { threshold: 1 });"
     "document.querySelectorAll('.block').forEach(b => seen.observe(b));"},
    // Each block shown by a marker one row high just below it, which a
    // step further than the next marker would pass over.
    {"RevealedByMarkersOneRowHigh",
     "const seen = new IntersectionObserver(entries => {"
     "  for (const e of entries) if (e.isIntersecting) e.target.previousElementSibling.classList.add('shown');"
     "});"
     "document.querySelectorAll('.block').forEach(b => {"
     "  const mark = document.createElement('div'); mark.style.height = '1px';"
     "  mark.style.marginTop = '-1px'; b.after(mark); seen.observe(mark);"
     "});"},
    // Fetched as the reader reaches the end of the list (an endless list
    // with an end): two blocks a fetch, until all twelve are there.
    {"AListThatGrowsAtItsEnd",
     "const list = document.getElementById('list');"
     "list.innerHTML = '';"
     "const more = () => fetch('/late.txt').then(r => r.text()).then(() => {"
     "  for (let i = 0; i < 2; ++i) {"
     "    const b = document.createElement('div'); b.className = 'block shown';"
     "    list.appendChild(b);"
     "  }"
     "  if (list.children.length >= 12) end.disconnect();"
     "});"
     "const end = new IntersectionObserver(e => { if (e[0].isIntersecting) more(); });"
     "end.observe(document.getElementById('sentinel'));"},
};

class LateContent : public DesktopPageTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateContent, IsWaitedForAndDrawnWhole) {
  server_.Add("/late.txt", test::LoopbackServer::Page{"late", "text/plain", 200, 200});
  std::string blocks;
  for (int i = 0; i < 12; ++i) blocks += "<div class='block'></div>";
  server_.Add("/late.html",
              "<!DOCTYPE html><html><head><style>"
              "body{margin:0} .block{height:400px;margin-bottom:100px;background:#cc2200;"
              "opacity:0;transition:opacity .4s} .block.shown{opacity:1}"
              "#sentinel{height:1px}"
              "</style></head><body" +
                  (GetParam().inHandler ? std::string(" onload=\"") + GetParam().script + "\">" : ">") +
                  "<div id='list'>" + blocks + "</div><div id='sentinel'></div>" +
                  (GetParam().inHandler ? "" : std::string("<script>") + GetParam().script + "</script>") +
                  "</body></html>");
  const test::JpegFile jpeg = Save("/late.html");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.height, 12 * 500 + 1 + 50);
  for (int i = 0; i < 12 && jpeg.height > 12 * 500; ++i) {
    EXPECT_TRUE(Near(jpeg, 665, i * 500 + 200, kRed)) << "block " << i << ": " << Shown(jpeg, 665, i * 500 + 200);
    EXPECT_TRUE(Near(jpeg, 665, i * 500 + 450, kWhite)) << "gap " << i;
  }
  // Put back at its top: the first block at the top of the picture.
  EXPECT_TRUE(Near(jpeg, 665, 5, kRed)) << Shown(jpeg, 665, 5);
}

INSTANTIATE_TEST_SUITE_P(Save, LateContent, ::testing::ValuesIn(kLate),
                         [](const auto& info) { return std::string(info.param.label); });

// As Node's manual has it: a header its observer pins (shrinks) once it is
// no longer wholly in the window, ignoring the next change for 50 ms, so
// that it does not flicker. Walked down and put back at the top faster
// than that, the page would ignore the way back and keep the header
// pinned; the walk waits for the page's pause.
TEST_F(DesktopPageTest, AHeaderPinnedWithAPauseIsUnpinnedAtTheTop) {
  server_.Add("/pinned.html",
              "<!DOCTYPE html><html><head><style>body{margin:0}"
              ".header{position:sticky;top:-1px;height:200px;background:#cc2200}"
              ".header.is-pinned{height:60px}</style></head><body><div class=header></div>"
              "<div style='height:20000px'></div><script>"
              "const header = document.querySelector('.header'); let ignore = false;"
              "new IntersectionObserver(e => {"
              "  const pinned = e[0].intersectionRatio < 1;"
              "  if (pinned === header.classList.contains('is-pinned')) return;"
              "  if (ignore) { ignore = false; return; }"
              "  ignore = true; setTimeout(() => { ignore = false; }, 50);"
              "  header.classList.toggle('is-pinned', pinned);"
              "}, { threshold: [1] }).observe(header);"
              "</script></body></html>");
  const test::JpegFile jpeg = Save("/pinned.html");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_TRUE(Near(jpeg, 665, 150, kRed)) << "the header as the top shows it: " << Shown(jpeg, 665, 150);
}

// What the settle waits for, and what it leaves as the page has it: each
// page is drawn with pixels at known places.
struct SettleCase {
  const char* label;
  const char* html;
  std::vector<LayoutCase::Spot> spots;
};

void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.label; }

const SettleCase kSettled[] = {
    // A request that has run for 5 s (a long poll, a stream) is not waited
    // for: the page is drawn long before its limit, when a far-off timer
    // would have made it red.
    {"ALongPollIsNotWaitedFor",
     "<!DOCTYPE html><html><body style='margin:0;background:#0044cc'><script>"
     "addEventListener('load', () => { fetch('/poll');"
     "  setTimeout(() => { document.body.style.background = '#cc2200'; }, 15000); });"
     "</script></body></html>",
     {{600, 400, kBlue}}},
    // A web font first needed once the page has loaded, by text a script
    // adds a moment later, and that comes after 6 s, later than a request
    // is waited for: the text is drawn in it (ten narrow letters), not in
    // the wider fallback the engine shows meanwhile.
    {"WebFontsAreWaitedFor",
     "<!DOCTYPE html><html><head><style>"
     "@font-face{font-family:Late;src:url(/late-font.ttf);font-display:block}"
     "body{margin:0} span{font:40px Late,serif;color:transparent;background:#cc2200}"
     "</style></head><body><script>addEventListener('load', () => setTimeout(() => {"
     "  document.body.appendChild(document.createElement('span')).textContent = 'WWWWWWWWWW'; }, 100));"
     "</script></body></html>",
     {{100, 20, kRed}, {330, 20, kWhite}}},
    // A paused animation is the page's choice: left at its start. A
    // running one beside it is moved to its end.
    {"PausedAnimationsAreLeftAlone",
     "<!DOCTYPE html><html><head><style>body{margin:0}"
     "div{height:100px;background:#cc2200;animation:show 10s both}"
     "#paused{animation-play-state:paused} @keyframes show{from{opacity:0}to{opacity:1}}"
     "</style></head><body><div id='paused'></div><div></div></body></html>",
     {{600, 50, kWhite}, {600, 150, kRed}}},
    // Animations that start one another as each ends: every one of them
    // at its end.
    {"ChainedAnimationsAreEachMovedToTheirEnd",
     "<!DOCTYPE html><html><head><style>body{margin:0}"
     "div{height:100px;background:#cc2200;opacity:0} div.go{animation:show 5s both}"
     "@keyframes show{from{opacity:0}to{opacity:1}}"
     "</style></head><body><div class='go'></div><div></div><div></div><script>"
     "const blocks = document.querySelectorAll('div');"
     "blocks.forEach((b, i) => b.addEventListener('animationend', () => {"
     "  if (blocks[i + 1]) blocks[i + 1].classList.add('go'); }));"
     "</script></body></html>",
     {{600, 50, kRed}, {600, 150, kRed}, {600, 250, kRed}}},
    // A box of the page's own, scrolled by it to its current entry (red),
    // and a scroll handler that scrolls the box further as the window
    // scrolls: after the walk down the page the box is where it stood.
    {"ThePagesOwnScrolledBoxesArePutBack",
     "<!DOCTYPE html><html><head><style>body{margin:0;height:5000px}"
     "#box{position:absolute;top:0;left:0;width:200px;height:200px;overflow:auto}"
     "#box div{height:50px;background:#0044cc} #box div.here{background:#cc2200}"
     "</style></head><body><div id='box'></div><script>"
     "for (let i = 0; i < 40; ++i) box.appendChild(document.createElement('div')).className = i == 10 ? 'here' : '';"
     "box.scrollTop = 500;"
     "addEventListener('scroll', () => { box.scrollTop = Math.max(box.scrollTop, scrollY); });"
     "</script></body></html>",
     {{100, 25, kRed}, {100, 75, kBlue}}},
};

class Settled : public DesktopPageTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(Settled, AsTheSettleRulesSay) {
  server_.Add("/poll", test::LoopbackServer::Page{"", "text/plain", 200, 0, {}, true});
  server_.Add("/late-font.ttf",
              test::LoopbackServer::Page{
                  test::ReadWholeFile("/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"),
                  "font/ttf", 200, 6000});
  server_.Add("/settle.html", GetParam().html);
  const test::JpegFile jpeg = Save("/settle.html");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  for (const auto& spot : GetParam().spots)
    EXPECT_TRUE(Near(jpeg, spot.x, spot.y, spot.colour)) << Shown(jpeg, spot.x, spot.y);
}

INSTANTIATE_TEST_SUITE_P(Save, Settled, ::testing::ValuesIn(kSettled),
                         [](const auto& info) { return std::string(info.param.label); });

// A list that grows for ever as its end is reached is walked only until
// the load's limit: the page is saved as far as it had grown (as a PNG,
// which holds any height).
TEST_F(DesktopPageTest, AnEndlessListIsWalkedOnlyUntilTheLimit) {
  server_.Add("/more.txt", test::LoopbackServer::Page{"more", "text/plain"});
  server_.Add("/endless.html",
              "<!DOCTYPE html><html><head><style>body{margin:0} .row{height:20px;background:#cc2200}"
              "</style></head><body><div id='list'></div><div id='end' style='height:1px'></div><script>"
              "const more = () => fetch('/more.txt', { cache: 'no-store' }).then(() => {"
              "  for (let i = 0; i < 50; ++i) list.appendChild(document.createElement('div')).className = 'row';"
              "});"
              "new IntersectionObserver(e => { if (e[0].isIntersecting) more(); }).observe(end);"
              "</script></body></html>");
  browser_->SetWaitLimit(4000);
  browser_->Navigate(ToWide(server_.Url("/endless.html")));
  ASSERT_TRUE(WaitForPage(*browser_));
  JpegTarget target = JpegTarget::File(dir_ / "endless.png");
  target.format = ImageFormat::Png;
  const PageSaveResult result = SaveShownPage(*browser_, target, [] { return std::uint8_t{90}; });
  browser_->SetWaitLimit(60000);
  EXPECT_TRUE(result.written) << result.reason;
  EXPECT_GT(result.height, 10 * kMeasureHeight) << "the list grew while it was walked";
}

// A browser its caller never uses again is left as it was drawn once the
// page is written; one whose page was not written is put back, so that a
// second try loads the page in the window the first one did.
struct LeftCase {
  const char* label;
  bool writable;
  int width, height;  // of the browser afterwards
};

void PrintTo(const LeftCase& c, std::ostream* out) { *out << c.label; }

const LeftCase kLeft[] = {
    {"WrittenStaysAsDrawn", true, kMeasureWidth + 50, 3050},
    {"NotWrittenIsPutBack", false, 50, 312},
};

class LeftAsDrawn : public DesktopPageTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftAsDrawn, OnlyOnceThePageIsWritten) {
  const LeftCase& c = GetParam();
  server_.Add("/tall.html",
              "<!DOCTYPE html><html><body style='margin:0'><div style='height:3000px'></div>"
              "</body></html>");
  TWebBrowser browser;
  browser.SetWidth(50);
  browser.SetHeight(312);
  browser.SetLayoutSize(kMeasureWidth, kMeasureHeight);
  browser.Navigate(ToWide(server_.Url("/tall.html")));
  ASSERT_TRUE(WaitForPage(browser));
  const std::string file = c.writable ? dir_ / "page.jpg" : dir_ / "missing/page.jpg";
  const PageSaveResult result =
      SaveShownPage(browser, JpegTarget::File(file), [] { return std::uint8_t{90}; }, nullptr,
                    nullptr, AfterSave::LeaveAsDrawn);
  EXPECT_EQ(result.written, c.writable) << result.reason;
  EXPECT_EQ(browser.Width(), c.width);
  EXPECT_EQ(browser.Height(), c.height);
}

INSTANTIATE_TEST_SUITE_P(Save, LeftAsDrawn, ::testing::ValuesIn(kLeft),
                         [](const auto& info) { return std::string(info.param.label); });

// Drawn by script frame by frame, as charts animate their first drawing:
// a bar grown over a second is drawn at its full length. A page that
// animates for ever, and one that ticks on an interval, are saved all the
// same, as they stand once their bounds have passed.
TEST_F(DesktopPageTest, ScriptAnimationsAreLetRunToTheirEnd) {
  server_.Add("/bar.html",
              "<!DOCTYPE html><html><body style='margin:0'><canvas width='600' height='50'></canvas>"
              "<script>const g = document.querySelector('canvas').getContext('2d');"
              "addEventListener('load', () => { const start = performance.now();"
              "  const step = now => { const f = Math.min(1, (now - start) / 1000);"
              "    g.fillStyle = '#0044cc'; g.fillRect(0, 0, 600 * f, 50);"
              "    if (f < 1) requestAnimationFrame(step); };"
              "  requestAnimationFrame(step); });</script></body></html>");
  const test::JpegFile bar = Save("/bar.html");
  ASSERT_TRUE(bar.ok) << bar.error;
  for (int x : {10, 300, 590}) EXPECT_TRUE(Near(bar, x, 25, kBlue)) << Shown(bar, x, 25);
  EXPECT_TRUE(Near(bar, 610, 25, kWhite)) << Shown(bar, 610, 25);

  server_.Add("/endless.html",
              "<!DOCTYPE html><html><body style='margin:0'><div id='d' style='height:100px'></div>"
              "<script>let n = 0; const step = () => { d.style.background = ++n % 2 ? '#cc2200' : '#0044cc';"
              "  requestAnimationFrame(step); }; requestAnimationFrame(step);"
              "setInterval(() => { d.textContent = n; }, 50);</script></body></html>");
  const std::int64_t started = g_get_monotonic_time();
  const test::JpegFile endless = Save("/endless.html");
  EXPECT_TRUE(endless.ok) << endless.error;
  // Its bound is two seconds; the load's limit is a minute.
  EXPECT_LT(g_get_monotonic_time() - started, 20 * 1000 * 1000);
}

// A menu that follows the reader's place (a scroll spy) shows the first
// entry once the walk down the page is over, as the top of the page does:
// its handler follows the scrolling at most every 800 ms (a throttle, as
// many have), and answers the last move, the way back, with a timer.
TEST_F(DesktopPageTest, AScrollSpyIsAtItsFirstEntryAfterTheWalk) {
  std::string sections, entries;
  for (int i = 0; i < 10; ++i) {
    sections += "<section></section>";
    entries += "<li></li>";
  }
  server_.Add("/spy.html",
              "<!DOCTYPE html><html><head><style>body{margin:0} section{height:800px}"
              "ul{position:fixed;top:0;right:0;margin:0;padding:0;list-style:none;width:100px}"
              "li{height:50px;background:#0044cc} li.here{background:#cc2200}"
              "</style></head><body>" + sections + "<ul>" + entries + "</ul><script>"
              "const items = document.querySelectorAll('li'); let last = -1e9, trailing = 0;"
              "const mark = () => { last = performance.now();"
              "  const here = Math.min(9, Math.floor(scrollY / 800));"
              "  items.forEach((li, i) => li.classList.toggle('here', i === here)); };"
              "addEventListener('scroll', () => { const since = performance.now() - last;"
              "  clearTimeout(trailing);"
              "  if (since >= 800) mark(); else trailing = setTimeout(mark, 800 - since); });"
              "mark(); last = -1e9;</script></body></html>");
  const test::JpegFile jpeg = Save("/spy.html");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_TRUE(Near(jpeg, 1230, 25, kRed)) << "the first entry: " << Shown(jpeg, 1230, 25);
  for (int i = 1; i < 10; ++i)
    EXPECT_TRUE(Near(jpeg, 1230, i * 50 + 25, kBlue)) << "entry " << i << ": " << Shown(jpeg, 1230, i * 50 + 25);
}

// Lines whose height has a fraction of a pixel (17 × 1.4 = 23.8) keep the
// height the fractions give in all, as a desktop browser lays them out,
// though the engine lays each line out whole: ten paragraphs of 20 such
// lines are 4760 rows (not 4600, 23 a line), within half a paragraph's
// lines. Small text below them that took its own line height from the
// same rule (1.4 × 10 = 14) keeps it, and so do larger words within a
// paragraph (1.4 × 30 = 42 a line: 336 rows for 8 lines, as in Chromium).
TEST_F(DesktopPageTest, FractionalLineHeightsKeepTheirHeightInAll) {
  std::string paragraph = "<p>";
  for (int i = 0; i < 20; ++i) paragraph += "line<br>";
  paragraph.resize(paragraph.size() - 4);
  paragraph += "</p>";
  std::string paragraphs;
  for (int i = 0; i < 10; ++i) paragraphs += paragraph;
  std::string larger = "<p>";
  for (int i = 0; i < 8; ++i) larger += "x <span style='font-size:30px'>Big</span> x<br>";
  larger += "</p>";
  server_.Add("/lines.html",
              "<!DOCTYPE html><html><head><style>body{margin:0;font:17px/1.4 serif} p{margin:0}"
              ".small{font-size:10px} #end{height:100px;background:#cc2200}"
              "</style></head><body><section>" + paragraphs +
                  "<div class='small'>a<br>b<br>c<br>d<br>e<br>f<br>g<br>h</div></section>" + larger +
                  "<div id='end'></div></body></html>");
  const test::JpegFile jpeg = Save("/lines.html");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  // 4760 rows of paragraphs, 8 lines of 14, 8 lines of 42, the red block,
  // the margin.
  const int expected = 4760 + 8 * 14 + 8 * 42 + 100 + 50;
  EXPECT_NEAR(jpeg.height, expected, 12);
  EXPECT_TRUE(Near(jpeg, 640, jpeg.height - 100, kRed)) << Shown(jpeg, 640, jpeg.height - 100);
}

// A page that registered nothing of the kind is never scrolled: it pays
// nothing for the walk, and its own look at its scroll position sees 0.
TEST_F(DesktopPageTest, APageThatWatchesNoScrollingIsNotScrolled) {
  server_.Add("/still.html",
              "<!DOCTYPE html><html><body style='margin:0'><div style='height:5000px'></div>"
              "<script>setInterval(() => { if (scrollY > 0) fetch('/scrolled'); }, 5);</script>"
              "</body></html>");
  server_.Add("/scrolled", "");
  const test::JpegFile jpeg = Save("/still.html");
  EXPECT_EQ(jpeg.height, 5050);
  EXPECT_EQ(server_.Hits("/scrolled"), 0);
}

// Fonts as a desktop browser chooses them: the page measures a line in
// each family and tells the server which ones came out the same width.
TEST_F(DesktopPageTest, FontsAreChosenAsADesktopBrowserChoosesThem) {
  server_.Add("/fonts.html",
              "<!DOCTYPE html><html><body><script>"
              "const width = family => {"
              "  const line = document.createElement('div');"
              "  const s = line.appendChild(document.createElement('span'));"
              "  if (family) s.style.fontFamily = family;"
              "  s.textContent = 'The quick brown fox jumps over the lazy dog 0123456789';"
              "  document.body.appendChild(line);"
              "  return s.getBoundingClientRect().width;"
              "};"
              "const same = (a, b) => Math.abs(width(a) - width(b)) < 0.01 ? 'same' : 'other';"
              "fetch('/unnamed-is-serif/' + same('', 'serif'));"
              "fetch('/serif-is-times/' + same('serif', 'Liberation Serif'));"
              "fetch('/sans-is-arial/' + same('sans-serif', 'Liberation Sans'));"
              "fetch('/arial-is-liberation/' + same('Arial', 'Liberation Sans'));"
              "fetch('/courier-is-liberation/' + same('Courier New', 'Liberation Mono'));"
              "fetch('/serif-is-not-sans/' + same('serif', 'sans-serif'));"
              "</script></body></html>");
  for (const char* check : {"/unnamed-is-serif/same", "/serif-is-times/same", "/sans-is-arial/same",
                            "/arial-is-liberation/same", "/courier-is-liberation/same",
                            "/serif-is-not-sans/other"})
    server_.Add(check, "");
  Save("/fonts.html");
  for (const char* check : {"/unnamed-is-serif/same", "/serif-is-times/same", "/sans-is-arial/same",
                            "/arial-is-liberation/same", "/courier-is-liberation/same",
                            "/serif-is-not-sans/other"})
    EXPECT_EQ(server_.Hits(check), 1) << check;
}

}  // namespace
}  // namespace brisvane
