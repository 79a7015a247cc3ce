/*
 * Turns the words of a command line, or of one line of a list, into options by way of one table,
 * whose rows say what an option takes and which function stores it. Read walks the words, Find
 * picks the row for a name, and Apply checks the value and hands it to the row's function.
 * ParseOptions then checks which options go together for a single page, a list or a service, while
 * ParseLineOptions lets only page options through. PageOptionsText goes the other way and writes a
 * page's options as text. The table, the comparison of PageOptions and PageOptionsText are
 * separate lists, so a new page option has to be added to all three.
 */
#include "app/capture/Options.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "app/capture/Address.h"
#include "app/capture/ListFile.h"
#include "app/capture/OptionSetters.h"
#include "app/capture/OptionValues.h"

namespace brisvane::capture {

namespace {

using namespace setters;

// Read refuses a Run option when it reads a list's line, and KindOfOption reports the scope to its
// callers.
enum class Scope {
  Page,  // of one page: on the command line and in a list's line
  Run,   // of the whole run: on the command line only
};

// What an option takes: nothing (a flag), a whole number in a range, or a
// text its own function checks.
enum class Takes { Nothing, Number, Text };

using TextSetter = bool (*)(const std::string& name, const std::string& value, Options& o,
                            std::string& error);

// One row of the table. Just one of `flag`, `number` and `text` is set, the one `takes` stands
// for, and Apply calls it without a null check. Build rows with Flag, Number or Text below, which
// keep the two in step.
struct Known {
  const char* name;  // without the "--"
  char shortName;    // 0: none
  Scope scope;
  Takes takes;
  long low = 0, high = 0;  // a number's range...
  const char* unit = "";   // ...and the unit its message names
  // Without it, the `text` function is handed the empty value and has to deal with it itself.
  const char* needs = nullptr;  // what an empty text lacks, for the message; null: checked by `text`
  void (*flag)(Options&) = nullptr;
  void (*number)(Options&, long) = nullptr;
  TextSetter text = nullptr;
};

// The one builder that takes a short name, as only flags have one here.
Known Flag(const char* name, Scope scope, void (*set)(Options&), char shortName = 0) {
  Known known{name, shortName, scope, Takes::Nothing};
  known.flag = set;
  return known;
}

// `unit` is put straight after the range in the message, so it brings its own leading blank, as "
// (seconds)" does.
Known Number(const char* name, Scope scope, long low, long high, void (*set)(Options&, long),
             const char* unit = "") {
  Known known{name, 0, scope, Takes::Number};
  known.low = low;
  known.high = high;
  known.unit = unit;
  known.number = set;
  return known;
}

// `set` gets the option's full name for its messages, and with `needs` given it is not called for
// an empty value.
Known Text(const char* name, Scope scope, const char* needs, TextSetter set) {
  Known known{name, 0, scope, Takes::Text};
  known.needs = needs;
  known.text = set;
  return known;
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
    Flag("block-ads", Scope::Page, [](Options& o) { o.page.blockAds = true; }),
    Text("block-list", Scope::Page, "a file name", AddBlockList),
    Flag("block-cookie-banners", Scope::Page, [](Options& o) { o.page.cookieBanners = true; }),
    Text("wait-for-js", Scope::Page, "a script expression", PageText<&PageOptions::waitForJs>),
    Text("click", Scope::Page, "a CSS selector", AddClick),
    Text("remove", Scope::Page, "a CSS selector", AddRemoved),
    Number("margin", Scope::Page, 0, kMaxMargin, [](Options& o, long n) { o.page.margin = static_cast<int>(n); },
           " (pixels)"),
    Flag("viewport", Scope::Page, [](Options& o) { o.page.viewport = true; }),
    Flag("lossless", Scope::Page, [](Options& o) { o.page.lossless = true; }),
    Flag("transparent", Scope::Page, [](Options& o) { o.page.transparent = true; }),
    Text("paper", Scope::Page, nullptr, SetPaper),
    Flag("touch", Scope::Page, [](Options& o) { o.page.touch = true; }),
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
    Text("proxy", Scope::Run, "a proxy's address", SetProxy),
    Flag("log-console", Scope::Run, [](Options& o) { o.logConsole = true; }),
    Flag("log-requests", Scope::Run, [](Options& o) { o.logRequests = true; }),
    Text("output-dir", Scope::Run, "a folder", SetOutputDir),
    Flag("no-sandbox", Scope::Run, [](Options& o) { o.noSandbox = true; }),
    Text("device", Scope::Run, "a device's name (--list-devices names them)", SetDevice),
    Flag("list-devices", Scope::Run, [](Options& o) { o.listDevices = true; }),
    Flag("verbose", Scope::Run, [](Options& o) { o.verbose = true; }, 'v'),
    Text("serve", Scope::Run, "ADDRESS:PORT", SetServe),
    Number("queue", Scope::Run, 0, kMaxQueue, [](Options& o, long n) { o.queue = static_cast<unsigned>(n); }),
    Text("token-file", Scope::Run, "a file name", RunText<&Options::tokenFile>),
    Flag("allow-private", Scope::Run, [](Options& o) { o.allowPrivate = true; }),
    Number("max-width", Scope::Run, 1, kMaxWidth, [](Options& o, long n) { o.maxWidth = static_cast<int>(n); }),
    Number("max-size", Scope::Run, 1, kMaxSizeMb,
           [](Options& o, long n) { o.maxSizeMb = static_cast<unsigned>(n); }, " (MB)"),
    Text("guard-proxy", Scope::Run, "a proxy's URI", RunText<&Options::workerProxy>),  // the service's own, for its workers
    Flag("help", Scope::Run, [](Options& o) { o.help = true; }, 'h'),
    Flag("version", Scope::Run, [](Options& o) { o.version = true; }),
};

// Sets what option `known` says from `value`. False with `error` set.
bool Apply(const Known& known, const std::string& value, Options& o, std::string& error) {
  // Messages use the table's name, not what was typed: a wrong value after "--qual" is told as one
  // of "--quality".
  const std::string name = std::string("--") + known.name;
  switch (known.takes) {
    case Takes::Nothing:
      // `value` plays no part here; Read has already refused a flag written with "=".
      known.flag(o);
      return true;
    case Takes::Number: {
      long number = 0;
      // "--quality 101" is outside 1 to 100, so it ends here with "--quality must be a whole
      // number from 1 to 100, not '101'", and the options keep the quality they had.
      if (!ReadNumber(value, known.low, known.high, number)) {
        error = name + " must be " + Range(known.low, known.high) + known.unit + ", not '" + value + "'";
        return false;
      }
      known.number(o, number);
      return true;
    }
    case Takes::Text:
      // "--hide=" gives "--hide needs a CSS selector". A row with null `needs`, such as "header",
      // goes on to its own function even when the value is empty.
      if (known.needs && value.empty()) {
        error = name + " needs " + known.needs;
        return false;
      }
      return known.text(name, value, o, error);
  }
  // Reached only if `takes` is none of the three; each case above returns.
  return false;
}

// How many letters must be put in, left out, changed or swapped with the
// next to make `a` into `b` (an optimal string alignment distance).
std::size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of `a` and the first j of `b`, so the last
  // cell is the answer.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Against an empty text, the distance is the number of letters: leave out all i, or put in all
  // j.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of leaving out a letter of `a`, putting in one of `b`, or lining both up,
      // which costs 1 if they differ and 0 if they are the same.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two neighbours swapped count as one slip: "wdith" is 1 from "width", where changing both
      // letters would cost 2. The checks of i and j come first, since the rest looks two letters
      // back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The option a name no option has was most likely meant to be: the
// nearest by Distance, when a slip or two of the fingers away (and not
// the list's own); empty when none is that near.
std::string NearestOption(const std::string& name) {
  const Known* nearest = nullptr;
  std::size_t best = 0;
  for (const Known& known : kKnown) {
    // Left out so that no message suggests an option meant for a parent starting its workers.
    if (std::strcmp(known.name, "as-worker") == 0) continue;
    const std::size_t distance = Distance(name, known.name);
    // Strictly less, so of two equally near names the one earlier in the table wins.
    if (!nearest || distance < best) {
      nearest = &known;
      best = distance;
    }
  }
  // Short names allow fewer slips, since nearly anything is near them: none for up to 1 letter,
  // one for 2 to 5, two from 6 on. "hieght" has 6 letters, so (6 + 2) / 4 = 2 are allowed, and its
  // distance of 1 suggests "--height".
  const std::size_t allowed = std::min<std::size_t>(2, (name.size() + 2) / 4);
  return nearest && best > 0 && best <= allowed ? std::string("--") + nearest->name : "";
}

// The option a name given on the command line stands for: the one of that
// name, else the only one whose name starts so. Null with `error` set.
const Known* Find(const std::string& given, std::string& error) {
  // A dash and one letter is looked up among the short names only. Rows without a short name hold
  // 0, which no letter equals.
  if (given.size() == 2 && given[0] == '-' && given[1] != '-') {
    for (const Known& known : kKnown)
      if (known.shortName == given[1]) return &known;
    error = "unknown option " + given;
    return nullptr;
  }
  const std::string name = given.substr(2);
  std::vector<const Known*> starting;
  // A full match returns at once, even when it is also the start of a longer name: "--wait-for" is
  // never ambiguous with "--wait-for-js". The loop therefore has to see the whole table before the
  // collected starts count.
  for (const Known& known : kKnown) {
    if (name == known.name) return &known;
    // An empty name, as in "--=x", would be the start of every option; the check makes it an
    // unknown one instead.
    if (!name.empty() && std::strncmp(known.name, name.c_str(), name.size()) == 0)
      starting.push_back(&known);
  }
  if (starting.size() == 1) return starting.front();
  // A near name is only suggested, not used, so a slip still ends the reading.
  if (starting.empty()) {
    error = "unknown option " + given;
    if (const std::string nearest = NearestOption(name); !nearest.empty())
      error += " (did you mean " + nearest + "?)";
  } else {
    // The names are joined in table order: "--he" gives "it could be --height, --header, --help".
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
    // A lone "-" is an operand, as it can stand for standard output. So is an empty word, which
    // ParseOptions later refuses as an empty URL or FILE.
    if (optionsEnd || arg == "-" || arg.compare(0, 1, "-") != 0) {
      operands.push_back(arg);
      continue;
    }
    // The first "--" is dropped; from then on words starting with a dash are operands too, even
    // another "--".
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string given = arg;
    std::string value;
    bool inlineValue = false;
    // Only the first "=" splits, so "--cookie=a=b" has the value "a=b". `inlineValue` is kept
    // apart from `value` because "--hide=" gives an empty value and must not take the next word.
    if (const auto eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      given = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const Known* known = Find(given, error);
    if (!known) return false;
    const std::string name = std::string("--") + known->name;
    // Checked before a value is taken or stored, so a run's option in a list's line changes
    // nothing.
    if (lineOnly && known->scope != Scope::Page) {
      error = name + " is an option of the whole run, not of a list's line";
      if (std::strcmp(known->name, "scale") == 0 || std::strcmp(known->name, "dark") == 0)
        error += " (every page shares the one engine and display): give it on the command line";
      return false;
    }
    if (known->takes == Takes::Nothing) {
      // "--touch=" is refused as well, though nothing follows the "=".
      if (inlineValue) {
        error = name + " takes no value";
        return false;
      }
    } else if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      // The next word is the value whatever it looks like: "--selector --dark" makes "--dark" the
      // selector. Moving `i` on keeps the loop from reading it again as an option.
      value = args[++i];
    }
    // What earlier words set stays in `o` after a failure. A caller that must keep its options
    // unchanged has to pass a copy, as ParseLineOptions does.
    if (!Apply(*known, value, o, error)) return false;
    // Holds the full name even when a start of it or a short name was typed, and only once the
    // value has been accepted.
    o.given.insert(known->name);
  }
  return true;
}

}  // namespace

// Compares through tuples of references, so no text or list is copied. A field not named here is
// ignored, and two pages that differ only in it would count as equal.
bool PageOptions::operator==(const PageOptions& other) const {
  auto fields = [](const PageOptions& p) {
    return std::tie(p.quality, p.width, p.height, p.timeoutSeconds, p.userAgent, p.headers,
                    p.cookies, p.authFile, p.waitFor, p.delayMs, p.hide, p.styles, p.scripts,
                    p.selector, p.failOnHttpError, p.javascript, p.ignoreTlsErrors, p.waitForJs,
                    p.clicks, p.remove, p.margin, p.viewport, p.lossless, p.transparent, p.paper,
                    p.touch, p.blockAds, p.blockLists, p.cookieBanners);
  };
  return fields(*this) == fields(other);
}

// Reads all words first, then checks how the options fit together, stopping at the first thing
// wrong. `error` has to be looked at before `options`, which may be partly filled. `url` and
// `file` are set only for a single page that passed every check.
ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  // Skips the program's name; with an argc of 0 both ends are the same and the list is empty.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> operands;
  if (!Read(args, false, o, operands, parsed.error)) return parsed;
  // Called once every word is read, so it sees the complete options in whatever order they came,
  // and before the checks below, which look at the page's width.
  ApplyDevice(o);

