#pragma once

// Waiting for the web engine: every wait in the program dispatches events
// until what it waits for has happened, with a limit.

#include <functional>

namespace brisvane {

// Dispatches events, blocking for each, until `done()` holds or `limitMs`
// have passed. Returns whether `done()` holds.
bool RunEventsUntil(const std::function<bool()>& done, unsigned limitMs);

// Blocks for the next event and dispatches it: one turn of the main loop.
void WaitForEvent();

}  // namespace brisvane
