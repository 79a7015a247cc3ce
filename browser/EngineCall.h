#pragma once

// One asynchronous call to the web engine and its answer: started, then
// answered by a callback, then read once the caller's wait is over.

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace brisvane {

// Our own script world: a page's scripts cannot reach the objects our
// scripts see, so they cannot change what we measure.
extern const char kScriptWorld[];

// How our scripts that look at the page as a drawing shows it begin: a page
// scrolled away from its top (a #fragment, a script) is put back there and
// given two frames to settle. Defines `frame()`, a promise of the next
// animation frame.
extern const char kAtItsTop[];

// Adds `source` to every page the view loads, run in its top frame before
// the page's first script: in `world` (ours: kScriptWorld), or in the
// page's own world when null.
void AddStartScript(WebKitWebView* view, const char* source, const char* world);

// The text of an answer's property `name`; empty when it is no string.
std::string StringProperty(JSCValue* object, const char* name);

// A dictionary of named whole numbers and texts, as a script called by
// CallFunction takes its arguments (floating).
GVariant* ScriptArguments(std::initializer_list<std::pair<const char*, int>> numbers,
                          std::initializer_list<std::pair<const char*, std::string>> texts = {});

class EngineCall {
 public:
  using Pointer = std::shared_ptr<EngineCall>;

  // Evaluates `script` in our script world.
  static Pointer Evaluate(WebKitWebView* view, const char* script);
  // A script that does nothing: answered once the web process has dealt
  // with everything sent to it before, and only while it still answers.
  static Pointer RoundTrip(WebKitWebView* view) { return Evaluate(view, "0"); }
  // Runs `body` as an async function of `arguments` (a dictionary GVariant,
  // floating or null) in our script world; answered when its promise settles.
  static Pointer CallFunction(WebKitWebView* view, const char* body, GVariant* arguments);
  // Runs `body` as an async function in the page's own world, where its
  // scripts live; answered when its promise settles.
  static Pointer CallPageFunction(WebKitWebView* view, const char* body);
  // A snapshot of `region` as the view renders it now; `transparent`: not
  // filled with white first, so that what the page leaves unpainted stays
  // transparent.
  static Pointer Snapshot(WebKitWebView* view, WebKitSnapshotRegion region, bool transparent = false);
  // Runs `operation` (set up by the caller) to its end: answered when it
  // has finished, with its failure's text as the error.
  static Pointer Print(WebKitPrintOperation* operation);

  EngineCall();
  ~EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;

  bool Done() const { return done_; }
  // The engine answered with an error: its text. Empty otherwise.
  const std::string& Error() const { return error_; }
  // A script's result (null for none); a snapshot's surface (null for none).
  JSCValue* Value() const { return value_; }
  // The whole number at `index` of a script's array result, or `otherwise`
  // where there is none.
  int Element(int index, int otherwise) const;
  cairo_surface_t* Surface() const { return surface_; }
  // Lets go of the surface; the caller owns it then.
  cairo_surface_t* TakeSurface();
  // No answer is wanted any more; one that comes is dropped.
  void Cancel();
  // Runs `answered` when the answer comes (not after Cancel).
  void OnAnswer(std::function<void()> answered) { onAnswer_ = std::move(answered); }

 private:
  static void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data);
  static void OnCalled(GObject* source, GAsyncResult* result, gpointer data);
  static void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data);
  static void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer self);
  static void OnPrintFinished(WebKitPrintOperation*, gpointer self);
  // The print operation no longer tells this call anything.
  void LetGoOfPrint();
  // The callback holds its own share of the call, so an answer that comes
  // after the waiter gave up (or after the engine is gone) lands safely.
  static gpointer Hold(const Pointer& call) { return new Pointer(call); }
  static Pointer Take(gpointer data);
  void Answered(GError* error);

  GCancellable* cancellable_;
  bool done_ = false;
  std::string error_;
  JSCValue* value_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  WebKitPrintOperation* print_ = nullptr;  // ours while it runs
  std::string printError_;
  std::function<void()> onAnswer_;
};

// Waits for `call`'s answer; throws BrowserError when the engine cannot
// give it (its web process died, or the wait passed its limit). `what`
// names the wait in the message.
using AwaitCall = std::function<void(EngineCall& call, const char* what)>;

}  // namespace brisvane
