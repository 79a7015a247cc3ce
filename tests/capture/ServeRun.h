#pragma once

// brisvane-capture --serve run as a process beside the test's loopback
// server, and asked over HTTP while the main loop turns (so that the
// server answers the service's workers).

#include <glib.h>

#include <future>
#include <map>
#include <string>
#include <vector>

namespace brisvane::test {

struct HttpAnswer {
  int status = 0;  // 0: no answer (the connection ended first)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The value of header `name` (lower case); empty when it has none.
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// Sends `raw` (a whole request) to 127.0.0.1:`port` and reads one answer,
// within `limitMs`, the main loop turning meanwhile.
HttpAnswer Ask(int port, const std::string& raw, unsigned limitMs = 60000);
// The same, started now and waited for with Await: requests at once.
std::future<HttpAnswer> AskLater(int port, const std::string& raw, unsigned limitMs = 60000);
HttpAnswer Await(std::future<HttpAnswer>& answer, unsigned limitMs = 65000);
// A GET request's bytes.
std::string GetRequest(const std::string& target, const std::string& headers = "");
// GET `target` ("/capture?url=..."), with `headers` lines ("Name: value\r\n").
HttpAnswer Get(int port, const std::string& target, const std::string& headers = "",
               unsigned limitMs = 60000);
// POST `body` as JSON to `target`.
HttpAnswer PostJson(int port, const std::string& target, const std::string& body,
                    const std::string& headers = "");

// `text` as a query's value.
std::string Escaped(const std::string& text);

class Service {
 public:
  // Starts the tool with `args` after --serve 127.0.0.1:0 (or the address
  // in `args` when it has one), with the test's environment and `env`
  // ("NAME=value") added ("NAME" alone: taken out); waits until it serves
  // and its workers are ready.
  explicit Service(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   bool waitReady = true);
  // Ends it (SIGTERM, then SIGKILL) if it still runs.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool Serving() const { return port_ > 0; }
  int Port() const { return port_; }
  GPid Pid() const { return pid_; }
  // What it wrote on standard error so far.
  const std::string& Err() const { return err_; }
  // Waits for its exit; its status, or -1 when it did not exit within
  // `limitMs` (or was ended by a signal, then in `signal`).
  int WaitExit(unsigned limitMs, int* signal = nullptr);
  bool Exited() const { return exited_; }
  // Waits until /healthz answers 200.
  bool WaitReady(unsigned limitMs = 60000);

 private:
  static gboolean OnErr(GIOChannel* channel, GIOCondition, gpointer self);

  GPid pid_ = 0;
  int port_ = 0;
  std::string err_;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  bool exited_ = false;
  int wait_ = 0;
};

}  // namespace brisvane::test
