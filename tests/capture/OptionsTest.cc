// The command line and a list line's options as brisvane-capture reads
// them: unique starts of names, values checked, a line's options over the
// command line's, and the options text a page's options are sent as.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/capture/Address.h"
#include "app/capture/AuthFile.h"
#include "app/capture/Options.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane::capture {
namespace {

// Checks how text from outside becomes the values a capture runs with: arguments and list lines
// into options, typed addresses into full ones, and an auth file into a login. Three tables carry
// most cases. A row pairs an input with either the result wanted or a sign that it must be
// refused, and one parameterized body per table calls the parser and branches on that sign. The
// single tests cover what a row can't hold, such as options laid over earlier ones and the round
// trip through PageOptionsText.
ParsedOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "brisvane-capture");
  // These pointers borrow from the strings in args, so the program name has to be inserted before
  // they are taken. A later insert could move the strings and leave argv dangling.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// A row is judged by error alone: when it is set, holds stays null and is not called; when it is
// null, holds must be given. Since holds is a plain function pointer, its lambdas can't capture
// anything.
struct ArgsCase {
  const char* label;
  std::vector<std::string> args;
  const char* error;  // a part of the error; null when the line is right
  // What the options must hold when right.
  bool (*holds)(const Options&);
};

// GoogleTest finds this overload through the type's namespace and prints the label for a failed
// row, where it would otherwise dump the struct's bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.label; }

