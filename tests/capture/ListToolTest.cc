// brisvane-capture saving a list as a script runs it: its worker processes,
// the list read as it comes, shards, skips, tries again, the report, and
// what becomes of a list when a worker dies or the tool is ended.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/capture/CaptureRun.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

using test::Field;
using test::FileExists;
using test::ReadJpeg;
using test::ReadWholeFile;
using test::Lines;
using test::Outcome;
using test::SizedPage;
using test::StartsWith;
using test::Tool;

// The executable a process runs; empty when it cannot be told.
std::string ExeOf(pid_t pid) {
  char target[PATH_MAX];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, n) : "";
}

// The worker processes the tool runs now: its children that run what it
// runs (the command's tool, which the command became).
std::vector<pid_t> WorkersOf(pid_t tool) {
  const std::string exe = ExeOf(tool);
  std::vector<pid_t> workers;
  DIR* proc = opendir("/proc");
  if (!proc) return workers;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != tool || state == 'Z') continue;
    if (!exe.empty() && ExeOf(pid) == exe) workers.push_back(pid);
  }
  closedir(proc);
  return workers;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The process that holds the TCP socket of local port `port`, found by the
// socket's inode in /proc/net/tcp; 0 when none does.
pid_t OwnerOfPort(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line, inode;
  std::getline(tcp, line);  // the heading
  while (inode.empty() && std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        node;
    const auto colon = local.find(':');
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      inode = node;
  }
  if (inode.empty() || inode == "0") return 0;
  const std::string socket = "socket:[" + inode + "]";
  DIR* proc = opendir("/proc");
  pid_t owner = 0;
  while (const dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || owner) continue;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    while (const dirent* fd = dir ? readdir(dir) : nullptr) {
      char target[64];
      const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, n) == socket) owner = pid;
    }
    if (dir) closedir(dir);
  }
  if (proc) closedir(proc);
  return owner;
}

// The worker of `tool` that sent the last request for `path` (through its
// browser's network process): 0 when not found.
pid_t WorkerAsking(pid_t tool, const test::LoopbackServer& server, const std::string& path) {
  const std::vector<pid_t> workers = WorkersOf(tool);
  for (pid_t pid = OwnerOfPort(server.ClientPort(path)); pid > 1; pid = ParentOf(pid))
    if (std::find(workers.begin(), workers.end(), pid) != workers.end()) return pid;
  return 0;
}

// The lines of standard error that tell of line `number` of `list`.
std::vector<std::string> LinesOf(const std::string& err, const std::string& list, int number) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(err))
    if (StartsWith(line, list + ":" + std::to_string(number) + ": ")) found.push_back(line);
  return found;
}

// The line numbers standard error tells of, in its order.
std::vector<int> ToldLines(const std::string& err, const std::string& list) {
  std::vector<int> told;
  for (const std::string& line : Lines(err))
    if (StartsWith(line, list + ":")) told.push_back(std::atoi(line.c_str() + list.size() + 1));
  return told;
}

// "written", "skipped" or "failed": a report line's result.
std::string Result(const std::string& json) {
  if (Field(json, "ok") != "true") return "failed";
  return Field(json, "skipped") == "true" ? "skipped" : "written";
}

class ListTool : public ::testing::Test {
 protected:
  std::string Page(const std::string& name) { return server_.Url("/" + name + ".html"); }
  std::string Out(const std::string& name) { return dir_ / (name + ".jpg"); }
  std::string ListFile(const std::string& text) {
    test::WriteWholeFile(dir_ / "list.txt", text);
    return dir_ / "list.txt";
  }

  test::LoopbackServer server_;
  test::TempDir dir_{"capture-list"};
  Tool tool_;
};

// --- the list as it comes ---------------------------------------------------

