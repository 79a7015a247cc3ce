#pragma once

// A page that keeps its web process busy for good (a script in an endless
// loop) would leave every later load waiting for ever: the process takes no
// more requests. The watch ends such a process once the engine has found it
// not responding for the limit, or at once when a wait on it has already
// lasted that long; the next load starts a new one. The engine asks only
// when it has sent the process something that wants an answer (input, or
// the stop of a load: ours at a load's limit is one), and tells a few
// seconds later; a hang it found while nobody waits on the page (a person
// choosing a file name) is so ended before the next read has to wait.

#include <webkit2/webkit2.h>

namespace brisvane {

class HangWatch {
 public:
  explicit HangWatch(WebKitWebView* view);
  ~HangWatch();
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  void SetLimit(unsigned ms) { limitMs_ = ms; }

  // Ends the web process now if the engine finds it not responding. True
  // when it did.
  bool EndIfHung();
  // Ends the web process now: it has left a request of ours unanswered for
  // the whole limit, which the engine may not have noticed yet.
  void End();
  // Whether the process that just ended was ended by us for hanging; asked
  // once per ending.
  bool TakeEndedForHanging();

 private:
  static void OnIsWebProcessResponsive(GObject*, GParamSpec*, gpointer self);
  static gboolean OnTimeout(gpointer self);
  void Stop();

  WebKitWebView* view_;
  unsigned limitMs_ = 60000;
  guint timer_ = 0;  // runs while the web process does not respond
  bool ended_ = false;
};

}  // namespace brisvane
