// How brisvane-capture ends when it is ended, or a part of it dies: by a
// signal on any of its threads at each step of a page, a worker or a web
// process killed at each step, its X server gone. Whatever happens,
// nothing of the run stays (in TMPDIR, the runtime folder, the output
// folder), a file it was replacing is whole, old or new, and a page that
// may pass is tried again where the manual says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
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
using test::Lines;
using test::Outcome;
using test::ReadJpeg;
using test::ReadWholeFile;
using test::Tool;
using test::Join;
using test::kNoisePage;
using test::Set;
using test::Tree;
using test::Unset;

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The processes below `pid` (its children, theirs...).
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found{pid};
  for (std::size_t i = 0; i < found.size(); ++i) {
    GDir* tasks = g_dir_open(("/proc/" + std::to_string(found[i]) + "/task").c_str(), 0, nullptr);
    if (!tasks) continue;
    while (const char* task = g_dir_read_name(tasks)) {
      std::istringstream children(ReadFirstLine("/proc/" + std::to_string(found[i]) + "/task/" + task + "/children"));
      for (pid_t child; children >> child;) found.push_back(child);
    }
    g_dir_close(tasks);
  }
  found.erase(found.begin());
  return found;
}

// Empty when the process has gone meanwhile.
std::string CommandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : command)
    if (c == '\0') c = ' ';
  return command;
}

// Alive, not a zombie.
bool Running(pid_t pid) {
  const std::string stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The thread of `pid` named `name` (its comm); 0 when there is none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  pid_t found = 0;
  GDir* tasks = g_dir_open(("/proc/" + std::to_string(pid) + "/task").c_str(), 0, nullptr);
  while (const char* task = tasks ? g_dir_read_name(tasks) : nullptr)
    if (ReadFirstLine("/proc/" + std::to_string(pid) + "/task/" + task + "/comm") == name)
      found = std::atoi(task);
  if (tasks) g_dir_close(tasks);
  return found;
}

// The size of the hidden file of `output` being written, if there is one.
long long HiddenFileBytes(const std::string& dir, const std::string& output) {
  long long bytes = -1;
  GDir* folder = g_dir_open(dir.c_str(), 0, nullptr);
  while (const char* name = folder ? g_dir_read_name(folder) : nullptr) {
    struct stat st;
    if (test::StartsWith(name, "." + output + ".") && stat((dir + "/" + name).c_str(), &st) == 0)
      bytes = st.st_size;
  }
  if (folder) g_dir_close(folder);
  return bytes;
}

const char* const kOldFile = "the old file";

// A run in folders of its own: TMPDIR, HOME, the session's runtime folder
// (with another program's note in it) and the output folder, whose old
// files the run replaces.
class Endings : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/noise.html", kNoisePage);
    test::LoopbackServer::Page drip{"<!DOCTYPE html><body><p>arriving</p></body>"};
    drip.delayMs = 60000;
    server_.Add("/drip.html", drip);
    ASSERT_EQ(mkdir((runtime_ / ".flatpak").c_str(), 0700), 0);
    test::WriteWholeFile(runtime_ / ".flatpak/another-program", "kept");
    Set(tool_.env, "TMPDIR", tmp_.Path());
    Set(tool_.env, "HOME", home_.Path());
    Set(tool_.env, "XDG_RUNTIME_DIR", runtime_.Path());
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      Unset(tool_.env, name);
    Unset(tool_.env, "DISPLAY");  // its own X server, ended last
  }

  // A list of `count` pages of `path`, to p0.jpg, p1.jpg...
  std::string List(const std::string& path, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += server_.Url(path) + "?" + std::to_string(i) + "\t" + (out_ / ("p" + std::to_string(i) + ".jpg")) + "\n";
    test::WriteWholeFile(aside_ / "list.txt", text);
    return aside_ / "list.txt";
  }

  // Nothing of the run is left; each output is its old file or a whole
  // new JPEG.
  void ExpectNothingLeft(const std::vector<std::string>& outputs) {
    // The engine's processes may outlive the tool by a moment.
    test::RunUntil([&] { return tmp_.Names().empty() && Tree(runtime_.Path()).size() == 2; }, 3000);
    EXPECT_EQ(Join(tmp_.Names()), "") << "left in TMPDIR";
    EXPECT_EQ(Join(Tree(runtime_.Path())), ".flatpak, .flatpak/another-program") << "left in the runtime folder";
    EXPECT_EQ(Join(Tree(home_.Path())), "") << "left in HOME";
    EXPECT_EQ(Join(out_.Names()), Join(std::set<std::string>(outputs.begin(), outputs.end())))
        << "left in the output folder";
    for (const std::string& name : outputs)
      EXPECT_TRUE(ReadWholeFile(out_ / name) == kOldFile || ReadJpeg(out_ / name).ok) << name << " is half a file";
  }

  test::LoopbackServer server_;
  test::TempDir tmp_{"endings-tmpdir"}, home_{"endings-home"}, runtime_{"endings-runtime"};
  test::TempDir out_{"endings-out"}, aside_{"endings-aside"};
  Tool tool_;
};

