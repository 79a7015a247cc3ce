// brisvane-capture's sizes, formats and devices end to end: the built tool
// on pages of our own from a loopback server, each option's effect seen in
// the pixels or bytes it wrote (WebP decoded by dwebp, PDF read by
// poppler's pdftotext and pdfinfo) or in what the page told the server.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>

#include <cstdlib>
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

// White, without margins: a 200 x 100 block at the top left, a line of
// text and a link below it.
const char kBlock[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff;font:16px serif'>"
    "<div style='width:200px;height:100px;background:#cc0033'></div>"
    "<p>Brisvane prints this line</p><a href='http://127.0.0.1:9/elsewhere'>a link</a></body></html>";
// The block's #cc0033 as numbers. The pixel checks compare with this, so a change of the colour in
// kBlock has to be made here too.
constexpr Rgb kBlockColour{0xcc, 0x00, 0x33};

// A document exactly 1234 rows high: a green box 1000 wide on white.
const char kSized[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
    "<div style='width:1000px;height:1234px;background:#00aa00'></div></body></html>";
// The #00aa00 of three pages: the sized box, the canvas page's root and the long lower part of the
// window page. Change it in their markup and here together.
constexpr Rgb kDarkGreen{0x00, 0xaa, 0x00};

// A canvas of its own colour (the root's background), content 300 high.
const char kCanvas[] =
    "<!DOCTYPE html><html style='background:#00aa00'><body style='margin:0'>"
    "<div style='height:300px'></div></body></html>";

// Dark where the page asks for it by its <meta>, not by CSS.
const char kMetaDark[] =
    "<!DOCTYPE html><html><head><meta name='color-scheme' content='dark light'></head>"
    "<body style='margin:0'>text</body></html>";

// A red bar fixed at the top, blue to row 590, green for 3000 rows more.
const char kWindow[] =
    "<!DOCTYPE html><html><body style='margin:0'>"
    "<div style='position:fixed;top:0;left:0;right:0;height:40px;background:#f00'></div>"
    "<div style='height:590px;background:#00f'></div>"
    "<div style='height:3000px;background:#00aa00'></div></body></html>";

// Nothing painted but a blue block at (20, 20), 100 x 50.
const char kTransparent[] =
    "<!DOCTYPE html><html style='background:transparent'><body style='margin:0;background:transparent'>"
    "<div style='position:absolute;left:20px;top:20px;width:100px;height:50px;background:#0000cc'>"
    "</div></body></html>";

// Words Lato (Debian's fonts-lato) draws with ligatures: "ti" among them,
// a glyph the engine's PDF gives no text.
const char kLigatures[] =
    "<!DOCTYPE html><html><body style='margin:0;font:24px Lato, serif'>"
    "<p>The options of the official station</p></body></html>";

// Text for the screen and text for print; long enough for several A4 pages.
const char kPrint[] =
    "<!DOCTYPE html><html><head><style>.print{display:none}"
    "@media print{.screen{display:none}.print{display:block}}</style></head>"
    "<body style='margin:0;font:16px serif'><p class='screen'>Shown on the screen only</p>"
    "<p class='print'>Printed on paper only</p><div style='height:3000px'></div>"
    "<p>The last line of the page</p></body></html>";

// Longer in print than on the screen: print styles show 3000 rows more.
const char kLongerInPrint[] =
    "<!DOCTYPE html><html><head><style>.more{display:none}"
    "@media print{.more{display:block;height:3000px}}</style></head>"
    "<body style='margin:0;font:16px serif'><p>At the top</p><div class='more'></div>"
    "<p>At the very end</p></body></html>";

// 20 000 rows: beyond WebP's 16 383.
const char kTall[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
    "<div style='height:20000px;background:linear-gradient(#fff,#888)'></div></body></html>";

// Tells the server what it sees of its device, as the path it asks for:
// /seen-INNERWIDTH-RATIO-TOUCHHANDLERS-TOUCHPOINTS (its browser's name is
// the request's).
const char kDevice[] =
    "<!DOCTYPE html><html><head><meta name='viewport' content='width=device-width'></head>"
    "<body style='margin:0'><script>fetch('/seen-' + innerWidth + '-' + devicePixelRatio + '-' +"
    "('ontouchstart' in window ? 1 : 0) + '-' + navigator.maxTouchPoints)</script></body></html>";

// `argv` run to its end; its standard output, `status` its exit status.
std::string RunProgram(const std::vector<std::string>& argv, int& status) {
  std::vector<char*> args = ExecArray(argv);
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  // Set before the call because a spawn that fails leaves it alone: the caller then sees -1, which
  // no exit status of a program can be.
  status = -1;
  // False means that the program could not be started or its output not be read; one that ran and
  // exited with an error still returns true and shows it in `status`. Both output streams are
  // drained while the child runs, so it cannot block on a full pipe.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    // ADD_FAILURE marks the test as failed and goes on, which suits a function that returns a
    // value: the ASSERT_ macros can be used only where the return type is void.
    ADD_FAILURE() << argv[0] << ": " << error->message;
    g_error_free(error);
    return "";
  }
  // Copied before the buffer is freed. It is read as a C string, so this helper suits programs
  // that print text, not ones that print binary data.
  const std::string text = out ? out : "";
  g_free(out);
  g_free(err);
  // GLib hands back the raw wait status, not the exit status: on Linux an exit with 1 arrives as
  // 256, and WEXITSTATUS makes it 1 again. A child ended by a signal has no exit status and
  // becomes -1.
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// Looks along PATH, as the spawn in RunProgram does, so the two agree on whether a bare program
// name can be started.
bool Installed(const char* program) {
  gchar* path = g_find_program_in_path(program);
  g_free(path);
  return path != nullptr;
}

// A WebP decoded by libwebp's own dwebp, as RGBA.
RgbaImage Dwebp(const std::string& webp) {
  int status = 0;
  // The PNG goes beside the WebP, page.webp becoming page.webp.png. That adds a file to the test's
  // folder, so a check of the folder's exact contents has to come before any decoding.
  RunProgram({"dwebp", "-quiet", webp, "-o", webp + ".png"}, status);
  // Covers both a decoder that exits with an error and one that did not start or was killed, which
  // RunProgram gives as -1. The reason travels in `error`, which the callers print.
  if (status != 0) {
    RgbaImage failed;
    failed.error = "dwebp could not decode " + webp;
    return failed;
  }
  return ReadPngRgba(webp + ".png");
}

// What pdfinfo says of a PDF.
struct PdfInfo {
  // The zeros stay when pdfinfo fails or prints no such line. The tests ask for at least one page
  // and for sizes in the hundreds of points, so a PDF that could not be read fails them.
  int pages = 0;
  double width = 0, height = 0;  // of the first page, in points
};

// Takes two lines out of pdfinfo's listing and passes over the rest. The exit status is dropped,
// as a failed run already shows in the zeros left in the result.
PdfInfo ReadPdfInfo(const std::string& pdf) {
  int status = 0;
  const std::string out = RunProgram({"pdfinfo", pdf}, status);
  PdfInfo info;
  for (const std::string& line : Lines(out)) {
    // "Pages:" is 6 characters long, and atoi skips the blanks that pad the column: "Pages:
    // 2" gives 2.
    if (StartsWith(line, "Pages:")) info.pages = std::atoi(line.c_str() + 6);
    // The 10 characters of "Page size:" are skipped, then two numbers are read around the x: "Page
    // size:      612 x 792 pts (letter)" gives 612 and 792. What follows the second number is
    // ignored.
    if (StartsWith(line, "Page size:")) std::sscanf(line.c_str() + 10, "%lf x %lf", &info.width, &info.height);
  }
  return info;
}

// The closing "-" makes pdftotext write to standard output, where RunProgram picks it up. The exit
// status is dropped: a failed run shows as text that lacks the wanted words.
std::string PdfText(const std::string& pdf) {
  int status = 0;
  return RunProgram({"pdftotext", "-layout", pdf, "-"}, status);
}

// The pixel at x, y: `want` at `alpha`, give or take `tolerance`.
::testing::AssertionResult NearRgba(const RgbaImage& image, int x, int y, Rgb want, int alpha,
                                    int tolerance = 24) {
  // Asked first, so that an image that could not be read is reported with its own error and not as
  // a pixel outside a picture without size.
  if (!image.ok) return ::testing::AssertionFailure() << "no image: " << image.error;
  // Several tests compare the size with EXPECT_EQ and go on when it is wrong. A smaller image than
  // expected must then give a message here, not a read beyond its pixels.
  if (x < 0 || y < 0 || x >= image.width || y >= image.height)
    return ::testing::AssertionFailure() << x << "," << y << " is outside " << image.width << " x " << image.height;
  const unsigned char* p = image.At(x, y);
  // At alpha 0 the colour is not compared: nothing of it can be seen, and a file may store any
  // value there. The kBlack that tests pass for such pixels is therefore only a filler.
  const bool colour = alpha == 0 || (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
                                     std::abs(p[2] - want.b) <= tolerance);
  // Alpha has the same leeway as the colours: 255 wanted with the default tolerance of 24 takes
  // 231 and up, and with tolerance 0 only 255 itself.
  if (colour && std::abs(p[3] - alpha) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1])
                                       << "," << int(p[2]) << " alpha " << int(p[3]) << ", not " << want.r << ","
                                       << want.g << "," << want.b << " alpha " << alpha;
}

// GoogleTest builds a new fixture for each test, so every test has its own server, folder and
// tool. Hits() therefore counts only the requests of the test that asks.
class CaptureFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/block.html", kBlock);
    server_.Add("/sized.html", kSized);
    server_.Add("/canvas.html", kCanvas);
    server_.Add("/meta-dark.html", kMetaDark);
    server_.Add("/window.html", kWindow);
    server_.Add("/transparent.html", kTransparent);
    server_.Add("/print.html", kPrint);
    server_.Add("/ligatures.html", kLigatures);
    server_.Add("/longer.html", kLongerInPrint);
    server_.Add("/tall.html", kTall);
    server_.Add("/device.html", kDevice);
  }

  // Puts the URL and FILE after the options. A `file` of "-" is passed on as it is and means
  // standard output; another name is placed in the test's folder. `options` is taken by value
  // because the callers hand in entries of constant tables, which must not grow.
  Outcome Save(std::vector<std::string> options, const std::string& path, const std::string& file) {
    options.push_back(server_.Url(path));
    options.push_back(file == "-" ? file : dir_ / file);
    return tool_(options);
  }

  LoopbackServer server_;
  TempDir dir_{"capture-formats"};
  // Tests may change its environment before a run (TMPDIR and HOME below); as the tool belongs to
  // one test, the change ends with it.
  Tool tool_;
};

