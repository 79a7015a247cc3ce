// --block-list and --block-ads end to end: the built tool on a page of our
// own whose ads come from a second loopback server, named in a small list
// of our own; what the ad server was asked for, what the picture shows,
// what the report and --verbose tell, and the compiled list reused.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Bands of 100 rows: blue content, a red ad slot, a green sponsor box,
// then the ad server's script, image and frame, then black content.
std::string AdPage(const std::string& ads) {
  return "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
         "<div style='height:100px;background:#00f'></div>"
         "<div class='ad-slot' style='height:100px;background:#f00'></div>"
         "<div id='sponsor' style='height:100px;background:#080'></div>"
         "<script src='" + ads + "/ads/ad.js'></script>"
         "<img src='" + ads + "/ads/banner.png' width='300' height='50' style='display:block'>"
         "<iframe src='" + ads + "/ads/frame.html' width='300' height='60' style='display:block'></iframe>"
         "<div style='height:100px;background:#000'></div>"
         "</body></html>";
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
  }
  return names;
}

const char* const kAdPaths[] = {"/ads/ad.js", "/ads/banner.png", "/ads/frame.html"};

class Blocking : public ::testing::Test {
 protected:
  void SetUp() override {
    ads_.Add("/ads/ad.js", LoopbackServer::Page{"document.body.style.background = '#f0f';",
                                                 "text/javascript"});
    ads_.Add("/ads/banner.png", LoopbackServer::Page{"not an image", "image/png"});
    ads_.Add("/ads/frame.html", "<body style='background:#f00'>AD</body>");
    server_.Add("/page.html", AdPage(ads_.Url("")));
    list_ = dir_ / "our-list.txt";
    WriteWholeFile(list_, "! Our own list\n||127.0.0.1:" + std::to_string(ads_.Port()) +
                              "^\n##.ad-slot\n127.0.0.1###sponsor\n");
    // The compiled lists go to a cache of the test's own.
    tool_.env.push_back("XDG_CACHE_HOME=" + cache_.Path());
  }

  Outcome Save(std::vector<std::string> options, const std::string& url, const std::string& file) {
    options.push_back(url);
    options.push_back(dir_ / file);
    return tool_(options);
  }

  int AdHits() const {
    int hits = 0;
    for (const char* path : kAdPaths) hits += ads_.Hits(path);
    return hits;
  }

  LoopbackServer server_, ads_;
  TempDir dir_{"capture-blocking"}, cache_{"capture-blocking-cache"};
  Tool tool_;
  std::string list_;
};