// --- ended by a signal --------------------------------------------------------

enum class Step { Loading, Drawing, Writing };
enum class Thread { Any, NotTheMain };

struct SignalCase {
  const char* label;
  int signal;
  Step step;
  bool list;      // two pages of a list, --jobs 2, the signal to the list's process
  Thread thread;  // the process (any thread the kernel picks), or one of its other threads
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

const SignalCase kSignals[] = {
    {"SigintWhileLoading", SIGINT, Step::Loading, false, Thread::Any},
    {"SigtermWhileLoadingToAnotherThread", SIGTERM, Step::Loading, false, Thread::NotTheMain},
    {"SighupWhileLoading", SIGHUP, Step::Loading, false, Thread::Any},
    {"SigintWhileDrawingToAnotherThread", SIGINT, Step::Drawing, false, Thread::NotTheMain},
    {"SigtermWhileDrawing", SIGTERM, Step::Drawing, false, Thread::Any},
    {"SighupWhileDrawingToAnotherThread", SIGHUP, Step::Drawing, false, Thread::NotTheMain},
    {"SigintWhileWriting", SIGINT, Step::Writing, false, Thread::Any},
    {"SigtermWhileWritingToTheEncodersThread", SIGTERM, Step::Writing, false, Thread::NotTheMain},
    {"SighupWhileWritingToTheEncodersThread", SIGHUP, Step::Writing, false, Thread::NotTheMain},
    {"ListSigintWhileLoadingToAnotherThread", SIGINT, Step::Loading, true, Thread::NotTheMain},
    {"ListSigtermWhileLoading", SIGTERM, Step::Loading, true, Thread::Any},
    {"ListSighupWhileLoading", SIGHUP, Step::Loading, true, Thread::Any},
    {"ListSigintWhileDrawing", SIGINT, Step::Drawing, true, Thread::Any},
    {"ListSigtermWhileDrawingToAnotherThread", SIGTERM, Step::Drawing, true, Thread::NotTheMain},
    {"ListSighupWhileDrawing", SIGHUP, Step::Drawing, true, Thread::Any},
    {"ListSigintWhileWriting", SIGINT, Step::Writing, true, Thread::Any},
    {"ListSigtermWhileWriting", SIGTERM, Step::Writing, true, Thread::Any},
    {"ListSighupWhileWritingToAnotherThread", SIGHUP, Step::Writing, true, Thread::NotTheMain},
};

class SignalEnding : public Endings, public ::testing::WithParamInterface<SignalCase> {};

// Ended at any step, on any thread: the tool ends by the signal, and its
// files, its key folder, the engine's folders and its X server go first,
// in that order.
TEST_P(SignalEnding, EndsByTheSignalAndLeavesNothing) {
  const SignalCase& c = GetParam();
  const std::string path = c.step == Step::Loading ? "/drip.html" : "/noise.html";
  std::vector<std::string> outputs{"p0.jpg"};
  if (c.list) outputs.push_back("p1.jpg");
  for (const std::string& name : outputs) test::WriteWholeFile(out_ / name, kOldFile);
  const std::vector<std::string> args =
      c.list ? std::vector<std::string>{"--jobs", "2", "--list", List(path, 2)}
             : std::vector<std::string>{server_.Url(path), out_ / "p0.jpg"};
  bool sent = false;
  pid_t to = 0;
  const Outcome run = tool_(args, [&](GPid pid, const std::string&) {
    if (sent) return;
    const bool there = c.step == Step::Loading ? server_.Hits("/drip.html") >= (c.list ? 2 : 1)
                       : c.step == Step::Drawing ? HiddenFileBytes(out_.Path(), "p0.jpg") >= 0
                                                 : HiddenFileBytes(out_.Path(), "p0.jpg") >= (1 << 20);
    if (!there) return;
    // Another thread of the tool's: the encoder's, or the one that reads
    // the engine's lines.
    to = c.thread == Thread::Any ? pid
         : !c.list && c.step != Step::Loading ? ThreadNamed(pid, "brisvane-rows")
                                               : ThreadNamed(pid, "brisvane-err");
    if (to == 0) return;
    if (c.thread == Thread::Any) {
      kill(pid, c.signal);
    } else {
      syscall(SYS_tgkill, pid, to, c.signal);
    }
    sent = true;
  }, 90000);
  ASSERT_TRUE(sent) << "the step never came\n" << run.err;
  EXPECT_EQ(run.signal, c.signal) << "exit status " << run.status << "\n" << run.err;
  ExpectNothingLeft(outputs);
}

INSTANTIATE_TEST_SUITE_P(Capture, SignalEnding, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.label); });

