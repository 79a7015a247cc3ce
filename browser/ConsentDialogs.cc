#include "browser/ConsentDialogs.h"

namespace brisvane {

ConsentDialogs::ConsentDialogs(WebKitWebView* view, bool enabled, AwaitCall await)
    : view_(view), enabled_(enabled), await_(std::move(await)) {}

ConsentDialogs::~ConsentDialogs() = default;

void ConsentDialogs::Forget() { outcome_ = ConsentOutcome(); }

bool ConsentDialogs::Dismiss(std::int64_t) { return false; }

}  // namespace brisvane
