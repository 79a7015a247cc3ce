// The runtime folder the program runs with: the session's own when it is a
// proper one, else a private one that is gone when the run ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "app/RuntimeDir.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void PutEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// Each test sets XDG_RUNTIME_DIR and TMPDIR as it likes; they are put back.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", tmp_.Path().c_str(), 1); }
  void TearDown() override {
    PutEnv("XDG_RUNTIME_DIR", runtime_);
    PutEnv("TMPDIR", tmpdir_);
  }

  static mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  const std::optional<std::string> runtime_ = GetEnv("XDG_RUNTIME_DIR");
  const std::optional<std::string> tmpdir_ = GetEnv("TMPDIR");
  test::TempDir tmp_{"brisvane-runtime-test"};
  test::TempDir other_{"brisvane-runtime-other"};
};

// What XDG_RUNTIME_DIR holds before start-up, made in `other` (a folder of
// the test's), and whether the program keeps it.
struct SessionCase {
  const char* label;
  std::function<std::optional<std::string>(const test::TempDir& other)> make;
  bool kept;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.label; }

std::string Folder(const test::TempDir& other, const char* name, mode_t mode) {
  const std::string path = other / name;
  mkdir(path.c_str(), mode);
  chmod(path.c_str(), mode);
  return path;
}

const SessionCase kSessions[] = {
    {"Unset", [](const test::TempDir&) { return std::nullopt; }, false},
    {"Empty", [](const test::TempDir&) { return std::string(); }, false},
    {"OwnFolderMode0700", [](const test::TempDir& o) { return Folder(o, "run", 0700); }, true},
    {"OpenToOthers", [](const test::TempDir& o) { return Folder(o, "run", 0755); }, false},
    {"Missing", [](const test::TempDir& o) { return o / "gone"; }, false},
    {"Relative", [](const test::TempDir&) { return std::string("run"); }, false},
    {"AFile",
     [](const test::TempDir& o) {
       test::WriteWholeFile(o / "file", "");
       chmod((o / "file").c_str(), 0700);
       return o / "file";
     },
     false},
    {"ALinkToAGoodFolder",
     [](const test::TempDir& o) {
       const std::string target = Folder(o, "real", 0700);
       symlink(target.c_str(), (o / "link").c_str());
       return o / "link";
     },
     false},
};

class SessionRuntimeDir : public RuntimeDirTest,
                          public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionRuntimeDir, IsKeptOnlyWhenItIsAFolderOfOursWithMode0700) {
  const std::optional<std::string> given = GetParam().make(other_);
  PutEnv("XDG_RUNTIME_DIR", given);
  {
    RuntimeDir dir = PrepareRuntimeDir();
    const std::optional<std::string> now = GetEnv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(now);
    if (GetParam().kept) {
      EXPECT_EQ(*now, *given);
      EXPECT_TRUE(dir.PrivatePath().empty());
      return;
    }
    // A fresh folder of our own in TMPDIR, that nobody else may enter.
    EXPECT_EQ(*now, dir.PrivatePath());
    EXPECT_EQ(now->rfind(tmp_.Path() + "/brisvane-runtime-", 0), 0u) << *now;
    EXPECT_EQ(Mode(*now), 0700u);
    EXPECT_TRUE(IsOwnPrivateFolder(*now));
  }
  EXPECT_TRUE(tmp_.Names().empty()) << "left in TMPDIR: " << *tmp_.Names().begin();
}

INSTANTIATE_TEST_SUITE_P(RuntimeDir, SessionRuntimeDir, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RuntimeDirTest, GoesWithWhatTheRunPutInItButNotWhatItsLinksPointTo) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::string outside = other_ / "kept.txt";
  test::WriteWholeFile(outside, "the user's");
  {
    RuntimeDir dir = PrepareRuntimeDir();
    const std::string path = dir.PrivatePath();
    ASSERT_FALSE(path.empty());
    // As the engine leaves it: a folder per web process, a socket's place,
    // a read-only file, and a link out of the folder.
    ASSERT_EQ(mkdir((path + "/.flatpak").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path + "/.flatpak/webkit-1-4").c_str(), 0500), 0);
    test::WriteWholeFile(path + "/.flatpak/bwrapinfo.json", "{}");
    chmod((path + "/.flatpak/bwrapinfo.json").c_str(), 0400);
    ASSERT_EQ(symlink(other_.Path().c_str(), (path + "/out").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (path + "/out-file").c_str()), 0);
    RuntimeDir moved = std::move(dir);
    EXPECT_TRUE(dir.PrivatePath().empty());
    EXPECT_EQ(moved.PrivatePath(), path);
  }
  EXPECT_TRUE(tmp_.Names().empty());
  EXPECT_EQ(test::ReadWholeFile(outside), "the user's");
}

