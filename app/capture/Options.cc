#include "app/capture/Options.h"

#include <vector>

namespace brisvane::capture {

namespace {

// A whole number from `low` to `high`, digits only; false for anything else.
bool ReadNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

std::string Range(long low, long high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// "K/N" with 1 <= K <= N <= kMaxShards.
bool ReadShard(const std::string& text, unsigned& index, unsigned& count) {
  const auto slash = text.find('/');
  long k = 0, n = 0;
  if (slash == std::string::npos || !ReadNumber(text.substr(0, slash), 1, kMaxShards, k) ||
      !ReadNumber(text.substr(slash + 1), 1, kMaxShards, n) || k > n)
    return false;
  index = static_cast<unsigned>(k);
  count = static_cast<unsigned>(n);
  return true;
}

bool IsFlag(const std::string& name) {
  return name == "--help" || name == "-h" || name == "--version" || name == "--verbose" ||
         name == "-v" || name == "--skip-existing" || name == kWorkerOption;
}

bool TakesValue(const std::string& name) {
  return name == "--quality" || name == "--width" || name == "--timeout" || name == "--jobs" ||
         name == "--list" || name == "--shard" || name == "--retries" ||
         name == "--worker-pages" || name == "--report";
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  bool shardGiven = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnd || arg == "-" || arg.compare(0, 1, "-") != 0) {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    if (const auto eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }

    if (IsFlag(name)) {
      if (inlineValue) {
        parsed.error = name + " takes no value";
        return parsed;
      }
      if (name == "--help" || name == "-h") o.help = true;
      else if (name == "--version") o.version = true;
      else if (name == "--skip-existing") o.skipExisting = true;
      else if (name == kWorkerOption) o.worker = true;
      else o.verbose = true;
      continue;
    }
    if (!TakesValue(name)) {
      parsed.error = "unknown option " + name;
      return parsed;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        parsed.error = name + " needs a value";
        return parsed;
      }
      value = argv[++i];
    }

    long number = 0;
    if (name == "--list") {
      if (value.empty()) {
        parsed.error = "--list needs a file name (- for standard input)";
        return parsed;
      }
      o.fromList = true;
      o.list = value;
    } else if (name == "--report") {
      if (value.empty()) {
        parsed.error = "--report needs a file name (- for standard output)";
        return parsed;
      }
      o.report = value;
    } else if (name == "--shard") {
      if (!ReadShard(value, o.shardIndex, o.shardCount)) {
        parsed.error = "--shard must be K/N, two whole numbers with 1 <= K <= N <= " +
                       std::to_string(kMaxShards) + " (2/3: the second of three), not '" +
                       value + "'";
        return parsed;
      }
      shardGiven = true;
    } else if (name == "--quality") {
      if (!ReadNumber(value, 1, 100, number)) {
        parsed.error = "--quality must be " + Range(1, 100) + ", not '" + value + "'";
        return parsed;
      }
      o.quality = static_cast<int>(number);
    } else if (name == "--width") {
      if (!ReadNumber(value, 1, kMaxWidth, number)) {
        parsed.error = "--width must be " + Range(1, kMaxWidth) + ", not '" + value + "'";
        return parsed;
      }
      o.width = static_cast<int>(number);
    } else if (name == "--timeout") {
      if (!ReadNumber(value, 1, kMaxTimeoutSeconds, number)) {
        parsed.error = "--timeout must be " + Range(1, kMaxTimeoutSeconds) + " (seconds), not '" +
                       value + "'";
        return parsed;
      }
      o.timeoutSeconds = static_cast<unsigned>(number);
    } else if (name == "--retries") {
      if (!ReadNumber(value, 0, kMaxRetries, number)) {
        parsed.error = "--retries must be " + Range(0, kMaxRetries) + ", not '" + value + "'";
        return parsed;
      }
      o.retries = static_cast<unsigned>(number);
    } else if (name == "--worker-pages") {
      if (!ReadNumber(value, 0, kMaxWorkerPages, number)) {
        parsed.error = "--worker-pages must be " + Range(0, kMaxWorkerPages) +
                       " (0: never replaced), not '" + value + "'";
        return parsed;
      }
      o.workerPages = static_cast<unsigned>(number);
    } else {
      if (!ReadNumber(value, 1, kMaxJobs, number)) {
        parsed.error = "--jobs must be " + Range(1, kMaxJobs) + ", not '" + value + "'";
        return parsed;
      }
      o.jobs = static_cast<unsigned>(number);
    }
  }

  // --help and --version answer whatever else is given.
  if (o.help || o.version) return parsed;

  if (o.fromList) {
    if (!operands.empty()) parsed.error = "--list takes no URL or FILE besides its own file";
    return parsed;
  }
  if (shardGiven) {
    parsed.error = "--shard takes a share of a list: use it with --list";
    return parsed;
  }
  if (operands.empty()) {
    parsed.error = "missing URL and FILE";
  } else if (operands.size() == 1) {
    parsed.error = "missing FILE after the URL";
  } else if (operands.size() > 2) {
    parsed.error = "one URL and one FILE only (use --list for more pages)";
  } else if (operands[0].empty()) {
    parsed.error = "the URL is empty";
  } else if (operands[1].empty()) {
    parsed.error = "the FILE is empty";
  } else if (operands[1] == "-" && o.report == "-") {
    parsed.error = "FILE - and --report - both ask for standard output";
  } else {
    o.url = operands[0];
    o.file = operands[1];
  }
  return parsed;
}

}  // namespace brisvane::capture