// --- each option, seen in what was written -------------------------------

struct FormatCase {
  // Also becomes the test's name through the generator below, so it has to be unique in the table
  // and made of letters and digits, without blanks or dashes.
  const char* label;
  std::vector<std::string> options;
  const char* path;
  // Its extension picks the format where the options name none, so page.png, page.webp and
  // page.pdf send a case down different ways through the tool.
  const char* file;  // in the test's folder
  // Checks what was written (`file`: its path) and what the server saw.
  std::function<void(const std::string& file, const std::string& dir, const LoopbackServer& server)> check;
  // Null where the check runs no outside program. There is room for one name: a check that uses
  // both pdfinfo and pdftotext names just pdftotext, as poppler brings both.
  const char* needs = nullptr;  // a program the check runs
};

// GoogleTest finds this by the argument's type and prints the label; without it a failure would
// show the struct as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

// Sizes to know when reading the cases: the window is 1280 x 800 unless told otherwise, a page
// lower than the window counts as high as the window, and the margin is added once, at the right
// and at the bottom. The document itself starts at 0, 0 of the image, so page coordinates and
// image coordinates agree at scale 1.
const FormatCase kFormatCases[] = {
    {"MarginZeroIsExactlyTheDocument", {"--margin", "0"}, "/sized.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       ASSERT_TRUE(png.ok) << png.error;
       // The width is the window's 1280, not the 1000 of the page's box.
       EXPECT_EQ(png.width, 1280);
       EXPECT_EQ(png.height, 1234);
       // Rows count from 0, so 1233 is the last of 1234. PNG loses nothing, hence the tolerance of
       // 0.
       EXPECT_TRUE(NearRgba(png, 500, 1233, kDarkGreen, 255, 0)) << "the document's last row";
       EXPECT_TRUE(NearRgba(png, 1279, 600, kWhite, 255, 0)) << "the window's last column";
     }},
    {"MarginByDefaultIsTheSaveCommands", {}, "/sized.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       // A margin of 50 when none is asked for: 1280 + 50 = 1330 here, 1234 + 50 = 1284 below.
       EXPECT_EQ(png.width, 1330);
       EXPECT_EQ(png.height, 1284);
     }},
    {"MarginIsPaintedInThePagesCanvasColour", {"--margin", "20"}, "/canvas.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       // 1280 + 20 = 1300 wide. The content is only 300 high, so the window's 800 counts: 800 + 20
       // = 820.
       EXPECT_EQ(png.width, 1300);
       EXPECT_EQ(png.height, 820);
       // Beyond column 1280 and row 800, so this pixel belongs to the margin and not to the page.
       EXPECT_TRUE(NearRgba(png, 1290, 810, kDarkGreen, 255, 0));
     }},
    {"MarginInTheCanvasOfTheMetaColourScheme", {"--dark"}, "/meta-dark.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       ASSERT_TRUE(png.ok) << png.error;
       // The dark colour is the engine's choice and stands nowhere in the page, so it is taken
       // from the image itself, at a point inside the 1280 x 800 of the page and below its one
       // line of text.
       const unsigned char* canvas = png.At(600, 400);
       EXPECT_LT(canvas[0], 128) << "the page's own canvas is dark";
       // Compared with the colour just read, exactly: 1320, 840 lies in the margin of a 1330 x 850
       // image, and a margin in plain white or in another dark would show here.
       EXPECT_TRUE(NearRgba(png, 1320, 840, {canvas[0], canvas[1], canvas[2]}, 255, 0)) << "the margin";
     }},
    {"ViewportIsExactlyTheWindowAtTheTop", {"--viewport", "--width", "800", "--height", "600"}, "/window.html",
     "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       ASSERT_TRUE(png.ok) << png.error;
       // No margin is added to an image of the window: with the default one it would be 850 x 650.
       EXPECT_EQ(png.width, 800);
       EXPECT_EQ(png.height, 600);
       EXPECT_TRUE(NearRgba(png, 790, 20, kRed, 255, 0)) << "the fixed bar, across the window";
       EXPECT_TRUE(NearRgba(png, 400, 300, kBlue, 255, 0));
       // Green starts at row 590, so row 595 of 600 shows that the picture reaches the window's
       // lower edge. The page goes on to row 3590, which must not make the image higher.
       EXPECT_TRUE(NearRgba(png, 400, 595, kDarkGreen, 255, 0)) << "the window's last rows";
     }},
    {"ViewportAtScaleTwoIsTwiceTheWindow", {"--viewport", "--width", "400", "--height", "300", "--scale", "2"},
     "/window.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       // 400 x 2 by 300 x 2, again without a margin.
       EXPECT_EQ(png.width, 800);
       EXPECT_EQ(png.height, 600);
     }},
    {"WebpDecodedByDwebpWithThePagesPixels", {"--quality", "90"}, "/block.html", "page.webp",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       // A WebP file starts with "RIFF", four bytes of length and then "WEBP", so the name is at
       // byte 8. This shows the format apart from whether dwebp can read it.
       EXPECT_EQ(ReadWholeFile(file).compare(8, 4, "WEBP"), 0);
       const RgbaImage webp = Dwebp(file);
       ASSERT_TRUE(webp.ok) << webp.error;
       // The default margin again, 1280 + 50 wide; the page is lower than the window, so the
       // height is 800 + 50.
       EXPECT_EQ(webp.width, 1330);
       EXPECT_EQ(webp.height, 850);
       // Quality 90 is lossy: the strong red gets a wide tolerance of 32, the even white of the
       // next check only 8.
       EXPECT_TRUE(NearRgba(webp, 100, 50, kBlockColour, 255, 32));
       EXPECT_TRUE(NearRgba(webp, 600, 600, kWhite, 255, 8));
     },
     "dwebp"},
    {"WebpLosslessHasThePagesExactPixels", {"--lossless"}, "/block.html", "page.webp",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage webp = Dwebp(file);
       ASSERT_TRUE(webp.ok) << webp.error;
       EXPECT_TRUE(NearRgba(webp, 100, 50, kBlockColour, 255, 0));
       // The block covers columns 0 to 199 and rows 0 to 99. This is its last corner pixel and
       // 200, 50 the first column past it, so a shift by one pixel or any blur at the edge fails.
       EXPECT_TRUE(NearRgba(webp, 199, 99, kBlockColour, 255, 0));
       EXPECT_TRUE(NearRgba(webp, 200, 50, kWhite, 255, 0));
       // The very last pixel of the 1330 x 850 image, in the margin.
       EXPECT_TRUE(NearRgba(webp, 1329, 849, kWhite, 255, 0));
     },
     "dwebp"},
    {"WebpTransparentKeepsWhatThePageLeavesUnpainted", {"--lossless", "--transparent"}, "/transparent.html",
     "page.webp",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage webp = Dwebp(file);
       ASSERT_TRUE(webp.ok) << webp.error;
       EXPECT_TRUE(NearRgba(webp, 5, 5, kBlack, 0, 0));
       // The block runs from 20 to 119 across and from 20 to 69 down, so 70, 45 is well inside it,
       // with full alpha although the page around it has none.
       EXPECT_TRUE(NearRgba(webp, 70, 45, {0, 0, 0xcc}, 255, 0));
       EXPECT_TRUE(NearRgba(webp, 1320, 840, kBlack, 0, 0)) << "the margin";
     },
     "dwebp"},
    {"WebpTallerThanWebpHoldsInPartsWithSplit", {"--split", "--lossless"}, "/tall.html", "page.webp",
     [](const std::string&, const std::string& dir, const LoopbackServer&) {
       // With --split the parts are named page-1.webp, page-2.webp and so on, and the name that
       // was asked for is not written.
       EXPECT_FALSE(FileExists(dir + "/page.webp"));
       int rows = 0, parts = 0;
       // Stops at the first number without a file. A part missing in between ends the count early,
       // and the totals after the loop then fail.
       for (int part = 1; FileExists(dir + "/page-" + std::to_string(part) + ".webp"); ++part, ++parts) {
         const RgbaImage webp = Dwebp(dir + "/page-" + std::to_string(part) + ".webp");
         ASSERT_TRUE(webp.ok) << webp.error;
         EXPECT_EQ(webp.width, 1330);
         // 16383 is the longest side that the WebP format can hold.
         EXPECT_LE(webp.height, 16383);
         rows += webp.height;
       }
       EXPECT_EQ(parts, 2);
       // 20000 rows and the margin of 50. That is more than one part of 16383 can take and less
       // than two can, hence 2 parts, and the sum fails if a cut drops rows or repeats them.
       EXPECT_EQ(rows, 20050);
     },
     "dwebp"},
    {"PdfIsOnePageAsLongAsTheDocumentWithItsText", {}, "/block.html", "page.pdf",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       EXPECT_EQ(ReadWholeFile(file).compare(0, 5, "%PDF-"), 0);
       const PdfInfo info = ReadPdfInfo(file);
       EXPECT_EQ(info.pages, 1);
       // 0.8 points a pixel: the window 1280 wide, the document 800 high.
       EXPECT_NEAR(info.width, 1024, 1);
       // A PDF of one page gets no margin: with the 50 pixels of an image it would be 1064 x 680
       // points.
       EXPECT_NEAR(info.height, 640, 1);
       const std::string text = PdfText(file);
       EXPECT_NE(text.find("Brisvane prints this line"), std::string::npos) << text;
       EXPECT_NE(text.find("a link"), std::string::npos) << text;
     },
     "pdftotext"},
    {"PdfTextIsFoundWordForWordWhereTheFontHasLigatures", {}, "/ligatures.html", "page.pdf",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       // The page names Lato first and serif after it. Where Lato is not installed the engine
       // draws with the other font, and the check then says nothing about Lato's ligatures.
       const std::string text = PdfText(file);
       EXPECT_NE(text.find("The options of the official station"), std::string::npos) << text;
     },
     "pdftotext"},
    {"PdfLongerInPrintIsStillOnePage", {}, "/longer.html", "page.pdf",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const PdfInfo info = ReadPdfInfo(file);
       EXPECT_EQ(info.pages, 1);
       // 3000 pixels at 0.8 points are 2400 points. On the screen this page is lower than the
       // window and would give 640, so the height has to be measured with the print styles
       // applied.
       EXPECT_GE(info.height, 0.8 * 3000);
       const std::string text = PdfText(file);
       EXPECT_NE(text.find("At the very end"), std::string::npos) << text;
     },
     "pdftotext"},
    {"PdfOnA4PagesWithThePrintStyles", {"--paper", "a4"}, "/print.html", "page.pdf",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const PdfInfo info = ReadPdfInfo(file);
       EXPECT_GE(info.pages, 2);
       // A4 is 210 x 297 mm, about 595.28 x 841.89 points; the tolerance of 1 takes up the
       // rounding.
       EXPECT_NEAR(info.width, 595, 1);
       EXPECT_NEAR(info.height, 842, 1);
       const std::string text = PdfText(file);
       EXPECT_NE(text.find("Printed on paper only"), std::string::npos) << text;
       // Text that is missing proves little by itself, as a failed pdftotext gives none at all.
       // The checks before and after this one show that the text was read.
       EXPECT_EQ(text.find("Shown on the screen only"), std::string::npos) << text;
       EXPECT_NE(text.find("The last line of the page"), std::string::npos) << text;
     },
     "pdftotext"},
    {"PdfOnLetterPaper", {"--paper", "letter"}, "/block.html", "page.pdf",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const PdfInfo info = ReadPdfInfo(file);
       // Letter is 8.5 x 11 inches at 72 points an inch: 612 x 792.
       EXPECT_EQ(info.pages, 1);
       EXPECT_NEAR(info.width, 612, 1);
       EXPECT_NEAR(info.height, 792, 1);
     },
     "pdfinfo"},
    {"TransparentPngHasNoBackgroundWhereThePagePaintsNone", {"--transparent"}, "/transparent.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       ASSERT_TRUE(png.ok) << png.error;
       // Asks about the alpha channel in the file. The pixels are handed over as RGBA in either
       // case, so an alpha of 255 would not tell an opaque file from one with a channel.
       EXPECT_TRUE(png.fileHasAlpha);
       EXPECT_TRUE(NearRgba(png, 5, 5, kBlack, 0, 0));
       EXPECT_TRUE(NearRgba(png, 600, 400, kBlack, 0, 0));
       EXPECT_TRUE(NearRgba(png, 70, 45, {0, 0, 0xcc}, 255, 0));
       EXPECT_TRUE(NearRgba(png, 1320, 840, kBlack, 0, 0)) << "the margin";
     }},
    {"TransparentKeepsThePagesOwnCanvas", {"--transparent"}, "/canvas.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       // --transparent leaves out only the white that stands behind a page. This page paints its
       // root green itself, so the green stays, and the margin takes it on with full alpha.
       EXPECT_TRUE(NearRgba(png, 600, 400, kDarkGreen, 255, 0));
       EXPECT_TRUE(NearRgba(png, 1320, 840, kDarkGreen, 255, 0)) << "the margin";
     }},
    {"OpaquePngUnlessTransparent", {}, "/transparent.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const RgbaImage png = ReadPngRgba(file);
       EXPECT_FALSE(png.fileHasAlpha);
       EXPECT_TRUE(NearRgba(png, 5, 5, kWhite, 255, 0));
     }},
    {"DeviceGivesItsWindowRatioBrowserAndTouch", {"--device", "iPhone 12"}, "/device.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer& server) {
       // The page asks for a path made of what its script sees: 390 wide, ratio 3, touch handlers
       // there (1), 5 touch points. One hit means that all four were right in a single load.
       EXPECT_EQ(server.Hits("/seen-390-3-1-5"), 1);
       EXPECT_NE(server.RequestHeader("/device.html", "User-Agent").find("iPhone"), std::string::npos);
       const RgbaImage png = ReadPngRgba(file);
       // The device's ratio scales the margin too: 3 x (390 + 50) = 1320 wide and 3 x (844 + 50) =
       // 2682 high.
       EXPECT_EQ(png.width, 3 * (390 + 50));
       EXPECT_EQ(png.height, 3 * (844 + 50));
     }},
    {"DeviceNamedInOtherLettersIsTheSame", {"--device", "ipad-mini", "--viewport"}, "/device.html", "page.png",
     [](const std::string& file, const std::string&, const LoopbackServer& server) {
       EXPECT_EQ(server.Hits("/seen-768-2-1-5"), 1);
       const RgbaImage png = ReadPngRgba(file);
       // With --viewport there is no margin, so the window alone is scaled: 1536 x 2048.
       EXPECT_EQ(png.width, 2 * 768);
       EXPECT_EQ(png.height, 2 * 1024);
     }},
    {"AnOptionGivenWinsOverTheDevices", {"--width", "500", "--device", "iPhone 12", "--user-agent", "Mine/1"},
     "/device.html", "page.png",
     [](const std::string&, const std::string&, const LoopbackServer& server) {
       // --width stands before --device on this command line and still wins, so the device must
       // not simply overwrite what was read earlier. The ratio of 3 and the touch still come from
       // the device.
       EXPECT_EQ(server.Hits("/seen-500-3-1-5"), 1);
       EXPECT_EQ(server.RequestHeader("/device.html", "User-Agent"), "Mine/1");
     }},
    {"TouchAloneOnADesktopWindow", {"--touch"}, "/device.html", "page.png",
     [](const std::string&, const std::string&, const LoopbackServer& server) {
       // Only the last two numbers differ from the case without any option (1280-1-0-0): touch
       // changes neither the window nor the ratio.
       EXPECT_EQ(server.Hits("/seen-1280-1-1-5"), 1);
     }},
    {"NoDeviceIsADesktopWithoutTouch", {}, "/device.html", "page.png",
     [](const std::string&, const std::string&, const LoopbackServer& server) {
       EXPECT_EQ(server.Hits("/seen-1280-1-0-0"), 1);
       EXPECT_EQ(server.RequestHeader("/device.html", "User-Agent").find("iPhone"), std::string::npos);
     }},
    {"FormatNamedWritesItUnderAnyName", {"--format", "webp"}, "/block.html", "page.image",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       const std::string bytes = ReadWholeFile(file);
       // "image" is no format's extension, so --format alone decides here.
       EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
       EXPECT_EQ(bytes.compare(8, 4, "WEBP"), 0);
     }},
    {"ExtensionInCapitalsIsTheFormat", {}, "/block.html", "PAGE.PDF",
     [](const std::string& file, const std::string&, const LoopbackServer&) {
       EXPECT_EQ(ReadWholeFile(file).compare(0, 5, "%PDF-"), 0);
     }},
};

