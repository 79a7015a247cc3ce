#include "app/capture/Options.h"

#include <glib.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "app/capture/Address.h"
#include "app/capture/AuthFile.h"
#include "app/capture/ListFile.h"
#include "app/capture/OptionValues.h"

namespace brisvane::capture {

namespace {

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

enum class Scope {
  Page,  // of one page: on the command line and in a list's line
  Run,   // of the whole run: on the command line only
};

// What an option takes: nothing (a flag), a whole number in a range, or a
// text its own function checks.
enum class Takes { Nothing, Number, Text };

using TextSetter = bool (*)(const std::string& name, const std::string& value, Options& o,
                            std::string& error);

struct Known {
  const char* name;  // without the "--"
  char shortName;    // 0: none
  Scope scope;
  Takes takes;
  long low = 0, high = 0;  // a number's range...
  const char* unit = "";   // ...and the unit its message names
  const char* needs = nullptr;  // what an empty text lacks, for the message; null: checked by `text`
  void (*flag)(Options&) = nullptr;
  void (*number)(Options&, long) = nullptr;
  TextSetter text = nullptr;
};

Known Flag(const char* name, Scope scope, void (*set)(Options&), char shortName = 0) {
  Known known{name, shortName, scope, Takes::Nothing};
  known.flag = set;
  return known;
}

Known Number(const char* name, Scope scope, long low, long high, void (*set)(Options&, long),
             const char* unit = "") {
  Known known{name, 0, scope, Takes::Number};
  known.low = low;
  known.high = high;
  known.unit = unit;
  known.number = set;
  return known;
}

Known Text(const char* name, Scope scope, const char* needs, TextSetter set) {
  Known known{name, 0, scope, Takes::Text};
  known.needs = needs;
  known.text = set;
  return known;
}

// A text kept as given, of the page or of the run.
template <std::string PageOptions::*Field>
bool PageText(const std::string&, const std::string& value, Options& o, std::string&) {
  o.page.*Field = value;
  return true;
}

template <std::string Options::*Field>
bool RunText(const std::string&, const std::string& value, Options& o, std::string&) {
  o.*Field = value;
  return true;
}

bool AddHidden(const std::string&, const std::string& value, Options& o, std::string&) {
  o.page.hide.push_back(value);
  return true;
}

bool SetList(const std::string&, const std::string& value, Options& o, std::string&) {
  o.fromList = true;
  o.list = value;
  return true;
}

bool SetUserAgent(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (HasControl(value)) {
    error = name + " holds a line break or a control character";
    return false;
  }
  o.page.userAgent = value;
  return true;
}

bool AddHeader(const std::string&, const std::string& value, Options& o, std::string& error) {
  if (!CheckHeader(value, error)) return false;
  o.page.headers.push_back(value);
  return true;
}

bool AddCookie(const std::string&, const std::string& value, Options& o, std::string& error) {
  if (!CheckCookie(value, error)) return false;
  o.page.cookies.push_back(value);
  return true;
}

// Checked now, so that a file others can read is refused before any page;
// its text is read again when a page needs it, and kept nowhere.
bool SetAuthFile(const std::string& name, const std::string& value, Options& o, std::string& error) {
  Login login;
  if (!ReadAuthFile(value, login, error)) {
    error = name + " " + value + ": " + error;
    return false;
  }
  o.page.authFile = value;
  return true;
}

bool AddStyle(const std::string& name, const std::string& value, Options& o, std::string& error) {
  std::string text;
  if (!TextOrFile(name, value, text, error) || !CheckText(name, value, text, error)) return false;
  o.page.styles.push_back(text);
  return true;
}

bool AddScript(const std::string& name, const std::string& value, Options& o, std::string& error) {
  std::string text;
  if (!TextOrFile(name, value, text, error) || !CheckText(name, value, text, error)) return false;
  o.page.scripts.push_back(text);
  return true;
}

bool SetShard(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (!ReadShard(value, o.shardIndex, o.shardCount)) {
    error = name + " must be K/N, two whole numbers with 1 <= K <= N <= " + std::to_string(kMaxShards) +
            " (2/3: the second of three), not '" + value + "'";
    return false;
  }
  o.shardGiven = true;
  return true;
}

bool SetFormat(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (value != "png" && value != "jpeg" && value != "jpg") {
    error = name + " must be png or jpeg, not '" + value + "'";
    return false;
  }
  o.format = value == "png" ? "png" : "jpeg";
  return true;
}

// Every option, read from this one table: what it takes, and where it
// goes. (getopt_long and GLib's GOptionContext were no fit: getopt names
// no candidates for a start of several names and has its own messages;
// GOptionContext takes no unique starts of names at all.) The order is
// the one an ambiguous start names its candidates in.
const Known kKnown[] = {
    Number("quality", Scope::Page, 1, 100, [](Options& o, long n) { o.page.quality = static_cast<int>(n); }),
    Number("width", Scope::Page, 1, kMaxWidth, [](Options& o, long n) { o.page.width = static_cast<int>(n); }),
    Number("height", Scope::Page, 1, kMaxHeight, [](Options& o, long n) { o.page.height = static_cast<int>(n); }),
    Number("timeout", Scope::Page, 1, kMaxTimeoutSeconds,
           [](Options& o, long n) { o.page.timeoutSeconds = static_cast<unsigned>(n); }, " (seconds)"),
    Text("user-agent", Scope::Page, "a text", SetUserAgent),
    Text("header", Scope::Page, nullptr, AddHeader),
    Text("cookie", Scope::Page, nullptr, AddCookie),
    Text("auth-file", Scope::Page, "a file name", SetAuthFile),
    Text("wait-for", Scope::Page, "a CSS selector",
         PageText<&PageOptions::waitFor>),
    Number("delay", Scope::Page, 0, kMaxDelayMs,
           [](Options& o, long n) { o.page.delayMs = static_cast<unsigned>(n); }, " (milliseconds)"),
    Text("hide", Scope::Page, "a CSS selector",
         AddHidden),
    Text("style", Scope::Page, "CSS or @FILE", AddStyle),
    Text("script", Scope::Page, "a script or @FILE", AddScript),
    Text("selector", Scope::Page, "a CSS selector",
         PageText<&PageOptions::selector>),
    Flag("fail-on-http-error", Scope::Page, [](Options& o) { o.page.failOnHttpError = true; }),
    Flag("no-javascript", Scope::Page, [](Options& o) { o.page.javascript = false; }),
    Flag("ignore-tls-errors", Scope::Page, [](Options& o) { o.page.ignoreTlsErrors = true; }),
    Number("scale", Scope::Run, 1, kMaxScale, [](Options& o, long n) { o.scale = static_cast<int>(n); }),
    Flag("dark", Scope::Run, [](Options& o) { o.dark = true; }),
    Text("list", Scope::Run, "a file name (- for standard input)",
         SetList),
    Number("jobs", Scope::Run, 1, kMaxJobs, [](Options& o, long n) { o.jobs = static_cast<unsigned>(n); }),
    Text("shard", Scope::Run, nullptr, SetShard),
    Flag("skip-existing", Scope::Run, [](Options& o) { o.skipExisting = true; }),
    Number("retries", Scope::Run, 0, kMaxRetries, [](Options& o, long n) { o.retries = static_cast<unsigned>(n); }),
    Number("worker-pages", Scope::Run, 0, kMaxWorkerPages,
           [](Options& o, long n) { o.workerPages = static_cast<unsigned>(n); }, " (0: never replaced)"),
    Flag("as-worker", Scope::Run, [](Options& o) { o.worker = true; }),  // kWorkerOption: the parent's own
    Text("report", Scope::Run, "a file name (- for standard output)", RunText<&Options::report>),
    Flag("split", Scope::Run, [](Options& o) { o.split = true; }),
    Text("format", Scope::Run, nullptr, SetFormat),
    Flag("verbose", Scope::Run, [](Options& o) { o.verbose = true; }, 'v'),
    Flag("help", Scope::Run, [](Options& o) { o.help = true; }, 'h'),
    Flag("version", Scope::Run, [](Options& o) { o.version = true; }),
};

// Sets what option `known` says from `value`. False with `error` set.
bool Apply(const Known& known, const std::string& value, Options& o, std::string& error) {
  const std::string name = std::string("--") + known.name;
  switch (known.takes) {
    case Takes::Nothing:
      known.flag(o);
      return true;
    case Takes::Number: {
      long number = 0;
      if (!ReadNumber(value, known.low, known.high, number)) {
        error = name + " must be " + Range(known.low, known.high) + known.unit + ", not '" + value + "'";
        return false;
      }
      known.number(o, number);
      return true;
    }
    case Takes::Text:
      if (known.needs && value.empty()) {
        error = name + " needs " + known.needs;
        return false;
      }
      return known.text(name, value, o, error);
  }
  return false;
}

// The option a name given on the command line stands for: the one of that
// name, else the only one whose name starts so. Null with `error` set.
const Known* Find(const std::string& given, std::string& error) {
  if (given.size() == 2 && given[0] == '-' && given[1] != '-') {
    for (const Known& known : kKnown)
      if (known.shortName == given[1]) return &known;
    error = "unknown option " + given;
    return nullptr;
  }
  const std::string name = given.substr(2);
  std::vector<const Known*> starting;
  for (const Known& known : kKnown) {
    if (name == known.name) return &known;
    if (!name.empty() && std::strncmp(known.name, name.c_str(), name.size()) == 0)
      starting.push_back(&known);
  }
  if (starting.size() == 1) return starting.front();
  if (starting.empty()) {
    error = "unknown option " + given;
  } else {
    error = "option " + given + " is ambiguous: it could be";
    for (const Known* option : starting)
      error += std::string(option == starting.front() ? " --" : ", --") + option->name;
  }
  return nullptr;
}

// Reads `args` into `o`; words that are no options go to `operands`.
// `lineOnly` takes only the options of a page. False with `error` set.
bool Read(const std::vector<std::string>& args, bool lineOnly, Options& o,
          std::vector<std::string>& operands, std::string& error) {
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg == "-" || arg.compare(0, 1, "-") != 0) {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string given = arg;
    std::string value;
    bool inlineValue = false;
    if (const auto eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      given = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const Known* known = Find(given, error);
    if (!known) return false;
    const std::string name = std::string("--") + known->name;
    if (lineOnly && known->scope != Scope::Page) {
      error = name + " is an option of the whole run, not of a list's line";
      if (std::strcmp(known->name, "scale") == 0 || std::strcmp(known->name, "dark") == 0)
        error += " (every page shares the one engine and display): give it on the command line";
      return false;
    }
    if (known->takes == Takes::Nothing) {
      if (inlineValue) {
        error = name + " takes no value";
        return false;
      }
    } else if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!Apply(*known, value, o, error)) return false;
  }
  return true;
}

}  // namespace

