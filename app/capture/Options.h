#pragma once

// What brisvane-capture is asked to do, read from its command line, and for
// a list's page from the options of its line too.

#include <string>

#include "app/capture/ListFile.h"
#include "app/capture/OptionTypes.h"

namespace brisvane::capture {

struct ParsedOptions {
  Options options;
  std::string error;  // why the command line is wrong; empty when it is right
};

// Reads argv[1..argc). "--name VALUE" and "--name=VALUE" both work, and so
// does any unique start of a name ("--qual 90"); "--" ends the options.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// Reads the options of a list's line (its third column: words as a shell
// splits them, without expansion) over `page`, as if they followed the
// command line's: a single value is replaced, a repeatable option adds to
// the command line's. Only the options of a page are taken. False with
// `error` set when they are wrong; `page` is then left as it was.
bool ParseLineOptions(const std::string& text, PageOptions& page, std::string& error);

// A list's line as the page it asks for: its entry, its own options over
// the command line's `page`, and the address to load. A line wrong in any
// of them has `entry.error` set to why.
struct LinePage {
  ListEntry entry;
  PageOptions page;
  std::string address;
};
LinePage ReadLinePage(long number, std::string text, const PageOptions& page);

// What an option's name (without "--", no unique start of one) is: no
// option, a page's flag, a page's option that takes a value, or an option
// of the whole run.
enum class OptionKind { Unknown, PageFlag, PageValue, Run };
OptionKind KindOfOption(const std::string& name);

// `page` as options text that ParseLineOptions reads back into the same
// value over a default PageOptions. The auth file is named, never read.
std::string PageOptionsText(const PageOptions& page);

}  // namespace brisvane::capture
