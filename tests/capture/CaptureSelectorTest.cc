// brisvane-capture --selector end to end: the built tool on pages of our
// own from a loopback server, the image one element's border box.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/capture/CaptureRun.h"
#include "tests/capture/Pixels.h"
#include "tests/support/Files.h"
#include "tests/support/ImageRows.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

// The card: a 300 x 100 content box with 4 px of padding and a 6 px blue
// border, green on its left half and red on its right, centred 20 px below
// a grey strip of 137 px; its border box is 320 x 120, at 480, 157 of the
// 1280 px window the page is laid out and drawn in. Around it, elements of
// every other kind of box.
const char kCard[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
    "<div style='height:137px;background:#eee'></div>"
    "<div id='card' style='margin:20px auto;width:300px;height:100px;border:6px solid #00f;padding:4px;"
    "background:linear-gradient(90deg,#0a0 50%,#f00 50%);font:16px serif'>Brisvane card</div>"
    "<p class='twice' style='width:40px;height:30px;margin:0;background:#f0f'></p>"
    "<p class='twice' style='width:60px;height:30px;margin:0;background:#0ff'></p>"
    "<div id='gone' style='display:none;width:50px;height:50px'></div>"
    "<div id='flat' style='width:100px;height:0'></div>"
    "<div id='frac' style='position:absolute;left:10.25px;top:20.5px;width:50.5px;height:30.25px;"
    "background:#000'></div>"
    "<div id='above' style='position:absolute;left:400px;top:-20px;width:50px;height:60px;"
    "background:#00f'></div>"
    "</body></html>";
constexpr int kCardLeft = 480, kCardTop = 157, kCardWidth = 320, kCardHeight = 120;

// A fixed bar, and far down an element that the address's fragment
// scrolls the window to.
const char kScrolled[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
    "<div id='bar' style='position:fixed;top:0;left:0;width:300px;height:40px;background:#00f'></div>"
    "<div style='height:3000px'></div>"
    "<div id='down' style='width:200px;height:100px;background:#f00'></div>"
    "<div style='height:2000px'></div></body></html>";

constexpr Rgb kCardGreen{0, 0xaa, 0}, kMagenta{255, 0, 255};

class Selector : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/card.html", kCard);
    server_.Add("/scrolled.html", kScrolled);
  }

  // The tool on `path` of the server with `options` before URL and FILE.
  Outcome Save(std::vector<std::string> options, const std::string& path, const std::string& file,
               unsigned limitMs = 60000) {
    options.push_back(server_.Url(path));
    options.push_back(dir_ / file);
    return tool_(options, nullptr, limitMs);
  }

  LoopbackServer server_;
  TempDir dir_{"capture-selector"};
  Tool tool_;
};

// --- the element's box is the image -----------------------------------

struct BoxCase {
  const char* label;
  std::vector<std::string> options;  // --selector among them
  const char* path;
  int width, height;  // of the image
  std::function<void(const JpegFile& jpeg)> check;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.label; }

// The card's border at its four edges and its two halves inside, `scale`
// pixels a CSS pixel: no margin around it, nothing of the page beside it.
void CheckCard(const JpegFile& jpeg, int scale, int width = kCardWidth) {
  const int w = width * scale, h = kCardHeight * scale, border = 6 * scale;
  for (int y : {border / 2, h / 2, h - 1 - border / 2}) {
    EXPECT_TRUE(Near(jpeg, border / 2, y, kBlue)) << "left border, row " << y;
    EXPECT_TRUE(Near(jpeg, w - 1 - border / 2, y, kBlue)) << "right border, row " << y;
  }
  for (int x : {border / 2, w / 2, w - 1 - border / 2}) {
    EXPECT_TRUE(Near(jpeg, x, border / 2, kBlue)) << "top border, column " << x;
    EXPECT_TRUE(Near(jpeg, x, h - 1 - border / 2, kBlue)) << "bottom border, column " << x;
  }
  EXPECT_TRUE(Near(jpeg, w / 4, h * 3 / 4, kCardGreen)) << "left half";
  EXPECT_TRUE(Near(jpeg, w * 3 / 4, h * 3 / 4, kRed, 40)) << "right half";
}

