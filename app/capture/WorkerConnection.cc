#include "app/capture/WorkerConnection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/RuntimeDir.h"
#include "app/capture/EndSignals.h"
#include "app/capture/Options.h"
#include "app/capture/Reaper.h"
#include "app/capture/WholeIo.h"
#include "app/capture/Worker.h"
#include "snapshot/ReplaceFile.h"

namespace brisvane::capture {

namespace {

// How long a worker may take to start (its browser, its web process).
constexpr gint64 kStartLimitUs = 60 * G_USEC_PER_SEC;
// How long a worker told to end may take to, before it is killed.
constexpr gint64 kEndLimitUs = 10 * G_USEC_PER_SEC;
// How long a worker whose socket has ended may take to exit.
constexpr int kExitLimitMs = 2000;
// How long the signal handler waits for the workers it ends.
constexpr int kEndNowLimitMs = 5000;

static_assert(WorkerConnection::kMaxProcesses >= 2 * kMaxJobs + 8,
              "room for every job's worker and as many ending");

// --- the workers' processes, for the signal handler ------------------------

volatile pid_t g_pids[WorkerConnection::kMaxProcesses];

bool Register(pid_t pid) {
  for (auto& slot : g_pids)
    if (slot == 0) {
      slot = pid;
      return true;
    }
  return false;
}

void Unregister(pid_t pid) {
  for (auto& slot : g_pids)
    if (slot == pid) slot = 0;
}

}  // namespace

std::unique_ptr<WorkerConnection> WorkerConnection::Start(int id, const std::vector<std::string>& args,
                                                          int null, gint64 silenceLimitUs,
                                                          std::string& error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::string("cannot start a worker: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: other threads may
    // have held locks at the fork.
    if (null >= 0) dup2(null, 0);
    dup2(2, 1);  // our standard output may be the report's
    if (ends[1] == kWorkerFd ? fcntl(kWorkerFd, F_SETFD, 0) < 0 : dup2(ends[1], kWorkerFd) < 0)
      _exit(127);
    // A Ctrl-C is ours to pass on, once we have ended what we started.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  const int forkError = errno;
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    error = std::string("cannot start a worker: ") + std::strerror(forkError);
    return nullptr;
  }
  if (!Register(pid)) {
    close(ends[0]);
    EndChild(pid, SIGKILL, 0);
    error = "cannot start a worker: too many at once";
    return nullptr;
  }
  return std::unique_ptr<WorkerConnection>(new WorkerConnection(id, pid, ends[0], silenceLimitUs));
}

WorkerConnection::WorkerConnection(int id, pid_t pid, int fd, gint64 silenceLimitUs)
    : id_(id), pid_(pid), fd_(fd), silenceLimitUs_(silenceLimitUs), heard_(g_get_monotonic_time()) {}

WorkerConnection::~WorkerConnection() {
  if (stage_ != Stage::Closed) {
    Kill();
    Close();
  }
}

bool WorkerConnection::Read(std::vector<Message>& messages) {
  if (fd_ < 0) return false;
  char buffer[65536];
  const ssize_t n = ReadBytes(fd_, buffer, sizeof buffer);
  if (n <= 0 || !reader_.Feed(buffer, static_cast<std::size_t>(n))) return false;
  heard_ = g_get_monotonic_time();
  for (Message message; reader_.Next(message);) {
    if (message.name == "READY" && stage_ == Stage::Starting) stage_ = Stage::Idle;
    if (message.name == "DONE" && stage_ == Stage::AtWork) {
      stage_ = Stage::Idle;
      newFiles_.clear();  // a page ended removes its own
    }
    if (message.name == "NEW" && message.fields.size() == 1 && newFiles_.size() < 4096)
      newFiles_.push_back(message.fields[0]);
    if (message.name == "FATAL")
      fatal_ = message.fields.empty() ? "a worker could not start" : message.fields[0];
    messages.push_back(std::move(message));
  }
  return true;
}

void WorkerConnection::Send(const Message& message) {
  if (fd_ < 0 || stage_ == Stage::Ending) return;
  if (message.name == "PAGE") {
    stage_ = Stage::AtWork;
    heard_ = g_get_monotonic_time();
  }
  WriteBytes(fd_, Encode(message));  // a worker gone: its end of the socket says so next
}

void WorkerConnection::AskToEnd() {
  if (stage_ == Stage::Ending || stage_ == Stage::Closed) return;
  shutdown(fd_, SHUT_WR);
  stage_ = Stage::Ending;
  endAsked_ = g_get_monotonic_time();
}

void WorkerConnection::CheckSilence(gint64 now) {
  if (silenced_ || stage_ == Stage::Idle || stage_ == Stage::Closed) return;
  const gint64 limit = stage_ == Stage::Starting ? kStartLimitUs
                       : stage_ == Stage::Ending ? kEndLimitUs
                                                 : silenceLimitUs_;
  const gint64 since = stage_ == Stage::Ending ? endAsked_ : heard_;
  if (now - since < limit) return;
  silenced_ = stage_ != Stage::Ending;
  kill(pid_, SIGKILL);
}

void WorkerConnection::Kill() {
  if (stage_ != Stage::Closed) kill(pid_, SIGKILL);
}

std::string WorkerConnection::Close() {
  if (stage_ == Stage::Closed) return "ended";
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  stage_ = Stage::Closed;
  const Child child = EndChild(pid_, 0, kExitLimitMs);
  Unregister(pid_);
  for (const std::string& name : newFiles_) RemoveLeftNewFile(name);
  newFiles_.clear();
  RemoveSandboxNotesOf(pid_);
  return EndText(child);
}

void EndWorkersNow() {
  Child children[WorkerConnection::kMaxProcesses];
  std::size_t count = 0;
  for (const pid_t pid : g_pids)
    if (pid > 0) children[count++].pid = pid;
  EndChildren(children, count, SIGTERM, kEndNowLimitMs);
  for (std::size_t i = 0; i < count; ++i) Unregister(children[i].pid);
}

WorkerEndSignals::WorkerEndSignals() { SetFirstToEnd(&EndWorkersNow); }

WorkerEndSignals::~WorkerEndSignals() { SetFirstToEnd(nullptr); }

}  // namespace brisvane::capture
