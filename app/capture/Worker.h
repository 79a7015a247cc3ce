#pragma once

// A worker process of a list: started by the list's parent process (the
// same program, with the hidden option kWorkerOption and the parent's own
// options) with its end of a socket as descriptor 3. It makes one browser,
// says READY and saves the lines it is given one at a time, telling each
// outcome back, until the parent ends its side (WorkerProtocol.h).

#include "app/capture/Options.h"

namespace brisvane::capture {

// The descriptor a worker finds its socket on.
constexpr int kWorkerFd = 3;

// Runs the worker; returns the exit status. GTK is not initialised yet: a
// display that cannot be opened is told to the parent (FATAL).
int RunWorker(const Options& options);

}  // namespace brisvane::capture
