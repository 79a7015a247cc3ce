#include "app/capture/Serve.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/RuntimeDir.h"
#include "app/capture/ServeService.h"
#include "app/capture/WorkerConnection.h"

namespace brisvane::capture {

namespace serving {

Service::Service(const ServeSetup& setup, const Options& options, Settings settings, std::string folder,
                 std::vector<std::string> workerArgs, Guard* guard, int listener, bool loopback)
    : setup_(setup),
      loopback_(loopback),
      options_(options),
      settings_(std::move(settings)),
      folder_(std::move(folder)),
      guard_(guard),
      listener_(listener),
      report_(setup.out, false, false),
      scheduler_(options, std::move(workerArgs), report_) {
  scheduler_.KeepWarm();
}

void Service::Say(const std::string& text) {
  std::fprintf(setup_.out, "brisvane-capture: %s\n", OneLine(text).c_str());
  std::fflush(setup_.out);
}

int Service::Run() {
  for (;;) {
    // 1. Wait for a client, a worker, a signal or the guard.
    std::vector<pollfd> fds;
    fds.push_back({g_signalPipe[0], POLLIN, 0});
    fds.push_back({guard_ ? guard_->WakeFd() : -1, POLLIN, 0});
    const bool listening = listener_ >= 0 && clients_.size() < kMaxClients;
    fds.push_back({listening ? listener_ : -1, POLLIN, 0});
    std::vector<Client*> polled;
    for (auto& client : clients_) {
      // A client's bytes are read until it ends its side.
      short events = client->readEnded ? 0 : POLLIN | POLLRDHUP;
      if (client->Sending()) events |= POLLOUT;
      fds.push_back({client->fd, events, 0});
      polled.push_back(client.get());
    }
    const std::size_t workersAt = fds.size();
    scheduler_.Watch(fds);
    const gint64 wakeUs = scheduler_.WakeUs(kSizeCheckUs);
    if (poll(fds.data(), fds.size(), static_cast<int>((wakeUs + 999) / 1000)) < 0) {
      if (errno != EINTR) {
        Say(std::string("cannot wait for the clients: ") + std::strerror(errno));
        return 2;
      }
      for (pollfd& fd : fds) fd.revents = 0;
    }

    // 2. Signals first: SIGTERM stops taking requests.
    bool endNow = false;
    if (fds[0].revents) OnSignals(endNow);
    if (endNow) return 143;
    // 3. The guard's refusals before the workers' outcomes, which they
    // may explain (a refusal is told before the engine hears of it).
    TakeRefusals();
    scheduler_.Serve(fds.data() + workersAt, fds.size() - workersAt);
    if (!scheduler_.Fatal().empty()) {
      Say(scheduler_.Fatal());
      return 2;
    }
    for (auto it = captures_.begin(); it != captures_.end();) {
      Capture& capture = **it++;
      if (capture.job->state == Job::State::Ended) Finish(capture);
    }
    // 4. The clients.
    if (fds[2].revents) Accept();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Client& client = *polled[i];
      const short revents = fds[3 + i].revents;
      if (client.gone) continue;
      if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) ReadFrom(client);
      if (!client.gone && client.Sending() && (revents & POLLOUT)) Send(client);
    }
    for (auto& client : clients_)
      if (client->reader.Pending() > 0) ParsePending(*client);
    const gint64 now = g_get_monotonic_time();
    CheckSizes(now);
    CheckTimes(now);
    CloseGone();
    // 5. The workers: kept warm, given what waits.
    scheduler_.Turn(false);
    if (draining_ && captures_.empty() &&
        std::none_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->Sending(); })) {
      scheduler_.EndAll();
      return 0;
    }
  }
}

}  // namespace serving

