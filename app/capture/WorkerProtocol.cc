/*
 * Turns messages into single escaped lines and back, and carries a page's outcome as key=value
 * fields inside such a message. Sending goes through ToMessage and Encode; on the other side Feed
 * collects bytes as they arrive, Next takes out one whole line at a time, and FromMessage rebuilds
 * the outcome. Feed and Next share a buffer and an offset to its first untaken byte, so after each
 * Feed, Next is called until it returns false.
 */
#include "app/capture/WorkerProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brisvane::capture {

namespace {

// Raw tabs and line ends are left to Encode alone as separators, so the reader can cut lines and
// fields before it unescapes anything. The backslash is doubled so that a literal backslash
// followed by "t" does not come back as a tab.
void Escape(const std::string& text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
}

std::string Unescape(const char* at, const char* end) {
  std::string text;
  text.reserve(end - at);
  for (; at < end; ++at) {
    // A lone backslash at the very end has nothing to pair with and is kept as it is.
    if (*at != '\\' || at + 1 == end) {
      text += *at;
      continue;
    }
    switch (*++at) {
      case 't': text += '\t'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case '0': text += '\0'; break;
      default: text += *at;  // "\\", and whatever else was escaped
    }
  }
  return text;
}

bool ReadWhole(const std::string& text, long long& value) {
  // Eighteen characters always fit a long long, so strtoll cannot overflow. A sign is accepted:
  // "-1" is how an untold byte count travels.
  if (text.empty() || text.size() > 18) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0';
}

}  // namespace

std::string Encode(const Message& message) {
  std::string line;
  Escape(message.name, line);
  for (const std::string& field : message.fields) {
    line += '\t';
    Escape(field, line);
  }
  line += '\n';
  return line;
}

bool MessageReader::Feed(const char* data, std::size_t size) {
  // What was taken goes before the buffer grows.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    // Erasing moves the remaining bytes down, so it waits until over 64 KiB has been taken rather
    // than happening for each message.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
  const std::size_t pending = buffer_.size() - start_;
  // More than the limit may be pending as long as a line end is among it, since Next can then make
  // room; an unfinished line past it is refused.
  return pending <= kMaxMessageBytes ||
         std::memchr(buffer_.data() + start_, '\n', pending) != nullptr;
}

bool MessageReader::Next(Message& message) {
  const std::size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) return false;
  message = Message();
  const char* at = buffer_.data() + start_;
  const char* const stop = buffer_.data() + end;
  const char* tab = static_cast<const char*>(std::memchr(at, '\t', stop - at));
  message.name = Unescape(at, tab ? tab : stop);
  // Empty fields survive: "PAGE", tab, "7", tab, line end gives the fields "7" and "".
  while (tab) {
    at = tab + 1;
    tab = static_cast<const char*>(std::memchr(at, '\t', stop - at));
    message.fields.push_back(Unescape(at, tab ? tab : stop));
  }
  start_ = end + 1;
  return true;
}

Message ToMessage(const LineOutcome& outcome) {
  Message message{"DONE", {}};
  auto add = [&](const char* key, const std::string& value) {
    message.fields.push_back(std::string(key) + "=" + value);
  };
  add("line", std::to_string(outcome.line));
  add("result", outcome.written ? "written" : "failed");
  if (!outcome.written) {
    add("kind", outcome.kind);
    add("reason", outcome.reason);
  } else {
    std::string files;
    // Names are joined by line ends, which Encode escapes, so the list remains one field.
    for (const std::string& file : outcome.files) files += (files.empty() ? "" : "\n") + file;
    add("files", files);
    add("width", std::to_string(outcome.width));
    add("height", std::to_string(outcome.height));
    add("bytes", std::to_string(outcome.bytes));
  }
  if (outcome.status > 0) add("status", std::to_string(outcome.status));
  if (!outcome.certificate.empty()) add("certificate", outcome.certificate);
  add("ms", std::to_string(outcome.milliseconds));
  AddCleanedFields(outcome.cleaned, message.fields);
  if (!outcome.activity.empty()) add("activity", outcome.activity);
  return message;
}

bool FromMessage(const Message& message, LineOutcome& outcome) {
  if (message.name != "DONE") return false;
  outcome = LineOutcome();
  bool haveLine = false, haveResult = false;
  for (const std::string& field : message.fields) {
    // Only the first "=" separates, so a value may contain more of them.
    const auto eq = field.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    long long number = 0;
    if (key == "line") {
      if (!ReadWhole(value, number) || number < 1) return false;
      outcome.line = static_cast<long>(number);
      haveLine = true;
    } else if (key == "result") {
      if (value != "written" && value != "failed") return false;
      outcome.written = value == "written";
      haveResult = true;
    } else if (key == "kind") {
      outcome.kind = value;
    } else if (key == "reason") {
      outcome.reason = value;
    } else if (key == "certificate") {
      outcome.certificate = value;
    } else if (key == "activity") {
      outcome.activity = value;
    } else if (key == "files") {
      // For "a\nb" the pieces start at 0 and 2, and the next start, 4, ends the loop; empty pieces
      // are skipped.
      for (std::size_t at = 0; at <= value.size();) {
        const auto end = std::min(value.find('\n', at), value.size());
        if (end > at) outcome.files.push_back(value.substr(at, end - at));
        at = end + 1;
      }
    } else if (key == "width" || key == "height" || key == "bytes" || key == "ms" ||
               key == "status") {
      if (!ReadWhole(value, number)) return false;
      if (key == "width") outcome.width = static_cast<int>(number);
      else if (key == "height") outcome.height = static_cast<int>(number);
      else if (key == "bytes") outcome.bytes = number;
      else if (key == "status") outcome.status = static_cast<int>(number);
      else outcome.milliseconds = number;
    } else {
      ReadCleanedField(key, value, outcome.cleaned);
    }
    // A key of a newer worker's is passed over.
  }
  // A failure told without a kind gets the one RunWorker uses for general exceptions.
  if (!outcome.written && outcome.kind.empty()) outcome.kind = "engine";
  return haveLine && haveResult;
}

}  // namespace brisvane::capture