TEST_F(ListTool, AListOnAPipeIsSavedLineByLineAsTheLinesCome) {
  server_.Add("/a.html", SizedPage(100, 900));
  server_.Add("/b.html", SizedPage(200, 900));
  tool_.pipeInput = true;
  // Line 2 is sent only once line 1's file is there, and the list ends
  // only after line 2's: a tool that waited for the list's end would never
  // write the first.
  int step = 0;
  gint64 since = g_get_monotonic_time();
  bool gaveUp = false;
  const Outcome run = tool_({"--jobs", "2", "--list", "-"}, [&](GPid, const std::string&) {
    const bool late = g_get_monotonic_time() - since > 30 * G_USEC_PER_SEC;
    if (step == 0) {
      tool_.Feed(Page("a") + "\t" + Out("a") + "\n");
      step = 1;
    } else if (step == 1 && (FileExists(Out("a")) || late)) {
      gaveUp = late;
      tool_.Feed("# a comment, then a blank line\n\n" + Page("b") + "\t" + Out("b") + "\n");
      step = 2;
      since = g_get_monotonic_time();
    } else if (step == 2 && (FileExists(Out("b")) || late)) {
      gaveUp = gaveUp || late;
      tool_.CloseInput();
      step = 3;
    }
  });
  EXPECT_FALSE(gaveUp) << "a line's file did not come before the list's end\n" << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadJpeg(Out("a")).ok);
  EXPECT_TRUE(ReadJpeg(Out("b")).ok);
}

struct EndlessCase {
  const char* label;
  std::string piece;  // sent over and over
  int status;         // the exit status at the end
  std::size_t lines;  // of standard error
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.label; }

const EndlessCase kEndless[] = {
    {"Comments", "# " + std::string(1000, 'c') + "\n", 0, 0},
    {"OneLineWithoutEnd", std::string(1024, 'x'), 2, 1},
    {"LinesOfAnotherShard", "http://127.0.0.1:9/\tx.jpg\n# the other shard's line\n", 0, 0},
};

class EndlessList : public ListTool, public ::testing::WithParamInterface<EndlessCase> {};

// A list of any length is read in memory of its own size: 256 MB through a
// pipe, and the tool stays far below.
TEST_P(EndlessList, IsReadInBoundedMemory) {
  const EndlessCase& c = GetParam();
  constexpr std::size_t kSent = 256u << 20;
  constexpr long kBoundKb = 96 * 1024;
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += c.piece;
  tool_.pipeInput = true;
  long peakKb = 0;
  bool sent = false;
  std::vector<std::string> args{"--list", "-"};
  if (StartsWith(c.label, "LinesOf")) args = {"--shard", "1/2", "--list", "-"};
  const Outcome run = tool_(args, [&](GPid pid, const std::string&) {
    if (sent) return;
    for (std::size_t done = 0; done < kSent; done += chunk.size())
      if (!tool_.Feed(chunk)) break;
    peakKb = test::PeakKb(pid);
    tool_.CloseInput();
    sent = true;
  }, 120000);
  EXPECT_EQ(run.status, c.status) << run.err.substr(0, 2000);
  EXPECT_EQ(Lines(run.err).size(), c.lines) << run.err.substr(0, 2000);
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, kBoundKb) << "the tool grew with the list";
}

INSTANTIATE_TEST_SUITE_P(Capture, EndlessList, ::testing::ValuesIn(kEndless),
                         [](const auto& info) { return std::string(info.param.label); });

// --- order, report ----------------------------------------------------------