// --- a part of it killed ------------------------------------------------------

enum class Victim { Worker, WebProcess };
enum class When { Start, Loading, Drawing, Writing };

struct KillCase {
  const char* label;
  Victim victim;
  When when;
  bool list;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }

const KillCase kKills[] = {
    {"WorkerAtItsStart", Victim::Worker, When::Start, true},
    {"WorkerWhileLoading", Victim::Worker, When::Loading, true},
    {"WorkerWhileDrawing", Victim::Worker, When::Drawing, true},
    {"WorkerWhileWriting", Victim::Worker, When::Writing, true},
    {"WebProcessOfAWorkerAtItsStart", Victim::WebProcess, When::Start, true},
    {"WebProcessOfAWorkerWhileLoading", Victim::WebProcess, When::Loading, true},
    {"WebProcessOfAWorkerWhileDrawing", Victim::WebProcess, When::Drawing, true},
    {"WebProcessOfAWorkerWhileWriting", Victim::WebProcess, When::Writing, true},
    {"WebProcessAtItsStart", Victim::WebProcess, When::Start, false},
    {"WebProcessWhileLoading", Victim::WebProcess, When::Loading, false},
    {"WebProcessWhileDrawing", Victim::WebProcess, When::Drawing, false},
    {"WebProcessWhileWriting", Victim::WebProcess, When::Writing, false},
};

class KilledPart : public Endings, public ::testing::WithParamInterface<KillCase> {};

// A dead worker or web process costs a try (a web process's death may pass:
// --retries tries it again; a worker's death is tried once more in a new
// worker), never a file: its hidden files and its web processes' notes are
// removed by the process that outlives it.
TEST_P(KilledPart, CostsATryAndLeavesNothing) {
  const KillCase& c = GetParam();
  // The page is held back by the server at first, long enough to be
  // killed while loading; drawn, it is the noise page.
  test::LoopbackServer::Page held{kNoisePage};
  held.delayMs = 1500;
  server_.Add("/held.html", held);
  const std::string path = c.when == When::Loading ? "/held.html" : "/noise.html";
  const std::string report = aside_ / "report.jsonl";
  std::vector<std::string> args{"--retries", "1", "--report", report};
  if (c.list) {
    args.insert(args.end(), {"--list", List(path, 1)});
  } else {
    args.insert(args.end(), {server_.Url(path) + "?0", out_ / "p0.jpg"});
  }
  bool killed = false;
  const Outcome run = tool_(args, [&](GPid pid, const std::string&) {
    if (killed) return;
    pid_t holder = pid;  // the process with the browser
    if (c.list) {
      holder = 0;
      for (pid_t child : Descendants(pid))
        if (CommandOf(child).find("--as-worker") != std::string::npos) holder = child;
      if (!holder) return;
    }
    std::vector<pid_t> web;
    for (pid_t below : Descendants(holder))
      if (CommandOf(below).find("WebKitWebProcess") != std::string::npos) web.push_back(below);
    if (c.victim == Victim::WebProcess && web.empty()) return;
    const bool now = c.when == When::Start ? true
                     : c.when == When::Loading ? server_.Hits("/held.html") >= 1
                     : c.when == When::Drawing ? HiddenFileBytes(out_.Path(), "p0.jpg") >= 0
                                               : HiddenFileBytes(out_.Path(), "p0.jpg") >= (1 << 20);
    if (!now) return;
    // Held still meanwhile, so that the drawing cannot end before.
    kill(holder, SIGSTOP);
    if (c.victim == Victim::Worker) {
      kill(holder, SIGKILL);
    } else {
      for (pid_t process : web) kill(process, SIGKILL);
    }
    kill(holder, SIGCONT);
    killed = true;
  }, 120000);
  ASSERT_TRUE(killed) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(test::FileExists(report)) << run.err;
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), 1u) << ReadWholeFile(report);
  EXPECT_EQ(Field(records[0], "ok"), "true") << records[0];
  // Killed before its page was given to it, a worker costs no try.
  if (!(c.victim == Victim::Worker && c.when == When::Start)) {
    EXPECT_EQ(Field(records[0], "tries"), "2") << records[0];
  }
  ExpectNothingLeft({"p0.jpg"});
  EXPECT_TRUE(ReadJpeg(out_ / "p0.jpg").ok);
}

