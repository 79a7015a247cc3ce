#pragma once

// HTTP/1.1 as the service speaks it: requests read from the bytes of a
// connection as they come (a request line, headers, a body of a stated
// length), within limits, and the heads of its answers. Persistent
// connections as HTTP/1.1 has them; pipelined requests are read one after
// the other.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace brisvane::capture {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;   // the target's path, still encoded
  std::string query;  // after '?', still encoded; empty when none
  Fields headers;     // names in lower case, values trimmed
  std::string body;
  bool keepAlive = true;  // the connection may carry another request after it

  // The first value of header `name` (lower case); empty when none.
  std::string Header(const std::string& name) const;
};

// The most a request's line and headers, and its body, may hold.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// (A capture's parameters become a list's line, of 64 KB at most.)
constexpr std::size_t kMaxBodyBytes = 128 * 1024;

class RequestReader {
 public:
  enum class State {
    Incomplete,  // more bytes are needed
    Complete,    // a request was read
    Bad,         // what came is no request to answer: answer `status`, then close
  };

  // Takes bytes from the connection.
  void Feed(const char* data, std::size_t size);
  // The next request, if its bytes are all here; for a bad one, the status
  // to answer and why.
  State Next(HttpRequest& request, int& status, std::string& error);
  // Bytes taken and not yet read as requests.
  std::size_t Pending() const { return buffer_.size(); }
  // Once for a request whose head asked for it (Expect: 100-continue) and
  // whose body is still to come: the client waits for "100 Continue".
  bool TakeContinue();

 private:
  std::string buffer_;
  bool continueWanted_ = false;
  bool continueSent_ = false;
};

// The words of a status ("Not Found").
const char* StatusText(int status);

// The head of an answer: the status line, `headers`, Content-Length, and
// Connection: close when the connection is not to carry more.
std::string ResponseHead(int status, const Fields& headers, std::size_t length, bool keepAlive);

// The parameters of a query ("a=1&b=%20"), decoded ('+' is a space), in
// order. False with `error` set for an escape that is none.
bool ParseQuery(const std::string& query, Fields& parameters, std::string& error);

}  // namespace brisvane::capture