TEST_F(ListTool, LinesAreToldAndReportedInTheListsOrderWhateverOrderTheyEndIn) {
  test::LoopbackServer::Page slow{SizedPage(300, 1000)};
  slow.delayMs = 2500;
  server_.Add("/slow.html", slow);
  server_.Add("/fast.html", SizedPage(100, 2000));
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
  const std::string list = ListFile(Page("slow") + "\t" + Out("slow") + "\n" +  // 1
                                    refused + "\t" + Out("refused") + "\n" +     // 2
                                    "no tab\n" +                                 // 3
                                    "# four\n" +                                 // 4
                                    Page("fast") + "\t" + Out("fast") + "\n");   // 5
  const std::string report = dir_ / "report.jsonl";
  const Outcome run = tool_({"--jobs", "3", "--verbose", "--report", report, "--list", list});
  EXPECT_EQ(run.status, 2) << run.err;
  // The fast ones end long before the slow first line, and wait for it.
  EXPECT_EQ(ToldLines(run.err, list), (std::vector<int>{1, 2, 3, 5})) << run.err;
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), 4u) << ReadWholeFile(report);
  std::vector<std::string> got;
  for (const std::string& r : records)
    got.push_back(Field(r, "line") + " " + Result(r) + " " + Field(r, "kind"));
  EXPECT_EQ(got, (std::vector<std::string>{"1 written ", "2 failed unreachable",
                                           "3 failed usage", "5 written "}));
  EXPECT_EQ(Field(records[0], "url"), Page("slow"));
  EXPECT_EQ(Field(records[0], "output"), Out("slow"));
  EXPECT_EQ(Field(records[0], "width") + "x" + Field(records[0], "height"), "1330x1050");
  EXPECT_EQ(Field(records[0], "bytes"), std::to_string(ReadWholeFile(Out("slow")).size()));
  EXPECT_GE(std::atoi(Field(records[0], "ms").c_str()), 2500);
  EXPECT_NE(Field(records[1], "text").find("refused"), std::string::npos) << records[1];
  EXPECT_EQ(records[0].rfind("{\"line\":1,", 0), 0u) << "the line must come first, to join by";
}

TEST_F(ListTool, TheReportGoesToStandardOutputAloneWithADash) {
  server_.Add("/a.html", SizedPage(100, 900));
  const std::string list = ListFile(Page("a") + "\t" + Out("a") + "\nbad line\n");
  const Outcome run = tool_({"--report", "-", "--list", list});
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> records = Lines(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out;
  EXPECT_EQ(Result(records[0]), "written");
  EXPECT_EQ(Field(records[1], "kind"), "usage");
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

// --- shards and skips -------------------------------------------------------

// Each line goes to one shard by its own number, so that the shards of any
// engine's tasks make the list, and each tells its lines by their numbers.
TEST_F(ListTool, ShardsSplitAListByLineNumberAndTheirReportsJoinIntoTheWholeList) {
  std::string text;
  for (int i = 1; i <= 8; ++i) {
    if (i == 3) {
      text += "# three\n";
    } else if (i == 5) {
      text += "bad line five\n";
    } else {
      server_.Add("/p" + std::to_string(i) + ".html", SizedPage(50 * i, 900));
      text += Page("p" + std::to_string(i)) + "\t" + Out("p" + std::to_string(i)) + "\n";
    }
  }
  const std::string list = ListFile(text);
  std::map<int, std::vector<int>> told;  // shard -> line numbers in its report
  for (int shard = 1; shard <= 3; ++shard) {
    const std::string report = dir_ / ("report-" + std::to_string(shard) + ".jsonl");
    const Outcome run = tool_({"--jobs", "2", "--shard", std::to_string(shard) + "/3", "--report",
                               report, "--list", list});
    // Line 5 (5 mod 3 = 2) is the third shard's.
    EXPECT_EQ(run.status, shard == 3 ? 2 : 0) << shard << ": " << run.err;
    EXPECT_EQ(ToldLines(run.err, list), shard == 3 ? std::vector<int>{5} : std::vector<int>{})
        << run.err;
    for (const std::string& r : Lines(ReadWholeFile(report))) {
      const int line = std::atoi(Field(r, "line").c_str());
      EXPECT_EQ(line % 3, shard - 1) << r;
      told[shard].push_back(line);
    }
  }
  EXPECT_EQ(told[1], (std::vector<int>{6}));  // and line 3, a comment
  EXPECT_EQ(told[2], (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(told[3], (std::vector<int>{2, 5, 8}));
  for (int i : {1, 2, 4, 6, 7, 8}) {
    const test::JpegFile jpeg = ReadJpeg(Out("p" + std::to_string(i)));
    ASSERT_TRUE(jpeg.ok) << i << ": " << jpeg.error;
    EXPECT_EQ(server_.Hits("/p" + std::to_string(i) + ".html"), 1) << i;
  }
  // The reports joined as the README says: every line once, in order.
  const std::string joined = dir_ / "joined.jsonl";
  ASSERT_EQ(std::system(("sort -t: -k2,2n '" + (dir_ / "report-1.jsonl") + "' '" +
                         (dir_ / "report-2.jsonl") + "' '" + (dir_ / "report-3.jsonl") + "' > '" +
                         joined + "'")
                            .c_str()),
            0);
  std::vector<int> lines;
  for (const std::string& r : Lines(ReadWholeFile(joined)))
    lines.push_back(std::atoi(Field(r, "line").c_str()));
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 4, 5, 6, 7, 8}));
}

TEST_F(ListTool, SkipExistingPassesOverAPageWhoseFileIsThereAndSaysSo) {
  server_.Add("/old.html", SizedPage(100, 900));
  server_.Add("/new.html", SizedPage(200, 900));
  test::WriteWholeFile(Out("old"), "written by an earlier run");
  const std::string list =
      ListFile(Page("old") + "\t" + Out("old") + "\n" + Page("new") + "\t" + Out("new") + "\n");
  const std::string report = dir_ / "report.jsonl";
  const Outcome quiet = tool_({"--skip-existing", "--report", report, "--list", list});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(server_.Hits("/old.html"), 0);
  EXPECT_EQ(ReadWholeFile(Out("old")), "written by an earlier run");
  EXPECT_TRUE(ReadJpeg(Out("new")).ok);
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Result(records[0]), "skipped");
  EXPECT_EQ(Result(records[1]), "written");

  // Run again, both are there now; --verbose tells of each.
  const Outcome again = tool_({"--skip-existing", "--verbose", "--list", list});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(server_.Hits("/new.html"), 1);
  EXPECT_EQ(LinesOf(again.err, list, 1).size(), 1u) << again.err;
  EXPECT_NE(again.err.find("skipped"), std::string::npos) << again.err;
  // Without the option, the page is saved over the old file.
  EXPECT_EQ(tool_({"--list", list}).status, 0);
  EXPECT_TRUE(ReadJpeg(Out("old")).ok);
}

