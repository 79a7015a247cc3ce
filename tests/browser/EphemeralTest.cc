// Nothing of a browsing session is written under the user's home: this
// program points HOME and the XDG folders at an empty temporary folder
// before GTK and the engine start, loads pages that try to keep state, and
// checks the folder is still empty.
#include <gtest/gtest.h>

#include <ftw.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/GtkInit.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

std::string home;

std::vector<std::string> Written() {
  static std::vector<std::string> found;
  found.clear();
  nftw(home.c_str(), [](const char* path, const struct stat*, int, FTW* at) {
    if (at->level > 0) found.emplace_back(path);
    return 0;
  }, 16, FTW_PHYS);
  return found;
}

TEST(EphemeralTest, NothingIsWrittenUnderHome) {
  LoopbackServer server;
  server.Add("/keep.html",
             "<html><body>keep<script>"
             "document.cookie = 'kept=1; max-age=86400';"
             "localStorage.setItem('kept', 'x'.repeat(1000));"
             "indexedDB.open('kept').onupgradeneeded = e => e.target.result.createObjectStore('s');"
             "caches && caches.open('kept').catch(() => {});"
             "</script><img src='/dot.png'></body></html>");
  server.Add("/dot.png", LoopbackServer::Page{"not really a png", "image/png"});
  // Shown nowhere, so offered as a download: refused, nothing saved.
  server.Add("/archive.zip", LoopbackServer::Page{std::string(4096, 'z'), "application/zip"});
  {
    TWebBrowser browser;
    ASSERT_TRUE(Load(browser, server.Url("/keep.html")));
    // The page's storage is written by the time its scripts answer again.
    ASSERT_TRUE(Load(browser, server.Url("/keep.html?again")));
    EXPECT_GT(browser.BodyScrollHeight(), 0);
    ASSERT_TRUE(Load(browser, server.Url("/archive.zip")));
  }
  // Nothing appears within half a second of the browser's end either.
  RunUntil([] { return !Written().empty(); }, 500);
  const std::vector<std::string> written = Written();
  for (const std::string& path : written) ADD_FAILURE() << "written: " << path;
  EXPECT_TRUE(written.empty());
}

}  // namespace
}  // namespace brisvane::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const brisvane::test::TempDir homeDir("brisvane-home");
  brisvane::test::home = homeDir.Path();
  // Before GTK and the engine read them.
  setenv("HOME", homeDir.Path().c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    unsetenv(name);
  // A desktop session has a runtime folder outside the home (sockets, the
  // sandbox's notes, dconf's memory file); without one they fall back into
  // ~/.cache. Give the test one, as a session would.
  const brisvane::test::TempDir runtimeDir("brisvane-runtime");
  setenv("XDG_RUNTIME_DIR", runtimeDir.Path().c_str(), 1);
  if (!brisvane::test::InitGtkOnTestDisplay(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}
