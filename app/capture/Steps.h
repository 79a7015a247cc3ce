#pragma once

// What brisvane-capture does to a page between its settling and its
// measuring, as its options ask: wait for an element, wait a moment, hide
// elements, add styles, run scripts, in that order; and then which of its
// elements is saved instead of the whole page.

#include <cstdint>

#include "app/PageSave.h"
#include "app/capture/Options.h"

namespace brisvane::capture {

// The steps `page` asks for; null when it asks for none. Waits end at
// `deadline` (microseconds on the monotonic clock: the page's timeout).
PageSteps StepsFor(const PageOptions& page, std::int64_t deadline);

// The element `page` asks to save (--selector), once the page is laid out
// at its full size: the border box of the first one the selector matches.
// None matching, or one without a box, is a failure naming the selector.
// Null when the whole page is saved.
PageArea AreaFor(const PageOptions& page);

}  // namespace brisvane::capture