// The smallest whole JPEG as far as a skip looks: its start and its end.
const std::string kWholeJpeg("\xff\xd8\xff\xe0 an image \xff\xd9", 16);

struct SkipCase {
  const char* label;
  bool list;   // a list of the one page, or the page on the command line
  bool split;  // --split, and the page too tall for one JPEG
  std::vector<std::pair<const char*, std::string>> there;  // files there, in the test's folder
  bool skipped;  // else the page is saved over them
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.label; }

const SkipCase kSkips[] = {
    {"OnePageWhoseFileIsThere", false, false, {{"page.jpg", "written by an earlier run"}}, true},
    {"ListPageWhoseJpegIsWhole", true, false, {{"page.jpg", kWholeJpeg}}, true},
    // Written whole or not at all: an empty file, or an image cut short,
    // is no earlier save of ours.
    {"OnePageWhoseFileIsEmpty", false, false, {{"page.jpg", ""}}, false},
    {"ListPageWhoseFileIsEmpty", true, false, {{"page.jpg", ""}}, false},
    {"ListPageWhoseJpegIsCutShort", true, false, {{"page.jpg", kWholeJpeg.substr(0, 12)}}, false},
    // A page in parts is passed over when its whole set is there.
    {"SplitPageWhosePartsAreThere", false, true, {{"page-1.jpg", kWholeJpeg}, {"page-2.jpg", kWholeJpeg}}, true},
    {"SplitListPageWhosePartsAreThere", true, true, {{"page-1.jpg", kWholeJpeg}, {"page-2.jpg", kWholeJpeg}}, true},
    {"SplitPageWithAPartCutShort", false, true,
     {{"page-1.jpg", kWholeJpeg}, {"page-2.jpg", kWholeJpeg.substr(0, 5)}}, false},
};

class Skips : public ListTool, public ::testing::WithParamInterface<SkipCase> {};

