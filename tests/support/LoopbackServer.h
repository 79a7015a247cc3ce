#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace brisvane::test {

// An HTTP server on 127.0.0.1 (a free port) that serves fixed pages from the
// main loop, for the web engine to load in tests.
class LoopbackServer {
 public:
  struct Page {
    std::string body;
    std::string contentType = "text/html; charset=utf-8";
    int status = 200;
    unsigned delayMs = 0;  // the answer is held back this long
    std::vector<std::pair<std::string, std::string>> headers = {};  // added to the answer's
    bool never = false;  // the request is taken and never answered
    int resets = 0;  // so many requests first get their connection reset, no answer
    int drops = 0;   // ...or then closed, no answer
    // "user:password": answered only with that HTTP Basic login, else 401
    // with a Basic challenge.
    std::string login = {};
  };

  enum class Scheme { Http, Https };

  // Https serves with a self-signed certificate made for this server,
  // which nobody trusts.
  explicit LoopbackServer(Scheme scheme = Scheme::Http);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Serves `page` at `path` ("/slow.html"); replaces an earlier one.
  void Add(const std::string& path, Page page);
  void Add(const std::string& path, const std::string& html) { Add(path, Page{html}); }

  // "http://127.0.0.1:PORT" + path (https for an Https server)
  std::string Url(const std::string& path) const;
  int Port() const { return port_; }
  // How many requests reached `path` so far.
  int Hits(const std::string& path) const;
  // What the server did, in order: "asked PATH" as a request comes,
  // "answered PATH" as its answer goes (after its delay), "reset PATH" and
  // "dropped PATH".
  const std::vector<std::string>& Events() const { return events_; }
  // The client's port of the last request for `path` (0 before any): the
  // process that sent it holds a socket of that port.
  int ClientPort(const std::string& path) const;
  // The value of header `name` in the last request for `path`; empty when
  // it had none (or no request came).
  std::string RequestHeader(const std::string& path, const std::string& name) const;

 private:
  static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                        void* query, void* self);

  SoupServer* server_ = nullptr;
  int port_ = 0;
  Scheme scheme_;
  std::map<std::string, Page> pages_;
  std::map<std::string, int> hits_;
  std::map<std::string, int> clientPorts_;
  std::vector<std::string> events_;
  // Held answers due after the server has gone see that it has.
  std::shared_ptr<LoopbackServer*> self_ = std::make_shared<LoopbackServer*>(this);
  std::map<std::string, std::map<std::string, std::string>> lastHeaders_;  // names in lower case
};

// A port on 127.0.0.1 on which nothing listens (bound, then closed).
int ClosedPort();

// Runs the default main loop until `done()` holds or `timeoutMs` passes;
// returns whether `done()` held.
template <typename Pred>
bool RunUntil(Pred done, unsigned timeoutMs = 30000);

}  // namespace brisvane::test

#include "tests/support/RunUntil.inl"
