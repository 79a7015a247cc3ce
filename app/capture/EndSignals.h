#pragma once

// How the tool ends when a signal ends it. The kernel gives a signal sent
// to the process to any of its threads (the encoder's, one of GLib's or the
// engine's); whichever it lands on, the same end is made on the main
// thread, in one order: a list's workers first (they draw on our display
// and write in our folders), then the new files not yet in place, then the
// engine's folders, and the X server last, so that nothing that still
// needs it loses it before its own leavings are gone. Then the tool ends
// by the signal itself.
//
// The engine's own fatal errors (GLib's g_error raises SIGTRAP, a failed
// assertion SIGABRT) and crashes end the same way; a page under way is
// then told, or tried again in a new process as --retries asks (see
// SetLastWords).

#include <string>
#include <vector>

namespace brisvane::capture {

// Call first in main(), on the main thread, before any other thread is
// started: SIGINT, SIGTERM, SIGHUP and SIGQUIT (less those ignored, as
// nohup leaves SIGHUP), and the fatal signals, are caught from now on.
// `argv` is the tool's command line, kept for a try in a new process.
void CatchEndSignals(char** argv);

// What goes first when a signal ends the tool (a list's workers); null:
// nothing. `end` must be async-signal-safe.
void SetFirstToEnd(void (*end)());

// What the tool says when a fatal error ends it while it saves one page:
// `line` on standard error and `report` (a JSON line, or empty) on the
// report's descriptor `reportFd` (-1: none), then status 2. With `retry`
// set, a new process of the tool is started in its place instead, after
// `note` on standard error and a pause of `delayMs`, with the environment
// and standard output and error the tool started with, and
// BRISVANE_CAPTURE_TRY=`tried`. "{signal}" in the texts becomes the
// signal's number and name. Copied: the caller's strings may go. Cleared
// by ClearLastWords.
struct LastWords {
  std::string line;
  std::string report;
  int errFd = 2;       // the user's standard error
  int outFd = -1;      // the user's standard output, for the new process
  int reportFd = -1;
  bool retry = false;
  std::string note;
  unsigned delayMs = 0;
  unsigned tried = 0;  // tries made, this one included
};
void SetLastWords(const LastWords& words);
void ClearLastWords();

// The try a new process of the tool was started for (BRISVANE_CAPTURE_TRY,
// taken out of the environment): 0 when it is the first process.
unsigned TakeTryNumber();

// How the tool's own signals are named, for the reasons: "5 (Trace/
// breakpoint trap)".
std::string SignalText(int signal);

}  // namespace brisvane::capture
