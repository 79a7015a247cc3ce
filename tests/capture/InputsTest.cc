// brisvane-capture on inputs that cannot work and on pages that never end:
// each bad input is refused with a message before anything is loaded or
// opened for writing, and a page that would run for ever is told within a
// second of its limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/capture/CaptureRun.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

using test::Field;
using test::FileExists;
using test::Lines;
using test::Outcome;
using test::ReadJpeg;
using test::ReadWholeFile;
using test::StartsWith;
using test::Tool;

// One plain block 200 by 900 pixels, a page that renders without trouble, so a failing run has its
// cause in the arguments or the files, not in the page.
const char* const kPage =
    "<!DOCTYPE html><html><body style='margin:0'><div style='width:200px;height:900px;background:#36c'>"
    "</div></body></html>";

// GoogleTest builds a new fixture for each test case, so the server's hit counts start at zero and
// the folder starts empty. The checks on both rest on that.
class Inputs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/page.html", kPage);
    // A refresh with content=0 starts the next load as soon as one is done, so this page never
    // settles and only the time limit can end it.
    server_.Add("/refresh.html",
                "<!DOCTYPE html><html><head><meta http-equiv=refresh content=0></head><body>again</body></html>");
  }
  // Returns the path to hand to --list. A second call in the same test would replace the first
  // list, since the name is fixed.
  std::string ListOf(const std::string& text) {
    test::WriteWholeFile(dir_ / "list.txt", text);
    return dir_ / "list.txt";
  }

  test::LoopbackServer server_;
  test::TempDir dir_{"capture-inputs"};
  Tool tool_;
};

// --- limits -------------------------------------------------------------------

struct LimitCase {
  const char* label;
  std::vector<std::string> options;
  const char* path;
  bool list;
  // The "kind" the report's one record must carry: "script" where the given script spins,
  // "timeout" where the page keeps loading.
  const char* kind;
};

// GoogleTest finds this by its parameter's type and prints the label; without it a failure would
// show the struct as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

// Both ways to run for ever, given once on the command line and once through a list. The four
// share --timeout 3, and the bound in the test below is worked out from that number, so change
// them together.
const LimitCase kLimits[] = {
    {"ASpinningScript", {"--timeout", "3", "--script", "while (true) {}"}, "/page.html", false, "script"},
    {"ASpinningScriptInAList", {"--timeout", "3", "--script", "while (true) {}"}, "/page.html", true, "script"},
    {"APageThatReloadsItselfForEver", {"--timeout", "3"}, "/refresh.html", false, "timeout"},
    {"APageThatReloadsItselfForEverInAList", {"--timeout", "3"}, "/refresh.html", true, "timeout"},
};

// Inputs is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Limit : public Inputs, public ::testing::WithParamInterface<LimitCase> {};

// Not saved, and told within a second of the limit (as the report counts
// from the load): nothing waits on such a page once its time is up.
TEST_P(Limit, IsToldWithinASecondOfItsLimit) {
  const LimitCase& c = GetParam();
  const std::string report = dir_ / "report.jsonl";
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--report", report});
  if (c.list) {
    // The list's one line names the same page.jpg as the direct form does, so the final check that
    // nothing was saved holds for both.
    args.insert(args.end(), {"--list", ListOf(server_.Url(c.path) + "\t" + (dir_ / "page.jpg") + "\n")});
  } else {
    args.insert(args.end(), {server_.Url(c.path), dir_ / "page.jpg"});
  }
  const Outcome run = tool_(args);
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  // Must be an ASSERT: records[0] is read below and would be out of range if the report were
  // empty.
  ASSERT_EQ(records.size(), 1u) << run.err;
  EXPECT_EQ(Field(records[0], "kind"), c.kind) << records[0];
  // In milliseconds: the 3000 of --timeout 3 and the one second allowed on top.
  EXPECT_LT(std::atoll(Field(records[0], "ms").c_str()), 4000) << records[0];
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Capture, Limit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.label); });

// --- bad inputs ---------------------------------------------------------------

