#pragma once

// What brisvane-capture does to a page between its settling and its
// measuring, as its options ask: wait for an element, wait a moment, hide
// elements, add styles, run scripts, in that order.

#include <cstdint>

#include "app/PageSave.h"
#include "app/capture/Options.h"

namespace brisvane::capture {

// The steps `page` asks for; null when it asks for none. Waits end at
// `deadline` (microseconds on the monotonic clock: the page's timeout).
PageSteps StepsFor(const PageOptions& page, std::int64_t deadline);

}  // namespace brisvane::capture