// A file that is there is passed over, as one page and in a list alike:
// the page is not asked for and the file stays as it was; a file that is
// no whole save is saved over.
TEST_P(Skips, AFileThereIsPassedOverAndToldSo) {
  const SkipCase& c = GetParam();
  // A page taller than one JPEG at the width of 50 asked for.
  server_.Add("/page.html", SizedPage(40, c.split ? 65500 : 900));
  for (const auto& [name, text] : c.there) test::WriteWholeFile(dir_ / name, text);
  const std::string report = dir_ / "report.jsonl";
  std::vector<std::string> args{"--skip-existing", "--verbose", "--report", report, "--width", "50"};
  if (c.split) args.push_back("--split");
  if (c.list) {
    args.insert(args.end(), {"--list", ListFile(Page("page") + "\t" + Out("page") + "\n")});
  } else {
    args.insert(args.end(), {Page("page"), Out("page")});
  }
  const Outcome run = tool_(args);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), 1u) << ReadWholeFile(report);
  if (c.skipped) {
    EXPECT_EQ(server_.Hits("/page.html"), 0);
    std::string files;
    for (const auto& [name, text] : c.there) {
      EXPECT_EQ(ReadWholeFile(dir_ / name), text) << name;
      EXPECT_NE(run.err.find(": skipped, " + (dir_ / name) + " is there already"), std::string::npos) << run.err;
      files += (files.empty() ? "\"" : ",\"") + (dir_ / name) + "\"";
    }
    EXPECT_EQ(Result(records[0]), "skipped") << records[0];
    EXPECT_NE(records[0].find("\"files\":[" + files + "]"), std::string::npos) << records[0];
  } else {
    EXPECT_EQ(server_.Hits("/page.html"), 1);
    EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
    EXPECT_EQ(Result(records[0]), "written") << records[0];
    for (const auto& [name, text] : c.there) EXPECT_TRUE(ReadJpeg(dir_ / name).ok) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, Skips, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.label); });

// --- tries again ------------------------------------------------------------

struct RetryCase {
  const char* label;
  int resets;        // of the page's first requests
  int widthPx;       // of the page's block
  std::vector<std::string> options;
  bool list;         // a list of the one page, or the page on the command line
  int status;
  int hits;          // requests the page got in all
  unsigned tries;    // the report's: how often the page was given to a browser
  int unanswered = 0;  // of the page's first requests, taken and never answered
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.label; }

const RetryCase kRetries[] = {
    {"ResetOnceTriedAgain", 1, 100, {"--retries", "1"}, true, 0, 2, 2},
    {"ResetOnceNotTriedWithoutRetries", 1, 100, {}, true, 2, 1, 1},
    {"ResetAlwaysTriedOnceAndRetriesMore", 9, 100, {"--retries", "2"}, true, 2, 3, 3},
    {"TooLargeNeverTriedAgain", 0, 17000, {"--retries", "2"}, true, 2, 1, 1},
    {"OnePageResetOnceTriedAgain", 1, 100, {"--retries", "1"}, false, 0, 2, 2},
    {"OnePageTooLargeNeverTriedAgain", 0, 17000, {"--retries", "2"}, false, 2, 1, 1},
    // No answer in time: the load ends at the timeout, the try again loads.
    {"NoAnswerInTimeTriedAgain", 0, 100, {"--retries", "1", "--timeout", "1"}, true, 0, 2, 2, 1},
    {"NoAnswerInTimeNotTriedWithoutRetries", 0, 100, {"--timeout", "1"}, true, 2, 1, 1, 1},
    {"OnePageNoAnswerInTimeTriedAgain", 0, 100, {"--retries", "2", "--timeout", "1"}, false, 0, 3, 3, 2},
};

