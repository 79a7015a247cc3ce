#include "app/capture/JsonReport.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // A byte that is no UTF-8 (a file name's, say) is kept as a lone
      // surrogate U+DC80..U+DCFF, as Python's "surrogateescape" reads a
      // name back into its bytes; every such byte is 0x80 or more.
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", static_cast<unsigned char>(*at));
      out += escaped;
      ++at;
      continue;
    }
    const char* const next = g_utf8_next_char(at);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.append(at, next);
        }
    }
    at = next;
  }
  return out + "\"";
}

std::string Number(long long value, bool known) { return known ? std::to_string(value) : "null"; }

}  // namespace

std::string JsonLine(const PageRecord& r) {
  std::string files = "[";
  for (const std::string& file : r.files) files += (files.size() > 1 ? "," : "") + Quoted(file);
  files += "]";
  return "{\"line\":" + Number(r.line, r.line > 0) + ",\"url\":" + Quoted(r.url) +
         ",\"output\":" + Quoted(r.output) + ",\"ok\":" + (r.written ? "true" : "false") +
         ",\"files\":" + files + ",\"width\":" + Number(r.width, r.written) +
         ",\"height\":" + Number(r.height, r.written) +
         ",\"bytes\":" + Number(r.bytes, r.written && r.bytes >= 0) +
         ",\"status\":" + Number(r.status, r.status > 0) + ",\"ms\":" + std::to_string(r.ms) +
         ",\"certificate\":" + (r.certificate.empty() ? "null" : Quoted(r.certificate)) +
         ",\"error\":" +
         (r.written ? "null" : "{\"kind\":" + Quoted(r.kind) + ",\"text\":" + Quoted(r.reason) + "}") +
         (r.skipped ? ",\"skipped\":true" : "") +
         (r.tries > 0 ? ",\"tries\":" + std::to_string(r.tries) : "") + "}";
}

void JsonReport::Add(std::size_t index, const PageRecord& record) {
  waiting_[index] = JsonLine(record) + "\n";
  for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
    Write(it->second);
    waiting_.erase(it);
    ++next_;
  }
}

void JsonReport::Write(const std::string& line) {
  if (fd_ < 0 || !error_.empty()) return;
  if (!WriteBytes(fd_, line)) error_ = std::strerror(errno);
}

}  // namespace brisvane::capture
