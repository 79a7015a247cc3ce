// brisvane-capture's options end to end: the built tool on pages of our own
// from a loopback server, each option changing what the server sees or
// what the image shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A page without margins on white, a 200 x 100 block at its top left and
// a small image below it (a request of its own).
const char kPlain[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
    "<div id='box' style='width:200px;height:100px;background:#cc0033'></div>"
    "<img src='/sub.svg' width='10' height='10'></body></html>";
// Fetched by the page's <img>, so the cases can tell the page's own request from one that the page
// causes.
const char kSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
    "<rect width='10' height='10' fill='#888'/></svg>";

// The #cc0033 of the box in kPlain; the two have to stay the same.
constexpr Rgb kBlock{0xcc, 0x00, 0x33};

// A checked box ten times its size at (100, 100): its fill is the accent
// the engine takes from GTK's theme, GTK's default (Adwaita) light or dark.
const char kCheckbox[] =
    "<!DOCTYPE html><body style='margin:0;background:#fff'><input type='checkbox' checked "
    "style='position:absolute;left:100px;top:100px;margin:0;width:13px;height:13px;"
    "transform:scale(10);transform-origin:0 0'></body>";
// Looked for at 108, 150. The box starts at 100 and is 13 x 10 = 130 pixels wide, so that point
// lies just inside its left edge, on the fill.
constexpr Rgb kAccent{0x35, 0x84, 0xe4};
constexpr Rgb kDarkAccent{0x15, 0x53, 0x9e};

// Made anew for each test, so the request counts, the folder and the tool's settings start fresh
// every time.
class CaptureOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/plain.html", kPlain);
    server_.Add("/sub.svg", LoopbackServer::Page{kSvg, "image/svg+xml"});
    server_.Add("/checkbox.html", kCheckbox);
    // The same page is white or black by the colour scheme alone, so one pixel tells which scheme
    // the engine reported.
    server_.Add("/dark.html",
                "<!DOCTYPE html><style>body{margin:0;background:#fff}"
                "@media (prefers-color-scheme: dark){body{background:#000}}</style><body>scheme</body>");
    // A black line one pixel high at row 20, 100 wide, on white.
    server_.Add("/line.html",
                "<!DOCTYPE html><body style='margin:0;background:#fff'><div style='position:absolute;"
                "top:20px;left:0;width:100px;height:1px;background:#000'></div></body>");
    // Nothing but the banner is painted on the white body, so the pixel at 150, 50 is red with it
    // and white without it.
    server_.Add("/banner.html",
                "<!DOCTYPE html><body style='margin:0;background:#fff'><div id='banner' style='position:"
                "fixed;top:0;left:0;width:300px;height:100px;background:#f00'>cookies!</div></body>");
    // A blue block that comes 1.5 s after the load.
    server_.Add("/late.html",
                "<!DOCTYPE html><body style='margin:0'><script>setTimeout(() => {"
                "const late = document.createElement('div'); late.id = 'late';"
                "late.style.cssText = 'width:100px;height:100px;background:#00f';"
                "document.body.append(late); }, 1500)</script></body>");
    // Blue 1.8 s after the load, by a timer further off than the settle
    // waits for (one due within a second).
    server_.Add("/timer.html",
                "<!DOCTYPE html><body style='margin:0;background:#fff'><script>setTimeout(() => "
                "{ document.body.style.background = '#00f'; }, 1800)</script></body>");
    // Red by its script; without scripts, a blue block from its <noscript>.
    server_.Add("/script.html",
                "<!DOCTYPE html><body style='margin:0;background:#fff'>"
                "<noscript><div style='width:100px;height:100px;background:#00f'></div></noscript>"
                "<script>document.body.style.background = '#f00'</script></body>");
    // Two ways to be hidden: the first div still takes up its 50 x 50 in the layout but is not
    // visible, while the paragraph has no box at all because its parent is not displayed.
    server_.Add("/hidden.html",
                "<!DOCTYPE html><body><div id='hidden' style='visibility:hidden;width:50px;height:50px'>"
                "</div><div style='display:none'><p id='inside'>text</p></div></body>");
    // 100vh is the window's height, so the green ends exactly where the window does.
    server_.Add("/vh.html",
                "<!DOCTYPE html><body style='margin:0'><div style='height:100vh;background:#0a0'></div></body>");
    LoopbackServer::Page secret{"<!DOCTYPE html><body style='margin:0;background:#00f'>in</body>"};
    secret.login = "alice:open:sesame";  // a password may hold a colon
    server_.Add("/secret.html", secret);
    LoopbackServer::Page missing{"<!DOCTYPE html><body>no such page</body>"};
    missing.status = 404;
    server_.Add("/missing.html", missing);
    // The !important is needed: kPlain sets its background in a style attribute, which would
    // otherwise win over a rule from a style sheet.
    WriteWholeFile(dir_ / "style.css", "body { background: rgb(0, 128, 0) !important }");
  }

  // An auth file of `text` with `mode`.
  std::string AuthFile(const std::string& text, mode_t mode) {
    const std::string path = dir_ / "login";
    WriteWholeFile(path, text);
    // Set after the write, because the mode of a new file depends on the umask; chmod gives
    // exactly the bits the test asks for. Each call writes to the same path, so a test has one
    // login file at a time.
    chmod(path.c_str(), mode);
    return path;
  }

  // The tool on `path` of the server with `options` before URL and FILE.
  Outcome Save(std::vector<std::string> options, const std::string& path, const std::string& file) {
    options.push_back(server_.Url(path));
    // Unlike a "-" on the tool's command line, `file` is always put in the test's folder here;
    // tests that want standard output call tool_ themselves.
    options.push_back(dir_ / file);
    return tool_(options);
  }

  LoopbackServer server_;
  TempDir dir_{"capture-options"};
  Tool tool_;
};

