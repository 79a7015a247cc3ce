#include "app/capture/ServeAccess.h"

#include <glib.h>

#include <cstring>

#include "app/capture/OptionValues.h"
#include "app/capture/SecretFile.h"
#include "app/capture/ServeGuard.h"

namespace brisvane::capture {

namespace {

// A token shorter than this is guessed too soon.
constexpr std::size_t kMinTokenLength = 16;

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
  std::string text;
  if (!ReadSecretFile(path, 4096, "a token file", text, error)) {
    error = "--token-file " + path + ": " + (error.empty() ? "longer than one line" : error);
    return false;
  }
  bool more = false;
  const std::size_t end = FirstLineEnd(text, more);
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
