// --block-cookie-banners end to end: pages made with consent libraries that
// sites use (from npm) and with the markup of two commercial platforms,
// saved by the built tool; the dialog refused (the page's own record of the
// choice), gone from the picture, the page's content there and its scroll
// lock undone; without the option the dialog is there.
#include <glib.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/capture/CaptureRun.h"
#include "tests/capture/Pixels.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

std::string ContentType(const std::string& file) {
  auto ends = [&](const char* tail) { return g_str_has_suffix(file.c_str(), tail); };
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Serves every file under `folder` at `path` + its place in it.
void ServeFolder(LoopbackServer& server, const std::string& folder, const std::string& path) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  ASSERT_NE(dir, nullptr) << folder;
  while (const char* name = g_dir_read_name(dir)) {
    const std::string file = folder + "/" + name;
    if (g_file_test(file.c_str(), G_FILE_TEST_IS_DIR))
      ServeFolder(server, file, path + "/" + name);
    else
      server.Add(path + "/" + name, LoopbackServer::Page{ReadWholeFile(file), ContentType(file)});
  }
  g_dir_close(dir);
}

struct ConsentCase {
  const char* page;      // in consent/pages, less ".html"
  const char* platform;  // as the report names it
};

void PrintTo(const ConsentCase& c, std::ostream* os) { *os << c.page; }

// Four libraries from npm, two platforms' markup as their scripts leave it.
const ConsentCase kCases[] = {
    {"vanilla-cookieconsent", "cookieconsent3"},
    {"klaro", "Klaro"},
    {"tarteaucitron", "tarteaucitron deny"},
    {"cookieconsent", "Complianz optin"},
    {"onetrust", "Onetrust"},
    {"cookiebot", "Cybotcookiebot"},
};

// The page's own content where a window shows it first (the dialogs and
// their backdrops are there), and at its end.
struct Spot {
  int x, y;
  Rgb colour;
};
const Spot kContent[] = {
    {100, 100, kBlue},   {640, 100, kBlue},   {1180, 100, kBlue},   {100, 450, kGreen},
    {640, 450, kGreen},  {1180, 450, kGreen}, {100, 780, kWhite},   {640, 780, kWhite},
    {1180, 780, kWhite}, {640, 2150, kBlack},
};

// Fails the page when it cannot be scrolled: its root or body still
// hidden beyond the window, or the body fixed in place.
const char kScrollable[] =
    "for (const e of [document.documentElement, document.body]) {"
    "  const s = getComputedStyle(e);"
    "  if (s.overflowY === 'hidden' || s.position === 'fixed') throw new Error('locked: ' + e.tagName);"
    "}";

class ConsentPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ServeFolder(server_, CONSENT_PAGES, "");
    for (const char* library : {"vanilla-cookieconsent/dist", "klaro/dist", "tarteaucitronjs", "cookieconsent/build"})
      ServeFolder(server_, std::string(CONSENT_LIBRARIES) + "/" + library, std::string("/lib/") + library);
    server_.Add("/accepted", "");
    server_.Add("/refused", "");
  }

  Outcome Save(std::vector<std::string> options, const std::string& page, const std::string& file) {
    options.push_back(server_.Url("/" + page + ".html"));
    options.push_back(dir_ / file);
    return tool_(options);
  }

  LoopbackServer server_;
  TempDir dir_{"capture-consent"};
  Tool tool_;
};

class Consent : public ConsentPages, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(Consent, TheDialogIsRefusedAndThePageShownWhole) {
  const ConsentCase& c = GetParam();
  const Outcome out = Save({"--block-cookie-banners", "--report", "-", "--script", kScrollable}, c.page, "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(server_.Hits("/accepted"), 0) << "consent was given on the user's behalf";
  EXPECT_NE(out.out.find(std::string("\"consent\":{\"platform\":\"") + c.platform + "\",\"action\":\"refused\"}"),
            std::string::npos)
      << out.out;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  for (const Spot& spot : kContent) EXPECT_TRUE(Near(jpeg, spot.x, spot.y, spot.colour));
}

TEST_P(Consent, WithoutTheOptionTheDialogIsThere) {
  const ConsentCase& c = GetParam();
  const Outcome out = Save({"--report", "-"}, c.page, "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.find("\"consent\""), std::string::npos) << out.out;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  int covered = 0;
  for (const Spot& spot : kContent) covered += Near(jpeg, spot.x, spot.y, spot.colour) ? 0 : 1;
  EXPECT_GT(covered, 0) << "the dialog or its backdrop is over the content somewhere";
  EXPECT_EQ(server_.Hits("/accepted"), 0) << "nobody chose";
}

INSTANTIATE_TEST_SUITE_P(Libraries, Consent, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.page;
                           for (char& ch : name)
                             if (!g_ascii_isalnum(ch)) ch = '_';
                           return name;
                         });

TEST_F(ConsentPages, EachLineOfAListHasItsOwn) {
  const std::string list = dir_ / "pages.txt";
  WriteWholeFile(list, server_.Url("/onetrust.html") + "\t" + (dir_ / "1.jpg") + "\t--block-cookie-banners\n" +
                           server_.Url("/onetrust.html") + "\t" + (dir_ / "2.jpg") + "\n");
  const Outcome out = tool_({"--list", list, "--report", "-", "--verbose"});
  ASSERT_EQ(out.status, 0) << out.err;
  const std::vector<std::string> lines = Lines(out.out);
  ASSERT_EQ(lines.size(), 2u) << out.out;
  EXPECT_NE(lines[0].find("\"consent\":{\"platform\":\"Onetrust\",\"action\":\"refused\"}"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1].find("\"consent\""), std::string::npos) << lines[1];
  EXPECT_NE(out.err.find("pages.txt:1: " + server_.Url("/onetrust.html") + ": written to " + (dir_ / "1.jpg") +
                         "; consent dialog (Onetrust) refused"),
            std::string::npos)
      << out.err;
  EXPECT_TRUE(Near(ReadJpeg(dir_ / "1.jpg"), 640, 780, kWhite));
  EXPECT_FALSE(Near(ReadJpeg(dir_ / "2.jpg"), 640, 780, kWhite)) << "the banner of the line without the option";
}

TEST(ConsentNone, APageWithoutADialogIsToldSoAndLeftAsItIs) {
  LoopbackServer server;
  server.Add("/plain.html", ReadWholeFile(std::string(CONSENT_PAGES) + "/plain.html"));
  TempDir dir("capture-consent-none");
  Tool tool;
  const Outcome out = tool({"--block-cookie-banners", "--report", "-", "--verbose", server.Url("/plain.html"),
                            dir / "plain.jpg"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("\"consent\":{\"platform\":null,\"action\":\"none\"}"), std::string::npos) << out.out;
  EXPECT_NE(out.err.find("no consent dialog found"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace brisvane::test
