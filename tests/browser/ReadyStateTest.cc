// ReadyState over the life of a navigation, on the real engine.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"

namespace brisvane::test {
namespace {

// A page whose body is exactly `height` pixels high, so a read tells which
// page is shown.
std::string PageOfHeight(int height) {
  return "<!DOCTYPE html><html><body style='margin:0'><div style='height:" + std::to_string(height) +
         "px'></div></body></html>";
}

class ReadyStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Browser().SetWidth(800) && Browser().SetHeight(600)); }
};

TEST_F(ReadyStateTest, StaysBelowCompleteWhileASlowPageLoadsThenCompletes) {
  Server().Add("/slow.html", LoopbackServer::Page{PageOfHeight(1111), "text/html", 200, 1500});
  Browser().Navigate(Wide(Server().Url("/slow.html")));
  EXPECT_LT(Browser().ReadyState(), READYSTATE_COMPLETE) << "right after Navigate";
  ASSERT_TRUE(RunUntil([] { return Server().Hits("/slow.html") > 0; }, 5000));
  EXPECT_LT(Browser().ReadyState(), READYSTATE_COMPLETE) << "while the server holds the page";
  ASSERT_TRUE(WaitComplete(Browser()));
  EXPECT_EQ(Browser().BodyScrollHeight(), 1111);
}

TEST_F(ReadyStateTest, ASecondNavigateMidLoadWaitsForTheSecondPageOnly) {
  Server().Add("/first.html", LoopbackServer::Page{PageOfHeight(1212), "text/html", 200, 1200});
  Server().Add("/second.html", LoopbackServer::Page{PageOfHeight(2323), "text/html", 200, 600});
  Browser().Navigate(Wide(Server().Url("/first.html")));
  ASSERT_TRUE(RunUntil([] { return Server().Hits("/first.html") > 0; }, 5000));
  Browser().Navigate(Wide(Server().Url("/second.html")));
  EXPECT_LT(Browser().ReadyState(), READYSTATE_COMPLETE) << "right after the second Navigate";
  ASSERT_TRUE(WaitComplete(Browser()));
  EXPECT_EQ(Browser().BodyScrollHeight(), 2323);
  // The first page's answer, when it comes (1.2 s after its request),
  // changes nothing.
  EXPECT_FALSE(RunUntil([] { return Browser().ReadyState() != READYSTATE_COMPLETE; }, 1200));
  EXPECT_EQ(Browser().BodyScrollHeight(), 2323);
}

TEST_F(ReadyStateTest, ANavigateRightAfterAnotherCountsOnlyTheLast) {
  Server().Add("/quick-a.html", PageOfHeight(1313));
  Server().Add("/quick-b.html", LoopbackServer::Page{PageOfHeight(1414), "text/html", 200, 400});
  Browser().Navigate(Wide(Server().Url("/quick-a.html")));
  Browser().Navigate(Wide(Server().Url("/quick-b.html")));
  ASSERT_TRUE(WaitComplete(Browser()));
  EXPECT_EQ(Browser().BodyScrollHeight(), 1414);
}

