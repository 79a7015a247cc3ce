#pragma once

// What brisvane-capture is asked to do, read from its command line.

#include <string>

namespace brisvane::capture {

struct Options {
  int quality = 85;            // JPEG quality, 1 to 100
  int width = 1280;            // the width the page is measured at
  unsigned timeoutSeconds = 60;  // how long the engine may take for the page
  unsigned jobs = 1;           // pages saved at once from a list, a worker process each
  // --shard K/N: of a list, only the lines whose number modulo N is K - 1.
  unsigned shardIndex = 1;
  unsigned shardCount = 1;
  bool skipExisting = false;   // a page whose output exists is not saved again
  unsigned retries = 0;        // tries more for a page whose failure may pass
  // A worker process is replaced by a new one after this many pages (0: never).
  unsigned workerPages = kDefaultWorkerPages;
  std::string report;          // --report: a JSON line a page goes there ("-": standard output)
  bool verbose = false;
  bool help = false;
  bool version = false;
  bool fromList = false;  // --list: `list` names the list ("-": standard input)
  std::string list;
  std::string url;   // one page: its address...
  std::string file;  // ...and where it goes ("-": standard output)
  // Started by a list's parent process to save the pages it is given (not
  // for users: --help does not name it).
  bool worker = false;

  static constexpr unsigned kDefaultWorkerPages = 25;
};

struct ParsedOptions {
  Options options;
  std::string error;  // why the command line is wrong; empty when it is right
};

// Reads argv[1..argc). "--name VALUE" and "--name=VALUE" both work; "--"
// ends the options.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// The hidden option that makes the process a worker of a list's parent.
constexpr const char* kWorkerOption = "--as-worker";

// The largest values the options take.
constexpr int kMaxWidth = 32767;
constexpr unsigned kMaxTimeoutSeconds = 86400;
constexpr unsigned kMaxJobs = 32;
constexpr unsigned kMaxShards = 1000000;
constexpr unsigned kMaxRetries = 100;
constexpr unsigned kMaxWorkerPages = 1000000;

}  // namespace brisvane::capture