bool PageOptions::operator==(const PageOptions& other) const {
  auto fields = [](const PageOptions& p) {
    return std::tie(p.quality, p.width, p.height, p.timeoutSeconds, p.userAgent, p.headers,
                    p.cookies, p.authFile, p.waitFor, p.delayMs, p.hide, p.styles, p.scripts,
                    p.selector, p.failOnHttpError, p.javascript, p.ignoreTlsErrors);
  };
  return fields(*this) == fields(other);
}

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> operands;
  if (!Read(args, false, o, operands, parsed.error)) return parsed;

  // --help and --version answer whatever else is given.
  if (o.help || o.version) return parsed;

  if (o.fromList) {
    if (!operands.empty()) parsed.error = "--list takes no URL or FILE besides its own file";
    return parsed;
  }
  if (o.shardGiven) {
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
  } else if (o.split && operands[1] == "-") {
    parsed.error = "--split writes files: FILE cannot be - (standard output)";
  } else if (operands[1] == "-" && o.report == "-") {
    parsed.error = "--report - writes to standard output, where the image goes: name a file for one of them";
  } else {
    o.url = operands[0];
    o.file = operands[1];
  }
  return parsed;
}

bool ParseLineOptions(const std::string& text, PageOptions& page, std::string& error) {
  if (text.find_first_not_of(" \t") == std::string::npos) return true;
  gchar** words = nullptr;
  GError* shellError = nullptr;
  if (!g_shell_parse_argv(text.c_str(), nullptr, &words, &shellError)) {
    error = std::string("the line's options cannot be read: ") + shellError->message;
    g_error_free(shellError);
    return false;
  }
  std::vector<std::string> args;
  for (gchar** word = words; *word; ++word) args.emplace_back(*word);
  g_strfreev(words);

  Options read;
  read.page = page;
  std::vector<std::string> operands;
  if (!Read(args, true, read, operands, error)) return false;
  if (!operands.empty()) {
    error = "'" + operands.front() + "' is no option: a line's options take no URL or FILE";
    return false;
  }
  page = read.page;
  return true;
}

