// The snapshot written to an open descriptor, as the command-line tool
// writes it to standard output.

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "SnapshotTestSupport.h"
#include "snapshot/SnapshotToJpeg.h"
#include "snapshot/WriteAll.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

// Reads one end of a pipe to its end on a thread of its own, so a stream
// larger than the pipe's buffer gets through.
class PipeReader {
 public:
  explicit PipeReader(int fd) : thread_([this, fd] {
      char buffer[65536];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes_.append(buffer, std::size_t(got));
      ::close(fd);
    }) {}
  std::string Finish() {
    thread_.join();
    return bytes_;
  }

 private:
  std::string bytes_;
  std::thread thread_;
};

// 800 x 900 of the pattern is a stream several times the pipe's 64 KB.
TEST(SnapshotToJpegFd, WritesTheSameBytesAsTheFile) {
  TempDir dir;
  PatternView view;
  ASSERT_TRUE(SnapshotToJpeg(&view, dir / "page.jpg", 900, 800, 900, 800, 95).Written());
  const std::string file = ReadWholeFile(dir / "page.jpg");
  ASSERT_GT(file.size(), 4 * 65536u);

  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  PipeReader reader(ends[0]);
  const SnapshotResult result = SnapshotToJpegFd(&view, ends[1], "standard output", 900, 800, 900, 800, 95);
  ::close(ends[1]);
  const std::string piped = reader.Finish();
  ASSERT_TRUE(result.Written()) << result.detail;
  EXPECT_TRUE(piped == file) << "piped " << piped.size() << " bytes, file " << file.size();
}

TEST(SnapshotToJpegFd, WritesNothingWhenTheSnapshotFails) {
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  FailingView failing;
  PatternView view;
  EXPECT_EQ(SnapshotToJpegFd(&failing, ends[1], "out", 45, 67, 45, 67, 85).failure,
            SnapshotFailure::DrawFailed);
  EXPECT_EQ(SnapshotToJpegFd(&view, ends[1], "out", 70050, 1300, 70050, 1300, 85).failure,
            SnapshotFailure::TooLarge);
  ::close(ends[1]);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "something was written";
  ::close(ends[0]);
}

volatile sig_atomic_t alarms = 0;
extern "C" void CountAlarm(int) { alarms = alarms + 1; }

// Signals without SA_RESTART cut a blocked write short or fail it with
// EINTR; every byte must still arrive, in order.
TEST(WriteAll, GoesOnAfterInterruptedAndShortWrites) {
  std::string data(16 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);

  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  // The reader thread starts with SIGALRM blocked, so the writer gets it.
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &alarm, &old));
  std::string received;
  std::thread reader([&] {
    char buffer[4096];  // small reads: the writer keeps waiting on a full pipe
    ssize_t got;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, std::size_t(got));
    ::close(ends[0]);
  });
  ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, &old, nullptr));

  struct sigaction action{}, oldAction{};
  action.sa_handler = CountAlarm;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, ::sigaction(SIGALRM, &action, &oldAction));
  alarms = 0;
  const itimerval every{{0, 200}, {0, 200}};
  const itimerval off{};
  ASSERT_EQ(0, ::setitimer(ITIMER_REAL, &every, nullptr));
  std::string error;
  try {
    WriteAll(ends[1], data.data(), data.size(), "the pipe");
  } catch (const EFileWriteError& e) {
    error = e.what();
  }
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &oldAction, nullptr);
  ::close(ends[1]);
  reader.join();

  EXPECT_EQ(error, "");
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size() << " bytes";
  if (alarms == 0) GTEST_SKIP() << "no signal arrived while writing";
}

enum class Sink { ClosedPipe, FullDisk, NotOpen };

struct SinkCase {
  const char* name;
  Sink sink;
  const char* error;  // the system's text in the reason
};

void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.name; }

class SnapshotToJpegFdFails : public ::testing::TestWithParam<SinkCase> {};

// A write that fails is WriteFailed naming the output, and a pipe whose
// reader is gone does not end the process with SIGPIPE.
TEST_P(SnapshotToJpegFdFails, ReportsWriteFailedNamingTheOutput) {
  const SinkCase& c = GetParam();
  int fd = -1, other = -1;
  if (c.sink == Sink::ClosedPipe) {
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    ::close(ends[0]);
    fd = ends[1];
  } else if (c.sink == Sink::FullDisk) {
    fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
  } else {
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    other = ends[0];
    fd = ends[1];
    ::close(fd);  // a number that is no longer open
  }
  sigset_t maskBefore;
  ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore));

  PatternView view;
  const SnapshotResult result = SnapshotToJpegFd(&view, fd, "standard output", 45, 67, 45, 67, 85);
  EXPECT_EQ(result.failure, SnapshotFailure::WriteFailed) << result.detail;
  EXPECT_NE(result.detail.find("standard output"), std::string::npos) << result.detail;
  EXPECT_NE(result.detail.find(c.error), std::string::npos) << result.detail;

  // SIGPIPE neither left pending nor left blocked.
  sigset_t pending, maskAfter;
  ASSERT_EQ(0, ::sigpending(&pending));
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter));
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  if (c.sink != Sink::NotOpen) ::close(fd);
  if (other >= 0) ::close(other);
}

const SinkCase kSinks[] = {
    {"ClosedPipe", Sink::ClosedPipe, "Broken pipe"},
    {"FullDisk", Sink::FullDisk, "No space left"},
    {"NotOpen", Sink::NotOpen, "Bad file descriptor"},
};

INSTANTIATE_TEST_SUITE_P(Sinks, SnapshotToJpegFdFails, ::testing::ValuesIn(kSinks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisvane::test