const BoxCase kBoxes[] = {
    {"BorderInMarginOut", {"--selector", "#card"}, "/card.html", kCardWidth, kCardHeight,
     [](const JpegFile& jpeg) { CheckCard(jpeg, 1); }},
    {"AtScaleTwoTwiceThePixelsEachWay", {"--scale", "2", "--selector", "#card"}, "/card.html",
     2 * kCardWidth, 2 * kCardHeight, [](const JpegFile& jpeg) { CheckCard(jpeg, 2); }},
    {"AtScaleThree", {"--scale", "3", "--selector", "#card"}, "/card.html", 3 * kCardWidth,
     3 * kCardHeight, [](const JpegFile& jpeg) { CheckCard(jpeg, 3); }},
    {"TheFirstOfSeveralInDocumentOrder", {"--selector", "p.twice"}, "/card.html", 40, 30,
     [](const JpegFile& jpeg) {
       EXPECT_TRUE(Near(jpeg, 20, 15, kMagenta));
       EXPECT_TRUE(Near(jpeg, 38, 28, kMagenta));
     }},
    {"FractionalEdgesRoundedOutwards", {"--selector", "#frac"}, "/card.html", 51, 31,
     [](const JpegFile& jpeg) { EXPECT_TRUE(Near(jpeg, 25, 15, kBlack)); }},
    {"FractionalEdgesAtScaleTwo", {"--scale", "2", "--selector", "#frac"}, "/card.html", 102, 62,
     [](const JpegFile& jpeg) { EXPECT_TRUE(Near(jpeg, 50, 30, kBlack)); }},
    {"PartlyAboveThePageWhiteThere", {"--selector", "#above"}, "/card.html", 50, 60,
     [](const JpegFile& jpeg) {
       EXPECT_TRUE(Near(jpeg, 25, 5, kWhite));
       EXPECT_TRUE(Near(jpeg, 25, 30, kBlue));
       EXPECT_TRUE(Near(jpeg, 25, 58, kBlue));
     }},
    {"InAPageScrolledByItsAddress", {"--selector", "#down"}, "/scrolled.html#down", 200, 100,
     [](const JpegFile& jpeg) {
       EXPECT_TRUE(Near(jpeg, 2, 2, kRed, 40));
       EXPECT_TRUE(Near(jpeg, 197, 97, kRed, 40));
     }},
    {"AFixedBarWhereThePageShowsIt", {"--selector", "#bar"}, "/scrolled.html#down", 300, 40,
     [](const JpegFile& jpeg) {
       EXPECT_TRUE(Near(jpeg, 2, 2, kBlue));
       EXPECT_TRUE(Near(jpeg, 297, 37, kBlue));
     }},
    {"AfterTheStyles", {"--style", "#card { width: 100px !important }", "--selector", "#card"},
     "/card.html", 120, kCardHeight, [](const JpegFile& jpeg) { CheckCard(jpeg, 1, 120); }},
    {"AfterTheScripts",
     {"--script",
      "const made = document.createElement('div'); made.id = 'made';"
      "made.style.cssText = 'margin:9px;width:70px;height:50px;background:#00f';"
      "document.body.prepend(made);",
      "--selector", "#made"},
     "/card.html", 70, 50,
     [](const JpegFile& jpeg) {
       EXPECT_TRUE(Near(jpeg, 1, 1, kBlue));
       EXPECT_TRUE(Near(jpeg, 68, 48, kBlue));
     }},
};

class ElementBox : public Selector, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ElementBox, IsTheImage) {
  const BoxCase& c = GetParam();
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--report", dir_ / "report.json"});
  const Outcome run = Save(options, c.path, "box.jpg");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const JpegFile jpeg = ReadJpeg(dir_ / "box.jpg");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, c.width);
  EXPECT_EQ(jpeg.height, c.height);
  c.check(jpeg);
  // The report tells the image's size.
  const std::string report = ReadWholeFile(dir_ / "report.json");
  EXPECT_NE(report.find("\"width\":" + std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) + ","),
            std::string::npos)
      << report;
}

INSTANTIATE_TEST_SUITE_P(Capture, ElementBox, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.label); });

// An image read back whole, 3 bytes a pixel.
struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

Pixels ReadPixels(const std::string& path) {
  Pixels pixels;
  // The rows come before the width is told: a first reading for it.
  pixels.width = ReadImageRows(path, [](int, const unsigned char*) {}).width;
  const ImageRows image = ReadImageRows(path, [&](int, const unsigned char* rgb) {
    pixels.rgb.insert(pixels.rgb.end(), rgb, rgb + 3 * pixels.width);
  });
  EXPECT_TRUE(image.ok) << path << ": " << image.error;
  pixels.height = image.height;
  return pixels;
}