class Retries : public ListTool, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, TryAgainOnlyAFailureThatMayPass) {
  const RetryCase& c = GetParam();
  test::LoopbackServer::Page page{SizedPage(c.widthPx, 900)};
  page.resets = c.resets;
  test::LoopbackServer::Page unanswered = page;
  unanswered.never = true;
  server_.Add("/page.html", c.unanswered > 0 ? unanswered : page);
  const std::string report = dir_ / "report.jsonl";
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--verbose", "--report", report});
  const std::string list = ListFile(Page("page") + "\t" + Out("page") + "\nbad\n");
  if (c.list) {
    args.insert(args.end(), {"--list", list});
  } else {
    args.insert(args.end(), {Page("page"), Out("page")});
  }
  // Once its requests have gone unanswered, the page answers.
  const Outcome run = tool_(args, [&](GPid, const std::string&) {
    if (c.unanswered > 0 && server_.Hits("/page.html") == c.unanswered) server_.Add("/page.html", page);
  });
  const int status = c.list && c.status == 0 ? 2 : c.status;  // the bad line fails the list
  EXPECT_EQ(run.status, status) << run.err;
  EXPECT_EQ(server_.Hits("/page.html"), c.hits) << run.err;
  EXPECT_EQ(FileExists(Out("page")), c.status == 0);
  if (c.list) {
    EXPECT_EQ(LinesOf(run.err, list, 2).size(), 1u) << "the bad line, once\n" << run.err;
  }
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), c.list ? 2u : 1u) << ReadWholeFile(report);
  EXPECT_EQ(Field(records[0], "tries"), std::to_string(c.tries)) << records[0];
  if (c.status != 0) {
    EXPECT_NE(Field(records[0], "kind"), "") << records[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, Retries, ::testing::ValuesIn(kRetries),
                         [](const auto& info) { return std::string(info.param.label); });

// --- workers ----------------------------------------------------------------

struct KillCase {
  const char* label;
  int kills;  // of the worker saving line 3
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }

const KillCase kKills[] = {{"KilledOnceTriedAgainInANewWorker", 1}, {"KilledTwiceReported", 2}};

class KilledWorker : public ListTool, public ::testing::WithParamInterface<KillCase> {};

// A worker killed in the middle of its page costs that page at most: the
// list goes on and ends with every other page written, and that one told
// and tried again in a new worker (the list is kept open meanwhile, so that
// the other worker is there, idle, to take it were it not for that).
TEST_P(KilledWorker, CostsAtMostItsPage) {
  const KillCase& c = GetParam();
  // Each page tells which page of its browser it is: a new worker's first.
  const auto counting = [](int height) {
    return "<!DOCTYPE html><html><body style='margin:0'><div style='width:300px;height:" +
           std::to_string(height) + "px;background:#c03'></div><script>"
           "const n = +(localStorage.getItem('n') || 0) + 1; localStorage.setItem('n', n);"
           "fetch('/seen/' + location.pathname.slice(1) + '/' + n);</script></body></html>";
  };
  std::string text;
  for (int i = 1; i <= 6; ++i) {
    test::LoopbackServer::Page page{counting(900 + 10 * i)};
    page.never = i == 3;  // held until its worker is killed
    server_.Add("/p" + std::to_string(i) + ".html", page);
    text += Page("p" + std::to_string(i)) + "\t" + Out("p" + std::to_string(i)) + "\n";
  }
  tool_.pipeInput = true;
  bool fed = false;
  int kills = 0;
  std::vector<pid_t> killed;
  const std::string report = dir_ / "report.jsonl";
  const Outcome run = tool_({"--jobs", "2", "--report", report, "--list", "-"}, [&](GPid pid, const std::string&) {
    if (!fed) fed = tool_.Feed(text);
    if (kills == c.kills) {
      if (c.kills == 2 || FileExists(Out("p3"))) tool_.CloseInput();
      return;
    }
    if (server_.Hits("/p3.html") != kills + 1) return;
    for (int i : {1, 2, 4, 5, 6})
      if (!FileExists(Out("p" + std::to_string(i)))) return;
    const pid_t worker = WorkerAsking(pid, server_, "/p3.html");
    if (!worker || WorkersOf(pid).size() != 2) return;  // the other one waits for a line
    if (kills + 1 == c.kills) server_.Add("/p3.html", counting(930));  // the last try loads
    kill(worker, SIGKILL);
    killed.push_back(worker);
    ++kills;
  });
  ASSERT_EQ(kills, c.kills) << run.err;
  for (int i : {1, 2, 4, 5, 6}) {
    const test::JpegFile jpeg = ReadJpeg(Out("p" + std::to_string(i)));
    ASSERT_TRUE(jpeg.ok) << i << ": " << jpeg.error;
    EXPECT_EQ(jpeg.height, 900 + 10 * i + 50);
  }
  const std::string list = "standard input";
  const std::vector<std::string> told = LinesOf(run.err, list, 3);
  EXPECT_EQ(ToldLines(run.err, list), std::vector<int>(told.size(), 3)) << run.err;
  ASSERT_GE(told.size(), 1u) << run.err;
  EXPECT_NE(told[0].find("(it was killed by signal 9 (Killed)); trying again in a new process"),
            std::string::npos)
      << told[0];
  if (c.kills == 1) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(told.size(), 1u) << run.err;
    EXPECT_EQ(ReadJpeg(Out("p3")).height, 930 + 50);
    EXPECT_EQ(server_.Hits("/seen/p3.html/1"), 1) << "line 3 was not tried in a new worker";
  } else {
    EXPECT_EQ(run.status, 2) << run.err;
    ASSERT_EQ(told.size(), 2u) << run.err;
    EXPECT_NE(told[1].find("ended abnormally. (it was killed by signal 9 (Killed))"),
              std::string::npos)
        << told[1];
    EXPECT_FALSE(FileExists(Out("p3")));
  }
  for (pid_t pid : killed) EXPECT_FALSE(Alive(pid));
  // Given to a browser twice: the worker killed, then a new one.
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), 6u) << ReadWholeFile(report);
  EXPECT_EQ(Field(records[2], "line") + " tries " + Field(records[2], "tries"), "3 tries 2");
  EXPECT_EQ(Field(records[0], "tries"), "1");
}

