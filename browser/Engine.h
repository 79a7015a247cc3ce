#pragma once

// The web engine behind TWebBrowser: one WebKitWebView in an offscreen
// window, and the parts that drive it. Private to browser/: nothing of
// WebKit is seen outside this folder.
//
//   LoadTracker   the ready-state rules, fed with the view's load events
//   PagePolicy    what a page may do in a view nobody sees
//   HangWatch     ends a web process that stops responding
//   ViewGeometry  the view's size, and the wait until the page has it
//   PageSettle    the wait for what a page does after its load
//   PageDrawing   the page drawn in parts, handed to a sink as they come
//   PagePrint     the page printed by the engine to a PDF file
//   PageDevice    what a page is told of its device (a touch screen)
//   PageScripts   what a caller does to the page: element waits and boxes,
//                 styles, scripts, cookies
//   PageLog       what the page said on its console and fetched, when asked
//   EngineCall    one asynchronous call and its answer; Await waits for it
//   Helpers       other views of the same page, loaded anew, that draw
//                 parts of a tall drawing on cores of their own
//                 (EngineHelpers.cc)

#include <gtkmm/offscreenwindow.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browser/EngineCall.h"
#include "browser/ConsentDialogs.h"
#include "browser/HangWatch.h"
#include "browser/LoadTracker.h"
#include "browser/PageDrawing.h"
#include "browser/PageFilters.h"
#include "browser/PageLog.h"
#include "browser/PagePolicy.h"
#include "browser/PageScripts.h"
#include "browser/PageSettle.h"
#include "browser/ViewGeometry.h"
#include "browser/WebBrowser.h"

namespace brisvane {

class TWebBrowser::Engine {
 public:
  // Loads as `settings` say; a browser whose settings want a session of
  // its own gets a web context of its own.
  Engine(int width, int height, const PageSettings& settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Navigate(const std::string& uri);
  int ReadyState() const { return tracker_.ReadyState(); }
  LoadResult LoadError() const;
  // Evaluates `expression` (which yields a number, or a string naming why
  // it cannot) in our own script world and returns the whole number.
  int ReadPageNumber(const char* expression);
  // The whole number a page's script gave.
  static int PageNumber(JSCValue* value);
  // Sizes the area drawn; the view (the page's viewport) is the layout
  // size where one is set, else as wide and at most a desktop window high.
  // Returns once the page reports the new viewport. False when the display
  // cannot take the size: the old one is kept.
  bool Resize(int width, int height);
  // The least size of the view; takes effect with the next Resize.
  void SetLayoutSize(int width, int height) {
    layoutWidth_ = width;
    layoutHeight_ = height;
  }
  // Hands `area` (drawing pixels, `scale` a CSS pixel) to `sink` in parts.
  void DrawArea(const TRect& area, int scale, IDrawingSink& sink);
  void HoldDrawing(bool hold);
  // Prints the page to the PDF file `path` on `paper` (PagePrint).
  void Print(const std::string& path, const PrintPaper& paper);
  // Waits until the loaded page has settled (PageSettle), within the
  // load's limit or a few seconds when that has passed.
  void Settle();

  // The header lines of the next addresses' requests.
  void SetHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    settings_.headers = headers;
  }
  // What a caller does to the page shown (see TWebBrowser).
  PageScripts& Scripts() { return scripts_; }
  PageFilters& Filters() { return filters_; }
  const ConsentDialogs& Consent() const { return consent_; }
  // What the page shown said and fetched, as far as the settings asked.
  PageActivity TakeActivity();

  void SetWaitLimit(unsigned ms);
  // At most `most` other views help draw a tall page (TWebBrowser); with
  // `fromParts` above 0, any drawing of that many parts or more.
  void SetDrawingHelpers(int most, int fromParts) {
    helpersMost_ = most;
    helpersFromParts_ = fromParts;
  }
  int DrawingHelpersUsed() const { return helpersUsed_; }
  void SetQuietPeriod(unsigned ms) {
    tracker_.SetQuietPeriod(std::int64_t{ms} * 1000);
    StateChanged();
  }

 private:
  class Helpers;
  // Helpers for a drawing of `area` (CSS pixels), when they would save
  // time: loaded as this view's page was, joining as they are ready.
  void StartHelpers(const TRect& area);
  DrawingCrew* HelpersCrew();
  // Why a web process was ended that stopped answering.
  static constexpr char kHungText[] = "The web page stopped responding and was ended";

