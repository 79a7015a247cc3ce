#include "browser/PagePolicy.h"

namespace brisvane {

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

gboolean PagePolicy::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                    gpointer) {
  // Nobody sees the view to answer. Going on without credentials shows the
  // server's refusal page; cancelling would leave the view blank.
  webkit_authentication_request_authenticate(request, nullptr);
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
