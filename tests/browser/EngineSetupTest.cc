// How the engine is set up for pages nobody vouches for.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"

namespace brisvane::test {
namespace {

TEST(EngineSetupTest, PagesRunInTheSandbox) {
  Server().Add("/plain.html", "<html><body>plain</body></html>");
  ASSERT_TRUE(Load(Browser(), Server().Url("/plain.html")));
  const std::vector<pid_t> processes = WebProcesses();
  ASSERT_FALSE(processes.empty());
  // A web process of an earlier page may be ending meanwhile, and with it
  // its parent: only the ones still there can be asked.
  int checked = 0;
  for (pid_t pid : processes) {
    const std::string parent = ParentName(pid);
    if (parent.empty()) continue;
    EXPECT_EQ(parent, "bwrap") << "web process " << pid;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "every web process had gone before it could be checked";
}

// Starting a web process takes longer than loading most pages: a browser
// starts one as it is made, so that the first Save does not wait for it,
// and that loads nothing.
TEST(EngineSetupTest, ABrowserStartsItsWebProcessBeforeAnyLoad) {
  const std::vector<pid_t> before = WebProcesses();
  TWebBrowser browser;
  // A new process, whatever earlier browsers' processes do meanwhile.
  const auto started = [&] {
    for (pid_t pid : WebProcesses())
      if (std::find(before.begin(), before.end(), pid) == before.end()) return true;
    return false;
  };
  EXPECT_TRUE(RunUntil(started, 10000)) << "no web process started for a browser that loaded nothing yet";
  EXPECT_EQ(browser.ReadyState(), 0);
  Server().Add("/first.html", "<html><body style='margin:0'><div style='height:321px'></div></body></html>");
  ASSERT_TRUE(Load(browser, Server().Url("/first.html")));
  EXPECT_EQ(browser.BodyScrollHeight(), 321);
}

TEST(EngineSetupTest, APageOpensNoWindow) {
  auto windows = [] {
    GList* list = gtk_window_list_toplevels();
    const guint count = g_list_length(list);
    g_list_free(list);
    return count;
  };
  const guint before = windows();
  Server().Add("/opener.html",
               "<!DOCTYPE html><html><body><a id='a' href='/plain.html' target='_blank'>a</a>"
               "<script>window.open('/plain.html'); window.open('about:blank', 'named');"
               "document.getElementById('a').click();"
               "document.body.style.height = window.open('/plain.html') ? '100px' : '777px';"
               "</script></body></html>");
  ASSERT_TRUE(Load(Browser(), Server().Url("/opener.html")));
  // No window appears within 300 ms of the page's load.
  EXPECT_FALSE(RunUntil([&] { return windows() != before; }, 300));
  EXPECT_EQ(Browser().BodyScrollHeight(), 777) << "window.open gave the page a window";
}

}  // namespace
}  // namespace brisvane::test
