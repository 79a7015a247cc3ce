#pragma once

// A view's content filters: the rules of its filter lists, run by the
// engine on every load, and the requests they blocked on the page shown
// (which the web process's part of the program tells the view); and the
// lists' generic hiding by id or class, which a script in every frame
// asks for by the names the frame has (GenericHiding).

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "browser/ContentFilters.h"
#include "browser/EngineCall.h"
#include "browser/GenericHiding.h"

namespace brisvane {

class PageFilters {
 public:
  // Adds the rules of `lists` (files in the filter lists' syntax) to the
  // view's content. Throws BrowserError when a list cannot be had.
  // `told`: the view's session tells what its filters blocked.
  PageFilters(WebKitWebView* view, const std::vector<std::string>& lists, bool told);
  ~PageFilters();
  PageFilters(const PageFilters&) = delete;
  PageFilters& operator=(const PageFilters&) = delete;

  // A new page: nothing blocked yet.
  void Forget() { blocked_.clear(); }
  // The addresses blocked on the page since, in the order they were.
  const std::vector<std::string>& Blocked() const { return blocked_; }
  // Whether Blocked() is told at all.
  bool Told() const { return told_; }
  // How each list was had; told once, with the view's first page.
  std::vector<FilterLoad> TakeLoads() { return std::move(loads_); }
  // The boxes of what was blocked (an ad's frame, its image) are taken
  // out of the page, as if it had never asked for them.
  void Collapse(const AwaitCall& await);

 private:
  static gboolean OnUserMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  // A frame's ids and classes: answered with the style that hides what
  // the lists' generic hiding by id or class has for them. Each frame
  // asks of its own and keeps what it was answered.
  static gboolean OnHidingMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);

  WebKitWebView* view_;
  std::vector<FilterLoad> loads_;
  std::vector<std::string> blocked_;
  GenericHiding hiding_;
  WebKitUserContentManager* content_ = nullptr;  // the view's, while the hiding's script is in it
  bool told_;
};

}  // namespace brisvane
