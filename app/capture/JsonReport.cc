#include "app/capture/JsonReport.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/capture/PageCleaning.h"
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

std::string JsonQuoted(const std::string& text) { return Quoted(text); }
std::string ActivityFields(const PageActivity& activity, bool console, bool requests) {
  std::string fields;
  std::size_t budget = kMaxActivityBytes;
  // Entries in order while they fit in what is left; the rest counted.
  auto list = [&](const char* name, const char* dropped, std::size_t droppedBefore,
                  std::size_t count, auto entry) {
    std::string text = std::string(",\"") + name + "\":[";
    std::size_t left = droppedBefore;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string item = entry(i);
      if (text.size() + item.size() + 64 > budget) {
        left += count - i;
        break;
      }
      text += (i > 0 ? "," : "") + item;
    }
    text += "]";
    if (left > 0) text += std::string(",\"") + dropped + "\":" + std::to_string(left);
    budget -= std::min(budget, text.size());
    fields += text;
  };
  if (console)
    list("console", "consoleDropped", activity.consoleDropped, activity.console.size(), [&](std::size_t i) {
      const ConsoleMessage& m = activity.console[i];
      return "{\"level\":" + Quoted(m.level) + ",\"text\":" + Quoted(m.text) + "}";
    });
  if (requests)
    list("requests", "requestsDropped", activity.requestsDropped, activity.requests.size(), [&](std::size_t i) {
      const RequestRecord& r = activity.requests[i];
      const std::string failure = !r.ended            ? Quoted("still under way when the page was saved")
                                  : r.failure.empty() ? "null"
                                                      : Quoted(r.failure);
      return "{\"url\":" + Quoted(r.url) + ",\"method\":" + Quoted(r.method) +
             ",\"status\":" + Number(r.status, r.status > 0) + ",\"bytes\":" + Number(r.bytes, r.bytes >= 0) +
             ",\"ms\":" + std::to_string(r.ms) + ",\"failure\":" + failure + "}";
    });
  return fields;
}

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
         ",\"tries\":" + std::to_string(r.tries) +
         (r.sandboxed ? "" : ",\"sandbox\":false") + r.activity + CleanedJson(r.cleaned) + "}";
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