class EachFormatOption : public CaptureFormats, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EachFormatOption, ShowsItInWhatIsWritten) {
  const FormatCase& c = GetParam();
  // A machine without the decoder or the PDF tools skips the case and does not fail it. The skip
  // returns before the tool is run.
  if (c.needs && !Installed(c.needs)) GTEST_SKIP() << c.needs << " is not installed (scripts/deps.sh --tests)";
  const Outcome run = Save(c.options, c.path, c.file);
  ASSERT_EQ(run.status, 0) << run.err;
  // Success has to be silent: a mere warning on standard error fails the case too.
  EXPECT_EQ(run.err, "");
  c.check(dir_ / c.file, dir_.Path(), server_);
}

// The label becomes the last part of the test's name, as in
// Capture/EachFormatOption.ShowsItInWhatIsWritten/PdfOnLetterPaper, so one case can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Capture, EachFormatOption, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --- refused before anything loads ------------------------------------------

struct RefusalCase {
  const char* label;
  std::vector<std::string> options;
  const char* file;
  // A piece of the message looked for anywhere in standard error; whoever rewords the tool's
  // message has to change it here as well.
  const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

// The cases clash in the option and the extension, in two options, or in a value outside its list
// or range. Where two faults could be named, the reason says which one the tool reports.
const RefusalCase kRefusals[] = {
    {"AnExtensionTheToolCannotWrite", {}, "page.gif", "cannot write .gif files"},
    {"WebpsExtensionWithAnotherFormatNamedIsTaken", {"--format", "gif"}, "page.webp", "--format must be"},
    {"LosslessForAJpeg", {"--lossless"}, "page.jpg", "--lossless is for WebP files"},
    {"TransparentForAJpeg", {"--transparent"}, "page.jpg", "--transparent is for PNG and WebP files"},
    {"TransparentForAPdf", {"--transparent"}, "page.pdf", "--transparent is for PNG and WebP files"},
    {"PaperForAnImage", {"--paper", "a4"}, "page.png", "--paper is for PDF files"},
    {"PaperOfAnotherSize", {"--paper", "b5"}, "page.pdf", "--paper must be a4 or letter"},
    {"ViewportForAPdf", {"--viewport"}, "page.pdf", "--viewport makes an image of the window"},
    {"ViewportAndSelector", {"--viewport", "--selector", "div"}, "page.png", "give one of them"},
    {"SelectorForAPdf", {"--selector", "div"}, "page.pdf", "--selector makes an image of an element"},
    {"AnUnknownDevice", {"--device", "Nokia 3310"}, "page.png", "no device 'Nokia 3310' is known"},
    {"AMarginBeyondItsRange", {"--margin", "1001"}, "page.png", "--margin must be a whole number from 0 to 1000"},
};

class RefusedBeforeLoading : public CaptureFormats, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedBeforeLoading, WithWrongUsageAndItsReason) {
  const RefusalCase& c = GetParam();
  const Outcome run = Save(c.options, "/block.html", c.file);
  // Status 1 stands for wrong usage, found from the command line alone. A page that was tried and
  // could not be saved gives 2.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  // The server counts requests, so zero hits prove that the refusal came before the load.
  EXPECT_EQ(server_.Hits("/block.html"), 0) << "the page was loaded";
  EXPECT_FALSE(FileExists(dir_ / c.file));
}