INSTANTIATE_TEST_SUITE_P(Capture, KilledWorker, ::testing::ValuesIn(kKills),
                         [](const auto& info) { return std::string(info.param.label); });

struct ReplaceCase {
  const char* label;
  const char* workerPages;
  std::vector<int> seen;  // each page's number in its browser
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }

const ReplaceCase kReplaces[] = {
    {"EveryTwoPages", "2", {1, 2, 1, 2, 1}},
    {"Never", "0", {1, 2, 3, 4, 5}},
};

class WorkerPages : public ListTool, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(WorkerPages, AWorkerIsReplacedAfterItsNumberOfPages) {
  const ReplaceCase& c = GetParam();
  std::string text;
  for (int i = 1; i <= 5; ++i) {
    server_.Add("/p" + std::to_string(i) + ".html",
                "<!DOCTYPE html><body style='margin:0'><div style='height:900px'></div><script>"
                "const n = +(localStorage.getItem('n') || 0) + 1; localStorage.setItem('n', n);"
                "fetch('/seen/" + std::to_string(i) + "/' + n);</script></body>");
    text += Page("p" + std::to_string(i)) + "\t" + Out("p" + std::to_string(i)) + "\n";
  }
  const Outcome run = tool_({"--worker-pages", c.workerPages, "--list", ListFile(text)});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(server_.Hits("/seen/" + std::to_string(i) + "/" + std::to_string(c.seen[i - 1])), 1)
        << "page " << i;
    EXPECT_TRUE(ReadJpeg(Out("p" + std::to_string(i))).ok) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, WorkerPages, ::testing::ValuesIn(kReplaces),
                         [](const auto& info) { return std::string(info.param.label); });

struct DrawCase {
  const char* label;
  int height;         // of each of the two pages' block
  bool drawnAtOnce;   // may the two be drawn at the same time
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.label; }

// 1330 x 26 050 is above the tall size (32 megapixels); 1330 x 2050 below.
const DrawCase kDraws[] = {
    {"TallPagesOneAtATimeOfTwoJobs", 26000, false},
    {"SmallPagesSideBySide", 2000, true},
};

class Drawing : public ListTool, public ::testing::WithParamInterface<DrawCase> {};

