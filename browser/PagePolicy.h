#pragma once

// What a page may do in a view nobody sees: open no windows, start no
// downloads, get no permissions, open no dialogs. Each request is answered
// at once, so none can stall a load.

#include <webkit2/webkit2.h>

#include <string>

namespace brisvane {

class PagePolicy {
 public:
  explicit PagePolicy(WebKitWebView* view);
  ~PagePolicy();
  PagePolicy(const PagePolicy&) = delete;
  PagePolicy& operator=(const PagePolicy&) = delete;

  // The last response refused because the engine cannot show it (it would
  // be a download): its type, empty when none was. Cleared by Forget().
  const std::string& RefusedType() const { return refusedType_; }
  void Forget() { refusedType_.clear(); }

 private:
  // Signal handlers, named after their signals.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer self);
  static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                 gpointer self);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer self);

  WebKitWebView* view_;
  std::string refusedType_;
};

}  // namespace brisvane