INSTANTIATE_TEST_SUITE_P(Capture, RefusedBeforeLoading, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

// The page's height is known only after it has been laid out, so this ends with 2 like other pages
// that were not saved, not with the 1 of wrong usage. 20000 rows are too many even without the
// margin.
TEST_F(CaptureFormats, AWebpTallerThanWebpHoldsIsRefusedWithTheWayToSaveIt) {
  const Outcome run = Save({}, "/tall.html", "page.webp");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("16383"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--split"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("WebP"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "page.webp"));
}

TEST_F(CaptureFormats, APdfGoesToStandardOutputWhole) {
  // "-" has no extension to tell the format, so it has to be named.
  const Outcome run = Save({"--format", "pdf"}, "/block.html", "-");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.compare(0, 5, "%PDF-"), 0);
  // A PDF ends with the %%EOF mark; finding it as well as the start shows that the output was not
  // cut short.
  EXPECT_NE(run.out.find("%%EOF"), std::string::npos);
}

TEST_F(CaptureFormats, APdfReplacesAnOldFileAndLeavesNoScratchBehind) {
  const TempDir scratch("capture-formats-tmp");
  // The inherited entry is removed first, as with two TMPDIR entries in the environment it would
  // be open which one the tool reads.
  Unset(tool_.env, "TMPDIR");
  tool_.env.push_back("TMPDIR=" + scratch.Path());
  WriteWholeFile(dir_ / "page.pdf", "old");
  const Outcome run = Save({}, "/block.html", "page.pdf");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(dir_ / "page.pdf").compare(0, 5, "%PDF-"), 0);
  // Compares the whole list of names, so a temporary file left beside the target fails as surely
  // as a missing PDF.
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"page.pdf"});
  EXPECT_EQ(scratch.Names(), std::set<std::string>{}) << "the printer's file was left in TMPDIR";
}

