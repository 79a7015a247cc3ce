// The options of brisvane-capture that people bring from other capture
// tools, end to end: scripts that finish (a promise awaited, a condition
// waited for, a click, an element taken out), the proxy, the page's console
// and requests in the report, the sandbox asked off, and the language the
// tool speaks. Each changes what the page shows, what a server sees or
// what the report says.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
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

constexpr Rgb kYellow{255, 255, 0};

// A white page whose script does nothing: what a --script changes is all
// that changes.
const char kWhitePage[] = "<!DOCTYPE html><body style='margin:0;background:#fff'></body>";

// A button that opens a green panel 300 x 200 at the top, a link to a
// yellow page 1234 high, and a red block 400 high above a blue one.
const char kClickPage[] =
    "<!DOCTYPE html><body style='margin:0;background:#fff'>"
    "<div id='panel' style='display:none;width:300px;height:200px;background:#008000'></div>"
    "<div id='ad' style='height:400px;background:#f00'></div>"
    "<div style='height:100px;background:#00f'></div>"
    "<button id='open' onclick=\"document.getElementById('panel').style.display='block'\">open</button>"
    "<a id='next' href='/yellow.html'>next</a></body>";

// Ready 1.5 s after its load, by a timer longer than the settle waits for;
// blue once ready.
const char kReadyLater[] =
    "<!DOCTYPE html><body style='margin:0;background:#fff'><script>setTimeout(() => {"
    "document.body.style.background = '#00f'; window.appReady = true; }, 1500)</script></body>";

// What it says on its console, uncaught errors included, and what it
// fetches: an image, a missing style sheet, and a server that refuses.
std::string LoggingPage(int closedPort) {
  return "<!DOCTYPE html><head><link rel='stylesheet' href='/missing.css'></head>"
         "<body style='margin:0'><img src='/dot.svg' width='10' height='10'><script>"
         "console.log('hello', 42, {a: 1}); console.warn('careful');"
         "fetch('http://127.0.0.1:" + std::to_string(closedPort) + "/refused').catch(() => {});"
         "setTimeout(() => { throw new Error('thrown late'); }, 10);"
         "</script></body>";
}
const char kDot[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>";

class PageStepsNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    closedPort_ = ClosedPort();
    server_.Add("/white.html", kWhitePage);
    server_.Add("/click.html", kClickPage);
    server_.Add("/yellow.html",
                "<!DOCTYPE html><body style='margin:0'><div style='height:1234px;background:#ff0'></div></body>");
    server_.Add("/ready.html", kReadyLater);
    server_.Add("/log.html", LoggingPage(closedPort_));
    server_.Add("/dot.svg", LoopbackServer::Page{kDot, "image/svg+xml"});
    LoopbackServer::Page missing{"no such file"};
    missing.status = 404;
    server_.Add("/missing.css", missing);
  }

  Outcome Save(std::vector<std::string> options, const std::string& url, const std::string& file = "page.jpg") {
    options.push_back(url);
    options.push_back(dir_ / file);
    return tool_(options);
  }

  int closedPort_ = 0;
  LoopbackServer server_;
  TempDir dir_{"page-steps"};
  Tool tool_;
};

// --- each option, and what it does ----------------------------------------

struct StepCase {
  const char* label;
  std::vector<std::string> options;
  const char* path;
  // The image, and the report's line (--report - is given).
  std::function<void(const JpegFile& jpeg, const std::string& report)> check;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.label; }