// --- each option changes what it must ------------------------------------

struct OptionCase {
  const char* label;
  // "AUTH" is replaced in the same way, by the path of a login file that is right for
  // /secret.html.
  std::vector<std::string> options;  // "@STYLE" stands for @ and the style file's path
  const char* path;
  // Checks the image written and what the server saw.
  std::function<void(const JpegFile& jpeg, const LoopbackServer& server)> check;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

// Many options come as a pair of cases on one page, with the option and without it: dark and
// light, banner hidden and shown, delay and none. The second shows that the first passes because
// of the option and not because the page looks like that anyway.
const OptionCase kOptionCases[] = {
    {"UserAgentOnEveryRequest", {"--user-agent", "BrisvaneTest/1.0 (options)"}, "/plain.html",
     [](const JpegFile&, const LoopbackServer& server) {
       EXPECT_EQ(server.RequestHeader("/plain.html", "User-Agent"), "BrisvaneTest/1.0 (options)");
       // The image is a request of its own, so the name has to hold for what the page loads and
       // not just for the page.
       EXPECT_EQ(server.RequestHeader("/sub.svg", "User-Agent"), "BrisvaneTest/1.0 (options)");
     }},
    {"HeadersOnThePagesOwnRequestOnly", {"--header", "X-One: 1", "--header", "X-Two:two words"},
     "/plain.html",
     [](const JpegFile&, const LoopbackServer& server) {
       // One header is given with a blank after the colon and one without; the value arrives
       // without a leading blank from both.
       EXPECT_EQ(server.RequestHeader("/plain.html", "X-One"), "1");
       EXPECT_EQ(server.RequestHeader("/plain.html", "X-Two"), "two words");
       // Makes sure that the image was really asked for, so that the empty X-One in the next check
       // speaks of a request that took place.
       EXPECT_EQ(server.Hits("/sub.svg"), 1);
       EXPECT_EQ(server.RequestHeader("/sub.svg", "X-One"), "");
     }},
    {"CookieForThePagesHost", {"--cookie", "session=abc123", "--cookie", "theme=plain"}, "/plain.html",
     [](const JpegFile&, const LoopbackServer& server) {
       for (const char* path : {"/plain.html", "/sub.svg"}) {
         // Both cookies travel in one header. They are searched for one by one, so their order in
         // it does not matter.
         const std::string cookies = server.RequestHeader(path, "Cookie");
         EXPECT_NE(cookies.find("session=abc123"), std::string::npos) << path << ": " << cookies;
         EXPECT_NE(cookies.find("theme=plain"), std::string::npos) << path << ": " << cookies;
       }
     }},
    {"NoCookieUnlessGiven", {}, "/plain.html",
     [](const JpegFile&, const LoopbackServer& server) {
       EXPECT_EQ(server.RequestHeader("/plain.html", "Cookie"), "");
       // A header that is present shows that the request was recorded, so the empty Cookie above
       // means that none was sent.
       EXPECT_NE(server.RequestHeader("/plain.html", "User-Agent"), "");
     }},
    {"DarkSchemeSeenByAMediaQuery", {"--dark"}, "/dark.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kBlack)); }},
    {"LightSchemeUnlessDark", {}, "/dark.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kWhite)); }},
    {"FormControlsInTheDefaultThemesAccent", {}, "/checkbox.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 108, 150, kAccent)); }},
    {"FormControlsInItsDarkAccentWhenDark", {"--dark"}, "/checkbox.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 108, 150, kDarkAccent)); }},
    {"ScaleTwoIsTwiceTheSizeAndSharp", {"--scale", "2"}, "/line.html",
     [](const JpegFile& jpeg, const LoopbackServer&) {
       // Stops the check here for an unreadable image, before the sizes and the many pixel checks
       // would each fail for the same reason.
       ASSERT_TRUE(jpeg.ok) << jpeg.error;
       // The margin is scaled with the page: 2 x (1280 + 50) = 2660 wide and 2 x (800 + 50) = 1700
       // high.
       EXPECT_EQ(jpeg.width, 2 * 1330);
       EXPECT_EQ(jpeg.height, 2 * 850);
       // The 1-px line is two rows of black, the rows beside it white: drawn
       // at twice the pixels, not enlarged from one.
       for (int x : {20, 100, 180}) {
         // Row 20 of the page becomes rows 40 and 41, and its 100 columns become 0 to 199. The
         // tolerance of 40 is for JPEG, which blurs a thin black line on white; for the same
         // reason rows 39 and 42, right beside it, are not looked at.
         EXPECT_TRUE(Near(jpeg, x, 40, kBlack, 40)) << "row 40";
         EXPECT_TRUE(Near(jpeg, x, 41, kBlack, 40)) << "row 41";
         EXPECT_TRUE(Near(jpeg, x, 38, kWhite, 40)) << "row 38";
         EXPECT_TRUE(Near(jpeg, x, 43, kWhite, 40)) << "row 43";
       }
       // The line ends at column 199, so a line that is too long shows here.
       EXPECT_TRUE(Near(jpeg, 202, 40, kWhite, 40)) << "right of the line";
     }},
    {"ScaleOneIsTheCssSize", {}, "/line.html",
     [](const JpegFile& jpeg, const LoopbackServer&) {
       EXPECT_EQ(jpeg.width, 1330);
       EXPECT_EQ(jpeg.height, 850);
       // A single row of black suffers more from JPEG than two do, hence 60.
       EXPECT_TRUE(Near(jpeg, 50, 20, kBlack, 60));
     }},
    {"HiddenElementShowsTheBackground", {"--hide", "#banner", "--hide", "nav"}, "/banner.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 150, 50, kWhite)); }},
    {"BannerShownUnlessHidden", {}, "/banner.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 150, 50, kRed, 40)); }},
    {"StyleAdded", {"--style", "body { background: rgb(0, 128, 0) !important }"}, "/plain.html",
     [](const JpegFile& jpeg, const LoopbackServer&) {
       EXPECT_TRUE(Near(jpeg, 600, 400, kGreen));
       // The rule is for the body only, so the box has to keep its own colour: a style that
       // covered or replaced the page would fail here.
       EXPECT_TRUE(Near(jpeg, 100, 50, kBlock));
     }},
    {"StyleFromAFile", {"--style", "@STYLE"}, "/plain.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kGreen)); }},
    {"ScriptRunInThePage", {"--script", "document.body.style.background = 'rgb(0, 0, 255)'"}, "/plain.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kBlue)); }},
    {"LateElementWaitedFor", {"--wait-for", "#late"}, "/late.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 50, 50, kBlue)); }},
    {"DelayAfterTheSettle", {"--delay", "2000"}, "/timer.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kBlue)); }},
    {"NoDelayNoTimer", {}, "/timer.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kWhite)); }},
    {"NoJavascriptRunsNoPageScriptAndShowsNoscript", {"--no-javascript"}, "/script.html",
     [](const JpegFile& jpeg, const LoopbackServer&) {
       // White here means that the page's script did not run, as it would have turned the body
       // red. The blue block in the next check comes from the <noscript>, which is drawn only when
       // scripts are off.
       EXPECT_TRUE(Near(jpeg, 600, 400, kWhite));
       EXPECT_TRUE(Near(jpeg, 50, 50, kBlue));
     }},
    {"PageScriptRunsByDefault", {}, "/script.html",
     [](const JpegFile& jpeg, const LoopbackServer&) {
       EXPECT_TRUE(Near(jpeg, 600, 400, kRed, 40));
       // With scripts on, the <noscript> block is not drawn, so the corner is as red as the rest.
       EXPECT_TRUE(Near(jpeg, 50, 50, kRed, 40));
     }},
    {"HeightIsTheWindowsHeight", {"--height", "600"}, "/vh.html",
     [](const JpegFile& jpeg, const LoopbackServer&) {
       // The window's 600 and the margin of 50. Row 590 below is still in the green of the window,
       // and 610 is in the margin, which is white.
       EXPECT_EQ(jpeg.height, 650);
       EXPECT_TRUE(Near(jpeg, 100, 590, {0, 0xaa, 0}));
       EXPECT_TRUE(Near(jpeg, 100, 610, kWhite));
     }},
    {"LoginFromTheAuthFile", {"--auth-file", "AUTH"}, "/secret.html",
     [](const JpegFile& jpeg, const LoopbackServer& server) {
       // The blue page is what the server gives for the right login. The password in the file
       // holds a colon itself, so only the first colon may end the user's name.
       EXPECT_TRUE(Near(jpeg, 600, 400, kBlue));
       EXPECT_NE(server.RequestHeader("/secret.html", "Authorization"), "");
     }},
    {"NoLoginRefusalPageSaved", {}, "/secret.html",
     [](const JpegFile& jpeg, const LoopbackServer&) { EXPECT_TRUE(Near(jpeg, 600, 400, kWhite)); }},
};

class EachOption : public CaptureOptions, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(EachOption, ChangesWhatItMust) {
  const OptionCase& c = GetParam();
  // Written for every case, whether it uses the file or not. With mode 0600 the tool accepts it.
  const std::string auth = AuthFile("alice:open:sesame\n", 0600);
  std::vector<std::string> options;
  // The table is built before there is a test folder, so it cannot hold real paths; its
  // placeholders are swapped for them here. The other options are passed on as they stand.
  for (const std::string& option : c.options)
    options.push_back(option == "@STYLE" ? "@" + (dir_ / "style.css") : option == "AUTH" ? auth : option);
  const Outcome run = Save(options, c.path, "page.jpg");
  ASSERT_EQ(run.status, 0) << run.err;
  // Holds for the page refused with 401 as well: without --fail-on-http-error such an answer is
  // saved like any other page, and nothing is reported.
  EXPECT_EQ(run.err, "");
  const JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  c.check(jpeg, server_);
}

INSTANTIATE_TEST_SUITE_P(Capture, EachOption, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --- a page that is not saved, and why -------------------------------------

struct RefusedCase {
  const char* label;
  // "WRONG" is replaced by the path of a login file with the right user and another password.
  std::vector<std::string> options;
  const char* path;
  const char* reason;  // in the line on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

// The cases that wait for something that does not come carry --timeout 2, so that each takes about
// two seconds and not the tool's usual limit.
const RefusedCase kRefused[] = {
    {"MissingElementTimesOut", {"--wait-for", "#never", "--timeout", "2"}, "/plain.html",
     "--wait-for '#never': nothing of it was shown within 2 s"},
    {"HiddenElementIsNotShown", {"--wait-for", "#hidden", "--timeout", "2"}, "/hidden.html",
     "--wait-for '#hidden'"},
    {"ElementInAHiddenParentIsNotShown", {"--wait-for", "#inside", "--timeout", "2"}, "/hidden.html",
     "--wait-for '#inside'"},
    {"BadSelector", {"--hide", "div["}, "/plain.html", "--hide 'div['"},
    {"ScriptThatThrows", {"--script", "throw new Error('boom at the end')"}, "/plain.html", "boom at the end"},
    {"ScriptThatNeverEnds", {"--script", "await new Promise(() => {})", "--timeout", "2"}, "/plain.html",
     "--script: it did not end within"},
    {"HttpErrorWhenAsked", {"--fail-on-http-error"}, "/missing.html", "HTTP status 404"},
    {"RefusedLoginWithHttpErrorAsked", {"--fail-on-http-error"}, "/secret.html", "HTTP status 401"},
    {"WrongPassword", {"--fail-on-http-error", "--auth-file", "WRONG"}, "/secret.html",
     "the server refused the login given"},
};

class RefusedPage : public CaptureOptions, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPage, IsNotSavedAndTheReasonSaysWhy) {
  const RefusedCase& c = GetParam();
  // Filled afresh because "WRONG" has to become the path of a file in this test's folder, which
  // the table could not know.
  std::vector<std::string> options;
  for (const std::string& option : c.options)
    options.push_back(option == "WRONG" ? AuthFile("alice:guess\n", 0600) : option);
  const Outcome run = Save(options, c.path, "page.jpg");
  EXPECT_EQ(run.status, 2) << run.err;
  // One failed page gives exactly one line, and that line starts with the page's address, so that
  // in a long list each failure can be matched to its page.
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(StartsWith(run.err, server_.Url(c.path) + ": ")) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Capture, RefusedPage, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.label); });

// The counterpart of HttpErrorWhenAsked above: the same 404 page is saved, and the run counts as a
// success.
TEST_F(CaptureOptions, AnHttpErrorPageIsSavedUnlessAsked) {
  const Outcome run = Save({}, "/missing.html", "missing.jpg");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadJpeg(dir_ / "missing.jpg").ok);
}

TEST_F(CaptureOptions, AnAuthFileOthersCanReadIsRefusedWithoutShowingIt) {
  // Each of these modes lets the group or the others read the file: 0640 and 0660 the group, 0604
  // the others, 0644 both. One of the two is enough for a refusal.
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    const std::string auth = AuthFile("alice:open:sesame\n", mode);
    const Outcome run = Save({"--auth-file", auth}, "/secret.html", "page.jpg");
    EXPECT_EQ(run.status, 1) << std::oct << mode << ": " << run.err;
    EXPECT_NE(run.err.find("chmod 600"), std::string::npos) << run.err;
    // The message may name the file and the remedy, but no part of the password: "sesame" is its
    // last word, so this also catches a text cut at the colon.
    EXPECT_EQ(run.err.find("sesame"), std::string::npos) << run.err;
    // Refused before any request. The count covers the whole loop so far, so it stays at 0 only if
    // no earlier mode got through either.
    EXPECT_EQ(server_.Hits("/secret.html"), 0);
    EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
  }
  // Nor one that is no login, and never its text.
  const Outcome bad = Save({"--auth-file", AuthFile("open sesame\n", 0600)}, "/secret.html", "page.jpg");
  // The mode is right this time, so the refusal is for the text, which has no colon and so is no
  // user with a password.
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_EQ(bad.err.find("sesame"), std::string::npos) << bad.err;
}

TEST_F(CaptureOptions, TheLoginGoesToThePagesOwnHostAndPortOnly) {
  // The address redirects to another port, which asks for the login.
  LoopbackServer other;
  LoopbackServer::Page secret{"<!DOCTYPE html><body style='margin:0;background:#00f'>in</body>"};
  secret.login = "alice:open:sesame";
  other.Add("/secret.html", secret);
  LoopbackServer::Page hop{"moved"};
  hop.status = 302;
  hop.headers = {{"Location", other.Url("/secret.html")}};
  server_.Add("/hop.html", hop);
  const std::string auth = AuthFile("alice:open:sesame\n", 0600);
  // --fail-on-http-error turns the 401 at the end of the redirect into a failure; without it the
  // refusal page would be saved with status 0.
  const Outcome run = Save({"--auth-file", auth, "--fail-on-http-error"}, "/hop.html", "hop.jpg");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("HTTP status 401; the login is for http://127.0.0.1:" +
                         std::to_string(server_.Port()) + " only"),
            std::string::npos)
      << run.err;
  // Shows that the redirect was followed. Otherwise the missing Authorization header in the next
  // check would prove nothing.
  EXPECT_GE(other.Hits("/secret.html"), 1);
  EXPECT_EQ(other.RequestHeader("/secret.html", "Authorization"), "") << "the login went to another port";
  // Given for that port, it is sent.
  const Outcome direct = tool_({"--auth-file", auth, other.Url("/secret.html"), dir_ / "direct.jpg"});
  // The same file opens the same page when that page is the one asked for, so the refusal above
  // came from the change of port and not from a wrong login.
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_TRUE(Near(ReadJpeg(dir_ / "direct.jpg"), 600, 400, kBlue));
}

TEST_F(CaptureOptions, ACookieHeaderIsRefusedForTheCookieOption) {
  const Outcome run = Save({"--header", "Cookie: a=1"}, "/plain.html", "page.jpg");
  EXPECT_EQ(run.status, 1) << run.err;
  // The message has to point to the option to use instead; the exit status alone would not help
  // the user.
  EXPECT_NE(run.err.find("--cookie"), std::string::npos) << run.err;
}

TEST_F(CaptureOptions, AnUntrustedCertificateOnlyWithIgnoreTlsErrorsAndTheReportSaysSo) {
  LoopbackServer https(LoopbackServer::Scheme::Https);
  https.Add("/plain.html", kPlain);
  const std::string url = https.Url("/plain.html");
  // Without the option the certificate makes the load fail. This is a page that was tried and not
  // saved, hence 2 and no file.
  const Outcome refused = tool_({url, dir_ / "refused.jpg"});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("not trusted"), std::string::npos) << refused.err;
  EXPECT_FALSE(FileExists(dir_ / "refused.jpg"));

  // The report goes to standard output and the image to a file, so that `out` holds the report
  // alone.
  const Outcome accepted = tool_({"--ignore-tls-errors", "--report", "-", url, dir_ / "accepted.jpg"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_TRUE(Near(ReadJpeg(dir_ / "accepted.jpg"), 100, 50, kBlock));
  // Accepting the certificate does not hide the problem: the page is saved, and its line in the
  // report still says what is wrong.
  EXPECT_NE(accepted.out.find("\"certificate\":\"The server's certificate is not trusted"), std::string::npos)
      << accepted.out;
}

TEST_F(CaptureOptions, AnAddressWithoutASchemeIsLoadedOverHttp) {
  const std::string bare = "127.0.0.1:" + std::to_string(server_.Port()) + "/plain.html";
  const Outcome run = tool_({"--report", "-", bare, dir_ / "bare.jpg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server_.Hits("/plain.html"), 1);
  // The report gives the full address with its scheme, not the bare one from the command line.
  EXPECT_NE(run.out.find("\"url\":\"" + server_.Url("/plain.html") + "\""), std::string::npos) << run.out;
}

TEST_F(CaptureOptions, ImageDataIsNeverWrittenToATerminal) {
  int side = -1;
  // The call yields two ends of one terminal: `side` becomes the tool's standard output, and
  // whatever the tool writes there can be read from `terminal`.
  const int terminal = OpenTerminal(side);
  ASSERT_GE(terminal, 0);
  tool_.outFd = side;
  const Outcome run = tool_({server_.Url("/plain.html"), "-"});
  close(side);
  // If the tool wrote nothing there is nothing to read, and a blocking read could hang the test.
  // Now it returns at once, with -1 or 0 when no bytes came.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  const ssize_t shown = read(terminal, buffer, sizeof buffer);
  close(terminal);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
  EXPECT_LE(shown, 0) << "the terminal got " << shown << " bytes";
  // The refusal comes before the load, so a long page is not fetched just to be thrown away.
  EXPECT_EQ(server_.Hits("/plain.html"), 0);
}

TEST_F(CaptureOptions, ALinesCookiesStayWithItsOwnPage) {
  std::string list;
  for (const char* name : {"/c1.html", "/c2.html", "/c3.html", "/c4.html"}) server_.Add(name, kPlain);
  // Lines with and without a cookie take turns, so each line that has one is followed by a line
  // that must not see it.
  const char* options[] = {"--cookie s=1", "", "--cookie t=2", ""};
  // The pages count from 1 and the files from 0: /c1.html is saved as c0.jpg. The lines without
  // options still end with a tab and an empty third field.
  for (int i = 0; i < 4; ++i)
    list += server_.Url("/c" + std::to_string(i + 1) + ".html") + "\t" + (dir_ / ("c" + std::to_string(i) + ".jpg")) +
            "\t" + options[i] + "\n";
  WriteWholeFile(dir_ / "list.txt", list);
  // All four lines go through a single run, as a cookie could not pass from one page to the next
  // between separate runs.
  const Outcome run = tool_({"--list", dir_ / "list.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server_.RequestHeader("/c1.html", "Cookie"), "s=1");
  EXPECT_EQ(server_.RequestHeader("/c2.html", "Cookie"), "") << "a line's cookie reached the next page";
  EXPECT_EQ(server_.RequestHeader("/c3.html", "Cookie"), "t=2");
  EXPECT_EQ(server_.RequestHeader("/c4.html", "Cookie"), "");
}

// --- the report ----------------------------------------------------------

// A line of the report holds each of `fields` ("\"ok\":true", say).
::testing::AssertionResult Holds(const std::string& line, const std::vector<std::string>& fields) {
  // Looks for bare pieces of text, in any order, and names the first one that is missing.
  // "\"width\":650" would be found in 6500 too, so a value has to be given with the comma after it
  // where that matters, as the byte count below is.
  for (const std::string& field : fields)
    if (line.find(field) == std::string::npos)
      return ::testing::AssertionFailure() << line << "\nlacks " << field;
  return ::testing::AssertionSuccess();
}

TEST_F(CaptureOptions, TheReportHasALineForEveryPageInTheListsOrder) {
  // A port on which nothing listens, so the connection is refused at once and the line fails
  // without any HTTP answer.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const std::string list = dir_ / "list.txt";
  WriteWholeFile(list, server_.Url("/plain.html") + "\t" + (dir_ / "good.jpg") + "\n" +        // 1
                           server_.Url("/missing.html") + "\t" + (dir_ / "404.jpg") + "\n" +   // 2
                           server_.Url("/missing.html") + "\t" + (dir_ / "404f.jpg") +         // 3
                           "\t--fail-on-http-error\n" +
                           refused + "\t" + (dir_ / "refused.jpg") + "\n" +                    // 4
                           "no tab here\n" +                                                   // 5
                           server_.Url("/plain.html") + "\t" + (dir_ / "scaled.jpg") +         // 6
                           "\t--scale 2\n" +
                           server_.Url("/line.html") + "\t" + (dir_ / "narrow.jpg") +          // 7
                           "\t--width 600 --quality=70\n");
  // With three pages at a time they may end in another order than they began. The report has to
  // follow the list nevertheless, which the loop below checks by the line numbers.
  const Outcome run = tool_({"--jobs", "3", "--report", "-", "--list", list});
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(Holds(lines[i], {"{\"line\":" + std::to_string(i + 1) + ",", "\"ms\":"})) << i;
    EXPECT_EQ(lines[i].back(), '}');
  }
  EXPECT_TRUE(Holds(lines[0], {"\"url\":\"" + server_.Url("/plain.html") + "\"", "\"ok\":true",
                               "\"files\":[\"" + (dir_ / "good.jpg") + "\"]", "\"width\":1330",
                               "\"height\":850", "\"status\":200", "\"error\":null"}));
  const long size = static_cast<long>(ReadWholeFile(dir_ / "good.jpg").size());
  // The size is taken from the file on disk. The comma closes the number, so that 1234 is not
  // found in 12345.
  EXPECT_TRUE(Holds(lines[0], {"\"bytes\":" + std::to_string(size) + ","}));
  // An answer of 404 is still a page: it is saved and counts as ok, and only its status tells the
  // difference.
  EXPECT_TRUE(Holds(lines[1], {"\"ok\":true", "\"status\":404", "\"error\":null"}));
  // The same address as the line before, now with --fail-on-http-error. The server did answer, so
  // the status is known; nothing was written, so there are no files and no width.
  EXPECT_TRUE(Holds(lines[2], {"\"ok\":false", "\"files\":[]", "\"width\":null", "\"status\":404",
                               "\"error\":{\"kind\":\"http\",\"text\":\"", "HTTP status 404"}));
  // No server answered here, so there is no HTTP status to give and it is null.
  EXPECT_TRUE(Holds(lines[3], {"\"ok\":false", "\"status\":null", "\"error\":{\"kind\":\"unreachable\"",
                               "Connection refused"}));
  // A line without a tab cannot be split into URL and FILE. The report gives its whole text as the
  // url, and 0 tries as nothing was loaded.
  EXPECT_TRUE(Holds(lines[4], {"\"url\":\"no tab here\"", "\"ok\":false", "\"error\":{\"kind\":\"usage\"",
                               "bad line", "\"tries\":0"}));
  // --scale works on the command line but not on a line of a list, where it counts as wrong usage
  // and fails that line alone.
  EXPECT_TRUE(Holds(lines[5], {"\"ok\":false", "\"error\":{\"kind\":\"usage\"", "--scale"}));
  // 600 + 50 of margin. The line also shows both ways to write an option's value, with a blank and
  // with an equals sign.
  EXPECT_TRUE(Holds(lines[6], {"\"ok\":true", "\"width\":650"}));
  EXPECT_FALSE(FileExists(dir_ / "404f.jpg"));
  EXPECT_FALSE(FileExists(dir_ / "scaled.jpg"));
  // Standard error still tells each failure.
  EXPECT_EQ(Lines(run.err).size(), 4u) << run.err;
}

}  // namespace
}  // namespace brisvane::test