// In most rows "u" and "f" fill the two places after the options, the page and the output; rows
// with --list go without them. Limits are tested from both sides where it matters: 32 jobs pass
// and 33 are refused, scale 3 passes and 4 is refused. Labels become test names, so a new one must
// be unique and made of letters, digits or underscores.
const ArgsCase kArgs[] = {
    {"UniqueStartOfAName", {"--qual", "60", "u", "f"}, nullptr, [](const Options& o) { return o.page.quality == 60; }},
    {"UniqueStartWithEquals", {"--fail-on", "--no-j", "--ign", "--he=600", "u", "f"}, "ambiguous", nullptr},
    {"StartsOfFlags", {"--fail-on", "--no-j", "--ign", "--heig=600", "u", "f"}, nullptr,
     [](const Options& o) {
       // The --no-j flag turns a setting off, hence the negated check. --heig is long enough to
       // leave only --height, whereas --he in the row above also fits --header and is refused as
       // ambiguous.
       return o.page.failOnHttpError && !o.page.javascript && o.page.ignoreTlsErrors && o.page.height == 600;
     }},
    {"AmbiguousStartNamesTheCandidates", {"--s", "2", "u", "f"}, "could be --style, --script, --selector, --scale, --shard, --skip-existing, --split",
     nullptr},
    {"AnExactNameWinsOverLongerOnes", {"--header", "X-A: 1", "u", "f"}, nullptr,
     [](const Options& o) { return o.page.headers == std::vector<std::string>{"X-A: 1"}; }},
    {"UnknownOption", {"--frobnicate", "u", "f"}, "unknown option --frobnicate", nullptr},
    {"AMisspeltOptionNamesTheNearest", {"--qualty", "90", "u", "f"},
     "unknown option --qualty (did you mean --quality?)", nullptr},
    {"TwoLettersSwappedNameTheNearest", {"--widht=900", "u", "f"}, "(did you mean --width?)", nullptr},
    {"AMisspeltFlagNamesTheNearest", {"--no-sandbx", "u", "f"}, "(did you mean --no-sandbox?)", nullptr},
    {"WaitForJsIsNoStartOfWaitFor", {"--wait-for-js", "window.ready", "u", "f"}, nullptr,
     [](const Options& o) { return o.page.waitForJs == "window.ready" && o.page.waitFor.empty(); }},
    {"ClicksAndRemovalsRepeat", {"--click", "#a", "--click", ".b", "--remove", "nav", "u", "f"}, nullptr,
     [](const Options& o) {
       // Comparing whole vectors also fixes the order: "#a" given before ".b" must stay first.
       return o.page.clicks == std::vector<std::string>{"#a", ".b"} && o.page.remove == std::vector<std::string>{"nav"};
     }},
    {"AProxyOfItsOwnScheme", {"--proxy", "socks5://127.0.0.1:1080", "u", "f"}, nullptr,
     [](const Options& o) { return o.proxy == "socks5://127.0.0.1:1080"; }},
    {"AProxyAsHostAndPortIsHttp", {"--proxy", "proxy.test:3128", "u", "f"}, nullptr,
     [](const Options& o) { return o.proxy == "http://proxy.test:3128"; }},
    {"AProxyOfAnotherScheme", {"--proxy", "ftp://proxy.test:21", "u", "f"}, "speaks http, https, socks4", nullptr},
    {"AProxyWithAPath", {"--proxy", "http://proxy.test:3128/x", "u", "f"}, "nothing after", nullptr},
    {"TheLogsWithoutAReport", {"--log-console", "u", "f"}, "give --report FILE too", nullptr},
    {"TheLogsWithAReport", {"--log-console", "--log-requests", "--report", "r", "u", "f"}, nullptr,
     [](const Options& o) { return o.logConsole && o.logRequests; }},
    {"AnOutputFolderForAList", {"--output-dir", "shots", "--list", "l"}, nullptr,
     [](const Options& o) { return o.outputDir == "shots"; }},
    {"AnOutputFolderWithoutAList", {"--output-dir", "shots", "u", "f"}, "use it with --list", nullptr},
    {"AnOutputFolderWithATab", {"--output-dir", "a\tb", "--list", "l"}, "a tab", nullptr},
    {"RepeatedOptionsAdd", {"--hide", "#a", "--hide", ".b", "--cookie", "a=1", "--cookie", "b=2", "u", "f"}, nullptr,
     [](const Options& o) { return o.page.hide.size() == 2 && o.page.cookies.size() == 2; }},
    {"ScaleThree", {"--scale", "3", "--dark", "u", "f"}, nullptr, [](const Options& o) { return o.scale == 3 && o.dark; }},
    {"ScaleFour", {"--scale", "4", "u", "f"}, "--scale must be a whole number from 1 to 3", nullptr},
    {"HeightZero", {"--height", "0", "u", "f"}, "--height must be", nullptr},
    {"DelayZeroIsNone", {"--delay", "0", "u", "f"}, nullptr, [](const Options& o) { return o.page.delayMs == 0; }},
    {"HeaderWithoutColon", {"--header", "X-A 1", "u", "f"}, "--header must be 'Name: value'", nullptr},
    {"HeaderWithALineBreak", {"--header", "X-A: 1\r\nX-Evil: 2", "u", "f"}, "line break", nullptr},
    {"HeaderNameWithASpace", {"--header", "X A: 1", "u", "f"}, "--header must be", nullptr},
    {"PageCleaningFlags", {"--block-ads", "--block-cookie", "u", "f"}, nullptr,
     [](const Options& o) { return o.page.blockAds && o.page.cookieBanners && o.page.blockLists.empty(); }},
    {"BlockStartIsAmbiguous", {"--block", "u", "f"}, "could be --block-ads, --block-list, --block-cookie-banners", nullptr},
    {"BlockListThatIsNotThere", {"--block-list", "/nonexistent/list.txt", "u", "f"},
     "--block-list /nonexistent/list.txt: no filter list can be read there", nullptr},
    {"CookieWithoutEquals", {"--cookie", "abc", "u", "f"}, "--cookie must be 'name=value'", nullptr},
    {"CookieWithASemicolon", {"--cookie", "a=1; b=2", "u", "f"}, "--cookie must be", nullptr},
    {"UserAgentWithALineBreak", {"--user-agent", "a\nb", "u", "f"}, "line break", nullptr},
    {"EmptySelector", {"--wait-for=", "u", "f"}, "--wait-for needs a CSS selector", nullptr},
    {"SelectorToSave", {"--sel", "table.summary > tr", "u", "f"}, nullptr,
     [](const Options& o) { return o.page.selector == "table.summary > tr"; }},
    {"EmptySelectorToSave", {"--selector=", "u", "f"}, "--selector needs a CSS selector", nullptr},
    {"StyleFileMissing", {"--style", "@/nonexistent/style.css", "u", "f"}, "No such file", nullptr},
    {"DoubleAtIsText", {"--style", "@@media print { p { color: red } }", "u", "f"}, nullptr,
     [](const Options& o) { return o.page.styles == std::vector<std::string>{"@media print { p { color: red } }"}; }},
    {"FlagWithAValue", {"--dark=yes", "u", "f"}, "--dark takes no value", nullptr},
    {"ReportAndImageBothOnStandardOutput", {"--report", "-", "u", "-"}, "--report -", nullptr},
    {"ReportToAFile", {"--report", "r.json", "u", "-"}, nullptr, [](const Options& o) { return o.report == "r.json"; }},
    {"ThirtyTwoJobsAtMost", {"--jobs", "32", "--list", "l"}, nullptr, [](const Options& o) { return o.jobs == 32; }},
    {"ThirtyThreeJobsRefused", {"--jobs", "33", "--list", "l"}, "--jobs must be a whole number from 1 to 32, not '33'",
     nullptr},
    {"MarginZero", {"--margin", "0", "u", "f"}, nullptr, [](const Options& o) { return o.page.margin == 0; }},
    {"MarginFiftyByDefault", {"u", "f"}, nullptr, [](const Options& o) { return o.page.margin == 50; }},
    {"FormatsByName", {"--format", "webp", "u", "f"}, nullptr, [](const Options& o) { return o.format == "webp"; }},
    {"JpgIsJpeg", {"--format", "jpg", "u", "f"}, nullptr, [](const Options& o) { return o.format == "jpeg"; }},
    {"AFormatNotWritten", {"--format", "gif", "u", "f"}, "--format must be jpeg, png, webp or pdf", nullptr},
    {"PaperInCapitals", {"--paper", "A4", "u", "f"}, nullptr, [](const Options& o) { return o.page.paper == "a4"; }},
    {"DeviceGivesItsWindowScaleBrowserAndTouch", {"--device", "iphone 12", "u", "f"}, nullptr,
     [](const Options& o) {
       // The name was typed as "iphone 12" and comes back in the spelling "iPhone 12", so the
       // lookup ignores case and stores the known name. Scale sits in Options while the window
       // size, user agent and touch sit in its page.
       return o.device == "iPhone 12" && o.page.width == 390 && o.page.height == 844 && o.scale == 3 &&
              o.page.userAgent.find("iPhone") != std::string::npos && o.page.touch;
     }},
    {"OptionsGivenWinOverTheDevicesInAnyOrder",
     {"--height", "700", "--device", "iPad Mini", "--scale", "1", "--user-agent", "Mine", "u", "f"}, nullptr,
     [](const Options& o) {
       // --height comes before --device and --scale after it, yet both win: the device may fill in
       // only what was not given. The width, 768, is the one value here that still comes from the
       // device.
       return o.page.width == 768 && o.page.height == 700 && o.scale == 1 && o.page.userAgent == "Mine";
     }},
    {"AnUnknownDevice", {"--device", "Pixel 7", "u", "f"}, "no device 'Pixel 7' is known (--list-devices", nullptr},
    {"ListDevicesAnswersAlone", {"--list-devices"}, nullptr, [](const Options& o) { return o.listDevices; }},
};

