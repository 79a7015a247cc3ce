#pragma once

// The end of the tool's own child processes (a list's workers, the X
// server): asked to end, given a while, killed when they have not ended
// by then, and waited for, so that none is left running or as a zombie.
// Async-signal-safe: the handlers of the signals that end the tool use it.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace brisvane::capture {

struct Child {
  pid_t pid = 0;
  // Once waited for here: how it ended (a wait status). A process that was
  // no child of ours, or one already waited for, is never `reaped`.
  bool reaped = false;
  int status = 0;
};

// Sends `ask` (0: none) to every child, waits for them to end within
// `limitMs` milliseconds, then kills those left (SIGKILL) and waits for
// them too. A wait a signal interrupts is made again.
void EndChildren(Child* children, std::size_t count, int ask, int limitMs);

// The same for one child.
Child EndChild(pid_t pid, int ask, int limitMs);

// Kills (SIGKILL) every process below this one but `keep` and what runs
// below it: the web engine's processes and their sandbox's wrappers,
// which otherwise wait for a web process that cannot end (one stopped by
// SIGSTOP) long after we have gone. Not waited for. Async-signal-safe.
void KillDescendants(pid_t keep);

// How a child ended, in words: "was killed by signal 9 (Killed)", "exited
// with status 2", or "ended" when it was not waited for here.
std::string EndText(const Child& child);

}  // namespace brisvane::capture
