#include "app/capture/ServeAccess.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/capture/OptionValues.h"
#include "app/capture/ServeGuard.h"
#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

// A token shorter than this is guessed too soon.
constexpr std::size_t kMinTokenLength = 16;

void Wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
  error = "--serve must be ADDRESS:PORT (127.0.0.1:8080, [::1]:8080, 0.0.0.0:8080), not '" + text + "'";
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  long number = 0;
  if (host.empty() || !ReadNumber(port, 0, 65535, number)) return false;
  address.host = host;
  address.port = static_cast<unsigned>(number);
  error.clear();
  return true;
}

bool IsLoopback(const IpAddress& address) {
  const char* range = RefusedRange(address);
  return range && std::strcmp(range, "loopback") == 0;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "--token-file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "--token-file " + path + ": not a file";
    close(fd);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = "--token-file " + path + ": other users may read or change it (mode " + mode +
            "): a token file must be the owner's alone (chmod 600)";
    close(fd);
    return false;
  }
  std::string text;
  const bool readAll = ReadToEnd(fd, 4096, text);
  const int readError = errno;
  close(fd);
  if (!readAll) {
    error = "--token-file " + path + ": " + (readError == EFBIG ? "longer than one line" : std::strerror(readError));
    Wipe(text);
    return false;
  }
  std::size_t end = text.find('\n');
  const bool more = end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos;
  if (end == std::string::npos) end = text.size();
  if (end > 0 && text[end - 1] == '\r') --end;
  const std::string line = text.substr(0, end);
  Wipe(text);
  if (more || line.size() < kMinTokenLength || HasControl(line) || line.find(' ') != std::string::npos) {
    error = "--token-file " + path + ": it must hold one line, a token of at least " +
            std::to_string(kMinTokenLength) + " characters without blanks";
    return false;
  }
  token = line;
  return true;
}

bool Authorized(const std::string& authorization, const std::string& token) {
  static const char kScheme[] = "bearer ";
  const std::size_t schemeLength = sizeof kScheme - 1;
  if (authorization.size() <= schemeLength ||
      g_ascii_strncasecmp(authorization.c_str(), kScheme, schemeLength) != 0)
    return false;
  std::size_t at = schemeLength;
  while (at < authorization.size() && authorization[at] == ' ') ++at;
  return SameSecret(authorization.substr(at), token);
}

}  // namespace brisvane::capture
