#include "app/capture/AuthFile.h"

#include "app/capture/SecretFile.h"

namespace brisvane::capture {

namespace {

// More than any one line of a user and a password.
constexpr std::size_t kMaxBytes = 64 * 1024;

}  // namespace

bool ReadAuthFile(const std::string& path, Login& login, std::string& error) {
  const char* const oneLine = "it must hold one line, user:password";
  std::string text;
  if (!ReadSecretFile(path, kMaxBytes, "a password file", text, error)) {
    if (error.empty()) error = oneLine;  // longer than any one line
    return false;
  }
  // One line, its end (and a Windows "\r") not part of the password.
  bool more = false;
  const std::size_t end = FirstLineEnd(text, more);
  const std::size_t colon = text.find(':');
  if (more || colon == std::string::npos || colon == 0 || colon > end) {
    error = oneLine;
    Wipe(text);
    return false;
  }
  login.user = text.substr(0, colon);
  login.password = text.substr(colon + 1, end - colon - 1);
  Wipe(text);
  return true;
}

}  // namespace brisvane::capture