class CommandLine : public ::testing::TestWithParam<ArgsCase> {};

// The message is matched by a fragment, so wording around it may change freely. A line accepted by
// mistake has an empty error, in which no fragment is found, so it fails here too.
TEST_P(CommandLine, IsReadOrRefusedWithTheReason) {
  const ArgsCase& c = GetParam();
  const ParsedOptions parsed = Parse(c.args);
  if (c.error) {
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  } else {
    // ASSERT ends the test at this point, so holds does not look at options from a line that was
    // refused.
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(c.holds(parsed.options));
  }
}

// The label becomes the end of the test's name, as in
// Capture/CommandLine.IsReadOrRefusedWithTheReason/ScaleThree, which lets one row be run through a
// filter.
INSTANTIATE_TEST_SUITE_P(Capture, CommandLine, ::testing::ValuesIn(kArgs),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LineOptions, GoOverTheCommandLinesSingleValuesReplacedRepeatedOnesAdded) {
  PageOptions page = Parse({"--quality", "60", "--header", "X-A: 1", "--timeout", "9", "u", "f"}).options.page;
  std::string error;
  // The page passed in already holds the command line's values and is changed in place. The line
  // mixes an equals sign, a shortened name and both kinds of quotes; without quoting, "X-B: two
  // words" would split into three words.
  ASSERT_TRUE(ParseLineOptions("--qual=90 --header 'X-B: two words' --wait-for \"div.late > p\" --selector '#a b'",
                               page, error))
      << error;
  EXPECT_EQ(page.quality, 90);
  // The line doesn't mention the timeout, so the command line's 9 must survive.
  EXPECT_EQ(page.timeoutSeconds, 9u);
  // The command line's header comes first and the line's is appended after it.
  EXPECT_EQ(page.headers, (std::vector<std::string>{"X-A: 1", "X-B: two words"}));
  EXPECT_EQ(page.waitFor, "div.late > p");
  EXPECT_EQ(page.selector, "#a b");
  // A line with nothing but blanks counts as success, since a list entry need not have options.
  ASSERT_TRUE(ParseLineOptions("   ", page, error));
}

