#include "app/capture/AuthFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

// More than any one line of a user and a password.
constexpr std::size_t kMaxBytes = 64 * 1024;

// Overwrites a copy of the secret before its memory is given back.
void Wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace

bool ReadAuthFile(const std::string& path, Login& login, std::string& error) {
  // Not blocked on a FIFO, which no writer may ever open: only a file is taken.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a file";
    close(fd);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = std::string("other users may read or change it (mode ") + mode +
            "): a password file must be the owner's alone (chmod 600)";
    close(fd);
    return false;
  }
  std::string text;
  const bool readAll = ReadToEnd(fd, kMaxBytes, text);
  const int readError = errno;
  close(fd);
  if (!readAll && readError != EFBIG) {
    error = std::strerror(readError);
    Wipe(text);
    return false;
  }

  // One line, its end (and a Windows "\r") not part of the password.
  std::size_t end = text.find('\n');
  const bool more = end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos;
  if (end == std::string::npos) end = text.size();
  if (end > 0 && text[end - 1] == '\r') --end;
  const std::size_t colon = text.find(':');
  if (text.size() > kMaxBytes || more || colon == std::string::npos || colon == 0 || colon > end) {
    error = "it must hold one line, user:password";
    Wipe(text);
    return false;
  }
  login.user = text.substr(0, colon);
  login.password = text.substr(colon + 1, end - colon - 1);
  Wipe(text);
  return true;
}

}  // namespace brisvane::capture