// The tool run with standard descriptor `closed` closed (-1: none), its
// standard error (unless closed) read back.
Outcome RunWithClosed(const std::vector<std::string>& args, const std::vector<std::string>& env, int closed,
                      const std::string& errFile) {
  // Both arrays are built before fork, so the child does nothing but plain system calls until
  // execve. Allocating there could hang if another thread held the heap's lock at the fork.
  std::vector<char*> argv = test::ExecArray(args, CAPTURE_EXE);
  std::vector<char*> envp = test::ExecArray(env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    // A descriptor of 0, 1 or 2 is now one of the standard ones and must stay. With null 5 and err
    // 6, say, both extra copies are closed and the tool does not inherit them.
    if (null > 2) close(null);
    if (err > 2) close(err);
    // Comes last, after the opens and dup2 calls: closed earlier, the number would be free and the
    // next open would take it again.
    if (closed >= 0) close(closed);
    execve(CAPTURE_EXE, argv.data(), envp.data());
    // Not exit(), which would run the test program's own exit handlers and flush its buffered
    // output a second time. No case expects 127, so a failed execve shows as a wrong status.
    _exit(127);
  }
  Outcome run;
  int status = 0;
  // The loop turns (the server answers) and looks every 10 ms; ended at
  // the limit should it hang (the test then fails).
  const guint tick = g_timeout_add(10, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  bool reaped = false;
  // waitpid gives 0 while the tool runs and its pid just once. After that it would fail, so reaped
  // remembers the success should the condition be asked again.
  const bool ended = test::RunUntil([&] { return reaped || (reaped = waitpid(pid, &status, WNOHANG) == pid); }, 30000);
  g_source_remove(tick);
  if (!ended) {
    kill(pid, SIGKILL);
    // Waits without WNOHANG, so the killed child is reaped and status is filled in before it is
    // decoded below.
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the tool did not end";
  }
  // An exit with 2 gives status 2 and signal 0; a death by SIGKILL gives status -1 and signal 9.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (FileExists(errFile)) run.err = ReadWholeFile(errFile);
  return run;
}

// The trailing members have defaults, so a row gives only what it needs. Rows are filled by
// position: a new member belongs at the end.
struct BadCase {
  const char* label;
  // The command line, given the test's folder and the page's address.
  std::function<std::vector<std::string>(const test::TempDir& dir, const std::string& url)> args;
  // In the table, 1 is a refused command line, 2 a bad list line or a closed standard descriptor
  // the run needed, and 0 a run that saves its page.
  int status;
  const char* told;  // part of standard error; "" when it says nothing
  bool written = false;  // ...and the page is saved all the same
  int closed = -1;       // the standard descriptor closed
  // Made before the run, in the test's folder: name, text ("FIFO": a FIFO).
  std::vector<std::pair<const char*, std::string>> files = {};
  // Replaces TMPDIR for the run; null keeps the one the tool's environment has.
  const char* tmpdir = nullptr;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

std::string Line(const std::string& url, const std::string& output) { return url + "\t" + output + "\n"; }

// The arguments are lambdas because folder and address exist only once a test runs. The last three
// rows are no refusals: they set written and expect the page to be saved.
const BadCase kBad[] = {
    {"AWidthAboveWhatTheBrowserRenders",
     [](const test::TempDir& dir, const std::string& url) {
       // One above the highest width allowed.
       return std::vector<std::string>{"--width", "16385", url, dir / "page.jpg"};
     },
     1, "--width must be a whole number from 1 to 16384"},
    {"AScriptThatIsNoUtf8",
     [](const test::TempDir& dir, const std::string& url) {
       return std::vector<std::string>{"--script", "document.title = '\xff'", url, dir / "page.jpg"};
     },
     1, "--script: the script is not UTF-8 text"},
    {"AStyleFileThatIsNoUtf8",
     [](const test::TempDir& dir, const std::string& url) {
       // The byte 0xE9 opens a three-byte sequence in UTF-8, and the space after it cannot
       // continue one.
       return std::vector<std::string>{"--style", "@" + (dir / "style.css"), url, dir / "page.jpg"};
     },
     1, "style.css: the file is not UTF-8 text", false, -1, {{"style.css", "body { color: red } /* \xe9 */"}}},
    {"AReportThatIsTheList",
     [](const test::TempDir& dir, const std::string&) {
       // The list holds a good line, so only the clash of the two paths can be refused. Had the
       // report been opened for writing first, the list would have been emptied.
       return std::vector<std::string>{"--report", dir / "list.txt", "--list", dir / "list.txt"};
     },
     1, "is the list itself", false, -1, {{"list.txt", "LIST"}}},
    {"AReportThatIsFile",
     [](const test::TempDir& dir, const std::string& url) {
       return std::vector<std::string>{"--report", dir / "page.jpg", url, dir / "page.jpg"};
     },
     1, "is FILE itself", false, -1, {{"page.jpg", "an old file"}}},
    {"AListsOutputWithANulInIt",
     [](const test::TempDir& dir, const std::string&) {
       return std::vector<std::string>{"--list", dir / "list.txt"};
     },
     2, ":1: bad line: it holds a NUL byte", false, -1, {{"list.txt", "LIST-WITH-NUL"}}},
    {"AListsOutputThatIsTheListItself",
     [](const test::TempDir& dir, const std::string&) {
       return std::vector<std::string>{"--list", dir / "list.txt"};
     },
     2, ":1: bad line: its OUTPUT is the list itself", false, -1, {{"list.txt", "LIST-OF-ITSELF"}}},
    {"AnAuthFileThatIsAFifo",
     [](const test::TempDir& dir, const std::string& url) {
       // Opening a FIFO to read blocks until something opens it to write, and nothing does here: a
       // tool that simply opened it would hang until the 30-second limit.
       return std::vector<std::string>{"--auth-file", dir / "auth", url, dir / "page.jpg"};
     },
     1, "auth: not a file", false, -1, {{"auth", "FIFO"}}},
    {"ImageToAClosedStandardOutput",
     [](const test::TempDir&, const std::string& url) { return std::vector<std::string>{url, "-"}; },
     2, "FILE -: standard output is closed", false, 1},
    {"AListFromAClosedStandardInput",
     [](const test::TempDir&, const std::string&) { return std::vector<std::string>{"--list", "-"}; },
     2, "--list -: standard input is closed", false, 0},
    {"AFileWithStandardOutputClosed",
     [](const test::TempDir& dir, const std::string& url) { return std::vector<std::string>{url, dir / "page.jpg"}; },
     0, "", true, 1},
    {"AFileWithStandardErrorClosed",
     [](const test::TempDir& dir, const std::string& url) { return std::vector<std::string>{url, dir / "page.jpg"}; },
     0, "", true, 2},
    {"ATmpdirNothingCanBeMadeIn",
     [](const test::TempDir& dir, const std::string& url) { return std::vector<std::string>{url, dir / "page.jpg"}; },
     0, "", true, -1, {}, "/proc"},
};

class BadInput : public Inputs, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, IsRefusedWithAMessageBeforeAnythingIsLoaded) {
  const BadCase& c = GetParam();
  const std::string url = server_.Url("/page.html");
  for (const auto& [name, text] : c.files) {
    // The words in capitals stand for content that needs the address or the folder, known only
    // now; other text is written as it is.
    if (text == "FIFO") {
      ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0);
    } else if (text == "LIST") {
      test::WriteWholeFile(dir_ / name, Line(url, dir_ / "page.jpg"));
    } else if (text == "LIST-WITH-NUL") {
      // The NUL is added as a string of length one, since a "\0" literal would append nothing.
      // Read as a C string, this output would end at a.jpg.
      test::WriteWholeFile(dir_ / name, Line(url, (dir_ / "a.jpg") + std::string(1, '\0') + "b.jpg"));
    } else if (text == "LIST-OF-ITSELF") {
      test::WriteWholeFile(dir_ / name, Line(url, dir_ / "list.txt"));
    } else {
      test::WriteWholeFile(dir_ / name, text);
    }
  }
  std::map<std::string, std::string> before;
  // Names and contents together, so a file made, removed or changed by the run shows as a
  // difference. The FIFO is passed over because reading it would block the test.
  for (const std::string& name : dir_.Names())
    if (name != "auth") before[name] = ReadWholeFile(dir_ / name);
  // Without a display: its own X server's key and pipes are then among
  // what the tool opens.
  std::vector<std::string> env = tool_.env;
  test::Unset(env, "DISPLAY");
  if (c.tmpdir) {
    // The old entry goes first so that the environment holds a single TMPDIR; with two, which one
    // counts would depend on the reader.
    test::Unset(env, "TMPDIR");
    env.push_back(std::string("TMPDIR=") + c.tmpdir);
  }
  // A folder apart from dir_, or the captured standard error would itself count as a file the run
  // made.
  test::TempDir aside("capture-inputs-err");
  const Outcome run = RunWithClosed(c.args(dir_, url), env, c.closed, aside / "err");
  EXPECT_EQ(run.status, c.status) << run.err;
  // An empty told means the tool must stay silent. With descriptor 2 closed nothing could have
  // been captured, so silence is not checked then.
  if (*c.told) {
    EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
  } else if (c.closed != 2) {
    EXPECT_EQ(run.err, "");
  }
  if (c.written) {
    EXPECT_TRUE(ReadJpeg(dir_ / "page.jpg").ok);
    // The checks below are for refusals; here the page was loaded and page.jpg is new, so they
    // would fail.
    return;
  }
  EXPECT_EQ(server_.Hits("/page.html"), 0) << "the page was loaded";
  // Nothing written, made or emptied.
  std::map<std::string, std::string> after;
  for (const std::string& name : dir_.Names())
    if (name != "auth") after[name] = ReadWholeFile(dir_ / name);
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Capture, BadInput, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brisvane
