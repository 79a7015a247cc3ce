#include "snapshot/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

namespace brisvane {

namespace {

// SIGPIPE held back on this thread while it lives: a write to a pipe whose
// reader is gone then fails with EPIPE instead of ending the process. A
// SIGPIPE our writes caused is taken off again before the mask is undone.
class NoPipeSignal {
 public:
  NoPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  NoPipeSignal(const NoPipeSignal&) = delete;
  NoPipeSignal& operator=(const NoPipeSignal&) = delete;
  ~NoPipeSignal() {
    if (!blocked_) return;
    if (raised_ && !wasPending_) {
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

}  // namespace

void WriteAll(int fd, const void* data, std::size_t size, const std::string& name) {
  NoPipeSignal noSignal;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t chunk = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
    const ssize_t written = ::write(fd, bytes, chunk);
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EPIPE) noSignal.Raised();
      throw EFileWriteError("could not write " + name + ": " + std::strerror(error));
    }
    if (written == 0) throw EFileWriteError("could not write " + name + ": " + std::strerror(EIO));
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace brisvane