// The drawing moves the page's root under the view; the page sees that
// and holds its drawing up for 3 s with a request it waits for. Two tall
// pages of two jobs (one tall page at a time): the second's drawing starts
// only once the first's has ended.
TEST_P(Drawing, OfTallPagesIsLimitedToHalfTheJobs) {
  const DrawCase& c = GetParam();
  std::string text;
  for (const char* name : {"a", "b"}) {
    server_.Add(std::string("/") + name + ".html",
                "<!DOCTYPE html><html><body style='margin:0'><div style='width:1200px;height:" +
                    std::to_string(c.height) + "px;background:#48c'></div><script>"
                    "new MutationObserver(() => {"
                    " if (window.held || !document.documentElement.style.transform.startsWith('translate')) return;"
                    " window.held = true; const r = new XMLHttpRequest();"
                    " r.open('GET', '/drawing/" + name + "', false); r.send(); })"
                    ".observe(document.documentElement, {attributes: true});</script></body></html>");
    test::LoopbackServer::Page hold{"held"};
    hold.delayMs = 3000;
    server_.Add(std::string("/drawing/") + name, hold);
    text += Page(name) + "\t" + Out(name) + "\n";
  }
  const Outcome run = tool_({"--jobs", "2", "--list", ListFile(text)});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> drawing;
  for (const std::string& event : server_.Events())
    if (event.find(" /drawing/") != std::string::npos) drawing.push_back(event.substr(0, event.find(' ')));
  ASSERT_EQ(drawing.size(), 4u) << "the pages did not see their drawing";
  const bool atOnce = drawing == std::vector<std::string>{"asked", "asked", "answered", "answered"};
  const bool inTurn = drawing == std::vector<std::string>{"asked", "answered", "asked", "answered"};
  EXPECT_TRUE(c.drawnAtOnce ? atOnce : inTurn)
      << "drawings: " << drawing[0] << " " << drawing[1] << " " << drawing[2] << " " << drawing[3];
  for (const char* name : {"a", "b"}) {
    const test::JpegFile jpeg = ReadJpeg(Out(name));
    ASSERT_TRUE(jpeg.ok) << name << ": " << jpeg.error;
    EXPECT_EQ(jpeg.height, c.height + 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, Drawing, ::testing::ValuesIn(kDraws),
                         [](const auto& info) { return std::string(info.param.label); });

// Ended by a signal, the tool ends its workers and waits for them before
// it ends itself.
TEST_F(ListTool, EndedBySignalItEndsItsWorkersFirst) {
  test::LoopbackServer::Page never{"never"};
  never.never = true;
  server_.Add("/a.html", never);
  server_.Add("/b.html", never);
  const std::string list =
      ListFile(Page("a") + "\t" + Out("a") + "\n" + Page("b") + "\t" + Out("b") + "\n");
  std::vector<pid_t> workers;
  const Outcome run = tool_({"--jobs", "2", "--list", list}, [&](GPid pid, const std::string&) {
    if (!workers.empty() || server_.Hits("/a.html") + server_.Hits("/b.html") < 2) return;
    workers = WorkersOf(pid);
    kill(pid, SIGTERM);
  });
  ASSERT_EQ(workers.size(), 2u) << run.err;
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status << "\n" << run.err;
  for (pid_t pid : workers) EXPECT_FALSE(Alive(pid)) << "worker " << pid << " outlived the tool";
}

TEST_F(ListTool, AListOnADisplayThatCannotBeOpenedSaysSoOnce) {
  for (auto& e : tool_.env)
    if (StartsWith(e, "DISPLAY=")) e = "DISPLAY=" + dir_.Path() + "/no-such-display";
  server_.Add("/a.html", SizedPage(100, 900));
  std::string text;
  for (int i = 0; i < 6; ++i) text += Page("a") + "\t" + Out("a" + std::to_string(i)) + "\n";
  const Outcome run = tool_({"--jobs", "4", "--list", ListFile(text)});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(Lines(run.err),
            std::vector<std::string>{"brisvane-capture: cannot open the display " + dir_.Path() +
                                     "/no-such-display"});
  EXPECT_EQ(server_.Hits("/a.html"), 0);
}

}  // namespace
}  // namespace brisvane