const StepCase kSteps[] = {
    // The settle is over before the script runs: only an awaited promise
    // has the page blue when it is drawn, a second later.
    {"APromiseTheScriptGivesIsAwaited",
     {"--script", "new Promise(done => setTimeout(() => { document.body.style.background = 'rgb(0, 0, 255)'; "
                  "done(); }, 1000));"},
     "/white.html",
     [](const JpegFile& jpeg, const std::string& report) {
       EXPECT_TRUE(Near(jpeg, 600, 400, kBlue));
       EXPECT_GE(std::stol(Field(report, "ms")), 1000) << report;
     }},
    {"APromiseTheScriptReturnsIsAwaited",
     {"--script", "const late = new Promise(done => setTimeout(done, 1000));\n"
                  "return late.then(() => { document.body.style.background = 'rgb(0, 0, 255)'; });"},
     "/white.html",
     [](const JpegFile& jpeg, const std::string&) { EXPECT_TRUE(Near(jpeg, 600, 400, kBlue)); }},
    {"AConditionIsWaitedForUntilTrue", {"--wait-for-js", "window.appReady === true"}, "/ready.html",
     [](const JpegFile& jpeg, const std::string&) { EXPECT_TRUE(Near(jpeg, 600, 400, kBlue)); }},
    {"ThePageIsDrawnWithoutWaitingForAConditionUnlessAsked", {}, "/ready.html",
     [](const JpegFile& jpeg, const std::string&) { EXPECT_TRUE(Near(jpeg, 600, 400, kWhite)); }},
    {"AClickOpensWhatItOpens", {"--click", "#open"}, "/click.html",
     [](const JpegFile& jpeg, const std::string&) {
       EXPECT_TRUE(Near(jpeg, 150, 100, kGreen));
       EXPECT_TRUE(Near(jpeg, 150, 300, kRed, 40)) << "the panel pushes the page down";
     }},
    {"AClickedLinksPageIsTheOneSaved", {"--click", "a#next"}, "/click.html",
     [](const JpegFile& jpeg, const std::string&) {
       EXPECT_EQ(jpeg.height, 1234 + 50);
       EXPECT_TRUE(Near(jpeg, 600, 1000, kYellow));
     }},
    {"RemovedIsTakenOutOfTheLayout", {"--remove", "#ad"}, "/click.html",
     [](const JpegFile& jpeg, const std::string&) { EXPECT_TRUE(Near(jpeg, 600, 50, kBlue)); }},
    {"HiddenKeepsItsRoom", {"--hide", "#ad"}, "/click.html",
     [](const JpegFile& jpeg, const std::string&) {
       EXPECT_TRUE(Near(jpeg, 600, 50, kWhite));
       EXPECT_TRUE(Near(jpeg, 600, 450, kBlue));
     }},
    {"WithoutTheSandboxTheReportSaysSo", {"--no-sandbox"}, "/white.html",
     [](const JpegFile& jpeg, const std::string& report) {
       EXPECT_TRUE(Near(jpeg, 600, 400, kWhite));
       EXPECT_NE(report.find(",\"sandbox\":false"), std::string::npos) << report;
     }},
    {"InTheSandboxTheReportSaysNothingOfIt", {}, "/white.html",
     [](const JpegFile&, const std::string& report) {
       EXPECT_EQ(report.find("\"sandbox\""), std::string::npos) << report;
     }},
};

class EachStep : public PageStepsNetwork, public ::testing::WithParamInterface<StepCase> {};

TEST_P(EachStep, DoesWhatItSays) {
  std::vector<std::string> options = GetParam().options;
  options.insert(options.begin(), {"--report", "-"});
  const Outcome run = Save(options, server_.Url(GetParam().path));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  GetParam().check(jpeg, run.out);
}

INSTANTIATE_TEST_SUITE_P(Capture, EachStep, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.label); });

struct FailedStep {
  const char* label;
  std::vector<std::string> options;
  const char* path;
  const char* kind;
  const char* reason;  // a part of the line on standard error
};

void PrintTo(const FailedStep& c, std::ostream* os) { *os << c.label; }

