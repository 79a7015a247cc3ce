/*
 * Starts a timer when the view reports its web process unresponsive, drops it on recovery, and at
 * expiry terminates the process if it is still stuck.
 */
#include "browser/HangWatch.h"

namespace brisvane {

HangWatch::HangWatch(WebKitWebView* view) : view_(view) {
  g_signal_connect(view_, "notify::is-web-process-responsive",
                   G_CALLBACK(OnIsWebProcessResponsive), this);
}

HangWatch::~HangWatch() {
  g_signal_handlers_disconnect_by_data(view_, this);
  Stop();
}

void HangWatch::Stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

bool HangWatch::EndIfHung() {
  if (webkit_web_view_get_is_web_process_responsive(view_)) return false;
  End();
  return true;
}

void HangWatch::End() {
  Stop();
  // Set before terminating, so that a handler run by the ending already finds it.
  ended_ = true;
  webkit_web_view_terminate_web_process(view_);
}

bool HangWatch::TakeEndedForHanging() {
  Stop();
  const bool ended = ended_;
  ended_ = false;
  return ended;
}

void HangWatch::OnIsWebProcessResponsive(GObject*, GParamSpec*, gpointer self) {
  auto* watch = static_cast<HangWatch*>(self);
  if (webkit_web_view_get_is_web_process_responsive(watch->view_))
    watch->Stop();
  else if (!watch->timer_)
    watch->timer_ = g_timeout_add(watch->limitMs_, OnTimeout, watch);
}

gboolean HangWatch::OnTimeout(gpointer self) {
  auto* watch = static_cast<HangWatch*>(self);
  // The return value removes this source, so its id is cleared first; otherwise Stop, reached
  // through End, would remove it as well.
  watch->timer_ = 0;
  watch->EndIfHung();
  return G_SOURCE_REMOVE;
}

}  // namespace brisvane
