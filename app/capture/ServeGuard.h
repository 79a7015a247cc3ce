#pragma once

// The service's guard: a SOCKS5 proxy of its own on 127.0.0.1 through
// which the workers' engines send every request of their pages (the page,
// its redirects, its sub-resources, its scripts' fetches and sockets).
// The engine resolves no names itself: each connection names its host,
// which the guard resolves and checks (ServeAddresses.h) before it
// connects to an address that passed, so that a page cannot reach this
// machine, its network or a cloud's metadata service, whatever its names
// resolve to, and nothing refused ever receives a byte. A connection
// logs in with the worker's process id and a secret of the run: no other
// program of the machine uses the guard, and each refusal is told with
// the worker it came from.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/ServeAddresses.h"

namespace brisvane::capture {

// A connection the guard refused.
struct Refusal {
  pid_t worker = 0;      // the worker whose engine asked
  std::string host;      // as asked, with its port
  std::string address;   // the address refused
  std::string range;     // the range it lies in (RefusedRange)
};

class Guard {
 public:
  // The environment variable a worker finds the secret in.
  static constexpr const char* kSecretVariable = "BRISVANE_GUARD_SECRET";

  Guard();
  // Stops listening; connections under way go on to their end.
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Listens on 127.0.0.1, on a free port, for logins with `secret`. False
  // with `error` set.
  bool Start(const std::string& secret, std::string& error);
  unsigned Port() const { return port_; }

  // The names that count as public from now on (TestHosts).
  void SetTestHosts(const TestHosts& hosts);

  // Readable while refusals wait to be taken (for poll).
  int WakeFd() const;
  // The refusals since the last call, oldest first.
  std::vector<Refusal> TakeRefusals();

  // The URI a worker's engine is given: the guard with the worker's own
  // login ("socks5://PID:SECRET@127.0.0.1:PORT"), from the one the worker
  // was started with and the secret in kSecretVariable; the variable is
  // then cleared, so that the engine's processes do not inherit it.
  static std::string WorkerProxyUri(const std::string& guardUri);

  struct Shared;  // what the guard and its connections' threads share

 private:
  void Accept();

  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread acceptor_;
};

// A secret of 32 random hexadecimal digits; empty when the system gives
// no random bytes.
std::string RandomSecret();

// Whether `a` and `b` are the same text, in a time that does not depend
// on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace brisvane::capture
