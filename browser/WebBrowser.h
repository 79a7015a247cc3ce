#pragma once

// The browser the program sees: the hosting control of one web view, and
// its default interface. Behind it, browser/Engine.h and its parts.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/BrowserTypes.h"
#include "snapshot/ViewObject.h"

namespace brisvane {

// The browser's default interface: what the Save command and the snapshot
// routine ask of the web engine.
class IWebBrowser2 : public IViewObject {
 public:
  // Starts loading `url`. Throws BrowserError when the engine refuses it at once.
  virtual void Navigate(const std::wstring& url) = 0;
  // Below READYSTATE_COMPLETE from the return of Navigate until that page
  // has finished loading (or failed to), then READYSTATE_COMPLETE. Also
  // READYSTATE_COMPLETE once the web process has died; reads then say so.
  // 0 before the first Navigate.
  virtual int ReadyState() const = 0;
  // document.body.scrollHeight / scrollWidth at the view's current size.
  // Throws BrowserError when there is no document or no body.
  virtual int BodyScrollHeight() = 0;
  virtual int BodyScrollWidth() = 0;
  // The whole document's: the larger of the body's and the root element's
  // scroll size, since a page may lay its content out beside or over its
  // body (an absolutely placed box over a body of height 100%). Throws as
  // the body's do.
  virtual int DocumentScrollHeight() = 0;
  virtual int DocumentScrollWidth() = 0;
};

// Whether the engine takes `url` as a javascript: address, which runs a
// script on the page shown and loads nothing.
bool IsScriptAddress(const std::wstring& url);

// The paper of that name (GTK's: "iso_a4", "na_letter") with its size in
// points; 0 x 0 for a name GTK does not know.
PrintPaper NamedPaper(const std::string& name);

// The hosting control of the web view: its geometry and visibility on the
// main window. The view itself lives in an offscreen window and renders at
// the control's size whether the control is visible or not.
class TWebBrowser : public IWebBrowser2 {
 public:
  // Widest the host renders: the page's viewport is as wide as the browser,
  // and here the engine stops taking a new width a little above 20000.
  static constexpr int MaxWidth = 16384;
  // Highest area the browser draws. The engine lays a page out in units
  // that stop at about 33.5 million pixels, and the drawing marks a point
  // twice as far down as it has shifted the page.
  static constexpr int MaxHeight = 16000000;
  // A desktop window's height. The page's viewport is at most this high
  // however high the browser is, unless its layout size sets another.
  static constexpr int WindowHeight = 800;

  TWebBrowser();
  // With `settings` from the start: its web process starts in the session
  // they ask for, as the browser is made (SetPageSettings would make a new
  // view, and start another).
  explicit TWebBrowser(const PageSettings& settings);
  ~TWebBrowser() override;
  TWebBrowser(const TWebBrowser&) = delete;
  TWebBrowser& operator=(const TWebBrowser&) = delete;

  IWebBrowser2* DefaultInterface() { return this; }

  // The control's place and visibility on the main window (it sits at
  // -100, 53, out of sight, and the Save command hides it while the page
  // is enlarged). They are kept as the window sets them, and change
  // nothing on the screen: the view lives in an offscreen window, which is
  // never shown and renders whether the control is visible or not.
  int Left() const { return left_; }
  int Top() const { return top_; }
  void SetLeft(int left) { left_ = left; }
  void SetTop(int top) { top_ = top; }

  int Width() const;
  int Height() const;
  // Return once the engine has laid the page out at the new size. A size
  // the host cannot render is refused (returns false) and the old size kept:
  // a side below 1, a width above MaxWidth, a height above MaxHeight, or a
  // size the X server cannot make a surface for. The width and height are
  // those of the area DrawArea draws; the page sees a window of the layout
  // size when one is set (it is never laid out again wider or higher for
  // the area), else as wide as the browser and at most WindowHeight high.
  // Throw BrowserError when the engine does not take the new size (its web
  // process died or stopped answering).
  // A new browser is 300 x 150.
  bool SetWidth(int width);
  bool SetHeight(int height);

  // The window the page is laid out in, whatever size the control has: the
  // engine's view is `width` wide and `height` high (0: as the control, up
  // to WindowHeight). Set before Navigate, the page's scripts and media
  // queries see that window from its first byte. 0 x 0
  // at start (the view is the control's size). Refused (false) and the old
  // one kept as by SetWidth; throws as SetWidth does.
  bool SetLayoutSize(int width, int height);
  int LayoutWidth() const { return layoutWidth_; }
  int LayoutHeight() const { return layoutHeight_; }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }  // see Left()

  // How long a wait for the engine (a script's answer, a resize, a
  // snapshot) may last before it ends in a BrowserError, and how long the
  // web process may stop responding before it is ended. 60 s at start.
  void SetWaitLimit(unsigned ms);

  // How long the engine must stay idle, having begun no load, before an
  // address counts as one that loads nothing (an empty one, an unknown
  // scheme). 1 s at start; every other address completes on the engine's
  // own events, so a test makes this long to see that they do.
  void SetQuietPeriod(unsigned ms);

  // How the last Navigate ended; meaningful once ReadyState is complete.
  LoadResult LoadError() const;

  // The requests the filter lists of the settings blocked on the page
  // shown, by address, in the order they came.
  // None when the engine cannot tell (no filtering folder was given).
  std::optional<std::vector<std::string>> BlockedRequests() const;
  // How the view had its filter lists: compiled now, or loaded compiled.
  // Told once, with the first page of the view.
  std::vector<FilterLoad> TakeFilterLoads();
  // What became of the page's consent dialog, once it has settled.
  ConsentOutcome Consent() const;