TEST_F(Blocking, TheAdServerIsNeverAskedAndTheAdBoxesAreHidden) {
  const Outcome out = Save({"--block-list", list_, "--report", "-", "--verbose"},
                           server_.Url("/page.html"), "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(AdHits(), 0) << "the ad server was asked for what the list names";
  EXPECT_EQ(Field(out.out, "blocked"), "3") << out.out;
  EXPECT_NE(out.err.find("blocked 3 requests (127.0.0.1 3)"), std::string::npos) << out.err;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  EXPECT_TRUE(Near(jpeg, 640, 50, kBlue));
  // The ad slot and the sponsor box hidden, the blocked image and frame
  // taken out: the black content follows the blue at once.
  EXPECT_TRUE(Near(jpeg, 640, 150, kBlack));
  EXPECT_TRUE(Near(jpeg, 100, 150, kBlack));
  EXPECT_TRUE(Near(jpeg, 640, 250, kWhite));
}

// Cookies give the page a session of its own, and the filters go with it.
TEST_F(Blocking, WithASessionOfItsOwnToo) {
  const Outcome out = Save({"--block-list", list_, "--cookie", "a=1", "--report", "-"}, server_.Url("/page.html"),
                           "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(AdHits(), 0);
  EXPECT_EQ(Field(out.out, "blocked"), "3") << out.out;
  EXPECT_EQ(server_.RequestHeader("/page.html", "Cookie"), "a=1");
}

TEST_F(Blocking, WithoutTheOptionsThePageIsAsServed) {
  const Outcome out = Save({"--report", "-"}, server_.Url("/page.html"), "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(AdHits(), 3);
  EXPECT_EQ(out.out.find("\"blocked\""), std::string::npos) << out.out;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  EXPECT_TRUE(Near(jpeg, 640, 150, kRed));
  EXPECT_TRUE(Near(jpeg, 640, 250, kGreen));
}

TEST_F(Blocking, ASitesOwnRuleAppliesOnThatSiteOnly) {
  // The same page by another name of the machine: the generic rule holds
  // there too, the rule of 127.0.0.1 does not.
  const std::string url = "http://localhost:" + std::to_string(server_.Port()) + "/page.html";
  const Outcome out = Save({"--block-list", list_}, url, "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(AdHits(), 0);
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  EXPECT_TRUE(Near(jpeg, 640, 150, kGreen)) << "the sponsor box of 127.0.0.1's rule";
  EXPECT_TRUE(Near(jpeg, 640, 250, kBlack));
}

TEST_F(Blocking, TheListIsCompiledOnceAndLoadedCompiledThen) {
  const Outcome first = Save({"--block-list", list_, "--verbose"}, server_.Url("/page.html"), "1.jpg");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("our-list.txt compiled (4 rules) in"), std::string::npos) << first.err;
  const std::string folder = cache_ / "brisvane/content-filters";
  std::vector<std::string> compiled;
  for (const std::string& name : ListFolder(folder))
    if (StartsWith(name, "ContentRuleList-")) compiled.push_back(name);
  ASSERT_EQ(compiled.size(), 1u) << "in " << folder;
  struct stat before {};
  ASSERT_EQ(stat((folder + "/" + compiled[0]).c_str(), &before), 0);

  const Outcome second = Save({"--block-list", list_, "--verbose"}, server_.Url("/page.html"), "2.jpg");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("our-list.txt loaded compiled in"), std::string::npos) << second.err;
  struct stat after {};
  ASSERT_EQ(stat((folder + "/" + compiled[0]).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(AdHits(), 0);

  // A new version of the list replaces the old compilation.
  WriteWholeFile(list_, "||127.0.0.1:" + std::to_string(ads_.Port()) + "/ads/ad.js\n");
  const Outcome third = Save({"--block-list", list_, "--verbose"}, server_.Url("/page.html"), "3.jpg");
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.err.find("our-list.txt compiled (2 rules) in"), std::string::npos) << third.err;
  EXPECT_EQ(ads_.Hits("/ads/ad.js"), 0);
  EXPECT_EQ(ads_.Hits("/ads/banner.png"), 1);
  compiled.clear();
  for (const std::string& name : ListFolder(folder))
    if (StartsWith(name, "ContentRuleList-")) compiled.push_back(name);
  EXPECT_EQ(compiled.size(), 1u);

  // Written again at once with as many bytes: its text still tells.
  WriteWholeFile(list_, "||127.0.0.1:" + std::to_string(ads_.Port()) + "/ads/xx.js\n");
  const Outcome fourth = Save({"--block-list", list_, "--verbose"}, server_.Url("/page.html"), "4.jpg");
  ASSERT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_NE(fourth.err.find("our-list.txt compiled (2 rules) in"), std::string::npos) << fourth.err;
  EXPECT_EQ(ads_.Hits("/ads/ad.js"), 1);
}

TEST_F(Blocking, EachLineOfAListHasItsOwn) {
  const std::string list = dir_ / "pages.txt";
  WriteWholeFile(list, server_.Url("/page.html") + "\t" + (dir_ / "1.jpg") + "\t--block-list '" + list_ + "'\n" +
                           server_.Url("/page.html") + "\t" + (dir_ / "2.jpg") + "\n");
  const Outcome out = tool_({"--list", list, "--report", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  const std::vector<std::string> lines = Lines(out.out);
  ASSERT_EQ(lines.size(), 2u) << out.out;
  EXPECT_EQ(Field(lines[0], "blocked"), "3") << lines[0];
  EXPECT_EQ(lines[1].find("\"blocked\""), std::string::npos) << lines[1];
  EXPECT_GT(AdHits(), 0) << "the second line's page asks the ad server";
  EXPECT_TRUE(Near(ReadJpeg(dir_ / "1.jpg"), 640, 150, kBlack));
  EXPECT_TRUE(Near(ReadJpeg(dir_ / "2.jpg"), 640, 150, kRed));
}

// EasyList has "@@://127.0.0.1$generichide": the page's generic hiding off
// on such hosts. It must not let a frame's load from one through.
TEST_F(Blocking, AHidingExceptionLeavesAFrameBlocked) {
  WriteWholeFile(list_, "/ads/frame.html\n@@://127.0.0.1$generichide\n@@://127.0.0.1$elemhide\n");
  const Outcome out = Save({"--block-list", list_, "--report", "-"}, server_.Url("/page.html"), "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(ads_.Hits("/ads/frame.html"), 0);
  EXPECT_EQ(Field(out.out, "blocked"), "1") << out.out;
}

TEST_F(Blocking, AListThatCannotBeReadIsToldBeforeAnyPage) {
  const Outcome out = Save({"--block-list", dir_ / "none.txt"}, server_.Url("/page.html"), "page.jpg");
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find("no filter list can be read there"), std::string::npos) << out.err;
  EXPECT_EQ(server_.Hits("/page.html"), 0);
}

// Generic hiding by class: what the page has at its load and what a timer
// adds after it, in a frame too; what the list excepts
// everywhere shown, and all of the page's own generic hiding off where
// a page exception says so. Bands of 100 rows: blue; a red ad slot; a
// green box the list excepts; a red late ad; a frame whose red ad slot
// lies on black; black.
class GenericHiding : public Blocking {
 protected:
  void SetUp() override {
    Blocking::SetUp();
    server_.Add("/late.html",
                "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
                "<div style='height:100px;background:#00f'></div>"
                "<div class='Box ad-slot' style='height:100px;background:#f00'></div>"
                "<div class='promo' style='height:100px;background:#080'></div>"
                "<div id='late'></div>"
                "<iframe src='/late-frame.html' style='display:block;border:0;width:100%;height:100px'></iframe>"
                "<div style='height:100px;background:#000'></div>"
                "<script>setTimeout(() => { document.getElementById('late').innerHTML ="
                " \"<div class='late-ad' style='height:100px;background:#f00'></div>\"; }, 300);</script>"
                "</body></html>");
    server_.Add("/late-frame.html",
                "<!DOCTYPE html><body style='margin:0;background:#000'>"
                "<div class='ad-slot' style='height:100px;background:#f00'></div></body>");
    WriteWholeFile(list_, "##.ad-slot\n##.late-ad\n##.promo\n#@#.promo\n##div[style*=\"#123456\"]\n"
                          "@@||localhost^$generichide\n");
  }
};

TEST_F(GenericHiding, WhatThePageHasAndWhatComesLateIsHidden) {
  const Outcome out = Save({"--block-list", list_}, server_.Url("/late.html"), "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  EXPECT_TRUE(Near(jpeg, 640, 50, kBlue));
  EXPECT_TRUE(Near(jpeg, 640, 150, kGreen)) << "the ad slot hidden, the excepted box shown";
  EXPECT_TRUE(Near(jpeg, 640, 250, kBlack)) << "the late ad hidden, and the frame's ad slot";
  EXPECT_TRUE(Near(jpeg, 640, 350, kBlack));
  EXPECT_TRUE(Near(jpeg, 640, 450, kWhite));
}

TEST_F(GenericHiding, WithoutTheOptionAllIsShown) {
  const Outcome out = Save({}, server_.Url("/late.html"), "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  EXPECT_TRUE(Near(jpeg, 640, 150, kRed));
  EXPECT_TRUE(Near(jpeg, 640, 250, kGreen));
  EXPECT_TRUE(Near(jpeg, 640, 350, kRed)) << "the late ad";
  EXPECT_TRUE(Near(jpeg, 640, 450, kRed)) << "the frame's ad slot";
  EXPECT_TRUE(Near(jpeg, 640, 550, kBlack));
}

TEST_F(GenericHiding, APageExceptionTurnsItOff) {
  const std::string url = "http://localhost:" + std::to_string(server_.Port()) + "/late.html";
  const Outcome out = Save({"--block-list", list_}, url, "page.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  EXPECT_TRUE(Near(jpeg, 640, 150, kRed)) << "the ad slot on a page of localhost";
  EXPECT_TRUE(Near(jpeg, 640, 250, kGreen));
  EXPECT_TRUE(Near(jpeg, 640, 350, kRed)) << "the late ad";
  // The exception is the top frame's load's, as the engine has it: the
  // frame's own generic hiding holds.
  EXPECT_TRUE(Near(jpeg, 640, 450, kBlack));
}

// EasyList and EasyPrivacy as Debian installs them: the engine takes the
// whole translation (one rule it cannot read would fail the list), and an
// ad script by a path EasyList names is never asked for.
TEST_F(Blocking, EasyListAndEasyPrivacyAsDebianInstallsThem) {
  const char* const kFolder =
      "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/"
      "assets/thirdparties/easylist";
  if (!FileExists(std::string(kFolder) + "/easylist.txt"))
    GTEST_SKIP() << "webext-ublock-origin-firefox is not installed";
  ads_.Add("/show.php", LoopbackServer::Page{"document.title = 'ad';", "text/javascript"});
  server_.Add("/easy.html", "<!DOCTYPE html><body style='margin:0'><script src='" + ads_.Url("/show.php?ad=7") +
                                "'></script><div class='ad-slot' style='height:90px;background:#f00'></div>"
                                "<div style='height:100px;background:#00f'></div></body>");
  const Outcome out = Save({"--block-ads", "--verbose", "--report", "-"}, server_.Url("/easy.html"), "g.jpg");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(ads_.Hits("/show.php"), 0) << "EasyList's .php?ad=";
  EXPECT_EQ(Field(out.out, "blocked"), "1") << out.out;
  EXPECT_NE(out.err.find("easylist.txt compiled"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("easyprivacy.txt compiled"), std::string::npos) << out.err;
  EXPECT_TRUE(Near(ReadJpeg(dir_ / "g.jpg"), 640, 40, kBlue)) << "EasyList's ##.ad-slot";
}

}  // namespace
}  // namespace brisvane::test