const FailedStep kFailedSteps[] = {
    {"ARejectedPromiseFailsThePageWithItsMessage",
     {"--script", "new Promise((_, no) => setTimeout(() => no(new Error('not today')), 300))"}, "/white.html",
     "script", "--script: Error: not today"},
    {"AConditionNeverTrueFailsAtTheTimeout", {"--wait-for-js", "window.never === 1", "--timeout", "2"},
     "/white.html", "wait-for-js", "--wait-for-js 'window.never === 1': not true within 2 s"},
    {"AConditionThatThrowsFailsWithItsError", {"--wait-for-js", "nothing.here"}, "/white.html", "wait-for-js",
     "ReferenceError"},
    {"NothingToClickFailsAtTheTimeout", {"--click", "#nowhere", "--timeout", "2"}, "/click.html", "click",
     "--click '#nowhere': nothing of it was shown within 2 s"},
    {"ABadSelectorToRemove", {"--remove", "div["}, "/click.html", "selector", "--remove 'div['"},
};

class FailingStep : public PageStepsNetwork, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(FailingStep, FailsThePageAndSaysWhy) {
  const FailedStep& c = GetParam();
  std::vector<std::string> options = c.options;
  options.insert(options.begin(), {"--report", "-"});
  const Outcome run = Save(options, server_.Url(c.path));
  EXPECT_EQ(run.status, 2) << run.err;
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  EXPECT_EQ(Field(run.out, "kind"), c.kind) << run.out;
  EXPECT_NE(run.out.find("\"ok\":false"), std::string::npos) << run.out;
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Capture, FailingStep, ::testing::ValuesIn(kFailedSteps),
                         [](const auto& info) { return std::string(info.param.label); });

// --- the proxy -----------------------------------------------------------

// A host that no name server knows: only a proxy can answer for it.
const char kUnknownHost[] = "http://brisvane-proxied.invalid/page.html";

class Proxy : public PageStepsNetwork {
 protected:
  void SetUp() override {
    PageStepsNetwork::SetUp();
    // The proxy answers every request for the page with a blue page, and
    // for its image.
    proxy_.Add("/page.html", "<!DOCTYPE html><body style='margin:0;background:#00f'>"
                             "<img src='/dot.svg' width='10' height='10'></body>");
    proxy_.Add("/dot.svg", LoopbackServer::Page{kDot, "image/svg+xml"});
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
      Unset(tool_.env, name);
  }

  // The page and its image came through the proxy, and were drawn.
  void ExpectProxied(const Outcome& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(proxy_.Hits("/page.html"), 1);
    EXPECT_EQ(proxy_.Hits("/dot.svg"), 1);
    EXPECT_EQ(proxy_.RequestHeader("/page.html", "Host"), "brisvane-proxied.invalid");
    EXPECT_TRUE(Near(ReadJpeg(dir_ / "page.jpg"), 600, 400, kBlue));
  }

  LoopbackServer proxy_;
};

TEST_F(Proxy, EveryRequestOfThePageGoesThroughTheOneGiven) {
  ExpectProxied(Save({"--proxy", proxy_.Url("")}, kUnknownHost));
  // A proxy given as HOST:PORT is an http one.
  const Outcome bare = Save({"--proxy", "127.0.0.1:" + std::to_string(proxy_.Port())}, kUnknownHost, "bare.jpg");
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(proxy_.Hits("/page.html"), 2);
}

TEST_F(Proxy, TheEnvironmentsProxyIsTakenWhenNoneIsGiven) {
  tool_.env.push_back("http_proxy=" + proxy_.Url(""));
  ExpectProxied(Save({}, kUnknownHost));
}

TEST_F(Proxy, WithoutOneTheHostIsUnknown) {
  const Outcome run = Save({}, kUnknownHost);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(proxy_.Hits("/page.html"), 0);
}

