#pragma once

// What brisvane-capture is asked to do, read from its command line.

#include <string>

namespace brisvane::capture {

struct Options {
  int quality = 85;            // JPEG quality, 1 to 100
  int width = 1280;            // the width the page is measured at
  unsigned timeoutSeconds = 60;  // how long the engine may take for the page
  unsigned jobs = 1;           // pages saved at once from a list
  bool verbose = false;
  // A page too tall for one JPEG is written as FILE-1.jpg ... FILE-K.jpg.
  bool split = false;
  // --format png|jpeg; empty: a FILE ending in ".png" (any case) is a PNG.
  std::string format;
  bool help = false;
  bool version = false;
  bool fromList = false;  // --list: `list` names the list ("-": standard input)
  std::string list;
  std::string url;   // one page: its address...
  std::string file;  // ...and where it goes ("-": standard output)
};

struct ParsedOptions {
  Options options;
  std::string error;  // why the command line is wrong; empty when it is right
};

// Reads argv[1..argc). "--name VALUE" and "--name=VALUE" both work; "--"
// ends the options.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// The largest values the options take.
constexpr int kMaxWidth = 32767;
constexpr unsigned kMaxTimeoutSeconds = 86400;
constexpr unsigned kMaxJobs = 32;

}  // namespace brisvane::capture
