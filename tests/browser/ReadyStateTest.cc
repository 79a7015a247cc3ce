// ReadyState over the life of a navigation, on the real engine.
#include <gtest/gtest.h>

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
  Spin(700);
  EXPECT_LT(Browser().ReadyState(), READYSTATE_COMPLETE) << "while the server holds the page";
  ASSERT_TRUE(WaitComplete(Browser()));
  EXPECT_EQ(Browser().BodyScrollHeight(), 1111);
}

TEST_F(ReadyStateTest, ASecondNavigateMidLoadWaitsForTheSecondPageOnly) {
  Server().Add("/first.html", LoopbackServer::Page{PageOfHeight(1212), "text/html", 200, 1200});
  Server().Add("/second.html", LoopbackServer::Page{PageOfHeight(2323), "text/html", 200, 600});
  Browser().Navigate(Wide(Server().Url("/first.html")));
  Spin(300);
  Browser().Navigate(Wide(Server().Url("/second.html")));
  EXPECT_LT(Browser().ReadyState(), READYSTATE_COMPLETE) << "right after the second Navigate";
  ASSERT_TRUE(WaitComplete(Browser()));
  EXPECT_EQ(Browser().BodyScrollHeight(), 2323);
  // The first page's answer, when it comes, changes nothing.
  Spin(1200);
  EXPECT_EQ(Browser().ReadyState(), READYSTATE_COMPLETE);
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

// Addresses that load no page, fail, or load an error page after failing:
// each must reach READYSTATE_COMPLETE, and stay there.
struct AddressCase {
  const char* name;
  std::string (*address)();
};

std::string Base() { return Server().Url("/base.html"); }

const AddressCase kAddresses[] = {
    {"Fragment", [] { return Base() + "#part"; }},
    {"EmptyFragment", [] { return Base() + "#"; }},
    {"JavascriptVoid", [] { return std::string("javascript:void(0)"); }},
    {"JavascriptChangingThePage",
     [] { return std::string("javascript:document.body.style.height='10px'"); }},
    {"JavascriptBehindBlanks", [] { return std::string("  JavaScript:void(0) "); }},
    {"JavascriptWithATab", [] { return std::string("java\tscript:void(0)"); }},
    {"UnknownHost", [] { return std::string("http://nonexistent.invalid/"); }},
    {"RefusedPort", [] { return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"; }},
    {"Http404", [] { return Server().Url("/missing.html"); }},
    {"Http500", [] { return Server().Url("/broken.html"); }},
    {"BareWord", [] { return std::string("foo"); }},
    {"SchemeOnly", [] { return std::string("http://"); }},
    {"Empty", [] { return std::string(); }},
    {"UnsupportedScheme", [] { return std::string("mailto:someone@example.invalid"); }},
    {"DownloadRefused", [] { return Server().Url("/archive.zip"); }},
    {"PageWithAnAlert", [] { return Server().Url("/alert.html"); }},
    {"PageOpeningAWindow", [] { return Server().Url("/popup.html"); }},
    {"AboutBlank", [] { return std::string("about:blank"); }},
    {"PageStoppingItsOwnLoad", [] { return Server().Url("/stop.html"); }},
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {
 protected:
  static void SetUpTestSuite() {
    Server().Add("/base.html",
                 "<html><body style='margin:0'><div style='height:900px'></div>"
                 "<p id='part'>part</p></body></html>");
    Server().Add("/broken.html", LoopbackServer::Page{"<html><body>oops</body></html>",
                                                      "text/html", 500, 0});
    Server().Add("/archive.zip", LoopbackServer::Page{std::string(4096, 'z'),
                                                      "application/zip", 200, 0});
    Server().Add("/alert.html", "<html><body><script>alert('hello')</script>x</body></html>");
    Server().Add("/stop.html",
                 "<html><body>x<script>window.stop()</script><img src='/slow.png'></body></html>");
    Server().Add("/slow.png", LoopbackServer::Page{"not an image", "image/png", 200, 3000});
    Server().Add("/popup.html",
                 "<html><body><script>window.open('about:blank')</script>x</body></html>");
  }
};

TEST_P(AddressTest, ReachesCompleteAndStaysThere) {
  ASSERT_TRUE(Browser().SetWidth(800) && Browser().SetHeight(600));
  ASSERT_TRUE(Load(Browser(), Base()));

  Browser().Navigate(Wide(GetParam().address()));
  ASSERT_TRUE(WaitComplete(Browser(), 15000)) << "ReadyState " << Browser().ReadyState();
  // An error page that follows a failed load must not be missed.
  Spin(300);
  EXPECT_EQ(Browser().ReadyState(), READYSTATE_COMPLETE);
  // Whatever is shown now can be asked about without hanging.
  try {
    EXPECT_GE(Browser().BodyScrollHeight(), 0);
  } catch (const BrowserError&) {
  }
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
// move within.
TEST(FirstNavigateTest, AddressesThatLoadNothingCompleteInANewBrowser) {
  for (const char* address : {"javascript:void(0)", "#part", ""}) {
    TWebBrowser fresh;
    EXPECT_EQ(fresh.ReadyState(), 0);
    fresh.Navigate(Wide(address));
    EXPECT_TRUE(WaitComplete(fresh, 15000)) << '"' << address << '"';
  }
}

}  // namespace
}  // namespace brisvane::test
