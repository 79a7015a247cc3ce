#include "app/capture/ServeGuard.h"

#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

// The handshake must come within this; a connection whose two sides say
// nothing for the second is closed (the engine keeps idle ones far less).
constexpr int kHandshakeMs = 30000;
constexpr int kIdleMs = 15 * 60 * 1000;
// How long one address may take to accept the connection.
constexpr int kConnectMs = 20000;
// Connections under way at once, at most: each has a thread.
constexpr int kMaxConnections = 4096;
// Refusals kept for the service to take, at most (it takes them at once).
constexpr std::size_t kMaxRefusals = 4096;
constexpr std::size_t kThreadStack = 256 * 1024;

// SOCKS5's words (RFC 1928, 1929).
constexpr unsigned char kVersion = 5;
constexpr unsigned char kPasswordLogin = 2, kNoMethod = 0xff;
constexpr unsigned char kConnect = 1;
constexpr unsigned char kIpv4 = 1, kName = 3, kIpv6 = 4;
enum Reply : unsigned char {
  kSucceeded = 0,
  kFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kRefused = 5,
  kCommandNotSupported = 7,
  kAddressNotSupported = 8,
};

// Waits until `fd` can be read (or written), at most `ms`.
bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Reads exactly `size` bytes within the handshake's time.
bool ReadExactly(int fd, void* buffer, std::size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN, kHandshakeMs)) return false;
    const ssize_t n = ReadBytes(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SendReply(int fd, Reply reply) {
  const unsigned char answer[10] = {kVersion, reply, 0, kIpv4, 0, 0, 0, 0, 0, 0};
  WriteBytes(fd, answer, sizeof answer);
}

// Connects to `address` within kConnectMs; -1 with errno set.
int ConnectTo(const IpAddress& address, unsigned port) {
  socklen_t length = 0;
  const sockaddr_storage target = address.Socket(port, length);
  const int fd = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
    if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, kConnectMs)) {
      const int error = errno == EINPROGRESS ? ETIMEDOUT : errno;
      close(fd);
      errno = error;
      return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      close(fd);
      errno = error ? error : EIO;
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Bytes both ways until both sides have ended theirs.
void Relay(int a, int b) {
  bool open[2] = {true, true};  // a -> b, b -> a
  char buffer[65536];
  while (open[0] || open[1]) {
    pollfd fds[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0},
                     {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
    const int n = poll(fds, 2, kIdleMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (int side = 0; side < 2; ++side) {
      if (!open[side] || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = side == 0 ? a : b, to = side == 0 ? b : a;
      const ssize_t got = ReadBytes(from, buffer, sizeof buffer);
      if (got < 0) return;
      if (got == 0) {
        shutdown(to, SHUT_WR);
        open[side] = false;
      } else if (!WriteBytes(to, buffer, static_cast<std::size_t>(got))) {
        return;
      }
    }
  }
}

}  // namespace

struct Guard::Shared {
  std::string secret;
  std::mutex lock;
  TestHosts hosts;
  std::vector<Refusal> refusals;
  int wake = -1;  // an eventfd, readable while refusals wait
  std::atomic<int> connections{0};

  ~Shared() {
    if (wake >= 0) close(wake);
  }

  void Refuse(Refusal refusal) {
    std::lock_guard<std::mutex> held(lock);
    if (refusals.size() >= kMaxRefusals) refusals.erase(refusals.begin());
    refusals.push_back(std::move(refusal));
    const std::uint64_t one = 1;
    WriteBytes(wake, &one, sizeof one);
  }

  bool TestAddress(const std::string& name, IpAddress& address) {
    std::lock_guard<std::mutex> held(lock);
    return hosts.Find(name, address);
  }
};

namespace {

struct Connection {
  std::shared_ptr<Guard::Shared> shared;
  int fd;
};

// The login: the worker's process id, and the run's secret. False, with
// the refusal sent, for anything else.
bool LogIn(int fd, const Guard::Shared& shared, pid_t& worker) {
  unsigned char head[2];
  unsigned char methods[255];
  if (!ReadExactly(fd, head, 2) || head[0] != kVersion || !ReadExactly(fd, methods, head[1]))
    return false;
  if (std::memchr(methods, kPasswordLogin, head[1]) == nullptr) {
    const unsigned char none[2] = {kVersion, kNoMethod};
    WriteBytes(fd, none, 2);
    return false;
  }
  const unsigned char chosen[2] = {kVersion, kPasswordLogin};
  if (!WriteBytes(fd, chosen, 2)) return false;
  unsigned char size = 0, version = 0;
  char user[256] = {}, password[256] = {};
  if (!ReadExactly(fd, &version, 1) || version != 1 || !ReadExactly(fd, &size, 1) ||
      !ReadExactly(fd, user, size))
    return false;
  user[size] = '\0';
  if (!ReadExactly(fd, &size, 1) || !ReadExactly(fd, password, size)) return false;
  char* end = nullptr;
  const long pid = std::strtol(user, &end, 10);
  const bool good = SameSecret(std::string(password, size), shared.secret) && end != user &&
                    *end == '\0' && pid > 0;
  std::memset(password, 0, sizeof password);
  const unsigned char status[2] = {1, static_cast<unsigned char>(good ? 0 : 1)};
  WriteBytes(fd, status, 2);
  worker = static_cast<pid_t>(pid);
  return good;
}

// The connection's host, as asked: false, with the reply sent, for a
// request that is no connection to a host.
bool ReadTarget(int fd, std::string& host, IpAddress& literal, unsigned& port) {
  unsigned char head[4];
  if (!ReadExactly(fd, head, 4) || head[0] != kVersion) return false;
  if (head[1] != kConnect) {
    SendReply(fd, kCommandNotSupported);
    return false;
  }
  literal = IpAddress();
  if (head[3] == kIpv4 || head[3] == kIpv6) {
    literal.family = head[3] == kIpv4 ? AF_INET : AF_INET6;
    if (!ReadExactly(fd, literal.bytes, head[3] == kIpv4 ? 4 : 16)) return false;
    host = literal.Text();
  } else if (head[3] == kName) {
    unsigned char size = 0;
    char name[256] = {};
    if (!ReadExactly(fd, &size, 1) || size == 0 || !ReadExactly(fd, name, size)) return false;
    host.assign(name, size);
    if (host.find('\0') != std::string::npos) {
      SendReply(fd, kAddressNotSupported);
      return false;
    }
    IpAddress::Parse(host, literal);
  } else {
    SendReply(fd, kAddressNotSupported);
    return false;
  }
  unsigned char portBytes[2];
  if (!ReadExactly(fd, portBytes, 2)) return false;
  port = (unsigned{portBytes[0]} << 8) | portBytes[1];
  return true;
}

// The addresses of `host` that may be reached; empty, with `refused` (the
// first address refused and its range) or `reply` set, when none may.
std::vector<IpAddress> Allowed(Guard::Shared& shared, const std::string& host,
                               const IpAddress& literal, Refusal& refused, Reply& reply) {
  IpAddress mapped;
  if (literal.family == AF_UNSPEC && shared.TestAddress(host, mapped)) return {mapped};
  std::vector<IpAddress> found;
  if (literal.family != AF_UNSPEC) {
    found.push_back(literal);
  } else {
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) {
      reply = kHostUnreachable;
      return {};
    }
    for (const addrinfo* at = list; at; at = at->ai_next)
      if (at->ai_family == AF_INET || at->ai_family == AF_INET6) found.push_back(IpAddress::From(at->ai_addr));
    freeaddrinfo(list);
  }
  std::vector<IpAddress> allowed;
  for (const IpAddress& address : found) {
    if (const char* range = RefusedRange(address)) {
      if (refused.range.empty()) {
        refused.address = address.Text();
        refused.range = range;
      }
    } else {
      allowed.push_back(address);
    }
  }
  if (allowed.empty()) reply = refused.range.empty() ? kHostUnreachable : kNotAllowed;
  return allowed;
}

Reply ReplyFor(int error) {
  switch (error) {
    case ECONNREFUSED: return kRefused;
    case ENETUNREACH: return kNetworkUnreachable;
    case EHOSTUNREACH:
    case ETIMEDOUT: return kHostUnreachable;
    default: return kFailure;
  }
}

void Serve(const Connection& connection) {
  const int fd = connection.fd;
  Guard::Shared& shared = *connection.shared;
  pid_t worker = 0;
  std::string host;
  IpAddress literal;
  unsigned port = 0;
  if (!LogIn(fd, shared, worker) || !ReadTarget(fd, host, literal, port)) return;
  Refusal refused;
  Reply reply = kFailure;
  const std::vector<IpAddress> allowed = Allowed(shared, host, literal, refused, reply);
  if (allowed.empty()) {
    if (reply == kNotAllowed) {
      refused.worker = worker;
      refused.host = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                     std::to_string(port);
      shared.Refuse(std::move(refused));
    }
    SendReply(fd, reply);
    return;
  }
  int target = -1, error = 0;
  for (const IpAddress& address : allowed) {
    target = ConnectTo(address, port);
    if (target >= 0) break;
    error = errno;
  }
  if (target < 0) {
    SendReply(fd, ReplyFor(error));
    return;
  }
  SendReply(fd, kSucceeded);
  Relay(fd, target);
  close(target);
}

void* RunConnection(void* data) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
  Serve(*connection);
  close(connection->fd);
  --connection->shared->connections;
  return nullptr;
}

}  // namespace

Guard::Guard() : shared_(std::make_shared<Shared>()) {}

Guard::~Guard() {
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
}

bool Guard::Start(const std::string& secret, std::string& error) {
  shared_->secret = secret;
  shared_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (shared_->wake < 0 || listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 1024) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = std::string("cannot start the guard of the pages' addresses: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
  return true;
}

void Guard::Accept() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kThreadStack);
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        if (errno != EINTR && errno != ECONNABORTED) usleep(10000);
        continue;
      }
      break;  // shut down
    }
    if (shared_->connections.load() >= kMaxConnections) {
      close(fd);
      continue;
    }
    ++shared_->connections;
    auto* connection = new Connection{shared_, fd};
    pthread_t thread;
    if (pthread_create(&thread, &attributes, RunConnection, connection) != 0) {
      --shared_->connections;
      close(fd);
      delete connection;
    }
  }
  pthread_attr_destroy(&attributes);
}

