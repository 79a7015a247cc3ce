#pragma once

// The tool's usage lines, told on wrong usage, and its --help.

namespace brisvane::capture {

extern const char kUsage[];
extern const char kHelp[];

}  // namespace brisvane::capture