  // --help, --version and --list-devices answer whatever else is given; a
  // worker's parent has the rest of its command line.
  if (o.help || o.version || o.listDevices || o.worker) return parsed;

  // Stands before the branches for --list and --serve because it holds for all ways to run. With
  // both log options given, the message names --log-console.
  if ((o.logConsole || o.logRequests) && o.report.empty()) {
    parsed.error = std::string(o.logConsole ? "--log-console" : "--log-requests") +
                   " writes into the report's lines: give --report FILE too";
    return parsed;
  }

  // Has to come before the two branches below: each returns on its own and would not notice the
  // other option.
  if (o.fromList && !o.serve.empty()) {
    parsed.error = "--serve and --list are two ways to run: give one of them";
    return parsed;
  }
  // Pages, and with them URL and FILE, come from the list, so the checks of a single page are not
  // reached. --shard and --output-dir are accepted here.
  if (o.fromList) {
    if (!operands.empty()) parsed.error = "--list takes no URL or FILE besides its own file";
    return parsed;
  }
  // The first condition that holds gives the message. The width compared is the page's own, which
  // has a value even without --width, so a --max-width below it is refused too. A --proxy passes
  // only together with --allow-private.
  if (!o.serve.empty()) {
    if (!operands.empty())
      parsed.error = "--serve takes no URL or FILE: the pages come with the requests";
    else if (o.shardGiven)
      parsed.error = "--shard takes a share of a list: use it with --list";
    else if (!o.outputDir.empty())
      parsed.error = "--output-dir is where a list's lines of an address alone are saved: use it with --list";
    else if (o.page.width > o.maxWidth)
      parsed.error = "--width " + std::to_string(o.page.width) + " is wider than --max-width " +
                     std::to_string(o.maxWidth) + ", the widest a request may ask for";
    else if (!o.page.authFile.empty() || !o.page.cookies.empty())
      parsed.error = std::string(o.page.authFile.empty() ? "--cookie" : "--auth-file") +
                     ": the service's own would go to whatever host a request names; a request sends "
                     "its own (cookie=..., header=...)";
    else if (!o.proxy.empty() && !o.allowPrivate)
      parsed.error = "--proxy: the service checks each page's addresses itself, which it cannot behind "
                     "another proxy; give --allow-private too to send the pages through it";
    return parsed;
  }
  // From here on one page is saved, so options that only mean something for a list are refused.
  if (!o.outputDir.empty()) {
    parsed.error = "--output-dir is where a list's lines of an address alone are saved: use it with --list";
    return parsed;
  }
  if (o.shardGiven) {
    parsed.error = "--shard takes a share of a list: use it with --list";
    return parsed;
  }
  // The number of operands is checked first, since the later conditions read operands[0] and
  // operands[1]. The last two refusals concern standard output: --split needs names for several
  // files, and an image and a report cannot share the stream.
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

// Reads into a copy and hands it back only at the end, which is how `page` stays as it was on
// every failure.
bool ParseLineOptions(const std::string& text, PageOptions& page, std::string& error) {
  // Blank text is no error and leaves `page` alone. It has to be caught here, because
  // g_shell_parse_argv fails when it finds no words.
  if (text.find_first_not_of(" \t") == std::string::npos) return true;
  gchar** words = nullptr;
  GError* shellError = nullptr;
  // On failure GLib sets only the error, so that is all there is to free; `words` is allocated on
  // success alone.
  if (!g_shell_parse_argv(text.c_str(), nullptr, &words, &shellError)) {
    error = std::string("the line's options cannot be read: ") + shellError->message;
    g_error_free(shellError);
    return false;
  }
  // The words are copied, so GLib's array can be freed before any of the returns below.
  std::vector<std::string> args;
  for (gchar** word = words; *word; ++word) args.emplace_back(*word);
  g_strfreev(words);

  // Starts from the command line's page, so the line's options go on top of its values. The other
  // fields of `read` are just what Read needs to work on and are dropped.
  Options read;
  read.page = page;
  std::vector<std::string> operands;
  if (!Read(args, true, read, operands, error)) return false;
  // Only the first such word is named, even if there are more.
  if (!operands.empty()) {
    error = "'" + operands.front() + "' is no option: a line's options take no URL or FILE";
    return false;
  }
  // The last step on purpose: nothing after it can fail.
  page = read.page;
  return true;
}

// A wrong line is returned too, with its entry's `error` set, so the caller has to check that
// before using the page or address.
LinePage ReadLinePage(long number, std::string text, const PageOptions& page) {
  LinePage line;
  line.entry = ParseLine(number, std::move(text));
  // Set before any check, so a wrong line still carries the command line's page.
  line.page = page;
  // Each step runs only if the one before went well, so `error` keeps the first reason. The
  // missing OUTPUT is looked for last, once options and address are known to be right.
  if (line.entry.error.empty() && ParseLineOptions(line.entry.options, line.page, line.entry.error) &&
      PageAddress(line.entry.url, line.address, line.entry.error) && line.entry.output.empty())
    line.entry.error = "bad line: no OUTPUT file (the list's run names the file of an address alone)";
  return line;
}

// Wants the exact name, unlike Find: "touch" is a PageFlag and "margin" a PageValue, but "marg"
// and "--touch" are Unknown.
OptionKind KindOfOption(const std::string& name) {
  for (const Known& known : kKnown) {
    if (name != known.name) continue;
    // Comes before the look at `takes`, as a run's flags and its options with a value are not told
    // apart.
    if (known.scope == Scope::Run) return OptionKind::Run;
    return known.takes == Takes::Nothing ? OptionKind::PageFlag : OptionKind::PageValue;
  }
  return OptionKind::Unknown;
}

// Writes only what differs from a default page, so the text gives the same page back only when
// read over a default one, not over a command line's.
std::string PageOptionsText(const PageOptions& page) {
  const PageOptions defaults;
  std::string text;
  // Writes "--name=" and the quoted value, so a header comes out as --header='X-A: 1'.
  auto add = [&](const char* name, const std::string& value) {
    // g_shell_quote returns a new string, which the pointer frees. The quotes let blanks and quote
    // marks in a value come back from g_shell_parse_argv as one word.
    std::unique_ptr<gchar, decltype(&g_free)> quoted(g_shell_quote(value.c_str()), &g_free);
    text += (text.empty() ? "--" : " --") + std::string(name) + "=" + quoted.get();
  };
  // Written without "=", since Read refuses a flag with a value.
  auto flag = [&](const char* name) { text += (text.empty() ? "--" : " --") + std::string(name); };
  // Only for options that also take @FILE: a style "@media print {}" is written as "@@media print
  // {}".
  auto text_value = [&](const char* name, const std::string& value) {
    // A text starting with '@' would be read as a file's name.
    add(name, value.compare(0, 1, "@") == 0 ? "@" + value : value);
  };
  if (page.quality != defaults.quality) add("quality", std::to_string(page.quality));
  if (page.width != defaults.width) add("width", std::to_string(page.width));
  if (page.height != defaults.height) add("height", std::to_string(page.height));
  if (page.timeoutSeconds != defaults.timeoutSeconds) add("timeout", std::to_string(page.timeoutSeconds));
  if (!page.userAgent.empty()) add("user-agent", page.userAgent);
  // A repeatable option is written once for each item, in the order the page holds them.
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
  // The reverse of the other flags: JavaScript is on by default, so the option is written when the
  // field is false.
  if (!page.javascript) flag("no-javascript");
  if (page.ignoreTlsErrors) flag("ignore-tls-errors");
  if (page.blockAds) flag("block-ads");
  for (const auto& list : page.blockLists) add("block-list", list);
  if (page.cookieBanners) flag("block-cookie-banners");
  if (!page.waitForJs.empty()) add("wait-for-js", page.waitForJs);
  for (const auto& selector : page.clicks) add("click", selector);
  for (const auto& selector : page.remove) add("remove", selector);
  if (page.margin != defaults.margin) add("margin", std::to_string(page.margin));
  if (page.viewport) flag("viewport");
  if (page.lossless) flag("lossless");
  if (page.transparent) flag("transparent");
  if (!page.paper.empty()) add("paper", page.paper);
  if (page.touch) flag("touch");
  // Empty for a page of defaults, which ParseLineOptions accepts as no options.
  return text;
}

}  // namespace brisvane::capture