namespace {

using namespace serving;

// What the workers are started with: the hidden option and the run's
// options they need; a page's own come with its line, over the defaults.
std::vector<std::string> WorkerArgs(const Options& options, const std::string& guardUri) {
  std::vector<std::string> args{"brisvane-capture", kWorkerOption,
                                "--scale=" + std::to_string(options.scale)};
  if (options.dark) args.push_back("--dark");
  if (options.verbose) args.push_back("--verbose");
  if (options.noSandbox) args.push_back("--no-sandbox");
  // Allowed with --allow-private only: the guard connects itself.
  if (!options.proxy.empty()) args.push_back("--proxy=" + options.proxy);
  if (!guardUri.empty()) args.push_back("--guard-proxy=" + guardUri);
  return args;
}

// The listening socket on `address`, bound to the first address its name
// has whose check passes (`allowed`, given the address: the token's); -1
// with `error` set, `refused` when the check failed.
template <typename Check>
int Listen(const ListenAddress& address, Check allowed, IpAddress& bound, unsigned& port,
           std::string& error, bool& refused) {
  refused = false;
  addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int failed = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list)) {
    error = "--serve " + address.host + ": " + gai_strerror(failed);
    return -1;
  }
  int fd = -1;
  for (const addrinfo* at = list; at && fd < 0; at = at->ai_next) {
    bound = IpAddress::From(at->ai_addr);
    // Nothing listens before the check has passed.
    if (!allowed(bound, error)) {
      refused = true;
      break;
    }
    fd = socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
      error = "--serve " + address.host + ":" + service + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) return -1;
  sockaddr_storage local {};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return fd;
}

// The service's folder, its images' and the workers' caches' (the GL
// driver's shaders, fontconfig's): nothing of theirs lands anywhere else.
bool MakeFolder(std::string& folder, std::string& error) {
  std::string pattern = TemporaryFolder() + "/brisvane-serve-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    error = "cannot make the service's folder in " + TemporaryFolder() + ": " + std::strerror(errno);
    return false;
  }
  folder = pattern;
  if (folder.size() >= sizeof g_folder) {
    rmdir(folder.c_str());
    error = "the service's folder's path is too long: " + folder;
    return false;
  }
  std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
  for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const std::string path = folder + "/." + name;
    mkdir(path.c_str(), 0700);
    setenv(name, path.c_str(), 1);
  }
  return true;
}

}  // namespace

int Serve(const ServeSetup& setup) {
  const Options& options = *setup.options;
  auto say = [&](const std::string& text) {
    std::fprintf(setup.out, "brisvane-capture: %s\n", OneLine(text).c_str());
    std::fflush(setup.out);
  };

  // 1. Where to listen, and whether a token is needed there.
  ListenAddress address;
  std::string error;
  if (!ParseListenAddress(options.serve, address, error)) {
    say(error);
    return 1;
  }
  IpAddress bound;
  unsigned port = 0;
  bool refused = false;
  Settings settings;
  const int listener = Listen(
      address,
      [&](const IpAddress& ip, std::string& why) { return LoadSettings(options, IsLoopback(ip), settings, why); },
      bound, port, error, refused);
  if (listener < 0) {
    say(error);
    return refused ? 1 : 2;
  }

  // 2. The folder, the guard, the signals.
  std::string folder;
  if (!MakeFolder(folder, error)) {
    say(error);
    return 2;
  }
  std::unique_ptr<Guard> guard;
  std::string guardUri;
  if (!options.allowPrivate) {
    guard = std::make_unique<Guard>();
    const std::string secret = RandomSecret();
    if (secret.empty() || !guard->Start(secret, error)) {
      say(error.empty() ? "no random bytes for the guard's secret" : error);
      RemoveFolderNow(folder.c_str());
      return 2;
    }
    guard->SetTestHosts(settings.hosts);
    setenv(Guard::kSecretVariable, secret.c_str(), 1);
    guardUri = "socks5://127.0.0.1:" + std::to_string(guard->Port());
  }
  if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    say(std::string("cannot make a pipe for signals: ") + std::strerror(errno));
    RemoveFolderNow(folder.c_str());
    return 2;
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, nullptr, &g_before[signal]);
  Catch(SIGTERM, OnServiceSignal);
  Catch(SIGHUP, OnServiceSignal);
  Catch(SIGINT, OnEndNow);
  Catch(SIGQUIT, OnEndNow);

  const std::string shown = bound.family == AF_INET6 ? "[" + bound.Text() + "]" : bound.Text();
  say("serving on http://" + shown + ":" + std::to_string(port) + "/ with " + std::to_string(options.jobs) +
      " worker(s)" + (guard ? "" : ", private addresses allowed") +
      (settings.token.empty() ? "" : ", token required"));

  int status = 0;
  {
    Service service(setup, options, std::move(settings), folder, WorkerArgs(options, guardUri), guard.get(),
                    listener, IsLoopback(bound));
    status = service.Run();
    if (status == 143) EndWorkersNow();
  }
  // (The scheduler has ended its workers.)
  RemoveFolderNow(folder.c_str());
  g_folder[0] = '\0';
  if (status == 0) say("ended");
  return status;
}

}  // namespace brisvane::capture