// In the session's own folder only what this run made goes: the sandbox's
// folders of this process's web processes, and the folders for them that
// were not there before.
TEST_F(RuntimeDirTest, InTheSessionsFolderGoesOnlyWhatTheRunMadeThere) {
  for (const bool hadThem : {false, true}) {
    SCOPED_TRACE(hadThem ? "the folders were there before" : "the run made the folders");
    test::TempDir session("brisvane-session");
    chmod(session.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", session.Path().c_str(), 1);
    const std::string others = "webkit-" + std::to_string(getpid() + 1) + "-4";
    if (hadThem) {
      ASSERT_EQ(mkdir((session / ".flatpak").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((session / ".flatpak/" + others).c_str(), 0700), 0);
      ASSERT_EQ(mkdir((session / "dconf").c_str(), 0700), 0);
      test::WriteWholeFile(session / "dconf/user", "");
      ASSERT_EQ(mkdir((session / "webkitgtk").c_str(), 0700), 0);
      test::WriteWholeFile(session / "webkitgtk/a11y-proxy-other", "");
    }
    {
      RuntimeDir dir = PrepareRuntimeDir();
      EXPECT_TRUE(dir.PrivatePath().empty());
      const std::string mine = session / (".flatpak/webkit-" + std::to_string(getpid()) + "-4");
      mkdir((session / ".flatpak").c_str(), 0700);
      ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
      test::WriteWholeFile(mine + "/bwrapinfo.json", "{}");
      mkdir((session / "dconf").c_str(), 0700);
      test::WriteWholeFile(session / "dconf/user", "");
    }
    const std::set<std::string> expected =
        hadThem ? std::set<std::string>{".flatpak", "dconf", "webkitgtk"} : std::set<std::string>{};
    EXPECT_EQ(session.Names(), expected);
    if (hadThem) {
      EXPECT_TRUE(test::FileExists(session / ".flatpak/" + others));
      EXPECT_TRUE(test::FileExists(session / "dconf/user"));
      EXPECT_TRUE(test::FileExists(session / "webkitgtk/a11y-proxy-other"));
    }
  }
}

// The engine's proxy for the sandbox's D-Bus connections keeps its socket
// in "webkitgtk" and removes it once the pipe it was given closes, as at
// our exit; a stand-in does the same. A folder for them that the run made
// goes once they have gone; another program's socket keeps it.
TEST_F(RuntimeDirTest, InTheSessionsFolderTheEnginesSocketFolderGoesOnceItsProxiesEnd) {
  for (const bool othersSocket : {false, true}) {
    SCOPED_TRACE(othersSocket ? "another program's socket is there too" : "only the proxy's");
    test::TempDir session("brisvane-session");
    chmod(session.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", session.Path().c_str(), 1);
    const std::string sockets = session / "webkitgtk";
    pid_t proxy = -1;
    {
      RuntimeDir dir = PrepareRuntimeDir();
      ASSERT_EQ(mkdir(sockets.c_str(), 0700), 0);
      const std::string socket = sockets + "/bus-proxy-test";
      test::WriteWholeFile(socket, "");
      if (othersSocket) test::WriteWholeFile(sockets + "/a11y-proxy-other", "");
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      proxy = fork();
      ASSERT_GE(proxy, 0);
      if (proxy == 0) {
        close(ends[0]);
        struct pollfd end = {ends[1], 0, 0};
        int ready;
        while ((ready = poll(&end, 1, 5000)) < 0) {
        }
        if (ready == 0) _exit(1);  // never ended
        unlink(socket.c_str());
        _exit(0);
      }
      close(ends[1]);
      // ends[0] is ours until the run's end closes it.
    }
    int status = -1;
    ASSERT_EQ(waitpid(proxy, &status, 0), proxy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the proxy was not ended";
    if (othersSocket) {
      EXPECT_EQ(test::ReadWholeFile(sockets + "/a11y-proxy-other"), "");
      EXPECT_FALSE(test::FileExists(sockets + "/bus-proxy-test"));
    } else {
      EXPECT_FALSE(test::FileExists(sockets)) << "the socket folder the run made is left";
    }
  }
}

// A socket's address holds 107 bytes; the engine's longest name in the
// folder is "/webkitgtk/a11y-proxy-XXXXXX", after "/brisvane-runtime-XXXXXX":
// a longer TMPDIR than 55 bytes would make its sandbox fail to start.
TEST_F(RuntimeDirTest, ATmpdirTooLongForTheEnginesSocketsMeansTmp) {
  char base[] = "/tmp/bv-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  unsetenv("XDG_RUNTIME_DIR");
  for (const std::size_t length : {55, 56}) {
    SCOPED_TRACE("TMPDIR of " + std::to_string(length) + " bytes");
    const std::string tmpdir = std::string(base) + "/" + std::string(length - sizeof base, 'a');
    ASSERT_EQ(tmpdir.size(), length);
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    RuntimeDir dir = PrepareRuntimeDir();
    const std::string parent = length <= 55 ? tmpdir : "/tmp";
    EXPECT_EQ(dir.PrivatePath().rfind(parent + "/brisvane-runtime-", 0), 0u) << dir.PrivatePath();
  }
  std::filesystem::remove_all(base);
}

TEST_F(RuntimeDirTest, AnUnusableTmpdirMeansTmp) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", "relative/tmp", 1);
  RuntimeDir dir = PrepareRuntimeDir();
  EXPECT_EQ(dir.PrivatePath().rfind("/tmp/brisvane-runtime-", 0), 0u) << dir.PrivatePath();
}

TEST_F(RuntimeDirTest, ExitWithoutReturningFromMainStillRemovesIt) {
  unsetenv("XDG_RUNTIME_DIR");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static RuntimeDir* leaked = new RuntimeDir(PrepareRuntimeDir());  // never destroyed
    (void)leaked;
    std::exit(tmp_.Names().size() == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no private folder while the child ran";
  EXPECT_TRUE(tmp_.Names().empty()) << "left in TMPDIR: " << *tmp_.Names().begin();
}

}  // namespace
}  // namespace brisvane