LinePage ReadLinePage(long number, std::string text, const PageOptions& page) {
  LinePage line;
  line.entry = ParseLine(number, std::move(text));
  line.page = page;
  if (line.entry.error.empty() && ParseLineOptions(line.entry.options, line.page, line.entry.error))
    PageAddress(line.entry.url, line.address, line.entry.error);
  return line;
}

std::string PageOptionsText(const PageOptions& page) {
  const PageOptions defaults;
  std::string text;
  auto add = [&](const char* name, const std::string& value) {
    std::unique_ptr<gchar, decltype(&g_free)> quoted(g_shell_quote(value.c_str()), &g_free);
    text += (text.empty() ? "--" : " --") + std::string(name) + "=" + quoted.get();
  };
  auto flag = [&](const char* name) { text += (text.empty() ? "--" : " --") + std::string(name); };
  auto text_value = [&](const char* name, const std::string& value) {
    // A text starting with '@' would be read as a file's name.
    add(name, value.compare(0, 1, "@") == 0 ? "@" + value : value);
  };
  if (page.quality != defaults.quality) add("quality", std::to_string(page.quality));
  if (page.width != defaults.width) add("width", std::to_string(page.width));
  if (page.height != defaults.height) add("height", std::to_string(page.height));
  if (page.timeoutSeconds != defaults.timeoutSeconds) add("timeout", std::to_string(page.timeoutSeconds));
  if (!page.userAgent.empty()) add("user-agent", page.userAgent);
  for (const auto& header : page.headers) add("header", header);
  for (const auto& cookie : page.cookies) add("cookie", cookie);
  if (!page.authFile.empty()) add("auth-file", page.authFile);
  if (!page.waitFor.empty()) add("wait-for", page.waitFor);
  if (page.delayMs != defaults.delayMs) add("delay", std::to_string(page.delayMs));
  for (const auto& selector : page.hide) add("hide", selector);
  for (const auto& css : page.styles) text_value("style", css);
  for (const auto& script : page.scripts) text_value("script", script);
  if (!page.selector.empty()) add("selector", page.selector);
  if (page.failOnHttpError) flag("fail-on-http-error");
  if (!page.javascript) flag("no-javascript");
  if (page.ignoreTlsErrors) flag("ignore-tls-errors");
  return text;
}

}  // namespace brisvane::capture
