#pragma once

// What a caller does to the page shown before it is drawn, through scripts
// of ours (in our own world) or the engine's own content: waits for an
// element and measures one, adds styles, runs the caller's scripts (in the
// page's world), gives the page's host its cookies before it loads, and
// shows a page whose scripts do not run what its <noscript> holds.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/EngineCall.h"
#include "snapshot/ViewObject.h"

namespace brisvane {

class PageScripts {
 public:
  using Cookies = std::vector<std::pair<std::string, std::string>>;

  // `dead` tells that the page's web process is gone; `alive` throws
  // BrowserError when it is (saying why); `endStuck` ends it (a script that
  // did not end in time may keep it busy for good).
  PageScripts(WebKitWebView* view, AwaitCall await, std::function<bool()> dead,
              std::function<void()> alive, std::function<void()> endStuck);
  ~PageScripts();
  PageScripts(const PageScripts&) = delete;
  PageScripts& operator=(const PageScripts&) = delete;

  // How long the engine's answer to one of our calls may take: a look for
  // an element never waits as long.
  void SetWaitLimit(unsigned ms) { waitLimitMs_ = ms; }

  // For a view whose pages' own scripts do not run.
  void ShowNoscript();
  // A new page: the styles added for the last one go.
  void Forget();
  // Gives `cookies` to the host of `uri`, each within `limitMs`. Throws
  // BrowserError when one cannot be set.
  void SetCookies(const std::string& uri, const Cookies& cookies, unsigned limitMs);

  // See TWebBrowser.
  bool WaitForElement(const std::string& selector, unsigned limitMs);
  std::string SelectorError(const std::string& selector);
  std::optional<TRect> ElementBox(const std::string& selector);
  void AddStyle(const std::string& css, bool overPage);
  std::string RunScript(const std::string& script, unsigned limitMs);
  std::string WaitForCondition(const std::string& expression, unsigned limitMs, bool& held);
  std::string Click(const std::string& selector);
  // A style was added, a script run or an element clicked since the page
  // was loaded: another
  // load of the same page would not show what this one shows.
  bool Changed() const { return changed_; }

 private:
  // Whether `body` compiles as the body of an async function.
  bool Compiles(const std::string& body);

  WebKitWebView* view_;
  AwaitCall await_;
  std::function<bool()> dead_;
  std::function<void()> alive_;
  std::function<void()> endStuck_;
  unsigned waitLimitMs_ = 60000;
  std::vector<WebKitUserStyleSheet*> styles_;  // added by AddStyle until the next page
  bool changed_ = false;
};

}  // namespace brisvane