// Lossless images of the page and of the card: the card's is the page's
// own pixels at the card's place, text and all, at every scale.
TEST_F(Selector, TheElementsImageIsTheWholePagesCutToItsBox) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::string s = std::to_string(scale);
    ASSERT_EQ(Save({"--scale", s}, "/card.html", "page.png").status, 0);
    const Outcome run = Save({"--scale", s, "--selector", "#card"}, "/card.html", "card.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const Pixels page = ReadPixels(dir_ / "page.png");
    const Pixels card = ReadPixels(dir_ / "card.png");
    ASSERT_EQ(card.width, kCardWidth * scale);
    ASSERT_EQ(card.height, kCardHeight * scale);
    ASSERT_GE(page.width, (kCardLeft + kCardWidth) * scale);
    int differ = 0;
    std::string first;
    for (int y = 0; y < card.height; ++y)
      for (int x = 0; x < card.width; ++x) {
        const unsigned char* a = card.At(x, y);
        const unsigned char* b = page.At(kCardLeft * scale + x, kCardTop * scale + y);
        if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
        if (differ++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(differ, 0) << "pixels unlike the page's, the first at " << first;
  }
}

// --- no element to save ------------------------------------------------

struct RefusedCase {
  const char* label;
  const char* selector;
  std::vector<std::string> reason;  // parts of the line on standard error
  const char* kind;                 // in the report
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

const RefusedCase kRefused[] = {
    {"NothingMatches", "#nowhere", {"--selector '#nowhere': no element of the page matches it"}, "element"},
    {"NotDisplayed", "#gone", {"--selector '#gone': the element it matches has no box"}, "element"},
    {"NoHeight", "#flat", {"--selector '#flat': the element it matches has no box"}, "element"},
    {"NotASelector", "p[", {"--selector 'p[': ", "not a valid selector"}, "selector"},
};

class ElementRefused : public Selector, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ElementRefused, WritesNothingAndTheReasonNamesTheSelector) {
  const RefusedCase& c = GetParam();
  WriteWholeFile(dir_ / "page.jpg", "the old picture");
  const Outcome run = Save({"--report", dir_ / "report.json", "--selector", c.selector}, "/card.html", "page.jpg");
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  const std::string start = server_.Url("/card.html") + ": ";
  ASSERT_TRUE(StartsWith(lines[0], start)) << run.err;
  for (const std::string& part : c.reason) EXPECT_NE(lines[0].find(part), std::string::npos) << run.err;
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"page.jpg", "report.json"}));
  EXPECT_EQ(ReadWholeFile(dir_ / "page.jpg"), "the old picture");
  // The report: the kind, and the text standard error told.
  const std::string report = ReadWholeFile(dir_ / "report.json");
  EXPECT_NE(report.find("\"ok\":false,\"files\":[],\"width\":null"), std::string::npos) << report;
  EXPECT_NE(report.find(std::string("\"error\":{\"kind\":\"") + c.kind + "\",\"text\":\"" +
                        lines[0].substr(start.size()) + "\"}"),
            std::string::npos)
      << report;
}

INSTANTIATE_TEST_SUITE_P(Capture, ElementRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.label); });

// --- where else it goes ------------------------------------------------

TEST_F(Selector, InAListsLineItIsThatPagesOwn) {
  const std::string url = server_.Url("/card.html");
  WriteWholeFile(dir_ / "list.txt", url + "\t" + (dir_ / "a.jpg") + "\t--selector '#card'\n" +  //
                                        url + "\t" + (dir_ / "b.jpg") + "\n" +                  //
                                        url + "\t" + (dir_ / "c.jpg") + "\t--sel=#nowhere\n");
  const Outcome run = tool_({"--list", dir_ / "list.txt"});
  EXPECT_EQ(run.status, 2) << run.err;
  const JpegFile card = ReadJpeg(dir_ / "a.jpg");
  EXPECT_EQ(card.width, kCardWidth);
  EXPECT_EQ(card.height, kCardHeight);
  EXPECT_EQ(ReadJpeg(dir_ / "b.jpg").width, 1330) << "the line before's selector reached the next page";
  EXPECT_FALSE(FileExists(dir_ / "c.jpg"));
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(StartsWith(run.err, dir_ / "list.txt:3: " + url + ": ")) << run.err;
  EXPECT_NE(run.err.find("--selector '#nowhere'"), std::string::npos) << run.err;
}