INSTANTIATE_TEST_SUITE_P(Capture, KilledPart, ::testing::ValuesIn(kKills),
                         [](const auto& info) { return std::string(info.param.label); });

// The engine's own fatal error (GLib's g_error, as when a web process dies
// as it starts, raises SIGTRAP) while the one page is under way: told, with
// a line of the report, or tried again in a new process with --retries.
TEST_F(Endings, AFatalErrorOfTheEngineIsToldOrTriedAgain) {
  server_.Add("/page.html", test::SizedPage(200, 900));
  for (const char* retries : {"0", "1"}) {
    const std::string report = aside_ / (std::string("report-") + retries + ".jsonl");
    bool sent = false;
    const int asked = server_.Hits("/drip.html");
    const Outcome run = tool_({"--retries", retries, "--report", report, server_.Url("/drip.html"), out_ / "p0.jpg"},
                              [&](GPid pid, const std::string&) {
                                if (sent || server_.Hits("/drip.html") == asked) return;
                                // Only the first process: the page is then the one that loads.
                                server_.Add("/drip.html", test::SizedPage(200, 900));
                                kill(pid, SIGTRAP);
                                sent = true;
                              });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(test::FileExists(report)) << retries << ": exit status " << run.status << ", signal " << run.signal << "\n" << run.err;
    const std::vector<std::string> records = Lines(ReadWholeFile(report));
    ASSERT_EQ(records.size(), 1u) << ReadWholeFile(report);
    if (std::string(retries) == "0") {
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_TRUE(test::StartsWith(run.err, server_.Url("/drip.html") + ": ")) << run.err;
      EXPECT_EQ(Field(records[0], "kind"), "crashed") << records[0];
      ExpectNothingLeft({});
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(Field(records[0], "ok"), "true") << records[0];
      EXPECT_EQ(Field(records[0], "tries"), "2") << records[0];
      ExpectNothingLeft({"p0.jpg"});
      ASSERT_EQ(unlink((out_ / "p0.jpg").c_str()), 0);
    }
    test::LoopbackServer::Page drip{"<!DOCTYPE html><body><p>arriving</p></body>"};
    drip.delayMs = 60000;
    server_.Add("/drip.html", drip);
  }
}

// The tool's own X server killed part way through a list: every line is
// in the report (those not saved with why), and nothing is left.
TEST_F(Endings, AListWhoseDisplayDiesTellsEveryLine) {
  const std::string report = aside_ / "report.jsonl";
  const std::string list = List("/noise.html", 6);
  bool killed = false;
  const Outcome run = tool_({"--report", report, "--list", list}, [&](GPid pid, const std::string&) {
    if (killed || !test::FileExists(out_ / "p0.jpg")) return;
    for (pid_t child : Descendants(pid))
      if (CommandOf(child).rfind("Xvfb ", 0) == 0) {
        kill(child, SIGKILL);
        killed = true;
      }
  }, 120000);
  ASSERT_TRUE(killed) << run.err;
  EXPECT_EQ(run.status, 2) << run.err;
  std::vector<int> lines;
  for (const std::string& record : Lines(ReadWholeFile(report))) lines.push_back(std::atoi(Field(record, "line").c_str()));
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5, 6})) << ReadWholeFile(report);
  std::vector<std::string> written;
  for (const std::string& name : out_.Names()) written.push_back(name);
  ExpectNothingLeft(written);
}

// A web process stopped (SIGSTOP) cannot end with the tool: neither it nor
// its sandbox's wrappers outlive it.
TEST_F(Endings, AStoppedWebProcessDoesNotOutliveTheTool) {
  std::vector<pid_t> below;
  bool stopped = false;
  const Outcome run = tool_({"--timeout", "2", server_.Url("/drip.html"), out_ / "p0.jpg"},
                            [&](GPid pid, const std::string&) {
                              if (stopped || server_.Hits("/drip.html") == 0) return;
                              below = Descendants(pid);
                              for (pid_t process : below)
                                if (CommandOf(process).find("WebKitWebProcess") != std::string::npos) {
                                  kill(process, SIGSTOP);
                                  stopped = true;
                                }
                            });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(run.status, 2) << run.err;
  // Killed as the tool ends, they are gone once the kernel has taken them.
  test::RunUntil([&] {
    for (pid_t process : below)
      if (Running(process)) return false;
    return true;
  }, 2000);
  for (pid_t process : below) EXPECT_FALSE(Running(process)) << CommandOf(process) << " outlived the tool";
  ExpectNothingLeft({});
}

}  // namespace
}  // namespace brisvane
