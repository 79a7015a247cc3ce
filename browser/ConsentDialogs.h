#pragma once

// Consent dialogs (cookie banners) dealt with as a person would: refused,
// or closed where the dialog offers no refusal, never accepted; kept from
// view where neither can be done, and the page's scroll lock undone. The
// rules of the consent platforms are DuckDuckGo's autoconsent, run in a
// script world of our own in every frame; this side answers its messages.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "browser/BrowserTypes.h"
#include "browser/EngineCall.h"

namespace brisvane {

class ConsentDialogs {
 public:
  // Does nothing unless `enabled`. Throws BrowserError when the consent
  // rules are not installed.
  ConsentDialogs(WebKitWebView* view, bool enabled, AwaitCall await);
  ~ConsentDialogs();
  ConsentDialogs(const ConsentDialogs&) = delete;
  ConsentDialogs& operator=(const ConsentDialogs&) = delete;

  bool Enabled() const { return enabled_; }
  // A new page.
  void Forget();
  // Once the page has settled: finds its consent dialog and deals with it,
  // by `deadline` (microseconds on the monotonic clock) at the latest.
  // True when the page was changed (and should settle again).
  bool Dismiss(std::int64_t deadline);
  const ConsentOutcome& Outcome() const { return outcome_; }

 private:
  struct Waiting;
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self);
  gboolean Message(JSCValue* value, WebKitScriptMessageReply* reply);

  WebKitWebView* view_;
  bool enabled_;
  AwaitCall await_;
  WebKitUserContentManager* content_ = nullptr;
  gulong handler_ = 0;
  bool started_ = false;  // the rules were given to the frames
  std::vector<Waiting> waiting_;  // frames waiting for the rules
  std::vector<EngineCall::Pointer> evals_;  // the rules' calls into the page's world
  // Each frame's state as its last report told it, by its instance.
  std::map<std::string, std::string> lifecycle_;
  ConsentOutcome outcome_;
  std::string found_;  // the platform whose dialog was found
  bool refused_ = false;
  bool cosmetic_ = false;
  bool failed_ = false;
};

}  // namespace brisvane
