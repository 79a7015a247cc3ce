#pragma once

// The last step of the tool's exit: the teardown of its memory left to a
// process that shares it and outlives it by a moment.

namespace brisvane::capture {

// Freeing the address space of a process that has loaded the web engine
// takes the kernel some 20 ms, which the caller would wait for: our exit
// is told only once it is done. A process sharing that memory (CLONE_VM),
// with none of our other resources, holds it until we are gone and frees
// it then, after the caller has gone on. Call it last, when everything
// else has ended, just before _exit; when the process cannot be made, we
// end as usual.
void LeaveMemoryToHolder();

}  // namespace brisvane::capture