TEST_F(Selector, ToStandardOutput) {
  const Outcome run = tool_({"--selector", "#card", server_.Url("/card.html"), "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const JpegFile jpeg =
      DecodeJpeg(reinterpret_cast<const unsigned char*>(run.out.data()), run.out.size());
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, kCardWidth);
  EXPECT_EQ(jpeg.height, kCardHeight);
  CheckCard(jpeg, 1);
}

// --- an element taller than one JPEG -----------------------------------

// 500 x 70 000 px of red and green stripes, 100 rows each, in a 10 px blue
// border, with margins of 40 and 60 px: a border box of 520 x 70 020.
constexpr int kTallWidth = 520, kTallHeight = 70020;

class TallElement : public Selector {
 protected:
  void SetUp() override {
    Selector::SetUp();
    server_.Add("/tall.html",
                "<!DOCTYPE html><html><body style='margin:0;background:#fff'><div style='height:100px'></div>"
                "<div id='tall' style='margin:40px 60px;width:500px;height:70000px;border:10px solid #00f;"
                "background:repeating-linear-gradient(180deg,#f00 0 100px,#0a0 100px 200px)'></div>"
                "<div style='height:500px'></div></body></html>");
  }

  // The images read one after another as one: the first row of them that
  // is not the element's (empty when none), and the rows and heights.
  struct ReadBack {
    std::string wrong;
    int rows = 0;
    std::vector<int> heights;
    std::vector<std::string> formats;
  };
  static ReadBack ReadAsOne(const std::vector<std::string>& files) {
    ReadBack back;
    for (const std::string& file : files) {
      const ImageRows image = ReadImageRows(file, [&](int y, const unsigned char* rgb) {
        if (!back.wrong.empty()) return;
        const int row = back.rows + y;
        const bool border = row < 10 || row >= kTallHeight - 10;
        const int inside = row - 10;
        // Rows next to an edge of the border or of a stripe take JPEG's
        // blur: not looked at.
        if (std::abs(row - 10) < 4 || std::abs(row - (kTallHeight - 10)) < 4 ||
            (!border && (inside % 100 < 3 || inside % 100 > 96)))
          return;
        const Rgb fill = border ? kBlue : (inside / 100) % 2 == 0 ? kRed : kCardGreen;
        for (const auto& [x, want] : {std::pair{4, kBlue}, std::pair{260, fill}, std::pair{kTallWidth - 5, kBlue}}) {
          const unsigned char* p = rgb + 3 * x;
          if (std::abs(p[0] - want.r) > 48 || std::abs(p[1] - want.g) > 48 || std::abs(p[2] - want.b) > 48) {
            back.wrong = "row " + std::to_string(row) + " x " + std::to_string(x) + " is " + std::to_string(p[0]) +
                         "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
            return;
          }
        }
      });
      if (!image.ok) {
        back.wrong = file + ": " + image.error;
        return back;
      }
      if (image.width != kTallWidth && back.wrong.empty())
        back.wrong = file + " is " + std::to_string(image.width) + " wide";
      back.rows += image.height;
      back.heights.push_back(image.height);
      back.formats.push_back(image.format);
    }
    return back;
  }
};

TEST_F(TallElement, SplitWritesPartsThatMeetExactly) {
  const Outcome run = Save({"--split", "--selector", "#tall"}, "/tall.html", "out.jpg", 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"out-1.jpg", "out-2.jpg"}));
  const ReadBack back = ReadAsOne({dir_ / "out-1.jpg", dir_ / "out-2.jpg"});
  EXPECT_EQ(back.wrong, "");
  EXPECT_EQ(back.rows, kTallHeight) << "rows lost or doubled at the cut";
  ASSERT_EQ(back.heights.size(), 2u);
  EXPECT_LE(back.heights[0], 65500);
}

TEST_F(TallElement, APngHoldsItWhole) {
  const Outcome run = Save({"--selector", "#tall"}, "/tall.html", "tall.png", 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  const ReadBack back = ReadAsOne({dir_ / "tall.png"});
  EXPECT_EQ(back.wrong, "");
  EXPECT_EQ(back.formats, std::vector<std::string>{"PNG"});
  EXPECT_EQ(back.rows, kTallHeight);
}

TEST_F(TallElement, WithoutSplitItIsRefusedNamingWhatWouldSaveIt) {
  const Outcome run = Save({"--selector", "#tall"}, "/tall.html", "out.jpg", 120000);
  EXPECT_EQ(run.status, 2);
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  for (const char* part : {"The chosen element is too tall", "520 × 70020", "65500", "--split", ".png", "whole element"})
    EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
  EXPECT_EQ(dir_.Names(), std::set<std::string>{});
}

}  // namespace
}  // namespace brisvane::test