  // How the next pages are loaded (see PageSettings). A browser whose
  // session settings change gets a new view, its old pages forgotten.
  void SetPageSettings(const PageSettings& settings);
  const PageSettings& Settings() const { return settings_; }

  // At most `most` other views of the page help draw a tall one: the
  // engine draws a view's parts on one processor, so each helper loads
  // the page anew, in a web process of its own, and draws some of the
  // parts. Only where that saves time (a page far taller than it takes to
  // load and settle, a processor free for each, the memory for its web
  // process), the page was not changed by a style or script of the
  // caller's, and its document, sizes and images are the same in the
  // helper and its first part the same to the pixel; a page that draws
  // what its document does not hold (a canvas, a video, a frame, a running
  // animation) is drawn by its own view alone. With `fromParts` above 0,
  // a drawing of that many parts or more has them whatever the time saved
  // and the processors free, and waits for their pages to load before it
  // starts. 3 and 0 at start; 0: none.
  void SetDrawingHelpers(int most, int fromParts = 0);
  // How many helped the last drawing.
  int DrawingHelpersUsed() const;

  // How many image pixels a drawing has for each of the page's CSS pixels:
  // DrawArea's area is that many times its size. 1 at start. At the
  // display's own scale every pixel is the engine's; at another the parts
  // are scaled.
  void SetDrawScale(int scale) { drawScale_ = scale < 1 ? 1 : scale; }
  int DrawScale() const { return drawScale_; }

  // What a caller may do to the shown page before it is drawn, each within
  // `limitMs` (the page's own time left, say):
  //
  // Whether `selector` matches an element that is shown (it has a box and
  // is not hidden), waiting for it to appear. Throws BrowserError when the
  // selector cannot be read, or the engine stops answering.
  bool WaitForElement(const std::string& selector, unsigned limitMs);
  // Why `selector` is no CSS selector the page can look for; empty when it
  // is one.
  std::string SelectorError(const std::string& selector);
  // The border box of the first element `selector` matches (in document
  // order), in CSS pixels from the document's top-left as a drawing shows
  // the page: scrolled to its top, where it is put first. Fractional edges
  // are rounded outwards. Null when nothing matches; an empty rectangle for
  // an element without a box (display: none, no width or no height).
  // Throws BrowserError when the selector cannot be read, or the engine
  // stops answering.
  std::optional<TRect> ElementBox(const std::string& selector);
  // Adds `css` to the page until the next Navigate: over the page's own
  // styles (a user style, whose !important wins), or as the page's last
  // style sheet.
  void AddStyle(const std::string& css, bool overPage);
  // Runs `script` in the page's own world as the body of an async
  // function, and waits for it. Its error, or that it did not end in time;
  // empty when it ran.
  // A script that is one expression (less its ending semicolons) is run
  // for its value, and a promise it gives is awaited, as is one returned.
  std::string RunScript(const std::string& script, unsigned limitMs);
  // Looks at `expression` in the page's own world every 50 ms until it is
  // true (a promise it gives awaited), within `limitMs`: `held` says
  // whether it was. Its error, if it threw or cannot be read; empty
  // otherwise.
  std::string WaitForCondition(const std::string& expression, unsigned limitMs, bool& held);
  // Clicks the first element `selector` matches as a person would, put
  // into view first. Why it could not be clicked; empty when it was. The
  // caller settles the page again (Settle), which waits for a load the
  // click began.
  std::string Click(const std::string& selector);

  // What the page loaded last said on its console and fetched, since its
  // Navigate, as the settings asked (PageSettings::logConsole,
  // logRequests); empty otherwise.
  PageActivity TakeActivity();

  // Prints the page shown, as laid out for print (its print styles), to
  // the PDF file `path` (created or replaced) on `paper`: its text as
  // text, its drawing as vectors. Throws BrowserError when it cannot.
  void PrintToPdf(const std::string& path, const PrintPaper& paper);

  // Once the page is complete: waits until it has settled, within the
  // load's limit (a few seconds more when that has passed): no request of
  // it in flight for a moment, its web fonts ready, its finite animations
  // and transitions at their end; a page that registered content shown
  // only as it scrolls into view is walked down once and put back at its
  // top. Returns at the limit too: what is there then is drawn. Throws
  // BrowserError when the engine stops answering.
  void Settle();

  // IWebBrowser2
  void Navigate(const std::wstring& url) override;
  int ReadyState() const override;
  int BodyScrollHeight() override;
  int BodyScrollWidth() override;
  int DocumentScrollHeight() override;
  int DocumentScrollWidth() override;
  void DrawArea(const TRect& area, IDrawingSink& sink) override;
  void HoldDrawing(bool hold) override;

 private:
  class Engine;
  int width_ = 300;
  int height_ = 150;
  int layoutWidth_ = 0;
  int layoutHeight_ = 0;
  unsigned waitLimitMs_ = 60000;
  std::optional<unsigned> quietMs_;
  PageSettings settings_;
  int drawScale_ = 1;
  int helpersMost_ = 3;
  int helpersFromParts_ = 0;
  // Declared after the size and settings: it is made with them.
  std::unique_ptr<Engine> engine_;
  int left_ = 0;
  int top_ = 0;
  bool visible_ = true;
};

}  // namespace brisvane
