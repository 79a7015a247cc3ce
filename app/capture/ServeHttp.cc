#include "app/capture/ServeHttp.h"

#include <cstdlib>
#include <cstring>

namespace brisvane::capture {

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An HTTP token (a method, a header's name).
bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

bool HasWord(const std::string& list, const char* word) {
  const std::string lower = Lower(list);
  std::size_t at = 0;
  while (at <= lower.size()) {
    const auto end = std::min(lower.find(',', at), lower.size());
    if (Trimmed(lower.substr(at, end - at)) == word) return true;
    at = end + 1;
  }
  return false;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] != '%') {
      decoded += text[i];
    } else {
      if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) return false;
      decoded += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    }
  }
  return true;
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "";
}

void RequestReader::Feed(const char* data, std::size_t size) { buffer_.append(data, size); }

RequestReader::State RequestReader::Next(HttpRequest& request, int& status, std::string& error) {
  // Blank lines before a request are passed over (RFC 9112, 2.2).
  const auto start = buffer_.find_first_not_of("\r\n");
  if (start == std::string::npos) {
    buffer_.clear();
    return State::Incomplete;
  }
  buffer_.erase(0, start);
  const auto headEnd = buffer_.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    if (buffer_.size() <= kMaxHeadBytes) return State::Incomplete;
    status = 431;
    error = "the request's line and headers are longer than " + std::to_string(kMaxHeadBytes) + " bytes";
    return State::Bad;
  }
  if (headEnd > kMaxHeadBytes) {
    status = 431;
    error = "the request's line and headers are longer than " + std::to_string(kMaxHeadBytes) + " bytes";
    return State::Bad;
  }

  HttpRequest read;
  const std::string head = buffer_.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const auto firstSpace = line.find(' ');
  const auto lastSpace = line.rfind(' ');
  if (firstSpace == std::string::npos || lastSpace == firstSpace) {
    status = 400;
    error = "the request line is not METHOD TARGET HTTP/1.1";
    return State::Bad;
  }
  read.method = line.substr(0, firstSpace);
  const std::string target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string version = line.substr(lastSpace + 1);
  if (!IsToken(read.method) || target.empty() || target[0] != '/' ||
      target.find(' ') != std::string::npos) {
    status = 400;
    error = "the request line is not METHOD TARGET HTTP/1.1";
    return State::Bad;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    status = 505;
    error = "only HTTP/1.1 and HTTP/1.0 are spoken here";
    return State::Bad;
  }
  const auto mark = target.find('?');
  read.path = target.substr(0, mark);
  if (mark != std::string::npos) read.query = target.substr(mark + 1);

  while (lineEnd != std::string::npos) {
    const std::size_t from = lineEnd + 2;
    lineEnd = head.find("\r\n", from);
    const std::string field = head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
    const auto colon = field.find(':');
    if (colon == std::string::npos || !IsToken(field.substr(0, colon))) {
      status = 400;
      error = "a header line is not NAME: VALUE";
      return State::Bad;
    }
    read.headers.emplace_back(Lower(field.substr(0, colon)), Trimmed(field.substr(colon + 1)));
  }

  const std::string connection = read.Header("connection");
  read.keepAlive = version == "HTTP/1.1" ? !HasWord(connection, "close") : HasWord(connection, "keep-alive");

  std::size_t length = 0;
  const std::string encoding = read.Header("transfer-encoding");
  if (!encoding.empty() && Lower(encoding) != "identity") {
    status = 411;
    error = "a request's body needs a Content-Length (no Transfer-Encoding)";
    return State::Bad;
  }
  const std::string lengthText = read.Header("content-length");
  std::size_t lengths = 0;
  for (const auto& field : read.headers) lengths += field.first == "content-length";
  if (lengths > 1) {
    status = 400;
    error = "a request has one Content-Length at most";
    return State::Bad;
  }
  if (!lengthText.empty()) {
    if (lengthText.find_first_not_of("0123456789") != std::string::npos || lengthText.size() > 12) {
      status = 400;
      error = "Content-Length is no number";
      return State::Bad;
    }
    length = static_cast<std::size_t>(std::strtoull(lengthText.c_str(), nullptr, 10));
    if (length > kMaxBodyBytes) {
      status = 413;
      error = "a request's body holds at most " + std::to_string(kMaxBodyBytes) + " bytes";
      return State::Bad;
    }
  }
  const std::size_t bodyStart = headEnd + 4;
  if (buffer_.size() < bodyStart + length) {
    continueWanted_ = !continueSent_ && Lower(read.Header("expect")) == "100-continue";
    return State::Incomplete;
  }
  read.body = buffer_.substr(bodyStart, length);
  buffer_.erase(0, bodyStart + length);
  continueWanted_ = continueSent_ = false;
  request = std::move(read);
  return State::Complete;
}

bool RequestReader::TakeContinue() {
  if (!continueWanted_) return false;
  continueWanted_ = false;
  continueSent_ = true;
  return true;
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
  }
  return "Unknown";
}

std::string ResponseHead(int status, const Fields& headers, std::size_t length, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool ParseQuery(const std::string& query, Fields& parameters, std::string& error) {
  parameters.clear();
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name, value;
    if (!Decode(pair.substr(0, eq), name) ||
        (eq != std::string::npos && !Decode(pair.substr(eq + 1), value))) {
      error = "the query holds a % that is no escape: " + pair;
      return false;
    }
    parameters.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

}  // namespace brisvane::capture
