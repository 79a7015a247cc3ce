#include "app/capture/Options.h"

#include <glib.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "app/capture/Address.h"
#include "app/capture/AuthFile.h"
#include "app/capture/ListFile.h"

namespace brisvane::capture {

namespace {

enum class Scope {
  Page,  // of one page: on the command line and in a list's line
  Run,   // of the whole run: on the command line only
};

struct Known {
  const char* name;  // without the "--"
  char shortName;    // 0: none
  bool takesValue;
  Scope scope;
};

// Every option, for the reading and for the unique starts of names.
const Known kKnown[] = {
    {"quality", 0, true, Scope::Page},
    {"width", 0, true, Scope::Page},
    {"height", 0, true, Scope::Page},
    {"timeout", 0, true, Scope::Page},
    {"user-agent", 0, true, Scope::Page},
    {"header", 0, true, Scope::Page},
    {"cookie", 0, true, Scope::Page},
    {"auth-file", 0, true, Scope::Page},
    {"wait-for", 0, true, Scope::Page},
    {"delay", 0, true, Scope::Page},
    {"hide", 0, true, Scope::Page},
    {"style", 0, true, Scope::Page},
    {"script", 0, true, Scope::Page},
    {"selector", 0, true, Scope::Page},
    {"fail-on-http-error", 0, false, Scope::Page},
    {"no-javascript", 0, false, Scope::Page},
    {"ignore-tls-errors", 0, false, Scope::Page},
    {"scale", 0, true, Scope::Run},
    {"dark", 0, false, Scope::Run},
    {"list", 0, true, Scope::Run},
    {"jobs", 0, true, Scope::Run},
    {"shard", 0, true, Scope::Run},
    {"skip-existing", 0, false, Scope::Run},
    {"retries", 0, true, Scope::Run},
    {"worker-pages", 0, true, Scope::Run},
    {"as-worker", 0, false, Scope::Run},  // kWorkerOption: the parent's own
    {"report", 0, true, Scope::Run},
    {"split", 0, false, Scope::Run},
    {"format", 0, true, Scope::Run},
    {"verbose", 'v', false, Scope::Run},
    {"help", 'h', false, Scope::Run},
    {"version", 0, false, Scope::Run},
};

// "K/N" with 1 <= K <= N <= kMaxShards.
bool ReadShard(const std::string& text, unsigned& index, unsigned& count);

// The largest file --style or --script reads.
constexpr std::size_t kMaxTextFileBytes = 16u << 20;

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

bool IsTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// "Name: value", as one header line of a request: a token, a colon, and a
// value on the same line.
bool CheckHeader(const std::string& header, std::string& error) {
  const auto colon = header.find(':');
  bool token = colon != std::string::npos && colon > 0;
  for (std::size_t i = 0; token && i < colon; ++i) token = IsTokenChar(header[i]);
  if (!token) {
    error = "--header must be 'Name: value' with a name of letters, digits and -, not '" + header + "'";
    return false;
  }
  if (g_ascii_strncasecmp(header.c_str(), "cookie", colon) == 0 && colon == 6) {
    error = "--header Cookie: the engine sends the page's cookies itself; give them with --cookie name=value";
    return false;
  }
  for (char c : header.substr(colon + 1))
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      error = "--header '" + header.substr(0, colon) + "': the value holds a line break or a control character";
      return false;
    }
  return true;
}

// "name=value", as a cookie is sent: a token, "=", a value without
// blanks, quotes, commas, semicolons or backslashes.
bool CheckCookie(const std::string& cookie, std::string& error) {
  const auto equals = cookie.find('=');
  bool token = equals != std::string::npos && equals > 0;
  for (std::size_t i = 0; token && i < equals; ++i) token = IsTokenChar(cookie[i]);
  bool value = token;
  for (std::size_t i = equals + 1; value && i < cookie.size(); ++i) {
    const unsigned char c = cookie[i];
    value = c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
  }
  if (!value) {
    error = "--cookie must be 'name=value' (no blanks, quotes, commas, semicolons or "
            "backslashes in the value), not '" + cookie + "'";
    return false;
  }
  return true;
}

// The text of @FILE, or the value itself; "@@" starts a text that starts
// with "@" (CSS's "@media", say).
bool TextOrFile(const std::string& option, const std::string& value, std::string& text,
                std::string& error) {
  if (value.compare(0, 2, "@@") == 0) {
    text = value.substr(1);
    return true;
  }
  if (value.empty() || value[0] != '@') {
    text = value;
    return true;
  }
  if (value == "@-") {
    error = option + " @- names no file: standard input is the list's or nobody's";
    return false;
  }
  if (!ReadText(value.substr(1), kMaxTextFileBytes, text, error)) {
    error = option + " " + value + ": " + error;
    return false;
  }
  return true;
}

// Sets what option `known` says from `value`. False with `error` set.
bool Apply(const Known& known, const std::string& value, Options& o, std::string& error) {
  const std::string name = std::string("--") + known.name;
  const std::string option = known.name;
  PageOptions& p = o.page;
  long number = 0;
  auto number_in = [&](long low, long high, const char* unit = "") {
    if (ReadNumber(value, low, high, number)) return true;
    error = name + " must be " + Range(low, high) + unit + ", not '" + value + "'";
    return false;
  };
  auto not_empty = [&](const char* what) {
    if (!value.empty()) return true;
    error = name + " needs " + what;
    return false;
  };

  if (option == "quality") {
    if (!number_in(1, 100)) return false;
    p.quality = static_cast<int>(number);
  } else if (option == "width") {
    if (!number_in(1, kMaxWidth)) return false;
    p.width = static_cast<int>(number);
  } else if (option == "height") {
    if (!number_in(1, kMaxHeight)) return false;
    p.height = static_cast<int>(number);
  } else if (option == "timeout") {
    if (!number_in(1, kMaxTimeoutSeconds, " (seconds)")) return false;
    p.timeoutSeconds = static_cast<unsigned>(number);
  } else if (option == "delay") {
    if (!number_in(0, kMaxDelayMs, " (milliseconds)")) return false;
    p.delayMs = static_cast<unsigned>(number);
  } else if (option == "user-agent") {
    if (!not_empty("a text")) return false;
    if (HasControl(value)) {
      error = "--user-agent holds a line break or a control character";
      return false;
    }
    p.userAgent = value;
  } else if (option == "header") {
    if (!CheckHeader(value, error)) return false;
    p.headers.push_back(value);
  } else if (option == "cookie") {
    if (!CheckCookie(value, error)) return false;
    p.cookies.push_back(value);
  } else if (option == "auth-file") {
    if (!not_empty("a file name")) return false;
    // Checked now, so that a file others can read is refused before any
    // page; its text is read again when a page needs it, and kept nowhere.
    Login login;
    if (!ReadAuthFile(value, login, error)) {
      error = "--auth-file " + value + ": " + error;
      return false;
    }
    p.authFile = value;
  } else if (option == "wait-for") {
    if (!not_empty("a CSS selector")) return false;
    p.waitFor = value;
  } else if (option == "selector") {
    if (!not_empty("a CSS selector")) return false;
    p.selector = value;
  } else if (option == "hide") {
    if (!not_empty("a CSS selector")) return false;
    p.hide.push_back(value);
  } else if (option == "style" || option == "script") {
    std::string text;
    if (!not_empty(option == "style" ? "CSS or @FILE" : "a script or @FILE") ||
        !TextOrFile(name, value, text, error))
      return false;
    (option == "style" ? p.styles : p.scripts).push_back(text);
  } else if (option == "fail-on-http-error") {
    p.failOnHttpError = true;
  } else if (option == "no-javascript") {
    p.javascript = false;
  } else if (option == "ignore-tls-errors") {
    p.ignoreTlsErrors = true;
  } else if (option == "scale") {
    if (!number_in(1, kMaxScale)) return false;
    o.scale = static_cast<int>(number);
  } else if (option == "dark") {
    o.dark = true;
  } else if (option == "list") {
    if (value.empty()) {
      error = "--list needs a file name (- for standard input)";
      return false;
    }
    o.fromList = true;
    o.list = value;
  } else if (option == "jobs") {
    if (!number_in(1, kMaxJobs)) return false;
    o.jobs = static_cast<unsigned>(number);
  } else if (option == "shard") {
    if (!ReadShard(value, o.shardIndex, o.shardCount)) {
      error = "--shard must be K/N, two whole numbers with 1 <= K <= N <= " +
              std::to_string(kMaxShards) + " (2/3: the second of three), not '" + value + "'";
      return false;
    }
    o.shardGiven = true;
  } else if (option == "skip-existing") {
    o.skipExisting = true;
  } else if (option == "retries") {
    if (!number_in(0, kMaxRetries)) return false;
    o.retries = static_cast<unsigned>(number);
  } else if (option == "worker-pages") {
    if (!number_in(0, kMaxWorkerPages, " (0: never replaced)")) return false;
    o.workerPages = static_cast<unsigned>(number);
  } else if (option == "as-worker") {
    o.worker = true;
  } else if (option == "report") {
    if (!not_empty("a file name (- for standard output)")) return false;
    o.report = value;
  } else if (option == "split") {
    o.split = true;
  } else if (option == "format") {
    if (value != "png" && value != "jpeg" && value != "jpg") {
      error = "--format must be png or jpeg, not '" + value + "'";
      return false;
    }
    o.format = value == "png" ? "png" : "jpeg";
  } else if (option == "verbose") {
    o.verbose = true;
  } else if (option == "help") {
    o.help = true;
  } else if (option == "version") {
    o.version = true;
  }
  return true;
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
    if (!known->takesValue) {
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