// The texts fail for different reasons: options that belong to the whole run rather than a page,
// such as --scale or --jobs; values out of range, such as --quality 0; a stray word; an unclosed
// quote; and an unknown name.
TEST(LineOptions, TakeOnlyAPagesOptionsAndLeaveThePageAsItWasWhenWrong) {
  const PageOptions before = Parse({"--quality", "60", "u", "f"}).options.page;
  for (const char* text : {"--scale 2", "--dark", "--jobs 2", "--list x", "--report r", "--verbose",
                           "--device 'iPhone 12'", "--format webp", "--margin -1", "--paper a3",
                           "--quality 90 http://other/", "--quality 0", "--style 'unclosed", "--nope"}) {
    // A fresh copy for each text keeps a change made by one refused line from showing up in the
    // next round.
    PageOptions page = before;
    std::string error;
    EXPECT_FALSE(ParseLineOptions(text, page, error)) << text;
    EXPECT_NE(error, "") << text;
    EXPECT_TRUE(page == before) << text;
  }
  PageOptions page = before;
  std::string error;
  // The result is ignored because the loop has already shown this text is refused; only the
  // wording of the reason is checked here.
  ParseLineOptions("--scale 2", page, error);
  EXPECT_NE(error.find("give it on the command line"), std::string::npos) << error;
}

