#pragma once

// Waiting for the web engine: every wait in the program dispatches events
// until what it waits for has happened, with a limit.

#include <functional>

namespace brisvane {

// Dispatches events, blocking for each, until `done()` holds or `limitMs`
// have passed. Returns whether `done()` holds.
bool RunEventsUntil(const std::function<bool()>& done, unsigned limitMs);

// Blocks for the next event and dispatches it.
void WaitForEvent();

// What WaitForEvent does; by default one blocking turn of the main loop. A
// scheduler that runs several saves at once, each on a stack of its own,
// puts its own waiter: it lets the others and the main loop run meanwhile.
// Null puts the default back.
using EventWaiter = void (*)();
void SetEventWaiter(EventWaiter waiter);

}  // namespace brisvane
