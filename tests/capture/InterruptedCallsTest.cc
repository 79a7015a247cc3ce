// The tool's waits for its children and its reads and writes of
// descriptors, when a signal interrupts the call (EINTR) or a write takes
// only part of the bytes. Neither can be brought about at will from
// outside, so this test is linked with the system calls wrapped
// (-Wl,--wrap): each wrapper fails or shortens the calls it is told to,
// then hands them to the real one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "app/capture/Reaper.h"
#include "app/capture/WholeIo.h"

namespace {

int g_waitsToInterrupt = 0;
int g_readsToInterrupt = 0;
int g_writesToInterrupt = 0;
std::size_t g_mostBytesAWrite = 0;  // 0: as many as asked

}  // namespace

extern "C" {
pid_t __real_waitpid(pid_t pid, int* status, int options);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_send(int fd, const void* data, size_t size, int flags);

pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  if (g_waitsToInterrupt > 0) {
    --g_waitsToInterrupt;
    errno = EINTR;
    return -1;
  }
  return __real_waitpid(pid, status, options);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (g_readsToInterrupt > 0) {
    --g_readsToInterrupt;
    errno = EINTR;
    return -1;
  }
  return __real_read(fd, buffer, size);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (g_writesToInterrupt > 0) {
    --g_writesToInterrupt;
    errno = EINTR;
    return -1;
  }
  return __real_write(fd, data, g_mostBytesAWrite ? std::min(size, g_mostBytesAWrite) : size);
}

ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
  if (g_writesToInterrupt > 0) {
    --g_writesToInterrupt;
    errno = EINTR;
    return -1;
  }
  return __real_send(fd, data, g_mostBytesAWrite ? std::min(size, g_mostBytesAWrite) : size, flags);
}
}

namespace brisvane::capture {
namespace {

class Interrupted : public ::testing::Test {
 protected:
  void TearDown() override {
    g_waitsToInterrupt = g_readsToInterrupt = g_writesToInterrupt = 0;
    g_mostBytesAWrite = 0;
  }
};

// A child that has exited with `status` (a zombie until it is waited for).
pid_t ExitedChild(int status) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) _exit(status);
  close(ready[1]);
  // Its end of the pipe closes as it exits.
  char c;
  while (__real_read(ready[0], &c, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  return pid;
}

// Whether `pid` is still a child of ours to wait for: running, or a zombie.
bool StillOurs(pid_t pid) { return __real_waitpid(pid, nullptr, WNOHANG | WNOWAIT | WEXITED) >= 0; }

TEST_F(Interrupted, AnInterruptedWaitIsMadeAgainAndTheChildReaped) {
  for (int interruptions : {1, 3}) {
    const pid_t pid = ExitedChild(3);
    ASSERT_GT(pid, 0);
    g_waitsToInterrupt = interruptions;
    const Child child = EndChild(pid, 0, 2000);
    EXPECT_TRUE(child.reaped) << interruptions;
    EXPECT_EQ(EndText(child), "exited with status 3");
    EXPECT_FALSE(StillOurs(pid)) << "left as a zombie after " << interruptions << " interruptions";
    if (StillOurs(pid)) {
      kill(pid, SIGKILL);
      __real_waitpid(pid, nullptr, 0);
    }
  }
}

TEST_F(Interrupted, AChildThatIgnoresTheAskIsKilledAtTheLimit) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    __real_write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(__real_read(ready[0], &c, 1), 1);  // it ignores SIGTERM from now on
  close(ready[0]);
  g_waitsToInterrupt = 2;
  const Child child = EndChild(pid, SIGTERM, 100);
  EXPECT_EQ(EndText(child), "was killed by signal 9 (Killed)");
  EXPECT_FALSE(StillOurs(pid));
  if (StillOurs(pid)) {
    kill(pid, SIGKILL);
    __real_waitpid(pid, nullptr, 0);
  }
}

TEST_F(Interrupted, SeveralChildrenAreAskedAndReapedTogether) {
  Child children[3];
  for (Child& child : children) {
    child.pid = fork();
    if (child.pid == 0)
      for (;;) pause();
    ASSERT_GT(child.pid, 0);
  }
  g_waitsToInterrupt = 1;
  EndChildren(children, 3, SIGTERM, 5000);
  for (const Child& child : children) {
    EXPECT_TRUE(child.reaped);
    EXPECT_EQ(EndText(child), "was killed by signal 15 (Terminated)");
    EXPECT_FALSE(StillOurs(child.pid));
  }
}

TEST_F(Interrupted, AProcessThatIsNoChildIsNotWaitedFor) {
  const pid_t pid = ExitedChild(0);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(__real_waitpid(pid, nullptr, 0), pid);  // waited for elsewhere
  const Child child = EndChild(pid, 0, 5000);
  EXPECT_FALSE(child.reaped);
  EXPECT_EQ(EndText(child), "ended");
}

struct Ends {
  int fd[2];
  explicit Ends(bool socket) {
    if (socket)
      socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
    else if (pipe(fd) != 0)
      fd[0] = fd[1] = -1;
  }
  ~Ends() {
    if (fd[0] >= 0) close(fd[0]);
    if (fd[1] >= 0) close(fd[1]);
  }
  void CloseWriting() {
    close(fd[1]);
    fd[1] = -1;
  }
};

TEST_F(Interrupted, AWholeBufferIsWrittenAcrossInterruptionsAndShortWrites) {
  for (bool socket : {false, true}) {
    Ends ends(socket);
    const std::string text = "one message\tof a few fields\n";
    g_writesToInterrupt = 2;
    g_mostBytesAWrite = 5;
    ASSERT_TRUE(WriteBytes(ends.fd[1], text)) << socket << ": " << std::strerror(errno);
    g_mostBytesAWrite = 0;
    ends.CloseWriting();
    std::string read;
    g_readsToInterrupt = 2;
    ASSERT_TRUE(ReadToEnd(ends.fd[0], 1024, read)) << socket;
    EXPECT_EQ(read, text) << socket;
  }
}

TEST_F(Interrupted, AReadIsMadeAgainAndAWriteToAPeerGoneFails) {
  Ends ends(true);
  ASSERT_TRUE(WriteBytes(ends.fd[1], "abc", 3));
  char buffer[8];
  g_readsToInterrupt = 1;
  EXPECT_EQ(ReadBytes(ends.fd[0], buffer, sizeof buffer), 3);
  close(ends.fd[0]);
  ends.fd[0] = -1;
  // No SIGPIPE: the test would end by it.
  EXPECT_FALSE(WriteBytes(ends.fd[1], "abc", 3));
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(Interrupted, ReadToEndRefusesMoreThanItsLimit) {
  Ends ends(false);
  ASSERT_TRUE(WriteBytes(ends.fd[1], std::string(100, 'x')));
  ends.CloseWriting();
  std::string read;
  EXPECT_FALSE(ReadToEnd(ends.fd[0], 99, read));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(read.size(), 100u);
}

}  // namespace
}  // namespace brisvane::capture
