// brisvane-capture as a script runs it: the built executable, pages from a
// loopback server, real files. Its JPEG is the one the Save command's road
// writes in this process for the same page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include "app/PageSave.h"
#include "tests/support/BandedPage.h"
#include "tests/support/Files.h"
#include "tests/support/ImageRows.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/WindowPage.h"
#include "tests/support/TempDir.h"
#include "tests/capture/CaptureRun.h"

namespace brisvane {
namespace {

using test::FileExists;
using test::Field;
using test::Lines;
using test::Outcome;
using test::ReadJpeg;
using test::ReadWholeFile;
using test::SizedPage;
using test::StartsWith;
using test::Tool;
using test::Join;
using test::kNoisePage;
using test::Set;
using test::Tree;
using test::Unset;

// A 400 x 900 block on a body without margins, taller than the window:
// measured at 1280 x 800 the browser becomes 1330 x 950.
const char* const kBlockPage =
    "<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0}</style></head>"
    "<body><div style='width:400px;height:900px;background:#3366cc'></div></body></html>";


// What the Save command's road writes for `url` in this process.
std::string SavedInProcess(const std::string& url, const std::string& path, int quality,
                           int minWidth) {
  TWebBrowser browser;
  browser.SetWidth(50);  // where the main window hosts it
  browser.SetHeight(312);
  browser.SetLayoutSize(minWidth, kMeasureHeight);
  std::wstring wide(url.begin(), url.end());
  browser.Navigate(wide);
  EXPECT_TRUE(WaitForPage(browser));
  const PageSaveResult result = SaveShownPage(
      browser, JpegTarget::File(path), [quality] { return static_cast<std::uint8_t>(quality); });
  EXPECT_TRUE(result.written) << result.reason;
  return FileExists(path) ? ReadWholeFile(path) : "";
}

class CaptureTool : public ::testing::Test {
 protected:
  void SetUp() override { server_.Add("/block.html", kBlockPage); }

  test::LoopbackServer server_;
  test::TempDir dir_{"capture-test"};
  Tool tool_;
};

struct SaveCase {
  const char* label;
  std::vector<std::string> options;
  int quality, minWidth;
  int width, height;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.label; }

const SaveCase kSaves[] = {
    {"Defaults", {}, 85, 1280, 1330, 950},
    {"Quality60", {"--quality", "60"}, 60, 1280, 1330, 950},
    {"Width800", {"--width=800"}, 85, 800, 850, 950},
    {"QualityByAStartOfItsName", {"--qual", "60"}, 60, 1280, 1330, 950},
};

class OnePage : public CaptureTool, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(OnePage, WritesTheSameJpegAsTheSaveCommandsRoadEveryTime) {
  const SaveCase& c = GetParam();
  const std::string url = server_.Url("/block.html");
  std::vector<std::string> args = c.options;
  args.push_back(url);
  args.push_back(dir_ / "page");  // taken as given: no ".jpg" added
  const Outcome first = tool_(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // nothing on success
  EXPECT_EQ(first.out, "");
  const std::string written = ReadWholeFile(dir_ / "page");

  args.back() = dir_ / "again.jpg";
  ASSERT_EQ(tool_(args).status, 0);
  EXPECT_EQ(ReadWholeFile(dir_ / "again.jpg"), written) << "the same page twice, other bytes";

  const test::JpegFile jpeg = ReadJpeg(dir_ / "page");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, c.width);
  EXPECT_EQ(jpeg.height, c.height);
  const unsigned char* block = jpeg.At(200, 150);
  EXPECT_NEAR(block[0], 0x33, 8);
  EXPECT_NEAR(block[1], 0x66, 8);
  EXPECT_NEAR(block[2], 0xcc, 8);
  EXPECT_GT(jpeg.At(c.width - 10, c.height - 10)[0], 0xf0);  // the margin, white

  EXPECT_TRUE(SavedInProcess(url, dir_ / "road.jpg", c.quality, c.minWidth) == written)
      << "not the bytes the Save command's road writes for the same page";
}

INSTANTIATE_TEST_SUITE_P(Capture, OnePage, ::testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.label); });

