#include "app/capture/WholeIo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brisvane::capture {

ssize_t ReadBytes(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

bool ReadToEnd(int fd, std::size_t limit, std::string& text) {
  // Read straight into the text: no second copy of what may be a secret
  // (an auth file), and a small file in one allocation.
  constexpr std::size_t kStep = 64 * 1024;
  text.clear();
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(std::min(std::max(2 * used, kStep), limit + 1));
    const ssize_t n = ReadBytes(fd, &text[used], text.size() - used);
    if (n <= 0) {
      const int error = errno;
      text.resize(used);
      errno = error;
      return n == 0;
    }
    used += static_cast<std::size_t>(n);
    if (used > limit) {
      text.resize(used);
      errno = EFBIG;
      return false;
    }
  }
}

bool WriteBytes(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  bool socket = true;  // until the descriptor says it is none
  for (std::size_t done = 0; done < size;) {
    ssize_t n = socket ? send(fd, bytes + done, size - done, MSG_NOSIGNAL) : -1;
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (!socket) n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace brisvane::capture
