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

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  std::vector<std::string> operands;
  bool optionsEnd = false;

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

    if (name == "--split") {
      if (inlineValue) {
        parsed.error = "--split takes no value";
        return parsed;
      }
      o.split = true;
      continue;
    }
    const bool flag = name == "--help" || name == "-h" || name == "--version" ||
                      name == "--verbose" || name == "-v";
    if (flag) {
      if (inlineValue) {
        parsed.error = name + " takes no value";
        return parsed;
      }
      if (name == "--help" || name == "-h") o.help = true;
      else if (name == "--version") o.version = true;
      else o.verbose = true;
      continue;
    }
    if (name != "--quality" && name != "--width" && name != "--timeout" && name != "--jobs" &&
        name != "--list" && name != "--format") {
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
    if (name == "--format") {
      if (value != "png" && value != "jpeg" && value != "jpg") {
        parsed.error = "--format must be png or jpeg, not '" + value + "'";
        return parsed;
      }
      o.format = value == "png" ? "png" : "jpeg";
    } else if (name == "--list") {
      if (value.empty()) {
        parsed.error = "--list needs a file name (- for standard input)";
        return parsed;
      }
      o.fromList = true;
      o.list = value;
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
  } else if (o.split && operands[1] == "-") {
    parsed.error = "--split writes files: FILE cannot be - (standard output)";
  } else {
    o.url = operands[0];
    o.file = operands[1];
  }
  return parsed;
}

}  // namespace brisvane::capture
