#pragma once

// The tool's standard descriptors: those the caller closed, the names that
// must not be them, and the take-over that leaves standard output to the
// image or the report and standard error to the tool's own lines. Also the
// tool's exit statuses and its own lines, which they tell.

#include <cstdio>
#include <optional>
#include <string>

#include "app/capture/Options.h"

namespace brisvane::capture {

constexpr int kWritten = 0;
constexpr int kWrongUsage = 1;
constexpr int kNotWritten = 2;

// An exit status, or none: the run goes on.
using Stop = std::optional<int>;

extern std::FILE* g_err;
void Say(const std::string& text);
// The error and the usage lines; the exit status of wrong usage.
int WrongUsage(const std::string& error);

// The standard descriptors the caller closed (`>&-`, `<&-`): each is
// opened on /dev/null, so that no file or pipe the tool opens takes its
// number and is taken for it.
struct ClosedStandard {
  bool in = false, out = false, err = false;
};

ClosedStandard OpenClosedStandardDescriptors();

Stop CheckStandardDescriptors(const Options& options, const ClosedStandard& closed);

Stop CheckReportName(const Options& options);

// Where the image and the report go, once the descriptors are ours.
struct Outputs {
  bool terminal = false;  // standard error is a terminal: a list shows its progress
  int imageFd = -1;       // FILE -: standard output as it was
  int reportFd = -1;      // --report
  int userOut = -1;       // standard output as it was, for a page tried in a new process
};

Stop TakeOverDescriptors(const Options& options, Outputs& outputs);

}  // namespace brisvane::capture
