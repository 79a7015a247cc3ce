#pragma once

// What a page may do in a view nobody sees: open no windows, start no
// downloads, get no permissions, open no dialogs. Each request is answered
// at once, so none can stall a load.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "browser/BrowserTypes.h"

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
  void Forget() {
    refusedType_.clear();
    loginRefused_.clear();
  }

  // The login that answers the HTTP logins of `address`'s own scheme, host
  // and port (see PageSettings::login); none: every login is left
  // unanswered, and the server's refusal page shows.
  void SetLogin(const std::optional<Login>& login, const std::string& address);
  // Why a login the page asked for was not answered with the one given;
  // empty when none was refused. Cleared by Forget().
  const std::string& LoginRefused() const { return loginRefused_; }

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

  // The credential for `request`, or null with loginRefused_ set to why.
  WebKitCredential* Answer(WebKitAuthenticationRequest* request);

  WebKitWebView* view_;
  std::string refusedType_;
  std::optional<Login> login_;
  std::string scheme_, host_;  // of the address the login is for
  int port_ = 0;               // 0: the scheme's own
  std::string loginRefused_;
};

}  // namespace brisvane