  // The one wait on the engine: runs events until `call` is answered;
  // throws BrowserError when the web process dies meanwhile, hangs, or the
  // wait passes its limit.
  void Await(EngineCall& call, const char* what);
  void ThrowIfDead() const;
  // `area` of the page (CSS pixels) in parts, waiting for the images it
  // shows where some may still be loading; `canvas` hears the colour of
  // what lies beyond the document first.
  void DrawRows(const TRect& area, const PartSink& sink,
                const std::function<void(std::uint32_t)>& canvas, DrawingCrew* crew);
  // ReadyState may have changed, or may now change by time alone: the one
  // place that sets the timer waking the main loop for that.
  void StateChanged();
  static gboolean OnStateTimer(gpointer self);
  // Shortly before the load's limit: asks whether its web process still
  // answers, so that the limit can tell a slow page from a hung one.
  void StartProbe();
  // The load passed its limit: stop it, or end its web process when it did
  // not answer the probe.
  void GiveUpLoad();
  void EndProbe();
  // Waits while the page loads an address of its own after ours, bounded
  // by the load's limit.
  void AwaitPagesOwnLoad();
  void MarkHung();
  void CheckRefusedAddress();
  // What the main response of the page told: its status, its certificate.
  void ReadResponse();

  // Signal handlers, named after their signals.
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static gboolean OnLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                            GTlsCertificateFlags errors, gpointer self);
  static void OnIsLoading(GObject*, GParamSpec*, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  // Our own reference to the view (the window holds another), given up
  // only after the parts below, which disconnect from it, are gone.
  struct ViewReference {
    explicit ViewReference(WebKitWebView* view) : view(view) { g_object_ref_sink(view); }
    ~ViewReference() { g_object_unref(view); }
    ViewReference(const ViewReference&) = delete;
    ViewReference& operator=(const ViewReference&) = delete;
    WebKitWebView* view;
  };

  // The view's web context, released after the view (a private one is
  // ours; the shared one lives as long as the process).
  struct ContextReference {
    explicit ContextReference(const PageSettings& settings);
    ~ContextReference();
    ContextReference(const ContextReference&) = delete;
    ContextReference& operator=(const ContextReference&) = delete;
    WebKitWebContext* context;
    bool own;
  };

  PageSettings settings_;
  ContextReference context_;
  Gtk::OffscreenWindow window_;
  ViewReference reference_;
  WebKitWebView* view_;
  LoadTracker tracker_;
  PagePolicy policy_;
  HangWatch hang_;
  ViewGeometry geometry_;
  PageDrawing drawing_;
  PageSettle settle_;
  PageScripts scripts_;
  PageFilters filters_;
  ConsentDialogs consent_;
  PageLog log_;
  // The view's size for an area drawn of width x height.
  int ViewWidth(int width) const;
  int ViewHeight(int height) const;

  int width_;   // of the area drawn; the view may be narrower
  int height_;  // of the area drawn; the view may be lower
  int layoutWidth_ = 0;
  int layoutHeight_ = 0;

  // A script of ours sent right behind the address: answered once the
  // engine has taken the address in. Until then its idle state is stale.
  EngineCall::Pointer settled_;
  // Starts the web process before the first load (see the constructor).
  EngineCall::Pointer warmUp_;
  // Asks a load near its limit whether its process still answers.
  EngineCall::Pointer probe_;
  guint probeTimer_ = 0;
  std::string requested_;   // the address as the engine took it
  std::string tlsFailure_;  // why the certificate of the failing load was refused
  std::string leftTheWeb_;  // why a redirect of the load led nowhere to save
  int httpStatus_ = 0;          // of the page's main response
  std::string untrusted_;       // the problems of a certificate accepted all the same
  guint stateTimer_ = 0;
  // The last resize found no image of the page still loading; a drawing
  // need not wait for any.
  bool imagesLoaded_ = false;
  unsigned waitLimitMs_ = 60000;
  // When the last address was given, and how long the page took to load
  // (to its settle) and to settle: what a helper would take to be ready.
  std::int64_t navigatedAt_ = 0;
  std::int64_t loadUs_ = 0;
  std::int64_t settleUs_ = 0;
  int helpersMost_ = 3;
  int helpersFromParts_ = 0;
  int helpersUsed_ = 0;
  std::unique_ptr<Helpers> helpers_;  // while a drawing (or a hold) lasts
};

}  // namespace brisvane
