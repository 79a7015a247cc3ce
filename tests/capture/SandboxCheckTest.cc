// The check of the web engine's sandbox before the first browser: what
// bubblewrap answers, told with what to do. (Where it truly cannot start, a
// chroot whose root is no mount point, is tests/package/chroot_test.sh.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app/capture/SandboxCheck.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane::capture {
namespace {

// A stand-in for bubblewrap that says `said` on standard error and ends
// with `status`.
std::string StandIn(const test::TempDir& dir, const std::string& said, int status) {
  const std::string path = dir / "bwrap";
  test::WriteWholeFile(path, "#!/bin/sh\nprintf '%s\\n' '" + said + "' >&2\nexit " + std::to_string(status) + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SandboxCheck, ARefusalIsToldInBubblewrapsWordsWithWhatToDo) {
  test::TempDir dir;
  SandboxCheck check(StandIn(dir, "bwrap: Failed to make / slave: Invalid argument", 1));
  check.Start();
  const std::string why = check.Result();
  EXPECT_NE(why.find("bwrap: Failed to make / slave: Invalid argument"), std::string::npos) << why;
  for (const char* remedy : {"mount --bind", "seccomp=unconfined", "--no-sandbox"})
    EXPECT_NE(why.find(remedy), std::string::npos) << remedy << " in " << why;
  EXPECT_EQ(check.Result(), why) << "asked twice, answered once";
}

TEST(SandboxCheck, OneThatEndsSilentlyIsToldHowItEnded) {
  test::TempDir dir;
  SandboxCheck check(StandIn(dir, "", 3));
  check.Start();
  EXPECT_NE(check.Result().find("exited with status 3"), std::string::npos) << check.Result();
}

TEST(SandboxCheck, OneThatStartsSaysNothing) {
  test::TempDir dir;
  SandboxCheck standIn(StandIn(dir, "", 0));
  standIn.Start();
  EXPECT_EQ(standIn.Result(), "");
  // The engine's own, on this machine, where the tests' pages load in it.
  SandboxCheck engines;
  engines.Start();
  EXPECT_EQ(engines.Result(), "");
}

}  // namespace
}  // namespace brisvane::capture
