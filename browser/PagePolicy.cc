#include "browser/PagePolicy.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace brisvane {

namespace {

int DefaultPort(const std::string& scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : -1; }

bool Loopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  return host.compare(0, 4, "127.") == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::string Lower(const char* text) {
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_ascii_strdown(text ? text : "", -1), &g_free);
  return lower.get();
}

}  // namespace

PagePolicy::PagePolicy(WebKitWebView* view) : view_(view) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(OnPrint), this);
}

PagePolicy::~PagePolicy() { g_signal_handlers_disconnect_by_data(view_, this); }

gboolean PagePolicy::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Show what can be shown; never turn a response into a download.
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response)) {
    webkit_policy_decision_use(decision);
  } else {
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* type = webkit_uri_response_get_mime_type(
          webkit_response_policy_decision_get_response(response));
      static_cast<PagePolicy*>(self)->refusedType_ = type && *type ? type : "unknown";
    }
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* PagePolicy::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no windows
}

gboolean PagePolicy::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                         gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void PagePolicy::SetLogin(const std::optional<Login>& login, const std::string& address) {
  login_ = login;
  scheme_.clear();
  host_.clear();
  port_ = 0;
  if (!login_) return;
  if (GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    scheme_ = Lower(g_uri_get_scheme(uri));
    host_ = Lower(g_uri_get_host(uri));
    const int port = g_uri_get_port(uri);
    port_ = port == DefaultPort(scheme_) ? 0 : std::max(port, 0);
    g_uri_unref(uri);
  }
}

WebKitCredential* PagePolicy::Answer(WebKitAuthenticationRequest* request) {
  if (!login_) return nullptr;
  if (webkit_authentication_request_is_for_proxy(request)) {
    loginRefused_ = "the login is for the page's own host, not for a proxy";
    return nullptr;
  }
  if (webkit_authentication_request_is_retry(request)) {
    loginRefused_ = "the server refused the login given";
    return nullptr;
  }
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  const std::string scheme = Lower(webkit_security_origin_get_protocol(origin));
  const std::string host = Lower(webkit_security_origin_get_host(origin));
  const int port = webkit_security_origin_get_port(origin);
  webkit_security_origin_unref(origin);
  if (scheme != scheme_ || host != host_ || (port == DefaultPort(scheme) ? 0 : port) != port_) {
    loginRefused_ = "the login is for " + scheme_ + "://" + host_ +
                    (port_ ? ":" + std::to_string(port_) : "") + " only, not for " + scheme + "://" +
                    host + (port > 0 && port != DefaultPort(scheme) ? ":" + std::to_string(port) : "");
    return nullptr;
  }
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
      break;  // the password itself never crosses the network
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
      // Basic sends the password as it is: over plain http, anyone on the
      // way could read it.
      if (scheme != "https" && !Loopback(host)) {
        loginRefused_ = "the login was not sent: plain http would carry the password readable to "
                        "anyone on the way (use https)";
        return nullptr;
      }
      break;
    default:
      loginRefused_ = "the server asks for a kind of login a user name and password cannot answer";
      return nullptr;
  }
  // Used for this answer only: the engine keeps nothing for later requests.
  return webkit_credential_new(login_->user.c_str(), login_->password.c_str(),
                               WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
}

gboolean PagePolicy::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                    gpointer self) {
  // Nobody sees the view to answer: the login given, where it may be
  // sent, or none. Going on without credentials shows the server's refusal
  // page; cancelling would leave the view blank.
  WebKitCredential* credential = static_cast<PagePolicy*>(self)->Answer(request);
  webkit_authentication_request_authenticate(request, credential);
  if (credential) webkit_credential_free(credential);
  return TRUE;
}

gboolean PagePolicy::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Nobody can answer a dialog in a view nobody sees; one left open would
  // stall the page. Dismiss it, but let a page be left when asked.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

gboolean PagePolicy::OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;  // a page's print() opens no print dialog
}

}  // namespace brisvane