// The tool shows no window and reads a small GTK theme of its own in place
// of GTK's default one, which the window (and this process) read: a page's
// form controls, whose accent the engine takes from the theme, come out
// as the window's.
TEST_F(CaptureTool, DrawsFormControlsAsTheSaveCommandsRoadDoes) {
  server_.Add("/form.html",
              "<!DOCTYPE html><body style='margin:0;background:#fff'><p><input type='checkbox' "
              "checked> <input type='radio' checked> <input type='range'> <progress value='40' "
              "max='100'></progress> <select><option>one</option></select> <button>Button</button> "
              "<input value='text'></p><input type='checkbox' checked style='margin:0;"
              "transform:scale(10);transform-origin:0 0'></body>");
  const std::string url = server_.Url("/form.html");
  const Outcome run = tool_({url, dir_ / "form.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(SavedInProcess(url, dir_ / "road.jpg", 85, 1280) == ReadWholeFile(dir_ / "form.jpg"))
      << "not the bytes the Save command's road writes for the same page";
}

TEST_F(CaptureTool, DashWritesTheJpegToStandardOutputAndNothingElse) {
  const std::string url = server_.Url("/block.html");
  ASSERT_EQ(tool_({url, dir_ / "file.jpg"}).status, 0);
  const Outcome run = tool_({url, "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == ReadWholeFile(dir_ / "file.jpg"))
      << "standard output holds " << run.out.size() << " bytes, not the page's JPEG";
  EXPECT_FALSE(FileExists("-"));
}

TEST_F(CaptureTool, AListGoesOnPastABadLineAndAFailedPageAndTellsTheirLines) {
  server_.Add("/a.html", SizedPage(100, 880));
  server_.Add("/b.html", SizedPage(200, 920));
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
  const std::string list = dir_ / "list.txt";
  test::WriteWholeFile(list, "# pages\n" +                                   // 1
                                 server_.Url("/a.html") + "\t" + (dir_ / "a.jpg") + "\n" +  // 2
                                 "\n" +                                        // 3
                                 refusedUrl + "\t" + (dir_ / "refused.jpg") + "\n" +  // 4
                                 "no tab on this line\n" +                     // 5
                                 server_.Url("/b.html") + "\t" + (dir_ / "b.jpg") + "\r\n");  // 6

  const Outcome run = tool_({"--list", list});
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  std::string refusedLine, badLine;
  for (const auto& line : lines) {
    if (StartsWith(line, list + ":4: ")) refusedLine = line;
    if (StartsWith(line, list + ":5: ")) badLine = line;
  }
  EXPECT_TRUE(StartsWith(refusedLine, list + ":4: " + refusedUrl + ": ")) << run.err;
  EXPECT_EQ(refusedLine.find('\r'), std::string::npos);
  EXPECT_NE(badLine, "") << run.err;
  EXPECT_FALSE(FileExists(dir_ / "refused.jpg"));

  const test::JpegFile a = ReadJpeg(dir_ / "a.jpg"), b = ReadJpeg(dir_ / "b.jpg");
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(a.width * 1000 + a.height, 1330 * 1000 + 930);
  EXPECT_EQ(b.width * 1000 + b.height, 1330 * 1000 + 970);
}

// The page is laid out in the window measured, from its first script on.
TEST_F(CaptureTool, ThePageSeesTheMeasuringWindowWhileItLoads) {
  server_.Add("/size.html", test::kWindowPage);
  ASSERT_EQ(tool_({server_.Url("/size.html"), dir_ / "size.jpg"}).status, 0);
  for (const char* when : {"head", "ready", "load"})
    EXPECT_EQ(server_.Hits(std::string("/seen/") + when + "/desktop"), 1) << when;
}

TEST_F(CaptureTool, AListOnStandardInputIsNamedSo) {
  tool_.input = "oops\n" + server_.Url("/block.html") + "\t" + (dir_ / "p.jpg") + "\n";
  const Outcome run = tool_({"--list", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(StartsWith(run.err, "standard input:1: ")) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(ReadJpeg(dir_ / "p.jpg").ok);
}

TEST_F(CaptureTool, OnATerminalAListDrawsItsProgressInPlace) {
  int side = -1;
  const int terminal = test::OpenTerminal(side);
  ASSERT_GE(terminal, 0);
  tool_.errFd = side;
  test::WriteWholeFile(dir_ / "list.txt", server_.Url("/block.html") + "\t" + (dir_ / "1.jpg") +
                                              "\nbad line\n" + server_.Url("/block.html") + "\t" +
                                              (dir_ / "2.jpg") + "\n");
  const Outcome run = tool_({"--list", dir_ / "list.txt"});
  close(side);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  close(terminal);

  EXPECT_EQ(run.status, 2);
  // The failure on a line of its own over the progress line; the count of
  // all three lines reached at the end.
  EXPECT_NE(shown.find("\r\033[K" + (dir_ / "list.txt") + ":2: bad line"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r\033[K3 / 3 done, 1 failed, "), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
}

TEST_F(CaptureTool, ThreeJobsSaveSixPagesAtOnceEachToItsFile) {
  // Every answer is held back 2 s: three jobs ask for three pages before
  // the first answer comes; one job asks for the next only after it.
  std::string list;
  for (int i = 1; i <= 6; ++i) {
    const std::string path = "/p" + std::to_string(i) + ".html";
    test::LoopbackServer::Page page{SizedPage(50 * i, 800 + 40 * i)};
    page.delayMs = 2000;
    server_.Add(path, page);
    list += server_.Url(path) + "\t" + (dir_ / ("p" + std::to_string(i) + ".jpg")) + "\n";
  }
  test::WriteWholeFile(dir_ / "list.txt", list);

  auto asked = [&] {
    int n = 0;
    for (int i = 1; i <= 6; ++i) n += server_.Hits("/p" + std::to_string(i) + ".html") > 0;
    return n;
  };
  gint64 firstAsked = 0, thirdAsked = 0;
  const Outcome run = tool_({"--jobs", "3", "--list", dir_ / "list.txt"}, [&](GPid, const std::string&) {
    const gint64 now = g_get_monotonic_time();
    if (!firstAsked && asked() >= 1) firstAsked = now;
    if (!thirdAsked && asked() >= 3) thirdAsked = now;
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_NE(thirdAsked, 0);
  EXPECT_LT(thirdAsked - firstAsked, 2000 * 1000) << "the pages were not asked for at once";
  for (int i = 1; i <= 6; ++i) {
    const test::JpegFile jpeg = ReadJpeg(dir_ / ("p" + std::to_string(i) + ".jpg"));
    ASSERT_TRUE(jpeg.ok) << i << ": " << jpeg.error;
    EXPECT_EQ(jpeg.width, 1330) << i;
    EXPECT_EQ(jpeg.height, 800 + 40 * i + 50) << i;
    EXPECT_NEAR(jpeg.At(10, 10)[0], 0xcc, 8) << i;
  }
}

TEST_F(CaptureTool, APageSlowerThanTheTimeoutIsReportedNotWritten) {
  test::LoopbackServer::Page slow{kBlockPage};
  slow.delayMs = 20000;
  server_.Add("/slow.html", slow);
  const std::string url = server_.Url("/slow.html");
  const Outcome run = tool_({"--timeout", "1", url, dir_ / "slow.jpg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(StartsWith(run.err, url + ": ")) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "slow.jpg"));
}

// --- what the tool leaves ---------------------------------------------------

// A page that holds the tool in its load until it is ended: its paragraphs
// come one by one, for a minute.
std::string DripPage() { return "/drip.html"; }

struct EndCase {
  const char* label;
  int signal;           // 0: the run ends by itself
  bool ownDisplay;      // DISPLAY unset: the tool starts Xvfb
  bool sessionRuntime;  // XDG_RUNTIME_DIR names a folder of the session's
  bool list;            // eight pages of a list, --jobs 8
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

const EndCase kEnds[] = {
    {"NormalEndInASession", 0, false, true, false},
    {"NormalEndWithoutASession", 0, true, false, false},
    {"SigintOwnDisplayInASession", SIGINT, true, true, false},
    {"SigtermOwnDisplayWithoutASession", SIGTERM, true, false, false},
    {"SighupGivenDisplayWithoutASession", SIGHUP, false, false, false},
    {"SigtermGivenDisplayInASession", SIGTERM, false, true, false},
    {"SigintEightJobsOwnDisplay", SIGINT, true, false, true},
    {"SigtermEightJobsInASession", SIGTERM, false, true, true},
};

class Ending : public CaptureTool, public ::testing::WithParamInterface<EndCase> {};

// Nothing of the run stays in TMPDIR, in the session's runtime folder (what
// was there before stays) or in HOME, whether it ends or is ended.
TEST_P(Ending, LeavesNothingInTmpdirTheRuntimeFolderOrHome) {
  const EndCase& c = GetParam();
  test::TempDir tmp("capture-tmpdir"), home("capture-home"), runtime("capture-runtime");
  ASSERT_EQ(mkdir((runtime / ".flatpak").c_str(), 0700), 0);
  test::WriteWholeFile(runtime / ".flatpak/another-program", "kept");
  Set(tool_.env, "TMPDIR", tmp.Path());
  Set(tool_.env, "HOME", home.Path());
  for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    Unset(tool_.env, name);
  if (c.sessionRuntime)
    Set(tool_.env, "XDG_RUNTIME_DIR", runtime.Path());
  else
    Unset(tool_.env, "XDG_RUNTIME_DIR");
  if (c.ownDisplay) Unset(tool_.env, "DISPLAY");

  test::LoopbackServer::Page slow{kBlockPage};
  slow.delayMs = 60000;
  server_.Add(DripPage(), slow);
  const std::string page = server_.Url(c.signal ? DripPage() : "/block.html");
  std::vector<std::string> args{page, dir_ / "page.jpg"};
  if (c.list) {
    std::string list;
    for (int i = 0; i < 8; ++i) list += page + "?" + std::to_string(i) + "\t" + (dir_ / "p.jpg") + "\n";
    test::WriteWholeFile(dir_ / "list.txt", list);
    args = {"--jobs", "8", "--list", dir_ / "list.txt"};
  }
  bool sent = false;
  const Outcome run = tool_(args, [&](GPid pid, const std::string&) {
    if (sent || !c.signal || server_.Hits(DripPage()) < (c.list ? 4 : 1)) return;
    kill(pid, c.signal);
    sent = true;
  });
  if (c.signal) {
    EXPECT_TRUE(sent);
    EXPECT_EQ(run.signal, c.signal) << "exit status " << run.status << "\n" << run.err;
  } else {
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // The engine's processes may outlive the tool by a moment. (At most six
  // connections a host: not all eight pages are asked for at once.)
  test::RunUntil([&] { return tmp.Names().empty() && home.Names().empty(); }, 2000);
  EXPECT_EQ(Join(tmp.Names()), "") << "left in TMPDIR";
  EXPECT_EQ(Join(Tree(runtime.Path())), ".flatpak, .flatpak/another-program")
      << "left in the runtime folder";
  EXPECT_EQ(Join(Tree(home.Path())), "") << "left in HOME";
}

INSTANTIATE_TEST_SUITE_P(Capture, Ending, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.label); });

// The tool run as `out=$(brisvane-capture ...)` runs it: standard output and
// error pipes, read to their end, the tool in a process group of its own.
struct PipedRun {
  int status = -1;
  std::string out, err;
  bool ended = false;        // both pipes reached their end
  bool groupGone = false;    // and no process of the group is left
};

// The processes of process group `group` that have not ended, by name.
std::string RunningInGroup(pid_t group) {
  std::string running;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return running;
  while (const char* name = g_dir_read_name(proc)) {
    if (!g_ascii_isdigit(name[0])) continue;
    // (A process may end meanwhile.)
    gchar* text = nullptr;
    if (!g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &text, nullptr, nullptr))
      continue;
    const std::string stat = text;
    g_free(text);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X')
      running += stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) + " ";
  }
  g_dir_close(proc);
  return running;
}

PipedRun RunPiped(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  PipedRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes";
    return run;
  }
  std::vector<char*> argv = test::ExecArray(args, CAPTURE_EXE);
  std::vector<char*> envp = test::ExecArray(env);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(CAPTURE_EXE, argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  struct pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&run.out, &run.err};
  int open = 2;
  gint64 exited = 0;
  const gint64 limit = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  // Until the tool has exited and both pipes have ended, for at most 5 s
  // after its exit.
  while (g_get_monotonic_time() < limit && (!exited || open > 0) &&
         (!exited || g_get_monotonic_time() < exited + 5 * G_USEC_PER_SEC)) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (open > 0 && poll(ends, 2, 5) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (ends[i].fd < 0 || !(ends[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[65536];
        const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          text[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
          close(ends[i].fd);
          ends[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    if (open == 0) g_usleep(1000);
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = g_get_monotonic_time();
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  for (const auto& end : ends)
    if (end.fd >= 0) close(end.fd);
  if (!exited) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return run;
  }
  run.ended = open == 0;
  // The engine's processes may outlive the tool by a moment; those ended
  // are left for init to reap.
  for (int waited = 0; waited < 5000 && !run.groupGone; waited += 10) {
    run.groupGone = RunningInGroup(pid).empty();
    if (!run.groupGone) g_usleep(10 * 1000);
  }
  return run;
}

struct PipedCase {
  const char* label;
  const char* path;  // of the loopback server's; nullptr: a server that refuses
  int status;
};

void PrintTo(const PipedCase& c, std::ostream* os) { *os << c.label; }

const PipedCase kPiped[] = {
    {"Written", "/block.html", 0},
    {"NotWritten", nullptr, 2},
};

class Piped : public CaptureTool, public ::testing::WithParamInterface<PipedCase> {};

// The tool's memory is freed after it has gone (by a process that holds it
// meanwhile): its exit status is the run's, its pipes end with it, and
// nothing of it stays behind.
TEST_P(Piped, ItsPipesEndWithItsExitAndNothingOfItStays) {
  const PipedCase& c = GetParam();
  Unset(tool_.env, "DISPLAY");
  const std::string url = c.path ? server_.Url(c.path)
                                 : "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
  const PipedRun run = RunPiped({url, "-"}, tool_.env);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_TRUE(run.ended) << "a pipe stayed open after the tool's exit";
  EXPECT_TRUE(run.groupGone) << "a process of the tool's stayed";
  if (c.status == 0) {
    ASSERT_GT(run.out.size(), 4u);
    EXPECT_EQ(run.out.substr(0, 2), "\xff\xd8") << "no JPEG on standard output";
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\xff\xd9") << "the JPEG is cut short";
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(url), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, Piped, ::testing::ValuesIn(kPiped),
                         [](const auto& info) { return std::string(info.param.label); });

// Ended while its new file is being written: the old file stays as it was,
// and the new one goes.
TEST_F(CaptureTool, EndedWhileWritingItLeavesTheOldFileAndNoPartOfTheNew) {
  server_.Add("/noise.html", kNoisePage);
  const std::string target = dir_ / "page.jpg";
  test::WriteWholeFile(target, "the old file");
  // Stopped the moment the new file appears, then ended: the signal comes
  // while it is still being written.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.Path().c_str(), IN_CREATE), 0);
  struct Catch {
    GPid pid = 0;
    int watch = -1;
    bool stopped = false;
  } caught;
  caught.watch = watch;
  const guint source = g_unix_fd_add(watch, G_IO_IN, [](gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Catch*>(data);
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      if (c->pid && !c->stopped && event->len && StartsWith(event->name, ".page.jpg.")) {
        kill(c->pid, SIGSTOP);
        c->stopped = true;
      }
    }
    return gboolean(G_SOURCE_CONTINUE);
  }, &caught);
  std::set<std::string> whileStopped;
  bool ended = false;
  const Outcome run = tool_({server_.Url("/noise.html"), target}, [&](GPid pid, const std::string&) {
    caught.pid = pid;
    if (!caught.stopped || ended) return;
    whileStopped = dir_.Names();
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    ended = true;
  });
  g_source_remove(source);
  close(watch);
  ASSERT_TRUE(ended) << "the new file never appeared\n" << run.err;
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status << "\n" << run.err;
  ASSERT_EQ(whileStopped.size(), 2u) << "the new file was in place before the signal came: "
                                     << Join(whileStopped);
  EXPECT_EQ(Join(dir_.Names()), "page.jpg");
  EXPECT_EQ(ReadWholeFile(target), "the old file");
}

// GLib's debug output, asked for by the environment, and whatever the web
// processes say: neither reaches standard output, where the image goes,
// nor breaks the one line a failure gets.
TEST_F(CaptureTool, TheEnginesOwnLinesStayOffStandardOutputAndTheFailureLines) {
  const std::string url = server_.Url("/block.html");
  ASSERT_EQ(tool_({url, dir_ / "file.jpg"}).status, 0);
  Set(tool_.env, "G_MESSAGES_DEBUG", "all");
  const Outcome image = tool_({url, "-"});
  EXPECT_EQ(image.status, 0) << image.err;
  EXPECT_TRUE(image.out == ReadWholeFile(dir_ / "file.jpg"))
      << "standard output begins " << image.out.substr(0, 80);
  EXPECT_EQ(image.err, "");

  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
  const Outcome failed = tool_({refused, dir_ / "refused.jpg"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(Lines(failed.err).size(), 1u) << failed.err;
  EXPECT_TRUE(StartsWith(failed.err, refused + ": ")) << failed.err;
  EXPECT_EQ(failed.out, "");

  // Asked for, they are shown on standard error.
  const Outcome verbose = tool_({"--verbose", url, dir_ / "verbose.jpg"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.err.find("-DEBUG: "), std::string::npos) << verbose.err;
  EXPECT_EQ(verbose.out, "");
}

// Addresses that load no page: refused, nothing written.
// It is a URL that cannot be an address: wrong usage, as the manual says.
TEST_F(CaptureTool, AJavascriptAddressIsRefusedNotWrittenBlank) {
  for (const char* address : {"javascript:alert(1)", " JavaScript:void(0)", "java\tscript:1"}) {
    const Outcome run = tool_({address, dir_ / "page.jpg"});
    EXPECT_EQ(run.status, 1) << address;
    EXPECT_TRUE(StartsWith(run.err, "brisvane-capture: ")) << run.err;
    EXPECT_NE(run.err.find("javascript:"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir_ / "page.jpg")) << address;
  }
}

// --- without a display ----------------------------------------------------

// The Xvfb the tool told of with --verbose: its process and display number.
struct OwnServer {
  int pid = 0;
  std::string display;
};

std::optional<OwnServer> ToldServer(const std::string& err) {
  const std::string mark = "started Xvfb (process ";
  const auto at = err.find(mark);
  if (at == std::string::npos) return std::nullopt;
  OwnServer server;
  std::istringstream in(err.substr(at + mark.size()));
  std::string rest;
  in >> server.pid >> rest >> rest >> rest >> server.display;  // ") on display :N"
  return server;
}

bool Gone(const OwnServer& server) {
  return kill(server.pid, 0) != 0 && errno == ESRCH &&
         !FileExists("/tmp/.X" + server.display.substr(1) + "-lock");
}

TEST_F(CaptureTool, WithoutADisplayItBringsUpItsOwnAndEndsIt) {
  Unset(tool_.env, "DISPLAY");
  Unset(tool_.env, "XAUTHORITY");
  const Outcome run = tool_({"--verbose", server_.Url("/block.html"), dir_ / "page.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto server = ToldServer(run.err);
  ASSERT_TRUE(server) << run.err;
  EXPECT_TRUE(Gone(*server)) << "Xvfb " << server->pid << " on " << server->display
                             << " is still there";
  const test::JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.width, 1330);
  EXPECT_EQ(jpeg.height, 950);
}

TEST_F(CaptureTool, ItsOwnDisplayLetsNoOtherClientInAndEndsFirstOnSigterm) {
  test::LoopbackServer::Page slow{kBlockPage};
  slow.delayMs = 30000;
  server_.Add("/slow.html", slow);
  Unset(tool_.env, "DISPLAY");
  std::optional<bool> strangerIn;
  bool sent = false;
  const Outcome run = tool_({"--verbose", server_.Url("/slow.html"), dir_ / "slow.jpg"},
                            [&](GPid pid, const std::string& err) {
                              if (sent || server_.Hits("/slow.html") == 0) return;
                              // Another client, without the tool's key.
                              if (const auto own = ToldServer(err)) {
                                GdkDisplay* stranger = gdk_display_open(own->display.c_str());
                                strangerIn = stranger != nullptr;
                                if (stranger) gdk_display_close(stranger);
                              }
                              kill(pid, SIGTERM);
                              sent = true;
                            });
  EXPECT_TRUE(sent);
  EXPECT_EQ(strangerIn, std::optional<bool>(false)) << "another client opened the tool's display";
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status << "\n" << run.err;
  const auto server = ToldServer(run.err);
  ASSERT_TRUE(server) << run.err;
  EXPECT_TRUE(Gone(*server)) << "Xvfb " << server->pid << " on " << server->display
                             << " is still there";
}

// Which of Mesa's GL libraries a running process has loaded.
std::string GlLoaded(pid_t pid) {
  std::string loaded;
  for (const std::string& line : Lines(ReadWholeFile("/proc/" + std::to_string(pid) + "/maps")))
    for (const char* name : {"swrast_dri", "libEGL_mesa", "libGLX_mesa"})
      if (line.find(name) != std::string::npos && loaded.find(name) == std::string::npos)
        loaded += std::string(loaded.empty() ? "" : " ") + name;
  return loaded;
}

// One page as one command: neither the tool nor its own X server loads a
// GL driver (the views are never composited), while the page's WebGL,
// drawn in the web process, still draws.
TEST_F(CaptureTool, ForOnePageNeitherItNorItsServerLoadsGlYetWebGlDraws) {
  server_.Add("/gl.html", test::LoopbackServer::Page{R"(<!doctype html><body style="margin:0; background:#fff">
<canvas id="gl" width="200" height="100" style="display:block"></canvas>
<img src="/late.svg" width="10" height="10">
<script>
const gl = document.getElementById('gl').getContext('webgl', {preserveDrawingBuffer: true});
if (gl) { gl.clearColor(0, 0.5, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT); }
</script>)"});
  // Held back so that the tool's processes are looked at while the page loads.
  test::LoopbackServer::Page late{"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"};
  late.delayMs = 1500;
  server_.Add("/late.svg", late);
  Unset(tool_.env, "DISPLAY");
  std::optional<std::string> tool, xserver;
  const Outcome run = tool_({"--verbose", server_.Url("/gl.html"), dir_ / "gl.jpg"},
                            [&](GPid pid, const std::string& err) {
                              if (tool || server_.Hits("/late.svg") == 0) return;
                              const auto own = ToldServer(err);
                              if (!own) return;
                              tool = GlLoaded(pid);
                              xserver = GlLoaded(own->pid);
                            });
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(tool) << "the page was not asked for while the tool ran\n" << run.err;
  EXPECT_EQ(*tool, "") << "the tool loaded GL";
  EXPECT_EQ(*xserver, "") << "the tool's X server loaded GL";
  const test::JpegFile jpeg = ReadJpeg(dir_ / "gl.jpg");
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  const unsigned char* cleared = jpeg.At(100, 50);
  EXPECT_NEAR(cleared[0], 0, 8);
  EXPECT_NEAR(cleared[1], 128, 8);
  EXPECT_NEAR(cleared[2], 255, 8);
}

TEST_F(CaptureTool, WithoutADisplayAndATmpdirThatIsNoFolderItUsesTmp) {
  Unset(tool_.env, "DISPLAY");
  Set(tool_.env, "TMPDIR", dir_ / "no-such-folder");
  const Outcome run = tool_({server_.Url("/block.html"), dir_ / "page.jpg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadJpeg(dir_ / "page.jpg").ok);
}

// The command starts the X server before the tool reads its command line:
// a tool that then refuses it ends the server and leaves nothing.
TEST_F(CaptureTool, WithoutADisplayAWrongCommandLineLeavesNoServer) {
  test::TempDir tmp("capture-tmpdir");
  Unset(tool_.env, "DISPLAY");
  Set(tool_.env, "TMPDIR", tmp.Path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--quality", "0", server_.Url("/block.html"), dir_ / "page.jpg"},
        std::vector<std::string>{"exa mple.org", dir_ / "page.jpg"},
        std::vector<std::string>{"--list", dir_ / "no-such-list.txt", "--jobs", "2"}}) {
    const Outcome run = tool_(args);
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_EQ(Join(tmp.Names()), "") << "left in TMPDIR: " << args.front();
  }
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

TEST_F(CaptureTool, WithoutADisplayOrXvfbItSaysWhichPackageToInstall) {
  Unset(tool_.env, "DISPLAY");
  for (auto& e : tool_.env)
    if (StartsWith(e, "PATH=")) e = "PATH=" + dir_.Path();  // no Xvfb there
  const Outcome run = tool_({server_.Url("/block.html"), dir_ / "page.jpg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("xvfb"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

TEST_F(CaptureTool, ADisplayThatCannotBeOpenedEndsWithStatusTwo) {
  for (auto& e : tool_.env)
    if (StartsWith(e, "DISPLAY=")) e = "DISPLAY=" + dir_.Path() + "/no-such-display";
  const Outcome run = tool_({server_.Url("/block.html"), dir_ / "page.jpg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot open the display"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir_ / "page.jpg"));
}

// --- pages taller than one JPEG ------------------------------------------

// 375 bands: 150 000 rows, 150 050 saved.
constexpr int kTallBands = 375;
constexpr int kTallRows = kTallBands * test::kBandRows + 50;

// Images read one after another as one page from the top: their format,
// each one's height, and the first row that is not what the page shows.
struct ReadBack {
  std::vector<std::string> formats;
  std::vector<int> heights;
  int rows = 0;
  std::string wrong;  // empty when every row is right
};

ReadBack ReadAsOnePage(const std::vector<std::string>& files, int tolerance) {
  ReadBack back;
  for (const std::string& file : files) {
    int width = 0;
    const test::ImageRows image = test::ReadImageRows(file, [&](int y, const unsigned char* rgb) {
      if (back.wrong.empty())
        back.wrong = test::CheckBandedRow(kTallBands, back.rows + y, rgb, 1330, tolerance);
    });
    width = image.width;
    if (!image.ok) {
      back.wrong = file + ": " + image.error;
      return back;
    }
    if (width != 1330 && back.wrong.empty()) back.wrong = file + " is " + std::to_string(width) + " wide";
    back.formats.push_back(image.format);
    back.heights.push_back(image.height);
    back.rows += image.height;
  }
  return back;
}

class TallPage : public CaptureTool {
 protected:
  void SetUp() override {
    CaptureTool::SetUp();
    server_.Add("/tall.html", test::BandedPage(kTallBands));
  }
};

TEST_F(TallPage, SplitWritesJpegPartsThatMeetExactlyCutBetweenBands) {
  test::WriteWholeFile(dir_ / "out-3.jpg", "an old part");
  const Outcome run = tool_({"--split", "--verbose", server_.Url("/tall.html"), dir_ / "out.jpg"}, nullptr, 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> parts{dir_ / "out-1.jpg", dir_ / "out-2.jpg", dir_ / "out-3.jpg"};
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"out-1.jpg", "out-2.jpg", "out-3.jpg"}));
  // Each part told, in order.
  std::vector<std::string> told;
  for (const std::string& line : Lines(run.err))
    if (line.find(": written to ") != std::string::npos) told.push_back(line.substr(line.find(": written to ") + 13));
  EXPECT_EQ(told, parts) << run.err;

  const ReadBack back = ReadAsOnePage(parts, 60);
  EXPECT_EQ(back.wrong, "");
  EXPECT_EQ(back.rows, kTallRows) << "rows lost or doubled at the cuts";
  EXPECT_EQ(back.formats, (std::vector<std::string>{"JPEG", "JPEG", "JPEG"}));
  int top = 0;
  for (std::size_t i = 0; i + 1 < back.heights.size(); ++i) {
    EXPECT_LE(back.heights[i], 65500);
    EXPECT_GT(back.heights[i], 65500 - 512) << "a cut far from the part's end";
    top += back.heights[i];
    // Both sides of the cut are rows of one colour: no band is cut through.
    EXPECT_TRUE(test::BandedRowIsPlain(kTallBands, top - 1)) << "cut at " << top;
    EXPECT_TRUE(test::BandedRowIsPlain(kTallBands, top)) << "cut at " << top;
  }
}

// An image far down in the second part that the page asks to load only
// near the view (loading=lazy): the part shows it where the page puts it.
TEST_F(CaptureTool, ALazyImageInALaterPartIsLoadedAndDrawn) {
  auto red = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 40, 40);
  auto cr = Cairo::Context::create(red);
  cr->set_source_rgb(1, 0, 0);
  cr->paint();
  std::string png;
  red->write_to_png_stream([&png](const unsigned char* data, unsigned int length) {
    png.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  });
  server_.Add("/red.png", test::LoopbackServer::Page{png, "image/png"});
  std::string page = test::BandedPage(170);
  page.insert(page.rfind("</body>"),
              "<img loading='lazy' src='/red.png' style='position:absolute;left:600px;top:67000px;"
              "width:200px;height:200px'>");
  server_.Add("/lazy.html", page);
  const Outcome run = tool_({"--split", server_.Url("/lazy.html"), dir_ / "lazy.jpg"}, nullptr, 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  int top = 0, red_rows = 0;
  for (const char* name : {"lazy-1.jpg", "lazy-2.jpg"}) {
    const test::ImageRows image = test::ReadImageRows(dir_ / name, [&](int y, const unsigned char* rgb) {
      const unsigned char* p = rgb + 3 * 700;
      if (top + y >= 67020 && top + y < 67180 && p[0] > 200 && p[1] < 60 && p[2] < 60) ++red_rows;
    });
    ASSERT_TRUE(image.ok) << image.error;
    top += image.height;
  }
  EXPECT_EQ(red_rows, 160) << "the lazy image is not drawn where the page puts it";
}

TEST_F(TallPage, APngFileHoldsTheWholePageInOneImage) {
  const Outcome run = tool_({server_.Url("/tall.html"), dir_ / "whole.PNG"}, nullptr, 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"whole.PNG"});
  const ReadBack back = ReadAsOnePage({dir_ / "whole.PNG"}, 0);
  EXPECT_EQ(back.wrong, "");
  EXPECT_EQ(back.formats, std::vector<std::string>{"PNG"});
  EXPECT_EQ(back.rows, kTallRows);
}

TEST_F(TallPage, WithoutSplitItIsRefusedNamingWhatWouldSaveIt) {
  test::WriteWholeFile(dir_ / "out.jpg", "the old picture");
  const Outcome run = tool_({server_.Url("/tall.html"), dir_ / "out.jpg"}, nullptr, 120000);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("1330 × 150050"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("65500"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--split"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(".png"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"out.jpg"});
  EXPECT_EQ(ReadWholeFile(dir_ / "out.jpg"), "the old picture");
}

// --- the most rows an image holds -----------------------------------------

// A page whose image is `rows` high (its block and the margin), 100 wide
// when measured at 50.
std::string RowsPage(int rows) {
  return "<!DOCTYPE html><html><body style='margin:0'><div style='height:" +
         std::to_string(rows - 50) + "px;background:#36c'></div></body></html>";
}

// What becomes of the files of a folder, in order: "complete NAME" as a
// file written is closed, "in place NAME" as one is renamed to NAME.
class FolderEvents {
 public:
  explicit FolderEvents(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0)
      source_ = g_unix_fd_add(fd_, G_IO_IN, &FolderEvents::OnEvents, this);
  }
  ~FolderEvents() {
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) close(fd_);
  }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  bool Watching() const { return source_ != 0; }
  const std::vector<std::string>& Events() {
    Read();
    return events_;
  }

 private:
  static gboolean OnEvents(gint, GIOCondition, gpointer self) {
    static_cast<FolderEvents*>(self)->Read();
    return G_SOURCE_CONTINUE;
  }
  void Read() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        if (event->len)
          events_.push_back(std::string(event->mask & IN_MOVED_TO ? "in place " : "complete ") + event->name);
      }
  }

  int fd_;
  guint source_ = 0;
  std::vector<std::string> events_;
};

struct RowsCase {
  const char* label;
  int rows;          // of the page's image
  const char* file;  // FILE, in the test's folder
  bool split;
  bool list;  // a list of the one page, or the page on the command line
  std::vector<std::string> files;  // written, in order; none: refused
  int height;  // of each file; 0: any, up to what one JPEG holds
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.label; }

const RowsCase kRows[] = {
    {"ExactlyTheMostRowsOfOneJpeg", 65500, "out.jpg", false, false, {"out.jpg"}, 65500},
    {"OneRowMoreIsRefusedWithoutSplit", 65501, "out.jpg", false, false, {}, 0},
    {"OneRowMoreIsSplitInTwoParts", 65501, "out.jpg", true, false, {"out-1.jpg", "out-2.jpg"}, 0},
    {"OneRowMoreIsSplitInTwoPartsInAList", 65501, "out.jpg", true, true, {"out-1.jpg", "out-2.jpg"}, 0},
    {"APngOfMoreThanAMillionRows", 1000051, "out.png", false, false, {"out.png"}, 1000051},
};

class Rows : public CaptureTool, public ::testing::WithParamInterface<RowsCase> {
 protected:
  test::TempDir aside_{"capture-rows"};  // the list and the report, out of the folder watched
};

// Each image holds what its format promises and not a row more: one JPEG
// 65 500 rows, parts that meet for a taller page (every part complete
// before the first is put in place), a PNG of any height; the report
// tells the image's rows and the bytes of all its files.
TEST_P(Rows, AreWrittenAsTheFormatsPromise) {
  const RowsCase& c = GetParam();
  server_.Add("/rows.html", RowsPage(c.rows));
  const std::string url = server_.Url("/rows.html");
  const std::string report = aside_ / "report.jsonl";
  std::vector<std::string> args{"--width", "50", "--report", report};
  if (c.split) args.push_back("--split");
  if (c.list) {
    test::WriteWholeFile(aside_ / "list.txt", url + "\t" + (dir_ / c.file) + "\n");
    args.insert(args.end(), {"--list", aside_ / "list.txt"});
  } else {
    args.insert(args.end(), {url, dir_ / c.file});
  }
  FolderEvents events(dir_.Path());
  ASSERT_TRUE(events.Watching());
  const Outcome run = tool_(args, nullptr, 120000);
  const std::vector<std::string> records = Lines(ReadWholeFile(report));
  ASSERT_EQ(records.size(), 1u) << run.err;
  if (c.files.empty()) {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("100 × " + std::to_string(c.rows)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--split"), std::string::npos) << run.err;
    EXPECT_EQ(Field(records[0], "kind"), "size") << records[0];
    EXPECT_EQ(Join(dir_.Names()), "");
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir_.Names(), std::set<std::string>(c.files.begin(), c.files.end()));
  int rows = 0;
  long long bytes = 0;
  std::string files;
  for (const std::string& name : c.files) {
    const test::ImageRows image = test::ReadImageRows(dir_ / name, [](int, const unsigned char*) {});
    ASSERT_TRUE(image.ok) << name << ": " << image.error;
    EXPECT_EQ(image.width, 100) << name;
    if (c.height) {
      EXPECT_EQ(image.height, c.height) << name;
    } else {
      EXPECT_LE(image.height, 65500) << name;
    }
    rows += image.height;
    bytes += static_cast<long long>(ReadWholeFile(dir_ / name).size());
    files += (files.empty() ? "\"" : ",\"") + (dir_ / name) + "\"";
  }
  EXPECT_EQ(rows, c.rows) << "rows lost or doubled where the parts meet";
  EXPECT_NE(records[0].find("\"files\":[" + files + "]"), std::string::npos) << records[0];
  EXPECT_EQ(Field(records[0], "height"), std::to_string(c.rows)) << records[0];
  EXPECT_EQ(Field(records[0], "bytes"), std::to_string(bytes)) << "not the bytes of all its files";
  // No file in place before every one is complete.
  const std::vector<std::string>& seen = events.Events();
  std::size_t lastComplete = 0, firstInPlace = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (StartsWith(seen[i], "complete ")) lastComplete = i;
    if (StartsWith(seen[i], "in place ") && firstInPlace == seen.size()) firstInPlace = i;
  }
  std::string order;
  for (const std::string& event : seen) order += event + "\n";
  EXPECT_EQ(firstInPlace + c.files.size(), seen.size()) << order;
  EXPECT_LT(lastComplete, firstInPlace) << "a file was put in place before the others were complete:\n"
                                        << order;
}

INSTANTIATE_TEST_SUITE_P(Capture, Rows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptureTool, DashWithFormatPngWritesAPngToStandardOutput) {
  const Outcome run = tool_({"--format", "png", server_.Url("/block.html"), "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  test::WriteWholeFile(dir_ / "out.png", run.out);
  int blue = 0;
  const test::ImageRows image = test::ReadImageRows(dir_ / "out.png", [&](int y, const unsigned char* rgb) {
    if (y == 150 && rgb[3 * 200] == 0x33 && rgb[3 * 200 + 1] == 0x66 && rgb[3 * 200 + 2] == 0xcc) ++blue;
  });
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.format, "PNG");
  EXPECT_EQ(image.width * 1000 + image.height, 1330 * 1000 + 950);
  EXPECT_EQ(blue, 1) << "the block's pixel is not exactly its colour";
}

// --- wrong usage ----------------------------------------------------------

struct UsageCase {
  const char* label;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

const UsageCase kUsage[] = {
    {"NothingGiven", {}},
    {"UnknownOption", {"--frobnicate", "http://127.0.0.1:1/", "out.jpg"}},
    {"MissingFile", {"http://127.0.0.1:1/"}},
    {"ThreeOperands", {"http://127.0.0.1:1/", "out.jpg", "more.jpg"}},
    {"QualityZero", {"--quality", "0", "http://127.0.0.1:1/", "out.jpg"}},
    {"Quality101", {"--quality", "101", "http://127.0.0.1:1/", "out.jpg"}},
    {"QualityNotANumber", {"--quality", "x", "http://127.0.0.1:1/", "out.jpg"}},
    {"QualityWithoutValue", {"http://127.0.0.1:1/", "out.jpg", "--quality"}},
    {"JobsZero", {"--jobs", "0", "--list", "list.txt"}},
    {"JobsThirtyThree", {"--jobs", "33", "--list", "list.txt"}},
    {"WidthZero", {"--width=0", "http://127.0.0.1:1/", "out.jpg"}},
    {"TimeoutNegative", {"--timeout", "-5", "http://127.0.0.1:1/", "out.jpg"}},
    {"ListAndOperands", {"--list", "list.txt", "http://127.0.0.1:1/"}},
    {"ShardZeroOfThree", {"--shard", "0/3", "--list", "list.txt"}},
    {"ShardFourOfThree", {"--shard=4/3", "--list", "list.txt"}},
    {"ShardOfNone", {"--shard", "1/0", "--list", "list.txt"}},
    {"ShardWithoutSlash", {"--shard", "2", "--list", "list.txt"}},
    {"ShardNotNumbers", {"--shard", "a/b", "--list", "list.txt"}},
    {"ShardOfOnePage", {"--shard", "1/2", "http://127.0.0.1:1/", "out.jpg"}},
    {"RetriesTooMany", {"--retries", "101", "--list", "list.txt"}},
    {"RetriesNegative", {"--retries=-1", "http://127.0.0.1:1/", "out.jpg"}},
    {"WorkerPagesNotANumber", {"--worker-pages", "many", "--list", "list.txt"}},
    {"SkipExistingWithAValue", {"--skip-existing=yes", "--list", "list.txt"}},
    {"AmbiguousStartOfAName", {"--s", "2", "http://127.0.0.1:1/", "out.jpg"}},
    {"NotAnAddress", {"exa mple.org", "out.jpg"}},
    {"HostlessAddress", {"http://", "out.jpg"}},
    {"ScaleFour", {"--scale", "4", "http://127.0.0.1:1/", "out.jpg"}},
    {"ReportAndImageOnStandardOutput", {"--report", "-", "http://127.0.0.1:1/", "-"}},
    {"BadHeader", {"--header", "no colon", "http://127.0.0.1:1/", "out.jpg"}},
    {"SplitToStandardOutput", {"--split", "http://127.0.0.1:1/", "-"}},
    {"SplitWithAValue", {"--split=yes", "http://127.0.0.1:1/", "out.jpg"}},
    {"FormatUnknown", {"--format", "gif", "http://127.0.0.1:1/", "out.jpg"}},
    {"FormatWithoutValue", {"http://127.0.0.1:1/", "out.jpg", "--format"}},
};

class WrongUsage : public CaptureTool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(WrongUsage, EndsWithStatusOneAndAUsageLineAndTouchesNothing) {
  std::vector<std::string> args;
  for (const auto& a : GetParam().args)
    args.push_back(a == "out.jpg" || a == "list.txt" ? dir_ / a : a);
  test::WriteWholeFile(dir_ / "list.txt", server_.Url("/block.html") + "\t" + (dir_ / "l.jpg"));
  const Outcome run = tool_(args);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(StartsWith(run.err, "brisvane-capture: ")) << run.err;
  EXPECT_NE(run.err.find("\nusage: brisvane-capture [options] URL FILE\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"list.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Capture, WrongUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptureTool, HelpAndVersionAnswerOnStandardOutput) {
  const Outcome help = tool_({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--quality", "--width", "--timeout", "--list", "--jobs", "--verbose",
                           "--split", "--format", "--shard", "--skip-existing", "--retries",
                           "--worker-pages", "Exit status"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const Outcome version = tool_({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "brisvane-capture 1.0.0.0\n");
  EXPECT_EQ(help.out.find("--as-worker"), std::string::npos) << "the workers' own option";
}

// The option a list's parent starts its workers with does nothing for a
// user but say so.
TEST_F(CaptureTool, TheWorkersOptionStartsNoWorkerFromAUser) {
  test::WriteWholeFile(dir_ / "list.txt", server_.Url("/block.html") + "\t" + (dir_ / "l.jpg"));
  const Outcome run = tool_({"--as-worker", "--list", dir_ / "list.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--as-worker is for brisvane-capture's own use"), std::string::npos)
      << run.err;
  EXPECT_EQ(server_.Hits("/block.html"), 0);
}

}  // namespace
}  // namespace brisvane
