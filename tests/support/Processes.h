#pragma once

// The web engine's processes below this one, as the tests see them.

#include <sys/types.h>

#include <string>
#include <vector>

namespace brisvane::test {

// The engine's web processes running below this process.
std::vector<pid_t> WebProcesses();
// Ends them all at once, as a crash would.
void KillWebProcesses();
// The command name of the parent of `pid`, empty when unknown.
std::string ParentName(pid_t pid);
// Peak resident memory of `pid` in kB (VmHWM), 0 when unknown.
long PeakKb(pid_t pid);

}  // namespace brisvane::test
