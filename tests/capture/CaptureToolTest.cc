// brisvane-capture as a script runs it: the built executable, pages from a
// loopback server, real files. Its JPEG is the one the Save command's road
// writes in this process for the same page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/PageSave.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/capture/CaptureRun.h"

namespace brisvane {
namespace {

using test::FileExists;
using test::Lines;
using test::Outcome;
using test::ReadJpeg;
using test::ReadWholeFile;
using test::StartsWith;
using test::Tool;
using test::Unset;

// A 400 x 900 block on a body without margins, taller than the window:
// measured at 1280 x 800 the browser becomes 1330 x 950.
const char* const kBlockPage =
    "<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0}</style></head>"
    "<body><div style='width:400px;height:900px;background:#3366cc'></div></body></html>";

// A block of a size of its own, to tell the pages of a list apart.
std::string SizedPage(int width, int height) {
  return "<!DOCTYPE html><html><body style='margin:0'><div style='width:" +
         std::to_string(width) + "px;height:" + std::to_string(height) +
         "px;background:#c03'></div></body></html>";
}

// What the Save command's road writes for `url` in this process.
std::string SavedInProcess(const std::string& url, const std::string& path, int quality,
                           int minWidth) {
  TWebBrowser browser;
  browser.SetWidth(50);  // where the main window hosts it
  browser.SetHeight(312);
  browser.SetLayoutSize(minWidth, kMeasureHeight);
  std::wstring wide(url.begin(), url.end());
  browser.Navigate(wide);
  EXPECT_TRUE(WaitForPage(browser));
  const PageSaveResult result = SaveShownPage(
      browser, JpegTarget::File(path), [quality] { return static_cast<std::uint8_t>(quality); });
  EXPECT_TRUE(result.written) << result.reason;
  return FileExists(path) ? ReadWholeFile(path) : "";
}

class CaptureTool : public ::testing::Test {
 protected:
  void SetUp() override { server_.Add("/block.html", kBlockPage); }

  test::LoopbackServer server_;
  test::TempDir dir_{"capture-test"};
  Tool tool_;
};

struct SaveCase {
  const char* label;
  std::vector<std::string> options;
  int quality, minWidth;
  int width, height;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.label; }

const SaveCase kSaves[] = {
    {"Defaults", {}, 85, 1280, 1330, 950},
    {"Quality60", {"--quality", "60"}, 60, 1280, 1330, 950},
    {"Width800", {"--width=800"}, 85, 800, 850, 950},
    {"QualityByAStartOfItsName", {"--qual", "60"}, 60, 1280, 1330, 950},
};

class OnePage : public CaptureTool, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(OnePage, WritesTheSameJpegAsTheSaveCommandsRoadEveryTime) {
  const SaveCase& c = GetParam();
  const std::string url = server_.Url("/block.html");
  std::vector<std::string> args = c.options;
  args.push_back(url);
  args.push_back(dir_ / "page");  // taken as given: no ".jpg" added
  const Outcome first = tool_(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // nothing on success
  EXPECT_EQ(first.out, "");
  const std::string written = ReadWholeFile(dir_ / "page");

  args.back() = dir_ / "again.jpg";
  ASSERT_EQ(tool_(args).status, 0);
  EXPECT_EQ(ReadWholeFile(dir_ / "again.jpg"), written) << "the same page twice, other bytes";

  const test::JpegFile jpeg = ReadJpeg(dir_ / "page");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, c.width);
  EXPECT_EQ(jpeg.height, c.height);
  const unsigned char* block = jpeg.At(200, 150);
  EXPECT_NEAR(block[0], 0x33, 8);
  EXPECT_NEAR(block[1], 0x66, 8);
  EXPECT_NEAR(block[2], 0xcc, 8);
  EXPECT_GT(jpeg.At(c.width - 10, c.height - 10)[0], 0xf0);  // the margin, white

