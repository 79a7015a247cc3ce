#include "app/capture/JsonReport.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brisvane::capture {

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    if (*at == '\0') {  // which GLib counts as no character
      json += "\\u0000";
      ++at;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      json += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    const char* const next = g_utf8_next_char(at);
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          json += escaped;
        } else {
          json.append(at, next);
        }
    }
    at = next;
  }
  return json + "\"";
}

JsonReport::~JsonReport() {
  if (own_ && fd_ >= 0) close(fd_);
}

bool JsonReport::Open(const std::string& path, int fd, std::string& error) {
  if (fd >= 0) {
    fd_ = fd;
    return true;
  }
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  own_ = true;
  return true;
}

bool JsonReport::Write(const Record& r) {
  if (fd_ < 0) return true;
  // The line first, for joining shards' reports by it.
  std::string line = "{";
  if (r.line > 0) line += "\"line\":" + std::to_string(r.line) + ",";
  line += "\"url\":" + JsonString(r.url) + ",\"output\":" + JsonString(r.output) +
          ",\"result\":" + JsonString(r.result);
  if (r.result == "written")
    line += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) +
            ",\"bytes\":" + std::to_string(r.bytes);
  if (r.result == "failed")
    line += ",\"kind\":" + JsonString(FailureKindName(r.kind)) +
            ",\"reason\":" + JsonString(r.reason);
  if (r.result != "skipped") line += ",\"ms\":" + std::to_string(r.milliseconds);
  if (r.tries > 0) line += ",\"tries\":" + std::to_string(r.tries);
  line += "}\n";
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace brisvane::capture
