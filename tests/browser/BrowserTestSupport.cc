#include "tests/browser/BrowserTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <fstream>
#include <sstream>

#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

bool WaitComplete(const TWebBrowser& browser, unsigned timeoutMs) {
  return RunUntil([&] { return browser.ReadyState() == READYSTATE_COMPLETE; }, timeoutMs);
}

bool Load(TWebBrowser& browser, const std::string& url, unsigned timeoutMs) {
  browser.Navigate(Wide(url));
  return WaitComplete(browser, timeoutMs);
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace brisvane::test