// GTK's file printer adds what it writes to the desktop's recent files,
// making their folder first: neither stays, in one page's run or in a
// list's worker, which lives on after its PDFs.
TEST_F(CaptureFormats, APdfLeavesNothingInTheHome) {
  const TempDir home("capture-formats-home");
  Unset(tool_.env, "HOME");
  // This variable would send GTK's data somewhere else. Without it the data folder falls back to
  // .local/share under HOME, where the test can see it.
  Unset(tool_.env, "XDG_DATA_HOME");
  tool_.env.push_back("HOME=" + home.Path());
  ASSERT_EQ(Save({}, "/block.html", "one.pdf").status, 0);
  const std::string list = dir_ / "pages.txt";
  // A JPEG stands between the two PDFs, so the worker has other work to do after the first one and
  // prints again later.
  WriteWholeFile(list, server_.Url("/block.html") + "\t" + (dir_ / "a.pdf") + "\n" + server_.Url("/sized.html") +
                           "\t" + (dir_ / "b.jpg") + "\n" + server_.Url("/print.html") + "\t" +
                           (dir_ / "c.pdf") + "\n");
  const Outcome run = tool_({"--list", list});
  ASSERT_EQ(run.status, 0) << run.err;
  // An empty set: even a folder without files in it counts as something left behind.
  EXPECT_EQ(home.Names(), std::set<std::string>{});
}

