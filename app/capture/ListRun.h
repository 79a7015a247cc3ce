#pragma once

// A list saved by worker processes: the parent reads the list as it comes,
// hands its lines to the scheduler (ListScheduler.h), which gives each to
// one of `options.jobs` workers (one browser each, on the parent's display
// and runtime folder) as a worker is free, and tells every line's outcome,
// on standard error and in the report, in the list's order: a line's is
// told once the lines before it are, while the progress line counts pages
// as they end.
//
// A worker that dies (a crash, SIGKILL, the kernel's OOM killer) or stops
// answering costs at most the page it was saving: that page is told,
// with the reason, and tried once more on a new worker; the others go on.
// Workers are replaced after `options.workerPages` pages, which keeps the
// memory of a long list flat.

#include <cstdio>
#include <string>

#include "app/capture/JsonReport.h"
#include "app/capture/ListFile.h"
#include "app/capture/Options.h"

namespace brisvane::capture {

// Everything a list's run needs from main().
struct ListRunSetup {
  const Options* options = nullptr;
  std::string listName;             // names the list in the messages
  ListSource* source = nullptr;     // the list, opened
  std::FILE* out = stderr;          // the lines of failures and progress
  bool progress = false;            // draw the progress line
  JsonReport* json = nullptr;       // --report (writes nothing without one)
  // The command line the workers are started with, less the hidden option.
  int argc = 0;
  const char* const* argv = nullptr;
};

// Every page of the list; the number of lines not written (bad lines
// included), or 1 at least when the run could not go on (no worker could
// start, the list could not be read).
std::size_t CaptureList(const ListRunSetup& setup);

}  // namespace brisvane::capture
