#pragma once

// Several saves at once on the one GTK thread. A save blocks in nested waits
// for the engine (every one through WaitForEvent), so each job runs on a
// stack of its own: while it waits, the others and the main loop run.

#include <cstddef>
#include <functional>

namespace brisvane::capture {

// Runs task(slot, index) for every index below `count`, at most `slots` at
// once; `slot` (below `slots`) tells which of the concurrent jobs runs it,
// so that each can keep a browser of its own. Returns once all have ended.
// Meanwhile WaitForEvent inside a task lets the other tasks go on; outside
// the tasks it turns the main loop as usual. An exception a task lets out is
// thrown from here once every task has ended (the first one only).
void RunJobs(unsigned slots, std::size_t count,
             const std::function<void(unsigned slot, std::size_t index)>& task);

}  // namespace brisvane::capture