TEST_F(CaptureFormats, AListsLinesTakeTheirOwnFormatsAndOptions) {
  const std::string list = dir_ / "pages.txt";
  // Each line is URL, tab, FILE and, where wanted, another tab with options for that line only.
  // The third line asks for .gif on purpose; the lines around it have to be saved all the same.
  WriteWholeFile(list, server_.Url("/sized.html") + "\t" + (dir_ / "a.webp") + "\t--margin 0 --lossless\n" +
                           server_.Url("/block.html") + "\t" + (dir_ / "b.pdf") + "\n" +
                           server_.Url("/block.html") + "\t" + (dir_ / "c.gif") + "\n" +
                           server_.Url("/window.html") + "\t" + (dir_ / "d.png") +
                           "\t--viewport --height 500\n");
  const Outcome run = tool_({"--list", list});
  // One bad line makes the whole run end with 2, even though the other three are saved.
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("pages.txt:3:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot write .gif files"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  // Without dwebp only the look into the WebP is left out; the rest of the test does not need it.
  if (Installed("dwebp")) {
    const RgbaImage webp = Dwebp(dir_ / "a.webp");
    EXPECT_EQ(webp.width, 1280);
    EXPECT_EQ(webp.height, 1234);
    EXPECT_TRUE(NearRgba(webp, 500, 1233, kDarkGreen, 255, 0));
  }
  EXPECT_EQ(ReadWholeFile(dir_ / "b.pdf").compare(0, 5, "%PDF-"), 0);
  EXPECT_FALSE(FileExists(dir_ / "c.gif"));
  const RgbaImage png = ReadPngRgba(dir_ / "d.png");
  // The default width with the 500 from the line's own options, and no margin because of
  // --viewport.
  EXPECT_EQ(png.width, 1280);
  EXPECT_EQ(png.height, 500);
}

TEST_F(CaptureFormats, ListDevicesNamesEachWithItsWindowAndRatio) {
  const Outcome run = tool_({"--list-devices"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Without this flag a listing that lacks the device would pass, as the checks in the loop would
  // not run at all.
  bool found = false;
  for (const std::string& line : Lines(run.out))
    if (StartsWith(line, "iPhone 12  ")) {  // not "iPhone 12 Pro Max"
      found = true;
      EXPECT_NE(line.find("390 x 844"), std::string::npos) << line;
      EXPECT_NE(line.find("x3"), std::string::npos) << line;
      EXPECT_NE(line.find("touch"), std::string::npos) << line;
    }
  EXPECT_TRUE(found) << run.out;
}

}  // namespace
}  // namespace brisvane::test
