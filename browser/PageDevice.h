#pragma once

// What a page is told of the device it runs on, beyond its window's size
// and scale.

#include <webkit2/webkit2.h>

namespace brisvane {

// Every page `view` loads from now on is told of a touch screen, as a
// phone's browser tells it, before its first script: the window and its
// elements have touch event handlers (`'ontouchstart' in window`), and
// navigator.maxTouchPoints is 5. Nothing touches, so no touch event comes;
// CSS's pointer and hover media features stay the display's.
void TellOfTouchScreen(WebKitWebView* view);

}  // namespace brisvane
