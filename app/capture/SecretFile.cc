#include "app/capture/SecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/capture/WholeIo.h"

namespace brisvane::capture {

bool ReadSecretFile(const std::string& path, std::size_t limit, const char* what, std::string& text,
                    std::string& error) {
  text.clear();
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
    error = std::string("other users may read or change it (mode ") + mode + "): " + what +
            " must be the owner's alone (chmod 600)";
    close(fd);
    return false;
  }
  const bool readAll = ReadToEnd(fd, limit, text);
  const int readError = errno;
  close(fd);
  if (readAll) return true;
  Wipe(text);
  error = readError == EFBIG ? "" : std::strerror(readError);
  return false;
}

std::size_t FirstLineEnd(const std::string& text, bool& more) {
  std::size_t end = text.find('\n');
  more = end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos;
  if (end == std::string::npos) end = text.size();
  if (end > 0 && text[end - 1] == '\r') --end;
  return end;
}

void Wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace brisvane::capture