  EXPECT_TRUE(SavedInProcess(url, dir_ / "road.jpg", c.quality, c.minWidth) == written)
      << "not the bytes the Save command's road writes for the same page";
}

INSTANTIATE_TEST_SUITE_P(Capture, OnePage, ::testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptureTool, DashWritesTheJpegToStandardOutputAndNothingElse) {
  const std::string url = server_.Url("/block.html");
  ASSERT_EQ(tool_({url, dir_ / "file.jpg"}).status, 0);
  const Outcome run = tool_({url, "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == ReadWholeFile(dir_ / "file.jpg"))
      << "standard output holds " << run.out.size() << " bytes, not the page's JPEG";
  EXPECT_FALSE(FileExists("-"));
}

TEST_F(CaptureTool, AListGoesOnPastABadLineAndAFailedPageAndTellsTheirLines) {
  server_.Add("/a.html", SizedPage(100, 880));
  server_.Add("/b.html", SizedPage(200, 920));
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
  const std::string list = dir_ / "list.txt";
  test::WriteWholeFile(list, "# pages\n" +                                   // 1
                                 server_.Url("/a.html") + "\t" + (dir_ / "a.jpg") + "\n" +  // 2
                                 "\n" +                                        // 3
                                 refusedUrl + "\t" + (dir_ / "refused.jpg") + "\n" +  // 4
                                 "no tab on this line\n" +                     // 5
                                 server_.Url("/b.html") + "\t" + (dir_ / "b.jpg") + "\r\n");  // 6

  const Outcome run = tool_({"--list", list});
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  std::string refusedLine, badLine;
  for (const auto& line : lines) {
    if (StartsWith(line, list + ":4: ")) refusedLine = line;
    if (StartsWith(line, list + ":5: ")) badLine = line;
  }
  EXPECT_TRUE(StartsWith(refusedLine, list + ":4: " + refusedUrl + ": ")) << run.err;
  EXPECT_EQ(refusedLine.find('\r'), std::string::npos);
  EXPECT_NE(badLine, "") << run.err;
  EXPECT_FALSE(FileExists(dir_ / "refused.jpg"));

  const test::JpegFile a = ReadJpeg(dir_ / "a.jpg"), b = ReadJpeg(dir_ / "b.jpg");
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(a.width * 1000 + a.height, 1330 * 1000 + 930);
  EXPECT_EQ(b.width * 1000 + b.height, 1330 * 1000 + 970);
}

// The page is laid out in the window measured, from its first script on.
TEST_F(CaptureTool, ThePageSeesTheMeasuringWindowWhileItLoads) {
  server_.Add("/size.html", "<!DOCTYPE html><html><head><script>"
    "const tell = when => fetch('/seen/' + when + '/' +"
    " (innerWidth >= 1280 && innerHeight >= 800 ? 'desktop' : innerWidth + 'x' + innerHeight));"
    "tell('head');"
    "document.addEventListener('DOMContentLoaded', () => tell('ready'));"
    "addEventListener('load', () => tell('load'));"
    "</script></head><body>size</body></html>");
  ASSERT_EQ(tool_({server_.Url("/size.html"), dir_ / "size.jpg"}).status, 0);
  for (const char* when : {"head", "ready", "load"})
    EXPECT_EQ(server_.Hits(std::string("/seen/") + when + "/desktop"), 1) << when;
}

TEST_F(CaptureTool, AListOnStandardInputIsNamedSo) {
  tool_.input = "oops\n" + server_.Url("/block.html") + "\t" + (dir_ / "p.jpg") + "\n";
  const Outcome run = tool_({"--list", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(StartsWith(run.err, "standard input:1: ")) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(ReadJpeg(dir_ / "p.jpg").ok);
}

TEST_F(CaptureTool, OnATerminalAListDrawsItsProgressInPlace) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(side, 0);
  tool_.errFd = side;
  test::WriteWholeFile(dir_ / "list.txt", server_.Url("/block.html") + "\t" + (dir_ / "1.jpg") +
                                              "\nbad\n" + server_.Url("/block.html") + "\t" +
                                              (dir_ / "2.jpg") + "\n");
  const Outcome run = tool_({"--list", dir_ / "list.txt"});
  close(side);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  close(terminal);

  EXPECT_EQ(run.status, 2);
  // The failure on a line of its own over the progress line; the count of
  // all three lines reached at the end.
  EXPECT_NE(shown.find("\r\033[K" + (dir_ / "list.txt") + ":2: bad line"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r\033[K3 / 3 done, 1 failed, "), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
}

TEST_F(CaptureTool, ThreeJobsSaveSixPagesAtOnceEachToItsFile) {
  // Every answer is held back 2 s: three jobs ask for three pages before
  // the first answer comes; one job asks for the next only after it.
  std::string list;
  for (int i = 1; i <= 6; ++i) {
    const std::string path = "/p" + std::to_string(i) + ".html";
    test::LoopbackServer::Page page{SizedPage(50 * i, 800 + 40 * i)};
    page.delayMs = 2000;
    server_.Add(path, page);
    list += server_.Url(path) + "\t" + (dir_ / ("p" + std::to_string(i) + ".jpg")) + "\n";
  }
  test::WriteWholeFile(dir_ / "list.txt", list);

  auto asked = [&] {
    int n = 0;
    for (int i = 1; i <= 6; ++i) n += server_.Hits("/p" + std::to_string(i) + ".html") > 0;
    return n;
  };
  gint64 firstAsked = 0, thirdAsked = 0;
  const Outcome run = tool_({"--jobs", "3", "--list", dir_ / "list.txt"}, [&](GPid, const std::string&) {
    const gint64 now = g_get_monotonic_time();
    if (!firstAsked && asked() >= 1) firstAsked = now;
    if (!thirdAsked && asked() >= 3) thirdAsked = now;
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_NE(thirdAsked, 0);
  EXPECT_LT(thirdAsked - firstAsked, 2000 * 1000) << "the pages were not asked for at once";
  for (int i = 1; i <= 6; ++i) {
    const test::JpegFile jpeg = ReadJpeg(dir_ / ("p" + std::to_string(i) + ".jpg"));
    ASSERT_TRUE(jpeg.ok) << i << ": " << jpeg.error;
    EXPECT_EQ(jpeg.width, 1330) << i;
    EXPECT_EQ(jpeg.height, 800 + 40 * i + 50) << i;
    EXPECT_NEAR(jpeg.At(10, 10)[0], 0xcc, 8) << i;
  }
}

TEST_F(CaptureTool, APageSlowerThanTheTimeoutIsReportedNotWritten) {
  test::LoopbackServer::Page slow{kBlockPage};
  slow.delayMs = 20000;
  server_.Add("/slow.html", slow);
  const std::string url = server_.Url("/slow.html");
  const Outcome run = tool_({"--timeout", "1", url, dir_ / "slow.jpg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(StartsWith(run.err, url + ": ")) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "slow.jpg"));
}

// --- without a display ----------------------------------------------------

// The Xvfb the tool told of with --verbose: its process and display number.
struct OwnServer {
  int pid = 0;
  std::string display;
};

std::optional<OwnServer> ToldServer(const std::string& err) {
  const std::string mark = "started Xvfb (process ";
  const auto at = err.find(mark);
  if (at == std::string::npos) return std::nullopt;
  OwnServer server;
  std::istringstream in(err.substr(at + mark.size()));
  std::string rest;
  in >> server.pid >> rest >> rest >> rest >> server.display;  // ") on display :N"
  return server;
}

bool Gone(const OwnServer& server) {
  return kill(server.pid, 0) != 0 && errno == ESRCH &&
         !FileExists("/tmp/.X" + server.display.substr(1) + "-lock");
}

TEST_F(CaptureTool, WithoutADisplayItBringsUpItsOwnAndEndsIt) {
  Unset(tool_.env, "DISPLAY");
  Unset(tool_.env, "XAUTHORITY");
  const Outcome run = tool_({"--verbose", server_.Url("/block.html"), dir_ / "page.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto server = ToldServer(run.err);
  ASSERT_TRUE(server) << run.err;
  EXPECT_TRUE(Gone(*server)) << "Xvfb " << server->pid << " on " << server->display
                             << " is still there";
  const test::JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, 1330);
  EXPECT_EQ(jpeg.height, 950);
}

TEST_F(CaptureTool, ItsOwnDisplayLetsNoOtherClientInAndEndsFirstOnSigterm) {
  test::LoopbackServer::Page slow{kBlockPage};
  slow.delayMs = 30000;
  server_.Add("/slow.html", slow);
  Unset(tool_.env, "DISPLAY");
  std::optional<bool> strangerIn;
  bool sent = false;
  const Outcome run = tool_({"--verbose", server_.Url("/slow.html"), dir_ / "slow.jpg"},
                            [&](GPid pid, const std::string& err) {
                              if (sent || server_.Hits("/slow.html") == 0) return;
                              // Another client, without the tool's key.
                              if (const auto own = ToldServer(err)) {
                                GdkDisplay* stranger = gdk_display_open(own->display.c_str());
                                strangerIn = stranger != nullptr;
                                if (stranger) gdk_display_close(stranger);
                              }
                              kill(pid, SIGTERM);
                              sent = true;
                            });
  EXPECT_TRUE(sent);
  EXPECT_EQ(strangerIn, std::optional<bool>(false)) << "another client opened the tool's display";
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status << "\n" << run.err;
  const auto server = ToldServer(run.err);
  ASSERT_TRUE(server) << run.err;
  EXPECT_TRUE(Gone(*server)) << "Xvfb " << server->pid << " on " << server->display
                             << " is still there";
}

TEST_F(CaptureTool, WithoutADisplayOrXvfbItSaysWhichPackageToInstall) {
  Unset(tool_.env, "DISPLAY");
  for (auto& e : tool_.env)
    if (StartsWith(e, "PATH=")) e = "PATH=" + dir_.Path();  // no Xvfb there
  const Outcome run = tool_({server_.Url("/block.html"), dir_ / "page.jpg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("xvfb"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

TEST_F(CaptureTool, ADisplayThatCannotBeOpenedEndsWithStatusTwo) {
  for (auto& e : tool_.env)
    if (StartsWith(e, "DISPLAY=")) e = "DISPLAY=" + dir_.Path() + "/no-such-display";
  const Outcome run = tool_({server_.Url("/block.html"), dir_ / "page.jpg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot open the display"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

// --- wrong usage ----------------------------------------------------------

struct UsageCase {
  const char* label;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

const UsageCase kUsage[] = {
    {"NothingGiven", {}},
    {"UnknownOption", {"--frobnicate", "http://127.0.0.1:1/", "out.jpg"}},
    {"MissingFile", {"http://127.0.0.1:1/"}},
    {"ThreeOperands", {"http://127.0.0.1:1/", "out.jpg", "more.jpg"}},
    {"QualityZero", {"--quality", "0", "http://127.0.0.1:1/", "out.jpg"}},
    {"Quality101", {"--quality", "101", "http://127.0.0.1:1/", "out.jpg"}},
    {"QualityNotANumber", {"--quality", "x", "http://127.0.0.1:1/", "out.jpg"}},
    {"QualityWithoutValue", {"http://127.0.0.1:1/", "out.jpg", "--quality"}},
    {"JobsZero", {"--jobs", "0", "--list", "list.txt"}},
    {"WidthZero", {"--width=0", "http://127.0.0.1:1/", "out.jpg"}},
    {"TimeoutNegative", {"--timeout", "-5", "http://127.0.0.1:1/", "out.jpg"}},
    {"ListAndOperands", {"--list", "list.txt", "http://127.0.0.1:1/"}},
    {"AmbiguousStartOfAName", {"--s", "2", "http://127.0.0.1:1/", "out.jpg"}},
    {"NotAnAddress", {"exa mple.org", "out.jpg"}},
    {"HostlessAddress", {"http://", "out.jpg"}},
    {"ScaleFour", {"--scale", "4", "http://127.0.0.1:1/", "out.jpg"}},
    {"ReportAndImageOnStandardOutput", {"--report", "-", "http://127.0.0.1:1/", "-"}},
    {"BadHeader", {"--header", "no colon", "http://127.0.0.1:1/", "out.jpg"}},
};

class WrongUsage : public CaptureTool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(WrongUsage, EndsWithStatusOneAndAUsageLineAndTouchesNothing) {
  std::vector<std::string> args;
  for (const auto& a : GetParam().args)
    args.push_back(a == "out.jpg" || a == "list.txt" ? dir_ / a : a);
  test::WriteWholeFile(dir_ / "list.txt", server_.Url("/block.html") + "\t" + (dir_ / "l.jpg"));
  const Outcome run = tool_(args);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(StartsWith(run.err, "brisvane-capture: ")) << run.err;
  EXPECT_NE(run.err.find("\nusage: brisvane-capture [options] URL FILE\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"list.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Capture, WrongUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptureTool, HelpAndVersionAnswerOnStandardOutput) {
  const Outcome help = tool_({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--quality", "--width", "--timeout", "--list", "--jobs", "--verbose",
                           "Exit status"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const Outcome version = tool_({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "brisvane-capture 1.0.0.0\n");
}

}  // namespace
}  // namespace brisvane