TEST_F(Proxy, AProxyThatRefusesIsTheReasonAndAPasswordIsNeverShown) {
  const std::string refusing = "http://user:secret@127.0.0.1:" + std::to_string(closedPort_);
  const Outcome run = Save({"--report", "-", "--proxy", refusing}, kUnknownHost);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("proxy"), std::string::npos) << run.err;
  EXPECT_EQ(Field(run.out, "kind"), "unreachable") << run.out;
  // Refused as an option: neither the message nor the report holds it.
  for (const char* wrong : {"ftp://user:secret@127.0.0.1:1", "http://user:secret@127.0.0.1:1/a/path"}) {
    const Outcome bad = Save({"--proxy", wrong}, kUnknownHost);
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("--proxy"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("secret"), std::string::npos) << bad.err;
  }
  EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
}

// --- what the page said and fetched --------------------------------------

TEST_F(PageStepsNetwork, ThePagesConsoleAndRequestsAreInItsReportLine) {
  const Outcome run = Save({"--report", "-", "--log-console", "--log-requests"}, server_.Url("/log.html"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& line = run.out;
  for (const char* message : {"{\"level\":\"log\",\"text\":\"hello 42 {\\\"a\\\":1}\"}",
                              "{\"level\":\"warn\",\"text\":\"careful\"}",
                              "{\"level\":\"error\",\"text\":\"Uncaught Error: thrown late\"}"})
    EXPECT_NE(line.find(message), std::string::npos) << message << " in " << line;
  const std::string page = "{\"url\":\"" + server_.Url("/log.html") + "\",\"method\":\"GET\",\"status\":200,";
  EXPECT_NE(line.find(page), std::string::npos) << line;
  EXPECT_NE(line.find("{\"url\":\"" + server_.Url("/dot.svg") + "\",\"method\":\"GET\",\"status\":200,\"bytes\":" +
                      std::to_string(sizeof kDot - 1) + ",\"ms\":"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("{\"url\":\"" + server_.Url("/missing.css") + "\",\"method\":\"GET\",\"status\":404,"),
            std::string::npos)
      << line;
  // The refused request failed, with the engine's reason.
  const std::string refused = "\"url\":\"http://127.0.0.1:" + std::to_string(closedPort_) + "/refused\"";
  const auto at = line.find(refused);
  ASSERT_NE(at, std::string::npos) << line;
  const std::string entry = line.substr(at, line.find('}', at) - at);
  EXPECT_NE(entry.find("\"status\":null"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("\"failure\":null"), std::string::npos) << entry;
  // One line of the report still.
  EXPECT_EQ(Lines(run.out).size(), 1u);
}

TEST_F(PageStepsNetwork, AListsWorkerSendsThemToo) {
  WriteWholeFile(dir_ / "list.txt", server_.Url("/log.html") + "\t" + (dir_ / "a.jpg") + "\n" +
                                        server_.Url("/white.html") + "\t" + (dir_ / "b.jpg") + "\n");
  const Outcome run = tool_({"--report", "-", "--log-console", "--list", dir_ / "list.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_NE(lines[0].find("{\"level\":\"warn\",\"text\":\"careful\"}"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(",\"console\":[]"), std::string::npos) << "a page's messages reached the next\n"
                                                                  << lines[1];
  EXPECT_EQ(lines[0].find("\"requests\""), std::string::npos) << "requests not asked for";
}

TEST_F(PageStepsNetwork, TheLogsNeedAReport) {
  const Outcome run = Save({"--log-requests"}, server_.Url("/log.html"));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("--report"), std::string::npos) << run.err;
  EXPECT_EQ(server_.Hits("/log.html"), 0);
}

// --- a list of addresses alone ------------------------------------------

// The files of a list of addresses alone, as the report gives them.
std::vector<std::string> Outputs(const std::string& report) {
  std::vector<std::string> outputs;
  for (const std::string& line : Lines(report)) outputs.push_back(Field(line, "output"));
  return outputs;
}

TEST_F(PageStepsNetwork, AListOfAddressesAloneNamesItsFilesInTheOutputFolder) {
  const std::string port = std::to_string(server_.Port());
  WriteWholeFile(dir_ / "list.txt", server_.Url("/click.html") + "\n" +                 // 1
                                        "# a comment\n" +                               // 2
                                        "127.0.0.1:" + port + "/yellow.html\n" +        // 3
                                        "  " + server_.Url("/click.html") + " \r\n" +   // 4
                                        server_.Url("/white.html?a=1&b=../x") + "\n" +  // 5
                                        server_.Url("/white.html") + " white.jpg\n");   // 6
  const std::string folder = dir_ / "shots/new";
  const Outcome run = tool_({"--jobs", "2", "--report", "-", "--output-dir", folder, "--list", dir_ / "list.txt"});
  EXPECT_EQ(run.status, 2) << run.err;  // the line with a blank in its address
  const std::string base = folder + "/127.0.0.1-" + port;
  EXPECT_EQ(Outputs(run.out), (std::vector<std::string>{base + "-click.html.jpg", base + "-yellow.html.jpg",
                                                        base + "-click.html-2.jpg", base + "-white.html-a-1-b.x.jpg",
                                                        ""}))
      << run.out;
  for (const std::string& output : Outputs(run.out)) {
    if (!output.empty()) {
      EXPECT_TRUE(ReadJpeg(output).ok) << output;
    }
  }
  EXPECT_EQ(ReadJpeg(base + "-yellow.html.jpg").height, 1234 + 50);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Field(lines[4], "url"), server_.Url("/white.html") + " white.jpg");
  EXPECT_EQ(Field(lines[4], "kind"), "usage");
  EXPECT_EQ(Field(lines[4], "tries"), "0");
  EXPECT_NE(run.err.find("list.txt:6: bad line: a blank within the URL"), std::string::npos) << run.err;

  // Each shard, run again, gives every line the name the whole run gave
  // it, and finds it there.
  std::vector<std::string> shards;
  for (const char* shard : {"1/2", "2/2"}) {
    const Outcome part = tool_({"--shard", shard, "--report", "-", "--skip-existing", "--output-dir", folder,
                                "--list", dir_ / "list.txt"});
    for (const std::string& line : Lines(part.out)) {
      shards.push_back(Field(line, "line") + " " + Field(line, "output"));
      if (!Field(line, "output").empty()) {
        EXPECT_NE(line.find("\"skipped\":true"), std::string::npos) << line;
      }
    }
  }
  std::sort(shards.begin(), shards.end());
  const std::vector<std::string> whole = Outputs(run.out);
  EXPECT_EQ(shards, (std::vector<std::string>{"1 " + whole[0], "3 " + whole[1], "4 " + whole[2],
                                               "5 " + whole[3], "6 "}));
}

// --- the language it speaks ----------------------------------------------

struct LanguageCase {
  const char* locale;
  const char* lead;  // the failure's lead text
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.locale; }

const LanguageCase kLanguages[] = {
    {"C", "Could not load the page. ("},
    {"C.UTF-8", "Could not load the page. ("},
    {"ko_KR.UTF-8", "페이지를 불러오지 못했습니다. ("},
};

class ToolLanguage : public PageStepsNetwork, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(ToolLanguage, IsTheLocalesForTheToolsOwnWordsAndTheEnginesStayInBrackets) {
  const LanguageCase& c = GetParam();
  // Made by scripts/deps.sh --tests (Debian's locales, /etc/locale.gen).
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool there = std::setlocale(LC_ALL, c.locale) != nullptr;
  std::setlocale(LC_ALL, before.c_str());
  if (!there) GTEST_SKIP() << "no locale " << c.locale << " here (locale-gen " << c.locale << ")";
  Unset(tool_.env, "LC_ALL");
  tool_.env.push_back(std::string("LC_ALL=") + c.locale);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort_) + "/";
  const Outcome run = Save({"--report", "-"}, refused);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.find(refused + ": " + c.lead), 0u) << run.err;
  EXPECT_NE(run.err.find("Connection refused"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(c.lead), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Capture, ToolLanguage, ::testing::ValuesIn(kLanguages));

}  // namespace
}  // namespace brisvane::test
