#pragma once

// The web engine behind TWebBrowser. Private to browser/: nothing of WebKit
// is seen outside this folder.

#include <gtkmm/offscreenwindow.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "browser/WebBrowser.h"

namespace brisvane {

class TWebBrowser::Engine {
 public:
  Engine(int width, int height);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Navigate(const std::string& uri);
  int ReadyState() const;
  // Evaluates `expression` (which yields a number, or a string naming why
  // it cannot) in our own script world and returns the whole number.
  int ReadPageNumber(const char* expression);
  // Sizes the view; returns once the page reports the new viewport. False
  // when the display cannot take the size: the old one is kept.
  bool Resize(int width, int height);
  void Draw(TBitmap& target, const TRect& bounds);

  void SetWaitLimit(unsigned ms) { waitLimitMs_ = ms; }

 private:
  struct Call;  // one asynchronous engine call and its answer

  // Runs the main loop, blocking on the next event, until `call` is
  // answered; throws BrowserError when the web process dies meanwhile or
  // the wait passes its limit (`what` names the wait in the message).
  void Await(Call& call, const char* what);
  // Blocks on events for `ms`.
  void Pause(unsigned ms);
  template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
  static void OnScriptAnswer(GObject* source, GAsyncResult* result, gpointer data);
  std::shared_ptr<Call> Evaluate(const char* script);
  // Returns once the images the view now shows have loaded or failed (a
  // few seconds at most), so that a drawing does not miss them.
  void AwaitImages();
  void ThrowIfDead() const;
  void Viewport(int& width, int& height);
  // Gives the view its size request and lays the offscreen window out at
  // once; false when the X server refused the window's new surface.
  bool Allocate(int width, int height);

  // Signal handlers, named after their signals.
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static void OnIsLoading(GObject*, GParamSpec*, gpointer self);
  static void OnIsWebProcessResponsive(GObject*, GParamSpec*, gpointer self);
  static gboolean OnHangTimeout(gpointer self);
  void WakeAfter(guint& timer, gint64 us);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer self);
  static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                 gpointer self);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer self);

  Gtk::OffscreenWindow window_;
  WebKitWebView* view_ = nullptr;  // our own reference; the window holds another

  // The current navigation. Events of an older one must not count for it.
  unsigned navigations_ = 0;
  bool started_ = false;     // a load began since Navigate
  bool committed_ = false;   // ... and its content started arriving
  bool finished_ = false;    // ... and it ended
  bool cancelled_ = false;   // the load that is ending was cancelled or given up
  bool scriptAddress_ = false;  // a javascript: address, which loads nothing
  bool fragment_ = false;       // a new #fragment of the current page: no load either
  gint64 quietSince_ = 0;       // when the engine last turned busy or idle
  // A script of ours sent right behind the address: answered once the
  // engine has taken the address in. Until then its idle state is stale.
  std::shared_ptr<Call> settled_;
  gint64 navigatedAt_ = 0;
  // The last resize found no image of the page still loading; a drawing
  // need not wait for any.
  bool imagesLoaded_ = false;

  bool dead_ = false;  // the web process ended and no load has started since
  std::string deathText_;
  guint hangTimer_ = 0;  // runs while the web process does not respond
  // Wake the main loop when ReadyState changes with time alone, so that a
  // caller blocked on the next event reads it again.
  guint quietTimer_ = 0;
  guint settleTimer_ = 0;
  bool ended_ = false;   // we ended the web process for not responding
  unsigned waitLimitMs_ = 60000;
};

}  // namespace brisvane