TEST(LineOptions, ThePageOptionsTextReadsBackToTheSameValue) {
  test::TempDir dir;
  const std::string auth = dir / "login";
  test::WriteWholeFile(auth, "u:p\n");
  // The auth table below shows that a login file open to the group or to others is refused, so the
  // mode is set explicitly and doesn't depend on the umask.
  chmod(auth.c_str(), 0600);
  PageOptions page;
  page.quality = 42;
  page.width = 999;
  page.height = 700;
  page.timeoutSeconds = 7;
  // Both kinds of quotes, a dollar sign and backticks must come back as plain characters, with
  // nothing expanded and no quote ending the value early.
  page.userAgent = "Agent \"quoted\" 'single' $HOME `x`";
  page.headers = {"X-A: 1", "X-B: it's"};
  page.cookies = {"a=1", "b=2"};
  page.authFile = auth;
  page.waitFor = "#a > .b[data-x='y']";
  page.delayMs = 250;
  page.hide = {"#banner", "div.cookie, aside"};
  // A leading @ on a --style value names a file and a doubled one stands for the character itself,
  // so this text survives only if the writer doubles it. The value also holds a real line break.
  page.styles = {"@import url(x.css);\nbody { color: red }", "p{}"};
  // The first script holds both a backslash followed by an n and a real line break, which must not
  // be turned into one another.
  page.scripts = {"document.title = 'a\\nb';\nawait 0;", "@not-a-file"};
  page.selector = "@table[summary='a \\'b\\'']";
  page.failOnHttpError = true;
  page.javascript = false;
  page.ignoreTlsErrors = true;
  page.blockAds = true;
  page.blockLists = {dir / "my list.txt", dir / "@other"};
  // The lists have to exist, because --block-list refuses a path where no filter list can be read.
  for (const std::string& list : page.blockLists) test::WriteWholeFile(list, "||ads.example^\n");
  page.cookieBanners = true;
  page.waitForJs = "document.fonts.status === 'loaded' && window.x > 1";
  page.clicks = {"button[aria-label='Accept all']", "#more"};
  page.remove = {"aside, .ad"};
  // Zero differs from the default of 50, so it has to be written out and not taken for a value
  // left unset.
  page.margin = 0;
  page.viewport = true;
  page.lossless = true;
  page.transparent = true;
  page.paper = "letter";
  page.touch = true;

  // Reading starts from default options, so whatever matches page afterwards can only have come
  // through the text.
  PageOptions read;
  std::string error;
  ASSERT_TRUE(ParseLineOptions(PageOptionsText(page), read, error)) << error << "\n" << PageOptionsText(page);
  EXPECT_TRUE(read == page) << PageOptionsText(page);
  // Defaults produce no text at all, so a page without options of its own adds nothing.
  EXPECT_EQ(PageOptionsText(PageOptions()), "");
  // The file holds "u:p", and the text may carry its path but not what is in it.
  EXPECT_EQ(PageOptionsText(page).find("u:p"), std::string::npos) << "the auth file's text was sent";
}

// --- addresses -------------------------------------------------------------

struct AddressCase {
  const char* given;
  const char* address;  // null: refused
};

// The quotes make blanks at either end of an address visible in a failure message.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.given << '"'; }

const AddressCase kAddresses[] = {
    {"example.org", "http://example.org"},
    {"  example.org/a b ", "http://example.org/a b"},
    {"localhost:8080", "http://localhost:8080"},
    {"localhost:8080/x?y#z", "http://localhost:8080/x?y#z"},
    {"127.0.0.1:8080", "http://127.0.0.1:8080"},
    {"[::1]:8080/", "http://[::1]:8080/"},
    {"https://example.org/", "https://example.org/"},
    {"HTTP://Example.org/", "HTTP://Example.org/"},
    {"about:blank", "about:blank"},
    // A script run on the page shown: no page at all.
    {"javascript:void(0)", nullptr},
    {" JavaScript:alert('é')", nullptr},
    {"java\tscript:1", nullptr},
    {"data:text/html,<p>a b</p>", "data:text/html,<p>a b</p>"},
    {"file:///usr/share/doc/", "file:///usr/share/doc/"},
    {"/usr/share/doc/a b.html", "file:///usr/share/doc/a%20b.html"},
    {"", nullptr},
    {"   ", nullptr},
    {"http://", nullptr},
    {"https:///path", nullptr},
    {"http:example.org", nullptr},
    {"exa mple.org", nullptr},
    {"http://a<b/", nullptr},
    {"http://x:99999/", nullptr},
    {"::::", nullptr},
};

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, AreMadeAsAnAddressBarMakesThem) {
  std::string address, error;
  const bool made = PageAddress(GetParam().given, address, error);
  if (!GetParam().address) {
    EXPECT_FALSE(made) << address;
    EXPECT_NE(error, "");
  } else {
    ASSERT_TRUE(made) << error;
    EXPECT_EQ(address, GetParam().address);
  }
}