void Guard::SetTestHosts(const TestHosts& hosts) {
  std::lock_guard<std::mutex> held(shared_->lock);
  shared_->hosts = hosts;
}

int Guard::WakeFd() const { return shared_->wake; }

std::vector<Refusal> Guard::TakeRefusals() {
  std::uint64_t count = 0;
  ReadBytes(shared_->wake, &count, sizeof count);
  std::lock_guard<std::mutex> held(shared_->lock);
  std::vector<Refusal> taken;
  taken.swap(shared_->refusals);
  return taken;
}

std::string Guard::WorkerProxyUri(const std::string& guardUri) {
  const char* secret = std::getenv(kSecretVariable);
  const std::string password = secret ? secret : "";
  unsetenv(kSecretVariable);
  const auto scheme = guardUri.find("://");
  if (scheme == std::string::npos || password.empty()) return guardUri;
  return guardUri.substr(0, scheme + 3) + std::to_string(getpid()) + ":" + password + "@" +
         guardUri.substr(scheme + 3);
}

std::string RandomSecret() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 15];
  }
  return secret;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // The digests are of one length whatever the texts' are, and are
  // compared byte by byte to the end.
  GChecksum* one = g_checksum_new(G_CHECKSUM_SHA256);
  GChecksum* two = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(one, reinterpret_cast<const guchar*>(a.data()), static_cast<gssize>(a.size()));
  g_checksum_update(two, reinterpret_cast<const guchar*>(b.data()), static_cast<gssize>(b.size()));
  guint8 x[32], y[32];
  gsize xLength = sizeof x, yLength = sizeof y;
  g_checksum_get_digest(one, x, &xLength);
  g_checksum_get_digest(two, y, &yLength);
  g_checksum_free(one);
  g_checksum_free(two);
  unsigned char differ = 0;
  for (std::size_t i = 0; i < sizeof x; ++i) differ |= static_cast<unsigned char>(x[i] ^ y[i]);
  return differ == 0;
}

}  // namespace brisvane::capture