// Addresses that load no page, fail, or load an error page after failing.
// Each must reach READYSTATE_COMPLETE on the engine's own events, say how
// its load ended, and leave the page it names (or the one before) shown.
struct AddressCase {
  const char* name;
  std::string (*address)();
  PageFault fault;
  const char* detail;  // part of the load's reason ("a|b": either); "" for none
  int shownHeight;     // the body's scroll height of the page shown after; -1: not asked
  // Only a quiet engine tells that it loads nothing: it completes on the
  // quiet fallback. Every other case must complete long before that.
  bool quietOnly = false;
  // A javascript: address completes at once; the page's change by it may
  // come a moment later.
  bool changesLater = false;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

// Whether `text` holds one of the "|"-separated `parts`.
bool HasPart(const std::string& text, const std::string& parts) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = parts.find('|', from);
    if (text.find(parts.substr(from, bar - from)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

constexpr int kBase = 1900;  // the page shown before each case
constexpr int kOther = 1234;

std::string Base() { return Server().Url("/base.html"); }

LoopbackServer& HttpsServer() {
  static LoopbackServer* const server = [] {
    auto* made = new LoopbackServer(LoopbackServer::Scheme::Https);
    made->Add("/base.html", "<html><body>secret</body></html>");
    return made;
  }();
  return *server;
}

const AddressCase kAddresses[] = {
    {"Fragment", [] { return Base() + "#part"; }, PageFault::None, "", kBase},
    {"EmptyFragment", [] { return Base() + "#"; }, PageFault::None, "", kBase},
    {"JavascriptVoid", [] { return std::string("javascript:void(0)"); }, PageFault::None, "", kBase},
    {"JavascriptChangingThePage",
     [] { return std::string("javascript:void(document.getElementById('tall').style.height='10px')"); },
     PageFault::None, "", 10 + 100, false, true},
    {"JavascriptBehindBlanks", [] { return std::string("  JavaScript:void(0) "); }, PageFault::None,
     "", kBase},
    {"JavascriptWithATab", [] { return std::string("java\tscript:void(0)"); }, PageFault::None, "",
     kBase},
    {"Other", [] { return Server().Url("/other.html"); }, PageFault::None, "", kOther},
    {"Http404", [] { return Server().Url("/missing.html"); }, PageFault::None, "", -1},
    {"Http500", [] { return Server().Url("/broken.html"); }, PageFault::None, "", -1},
    {"LoginNobodyAnswers", [] { return Server().Url("/login.html"); }, PageFault::None, "", 401},
    {"PageWithAnAlert", [] { return Server().Url("/alert.html"); }, PageFault::None, "", kOther},
    {"PageOpeningAWindow", [] { return Server().Url("/popup.html"); }, PageFault::None, "", kOther},
    {"PageStoppingItsOwnLoad", [] { return Server().Url("/stop.html"); }, PageFault::None, "", -1},
    // Without a doctype the body fills the viewport.
    {"AboutBlank", [] { return std::string("about:blank"); }, PageFault::None, "", 600},
    {"UnknownHost", [] { return std::string("http://nonexistent.invalid/"); },
     PageFault::LoadFailed, "resolving", -1},
    // The server not reached, for reasons that may pass.
    {"RefusedPort", [] { return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"; },
     PageFault::Unreachable, "refused", -1},
    {"ConnectionReset", [] { return Server().Url("/reset.html"); }, PageFault::Unreachable,
     "reset", -1},
    {"ConnectionDropped", [] { return Server().Url("/dropped.html"); }, PageFault::Unreachable,
     "terminated", -1},
    {"PortTheEngineRefuses", [] { return std::string("http://127.0.0.1:9/"); },
     PageFault::LoadFailed, "port 9", -1},
    {"RedirectLoop", [] { return Server().Url("/loop.html"); }, PageFault::LoadFailed,
     "redirections", -1},
    {"DownloadRefused", [] { return Server().Url("/archive.zip"); }, PageFault::LoadFailed,
     "download", -1},
    {"BareWord", [] { return std::string("foo"); }, PageFault::LoadFailed, "", -1},
    {"SchemeOnly", [] { return std::string("http://"); }, PageFault::LoadFailed, "", -1},
    {"UnsupportedScheme", [] { return std::string("mailto:someone@example.invalid"); },
     PageFault::LoadFailed, "", -1},
    {"Empty", [] { return std::string(); }, PageFault::None, "", 600},
    {"UntrustedCertificate", [] { return HttpsServer().Url("/base.html"); },
     // Refused always; on a load that changes process the engine at times
     // reports only the cancelled request, not the certificate.
     PageFault::LoadFailed, "certificate is not trusted|Operation was cancelled", -1},
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {
 protected:
  static void SetUpTestSuite() {
    const auto tall = [](int height) {
      return "<!DOCTYPE html><html><body style='margin:0'><div id='tall' style='height:" +
             std::to_string(height - 100) + "px'></div><p id='part' style='margin:0;height:100px'>"
             "part</p></body></html>";
    };
    Server().Add("/base.html", tall(kBase));
    Server().Add("/other.html", tall(kOther));
    Server().Add("/broken.html", LoopbackServer::Page{"<html><body>oops</body></html>",
                                                      "text/html", 500, 0});
    Server().Add("/login.html",
                 LoopbackServer::Page{"<!DOCTYPE html><body style='margin:0'>"
                                      "<div style='height:401px'>401 refused page</div></body>",
                                      "text/html", 401, 0,
                                      {{"WWW-Authenticate", "Basic realm=\"brisvane\""}}});
    Server().Add("/loop.html", LoopbackServer::Page{"", "text/html", 302, 0,
                                                    {{"Location", "/loop.html"}}});
    Server().Add("/archive.zip", LoopbackServer::Page{std::string(4096, 'z'),
                                                      "application/zip", 200, 0});
    Server().Add("/alert.html", "<!DOCTYPE html><body style='margin:0'><script>alert('hello')"
                                "</script><div style='height:1234px'></div></body>");
    Server().Add("/stop.html",
                 "<html><body>x<script>window.stop()</script><img src='/slow.png'></body></html>");
    Server().Add("/slow.png", LoopbackServer::Page{"not an image", "image/png", 200, 3000});
    LoopbackServer::Page reset{"never sent"};
    reset.resets = 1 << 20;
    Server().Add("/reset.html", reset);
    LoopbackServer::Page dropped{"never sent"};
    dropped.drops = 1 << 20;
    Server().Add("/dropped.html", dropped);
    Server().Add("/popup.html", "<!DOCTYPE html><body style='margin:0'><script>"
                                "window.open('about:blank')</script><div style='height:1234px'>"
                                "</div></body>");
  }
  void TearDown() override { Browser().SetQuietPeriod(1000); }
};

TEST_P(AddressTest, CompletesOnItsOwnEventsAndSaysHowItEnded) {
  const AddressCase& c = GetParam();
  ASSERT_TRUE(Browser().SetWidth(800) && Browser().SetHeight(600));
  ASSERT_TRUE(Load(Browser(), Base()));
  ASSERT_EQ(Browser().BodyScrollHeight(), kBase);

  // Far beyond the wait below: a case that needs the fallback cannot pass.
  if (!c.quietOnly) Browser().SetQuietPeriod(60000);
  Browser().Navigate(Wide(c.address()));
  ASSERT_TRUE(WaitComplete(Browser(), 15000)) << "ReadyState " << Browser().ReadyState();
  const LoadResult result = Browser().LoadError();
  EXPECT_EQ(static_cast<int>(result.fault), static_cast<int>(c.fault)) << result.detail;
  EXPECT_TRUE(HasPart(result.detail, c.detail)) << "the reason: " << result.detail;
  if (c.changesLater) RunUntil([&] { return Browser().BodyScrollHeight() == c.shownHeight; }, 5000);
  if (c.shownHeight >= 0) {
    EXPECT_EQ(Browser().BodyScrollHeight(), c.shownHeight);
  }
  // Nothing that comes later (an error page behind a failed load) undoes it.
  EXPECT_FALSE(RunUntil([] { return Browser().ReadyState() != READYSTATE_COMPLETE; }, 300));
  EXPECT_EQ(static_cast<int>(Browser().LoadError().fault), static_cast<int>(c.fault));
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTest, ::testing::ValuesIn(kAddresses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NavigateTest, AnAddressThatIsNotTextIsRefusedAtOnce) {
  std::wstring broken = L"http://127.0.0.1/";
  broken += static_cast<wchar_t>(0xD800);  // half of a surrogate pair
  try {
    Browser().Navigate(broken);
    FAIL() << "no error";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("not valid text"), std::string::npos) << e.what();
  }
  std::wstring withNull = L"http://127.0.0.1/a";
  withNull += L'\0';
  withNull += L"b";
  EXPECT_THROW(Browser().Navigate(withNull), BrowserError);
}

TEST(NavigateTest, ANonAsciiAddressLoads) {
  // The server hands the path over decoded.
  Server().Add("/\xc3\xa4.html", PageOfHeight(321));
  Browser().Navigate(L"http://127.0.0.1:" + std::to_wstring(Server().Port()) + L"/\u00e4.html");
  ASSERT_TRUE(WaitComplete(Browser()));
  EXPECT_EQ(Browser().BodyScrollHeight(), 321);
}

}  // namespace
}  // namespace brisvane::test

namespace brisvane::test {
namespace {

// Before any page: the engine has no document to run a script in or to
// move within. Each completes at once (the fallback held off), with a blank
// page or a failure.
struct FreshCase {
  const char* address;
  PageFault fault;
};

void PrintTo(const FreshCase& c, std::ostream* out) { *out << '"' << c.address << '"'; }

const FreshCase kFresh[] = {
    {"javascript:void(0)", PageFault::None},
    {"", PageFault::None},
    {"#part", PageFault::LoadFailed},
};

class FirstNavigateTest : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FirstNavigateTest, CompletesInANewBrowser) {
  TWebBrowser fresh;
  fresh.SetQuietPeriod(60000);
  EXPECT_EQ(fresh.ReadyState(), 0);
  fresh.Navigate(Wide(GetParam().address));
  ASSERT_TRUE(WaitComplete(fresh, 15000));
  EXPECT_EQ(static_cast<int>(fresh.LoadError().fault), static_cast<int>(GetParam().fault))
      << fresh.LoadError().detail;
}

INSTANTIATE_TEST_SUITE_P(Addresses, FirstNavigateTest, ::testing::ValuesIn(kFresh));

}  // namespace
}  // namespace brisvane::test