// With no name function, rows are numbered from 0, so inserting one shifts the test names of those
// after it.
INSTANTIATE_TEST_SUITE_P(Capture, Addresses, ::testing::ValuesIn(kAddresses));

// --- the auth file ---------------------------------------------------------

struct AuthCase {
  const char* label;
  const char* text;
  mode_t mode;
  // A null user marks the whole row as refused, and password is then not looked at. An empty
  // password is a valid result and is written "", not null.
  const char* user;      // null: refused
  const char* password;
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.label; }

// Only the first colon splits, so "alice:a:b c" gives the user alice and the password "a:b c". One
// line end, \n or \r\n, is dropped, but a second line is refused. Modes 0600 and 0400 pass; a read
// or write bit for the group or others, as in 0640 or 0602, does not.
const AuthCase kAuth[] = {
    {"OneLine", "alice:secret\n", 0600, "alice", "secret"},
    {"NoLineEnd", "alice:secret", 0400, "alice", "secret"},
    {"WindowsLineEnd", "alice:secret\r\n", 0600, "alice", "secret"},
    {"ColonInThePassword", "alice:a:b c\n", 0600, "alice", "a:b c"},
    {"EmptyPassword", "alice:\n", 0600, "alice", ""},
    {"ReadableByTheGroup", "alice:secret\n", 0640, nullptr, nullptr},
    {"ReadableByAll", "alice:secret\n", 0644, nullptr, nullptr},
    {"WritableByOthers", "alice:secret\n", 0602, nullptr, nullptr},
    {"NoColon", "alice secret\n", 0600, nullptr, nullptr},
    {"NoUser", ":secret\n", 0600, nullptr, nullptr},
    {"TwoLines", "alice:secret\nbob:other\n", 0600, nullptr, nullptr},
    {"Empty", "", 0600, nullptr, nullptr},
};

class AuthFiles : public ::testing::TestWithParam<AuthCase> {};

TEST_P(AuthFiles, GiveOneLoginOrARefusalThatNeverHoldsTheirText) {
  const AuthCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir / "login";
  test::WriteWholeFile(path, c.text);
  // The mode is set after writing, because 0400 would otherwise keep the file from being written,
  // and because chmod, unlike file creation, isn't cut down by the umask.
  chmod(path.c_str(), c.mode);
  Login login;
  std::string error;
  const bool read = ReadAuthFile(path, login, error);
  if (!c.user) {
    EXPECT_FALSE(read);
    EXPECT_NE(error, "");
    // Error messages may end up in logs, so a refusal must not quote the file. Rows meant to be
    // refused therefore carry the word "secret" wherever they have text.
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  } else {
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(login.user, c.user);
    EXPECT_EQ(login.password, c.password);
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, AuthFiles, ::testing::ValuesIn(kAuth),
                         [](const auto& info) { return std::string(info.param.label); });

// As a plain TEST this runs under AuthFiles, while the table's rows run under Capture/AuthFiles; a
// filter of AuthFiles.* selects only this one.
TEST(AuthFiles, AFolderOrAMissingFileIsRefused) {
  test::TempDir dir;
  Login login;
  std::string error;
  // The folder exists and can be opened, so finding something at the path is not enough for it to
  // be accepted as a login file.
  EXPECT_FALSE(ReadAuthFile(dir.Path(), login, error));
  EXPECT_FALSE(ReadAuthFile(dir / "missing", login, error));
}

}  // namespace
}  // namespace brisvane::capture
