#include "app/capture/Serve.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/Language.h"
#include "app/RuntimeDir.h"
#include "app/capture/ListScheduler.h"
#include "app/capture/OutputFormat.h"
#include "app/capture/Report.h"
#include "app/capture/ServeAccess.h"
#include "app/capture/ServeGuard.h"
#include "app/capture/ServeHttp.h"
#include "app/capture/ServeMetrics.h"
#include "app/capture/ServeRequest.h"
#include "app/capture/WholeIo.h"
#include "app/capture/Worker.h"

namespace brisvane::capture {

namespace {

// Client connections at once, at most; more wait in the kernel's queue.
constexpr std::size_t kMaxClients = 1024;
// A request must come whole within this once its first byte has; an idle
// persistent connection is closed after the second; an answer that a
// client stops taking for the third is given up.
constexpr gint64 kRequestLimitUs = 30 * G_USEC_PER_SEC;
constexpr gint64 kIdleLimitUs = 120 * G_USEC_PER_SEC;
constexpr gint64 kSendLimitUs = 60 * G_USEC_PER_SEC;
// How often the images being written are measured against their limit.
constexpr gint64 kSizeCheckUs = G_USEC_PER_SEC / 4;
constexpr std::size_t kChunk = 64 * 1024;

// --- signals -------------------------------------------------------------------

int g_signalPipe[2] = {-1, -1};
char g_folder[PATH_MAX];  // the service's folder, for the handler that ends it now
struct sigaction g_before[NSIG];

void OnServiceSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (write(g_signalPipe[1], &byte, 1) < 0) {
    // A full pipe holds signals enough already.
  }
  errno = saved;
}

// SIGINT, SIGQUIT, and SIGTERM while draining: the workers go, the folder
// with them, then what handled the signal before (the X server, the
// runtime folder) ends us.
void OnEndNow(int signal) {
  EndWorkersNow();
  if (g_folder[0]) RemoveFolderNow(g_folder);
  sigaction(signal, &g_before[signal], nullptr);
  raise(signal);
}

void Catch(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// --- the settings a SIGHUP reads again ---------------------------------------------

struct Settings {
  ServiceLimits limits;
  unsigned queue = 0;
  std::string token;  // empty: none asked for
  TestHosts hosts;
};

bool LoadSettings(const Options& options, bool loopback, Settings& settings, std::string& error) {
  Settings read;
  read.limits.page = options.page;
  read.limits.maxWidth = options.maxWidth;
  read.limits.maxSizeMb = options.maxSizeMb;
  if (!FormatOf(options.format, "", read.limits.format, error)) return false;
  read.queue = options.queue;
  if (!options.tokenFile.empty() && !ReadTokenFile(options.tokenFile, read.token, error)) return false;
  if (read.token.empty() && !loopback) {
    error = "--serve " + options.serve +
            " listens beyond this machine: give it --token-file FILE, a secret every request sends "
            "as 'Authorization: Bearer SECRET'";
    return false;
  }
  if (!read.hosts.Load(error)) return false;
  settings = std::move(read);
  return true;
}

// --- what is under way -------------------------------------------------------------

struct Capture;

struct Client {
  int fd = -1;
  RequestReader reader;
  std::string out;  // the answer's head (and a small body) still to send
  std::size_t outAt = 0;
  int file = -1;    // then the image
  off_t fileAt = 0, fileSize = 0;
  bool closeAfter = false;  // once the answer is sent
  bool readEnded = false;   // the client sends no more
  bool gone = false;        // to be closed now
  Capture* capture = nullptr;
  gint64 heard = 0;          // its last bytes in or out
  gint64 partialSince = 0;   // part of a request has come
  bool Sending() const { return outAt < out.size() || file >= 0; }
};

struct Capture {
  std::unique_ptr<Job> job;
  Client* client = nullptr;
  CaptureRequest request;
  std::string folder;  // its own, in the service's
  gint64 started = 0;
  bool keepAlive = true;
  bool triedAsPng = false;
  std::vector<Refusal> refused;
  std::string logged;  // for --verbose: the method, the page's address without its query
};

// What a page's failure is answered with.
int StatusOf(const std::string& kind) {
  if (kind == "usage" || kind == "address") return 400;
  if (kind == "forbidden") return 403;
  if (kind == "timeout" || kind == "hung") return 504;
  if (kind == "engine" || kind == "write" || kind == "encode" || kind == "draw") return 500;
  return 422;
}

std::string ErrorBody(int status, const std::string& kind, const std::string& reason,
                      const std::vector<Refusal>& refused = {}) {
  std::string body = "{\"status\":" + std::to_string(status) + ",\"kind\":" + JsonString(kind) +
                     ",\"reason\":" + JsonString(OneLine(reason));
  if (!refused.empty()) {
    body += ",\"refused\":[";
    for (std::size_t i = 0; i < refused.size(); ++i)
      body += (i ? "," : "") + JsonString(refused[i].host + " (" + refused[i].address + ", " +
                                          refused[i].range + ")");
    body += "]";
  }
  return body + "}\n";
}

// The page's address as a log line tells it: no query, no login.
std::string Logged(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
  if (!uri) return "?";
  const std::string shown = std::string(g_uri_get_scheme(uri)) + "://" +
                            (g_uri_get_host(uri) ? g_uri_get_host(uri) : "") +
                            (g_uri_get_port(uri) > 0 ? ":" + std::to_string(g_uri_get_port(uri)) : "") +
                            g_uri_get_path(uri);
  g_uri_unref(uri);
  return shown;
}

// The image's kind, from its first bytes.
const char* ImageType(int fd) {
  unsigned char magic[12] = {};
  if (pread(fd, magic, sizeof magic, 0) != sizeof magic) return "application/octet-stream";
  if (std::memcmp(magic, "\x89PNG", 4) == 0) return "image/png";
  if (magic[0] == 0xff && magic[1] == 0xd8) return "image/jpeg";
  if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WEBP", 4) == 0) return "image/webp";
  if (std::memcmp(magic, "%PDF", 4) == 0) return "application/pdf";
  return "application/octet-stream";
}

// The bytes of the files in `folder` (an image being written, its parts).
long long FolderBytes(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  long long bytes = 0;
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      bytes += st.st_size;
  }
  closedir(dir);
  return bytes;
}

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

class Service {
 public:
  Service(const ServeSetup& setup, const Options& options, Settings settings, std::string folder,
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
  ~Service() {
    for (auto& client : clients_) {
      if (client->file >= 0) close(client->file);
      close(client->fd);
    }
    if (listener_ >= 0) close(listener_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int Run();

 private:
  void Say(const std::string& text) {
    std::fprintf(setup_.out, "brisvane-capture: %s\n", OneLine(text).c_str());
    std::fflush(setup_.out);
  }
  void OnSignals(bool& endNow);
  void StartDrain();
  void Reload();
  void TakeRefusals();
  void Accept();
  void ReadFrom(Client& client);
  void ParsePending(Client& client);
  void Handle(Client& client, HttpRequest& request);
  void StartCapture(Client& client, const HttpRequest& request, const Fields& parameters);
  bool Queue(Capture& capture, const std::string& output);
  void Finish(Capture& capture);
  void Answer(Client& client, int status, Fields headers, const std::string& body, bool keepAlive,
              int file = -1, off_t fileSize = 0);
  void AnswerError(Client& client, int status, const std::string& kind, const std::string& reason,
                   bool keepAlive, Fields headers = {});
  void Send(Client& client);
  void CheckSizes(gint64 now);
  void CheckTimes(gint64 now);
  void GiveUp(Capture& capture);
  void Forget(Capture& capture);
  void CloseGone();
  std::string Retry() const;
  ServiceGauges Gauges() const;

  const ServeSetup& setup_;
  const bool loopback_;  // it listens on a loopback address
  const Options& options_;
  Settings settings_;
  const std::string folder_;
  Guard* const guard_;
  int listener_;
  Report report_;
  ServiceMetrics metrics_;
  ListScheduler scheduler_;
  std::list<std::unique_ptr<Client>> clients_;
  std::list<std::unique_ptr<Capture>> captures_;
  long nextNumber_ = 1;
  bool draining_ = false;
  gint64 sizesChecked_ = 0;
};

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

void Service::OnSignals(bool& endNow) {
  unsigned char signals[64];
  const ssize_t n = read(g_signalPipe[0], signals, sizeof signals);
  for (ssize_t i = 0; i < n; ++i) {
    if (signals[i] == SIGHUP) {
      Reload();
    } else if (signals[i] == SIGTERM) {
      if (draining_) {
        endNow = true;  // a second one: now
        Say("ended again: not waiting for the pages under way");
        return;
      }
      StartDrain();
    }
  }
}

void Service::StartDrain() {
  draining_ = true;
  // New connections are refused from now on; those waiting for a
  // request get none.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  Say("ending: " + std::to_string(captures_.size()) + " page(s) under way are finished first");
  for (auto& client : clients_)
    if (!client->capture && !client->Sending()) client->gone = true;
}

void Service::Reload() {
  const ParsedOptions parsed = ParseOptions(setup_.argc, setup_.argv);
  Settings read;
  std::string error = parsed.error;
  if (error.empty() && LoadSettings(parsed.options, loopback_, read, error)) {
    settings_ = std::move(read);
    if (guard_) guard_->SetTestHosts(settings_.hosts);
    Say("settings read again");
  } else {
    Say("settings not read again, the old ones kept: " + error);
  }
}

void Service::TakeRefusals() {
  if (!guard_) return;
  for (Refusal& refusal : guard_->TakeRefusals()) {
    metrics_.Refused(refusal.range);
    if (options_.verbose)
      Say("refused " + refusal.host + " (" + refusal.address + ", " + refusal.range + ")");
    Job* job = scheduler_.JobOfWorker(refusal.worker);
    for (auto& capture : captures_) {
      if (!job || capture->job.get() != job) continue;
      // The engine tries a refused connection again: told once.
      auto& refused = capture->refused;
      if (std::none_of(refused.begin(), refused.end(), [&](const Refusal& r) {
            return r.host == refusal.host && r.address == refusal.address;
          }))
        refused.push_back(refusal);
    }
  }
}

void Service::Accept() {
  while (clients_.size() < kMaxClients) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none more now (or a client gone before it was taken)
    // Answers go as soon as they are written.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->heard = g_get_monotonic_time();
    clients_.push_back(std::move(client));
  }
}

void Service::ReadFrom(Client& client) {
  char buffer[kChunk];
  while (!client.readEnded) {
    if (client.reader.Pending() >= kMaxHeadBytes + kMaxBodyBytes) {
      // More than a request holds, sent before its answer came.
      client.gone = true;
      return;
    }
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      client.reader.Feed(buffer, static_cast<std::size_t>(n));
      client.heard = g_get_monotonic_time();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // The client has ended its side, or its connection broke: a page under
    // way for it is given up, for nobody waits for it.
    client.readEnded = true;
    if (client.capture) {
      GiveUp(*client.capture);
      client.gone = true;
      return;
    }
    if (!client.Sending()) client.gone = true;
    break;
  }
}

// The requests that have come whole, one at a time: the next is read once
// this one is answered.
void Service::ParsePending(Client& client) {
  while (!client.gone && !client.capture && !client.Sending()) {
    HttpRequest request;
    int status = 0;
    std::string error;
    const RequestReader::State state = client.reader.Next(request, status, error);
    if (state == RequestReader::State::Incomplete) {
      if (client.reader.TakeContinue()) {
        client.out = "HTTP/1.1 100 Continue\r\n\r\n";
        client.outAt = 0;
        Send(client);
      }
      if (client.reader.Pending() == 0)
        client.partialSince = 0;
      else if (!client.partialSince)
        client.partialSince = g_get_monotonic_time();
      if (client.readEnded && !client.Sending()) client.gone = true;
      return;
    }
    client.partialSince = 0;
    if (state == RequestReader::State::Bad) {
      AnswerError(client, status, "request", error, false);
      return;
    }
    Handle(client, request);
  }
}

void Service::Handle(Client& client, HttpRequest& request) {
  const bool keepAlive = request.keepAlive && !draining_ && !client.readEnded;
  const bool authorized = settings_.token.empty() || Authorized(request.Header("authorization"), settings_.token);
  const Fields challenge = {{"WWW-Authenticate", "Bearer realm=\"brisvane-capture\""}};
  auto methodIs = [&](std::initializer_list<const char*> allowed, const char* allow) {
    for (const char* method : allowed)
      if (request.method == method) return true;
    AnswerError(client, 405, "request", request.method + " is not taken at " + request.path, keepAlive,
                {{"Allow", allow}});
    return false;
  };

  if (request.path == "/healthz") {
    if (!methodIs({"GET", "HEAD"}, "GET, HEAD")) return;
    const ServiceGauges gauges = Gauges();
    const bool ready = gauges.ready > 0 && !draining_;
    const std::string body = std::string("{\"status\":") + (ready ? "\"ready\"" : draining_ ? "\"ending\"" : "\"starting\"") +
                             ",\"workers\":" + std::to_string(gauges.ready) + ",\"busy\":" +
                             std::to_string(gauges.busy) + ",\"queued\":" + std::to_string(gauges.queued) + "}\n";
    Answer(client, ready ? 200 : 503, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
           request.method == "HEAD" ? "" : body, keepAlive);
    return;
  }
  if (request.path == "/metrics") {
    if (!methodIs({"GET"}, "GET")) return;
    if (!authorized) {
      AnswerError(client, 401, "token", "the service asks for its token: Authorization: Bearer TOKEN", keepAlive, challenge);
      return;
    }
    Answer(client, 200, {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", "no-store"}},
           metrics_.Text(Gauges()), keepAlive);
    return;
  }
  if (request.path != "/capture") {
    AnswerError(client, 404, "request", "nothing is at " + request.path + ": ask /capture, /healthz or /metrics",
                keepAlive);
    return;
  }
  if (!methodIs({"GET", "POST"}, "GET, POST")) return;
  if (!authorized) {
    AnswerError(client, 401, "token", "the service asks for its token: Authorization: Bearer TOKEN", keepAlive, challenge);
    return;
  }
  if (draining_) {
    AnswerError(client, 503, "ending", "the service is ending: it takes no new pages", false);
    return;
  }
  Fields parameters;
  std::string error;
  bool read = true;
  if (request.method == "GET") {
    read = ParseQuery(request.query, parameters, error);
  } else {
    const std::string type = request.Header("content-type");
    if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
      read = ParseQuery(request.body, parameters, error);
    } else if (type.empty() || type.find("json") != std::string::npos) {
      read = JsonParameters(request.body, parameters, error);
    } else {
      AnswerError(client, 415, "request", "a POST's body is JSON (application/json), not " + type, keepAlive);
      return;
    }
  }
  if (!read) {
    AnswerError(client, 400, "request", error, keepAlive);
    return;
  }
  StartCapture(client, request, parameters);
}

void Service::StartCapture(Client& client, const HttpRequest& request, const Fields& parameters) {
  const bool keepAlive = request.keepAlive && !client.readEnded;
  auto capture = std::make_unique<Capture>();
  std::string error;
  if (!ReadCapture(parameters, settings_.limits, capture->request, error)) {
    AnswerError(client, 400, "request", error, keepAlive);
    return;
  }
  // The queue: the pages under way beyond one a worker.
  if (captures_.size() >= options_.jobs + settings_.queue) {
    AnswerError(client, 503, "full", "all workers are at work and " + std::to_string(settings_.queue) +
                                         " page(s) wait already: try again later",
                keepAlive, {{"Retry-After", Retry()}});
    return;
  }
  capture->client = &client;
  capture->started = g_get_monotonic_time();
  capture->keepAlive = keepAlive;
  capture->logged = request.method + " " + Logged(capture->request.address);
  capture->folder = folder_ + "/" + std::to_string(nextNumber_);
  if (mkdir(capture->folder.c_str(), 0700) != 0) {
    AnswerError(client, 500, "write", std::string("cannot make a folder for the image: ") + std::strerror(errno),
                keepAlive);
    return;
  }
  if (!Queue(*capture, ImageName(capture->request.format))) {
    RemoveFolderNow(capture->folder.c_str());
    AnswerError(client, 400, "request", capture->job->entry.error, keepAlive);
    return;
  }
  client.capture = capture.get();
  captures_.push_back(std::move(capture));
}

// The capture's page given to the scheduler, its image to go to `name` in
// its folder. False when its line cannot be read (the request is bad).
bool Service::Queue(Capture& capture, const std::string& name) {
  auto job = std::make_unique<Job>();
  job->number = nextNumber_++;
  job->text = WorkerLine(capture.request, capture.folder + "/" + name);
  LinePage line = ReadLinePage(job->number, job->text, PageOptions());
  job->entry = std::move(line.entry);
  job->address = std::move(line.address);
  if (job->text.size() > kMaxLineBytes)
    job->entry.error = "the page's options are longer than " + std::to_string(kMaxLineBytes) + " bytes";
  const bool good = job->entry.error.empty();
  capture.job = std::move(job);
  if (good) scheduler_.Add(*capture.job);
  return good;
}

void Service::Finish(Capture& capture) {
  const LineOutcome& outcome = capture.job->outcome;
  const double seconds = static_cast<double>(g_get_monotonic_time() - capture.started) / G_USEC_PER_SEC;
  Client& client = *capture.client;
  const bool keepAlive = capture.keepAlive && !draining_;
  const unsigned long long limit = static_cast<unsigned long long>(capture.request.maxSizeMb) << 20;
  std::string kind = outcome.kind, reason = outcome.reason;
  if (outcome.written && !outcome.files.empty()) {
    const int fd = open(outcome.files.front().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) <= limit) {
      Fields headers = {{"Content-Type", ImageType(fd)},
                        {"Cache-Control", "no-store"},
                        {"Brisvane-Width", std::to_string(outcome.width)},
                        {"Brisvane-Height", std::to_string(outcome.height)}};
      if (outcome.status > 0) headers.emplace_back("Brisvane-Page-Status", std::to_string(outcome.status));
      if (!capture.refused.empty())
        headers.emplace_back("Brisvane-Refused", std::to_string(capture.refused.size()));
      if (!outcome.certificate.empty()) headers.emplace_back("Brisvane-Certificate", OneLine(outcome.certificate));
      metrics_.Saved(seconds);
      if (options_.verbose)
        Say(capture.logged + " 200 " + std::to_string(st.st_size) + " bytes " + std::to_string(seconds) + " s");
      // The file is the answer's now: its name goes at once.
      RemoveFolderNow(capture.folder.c_str());
      Forget(capture);
      Answer(client, 200, headers, "", keepAlive, fd, st.st_size);
      return;
    }
    if (fd >= 0) close(fd);
    kind = "size";
    reason = std::string(Tr("The image is larger than the service answers with.")) + "\r\n(" +
             std::to_string(st.st_size) + " bytes, more than max-size " +
             std::to_string(capture.request.maxSizeMb) + " MB)";
  } else if (outcome.tooTall && capture.request.tallAsPng && !capture.triedAsPng) {
    // Too tall for one JPEG, and asked for as a PNG then: loaded again as one.
    capture.triedAsPng = true;
    if (Queue(capture, "image.png")) return;
  } else if (outcome.tooTall) {
    // The tool's hint names its options; a request's are other.
    reason = reason.substr(0, reason.rfind("\r\n(--split")) +
             "\r\n(" + Tr("tall=png or format=png asks for the whole page as one PNG.") + ")";
  }
  if (!capture.refused.empty() && (kind == "load" || kind == "unreachable")) {
    kind = "forbidden";
    reason = std::string(Tr("The page tried to reach an address off the public internet, which the service refuses.")) +
             "\r\n(" + capture.refused.front().host + " is " +
             capture.refused.front().address + ", " + capture.refused.front().range +
             "; the service reaches the public internet only, unless started with --allow-private)";
  }
  const int status = StatusOf(kind);
  metrics_.Failed(kind, seconds);
  if (options_.verbose) Say(capture.logged + " " + std::to_string(status) + " " + kind + " " + OneLine(reason));
  RemoveFolderNow(capture.folder.c_str());
  const std::string body = ErrorBody(status, kind, reason, capture.refused);
  Forget(capture);
  Answer(client, status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, body, keepAlive);
}

void Service::Answer(Client& client, int status, Fields headers, const std::string& body, bool keepAlive,
                     int file, off_t fileSize) {
  metrics_.Answered(status);
  client.out = ResponseHead(status, headers, file >= 0 ? static_cast<std::size_t>(fileSize) : body.size(), keepAlive) + body;
  client.outAt = 0;
  client.file = file;
  client.fileAt = 0;
  client.fileSize = fileSize;
  client.closeAfter = !keepAlive;
  Send(client);
}

void Service::AnswerError(Client& client, int status, const std::string& kind, const std::string& reason,
                          bool keepAlive, Fields headers) {
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Cache-Control", "no-store");
  if (options_.verbose) Say("answered " + std::to_string(status) + " " + kind + ": " + OneLine(reason));
  Answer(client, status, headers, ErrorBody(status, kind, reason), keepAlive);
}

// Sends what the socket takes now; the rest when it takes more.
void Service::Send(Client& client) {
  char buffer[kChunk];
  while (client.Sending()) {
    const char* data = nullptr;
    std::size_t size = 0;
    if (client.outAt < client.out.size()) {
      data = client.out.data() + client.outAt;
      size = client.out.size() - client.outAt;
    } else {
      const ssize_t n = pread(client.file, buffer, std::min<off_t>(sizeof buffer, client.fileSize - client.fileAt),
                              client.fileAt);
      if (n <= 0) {
        client.gone = true;  // the image cannot be read to its end: the answer cannot be whole
        return;
      }
      data = buffer;
      size = static_cast<std::size_t>(n);
    }
    const ssize_t sent = send(client.fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent <= 0) {
      client.gone = true;
      return;
    }
    client.heard = g_get_monotonic_time();
    if (client.outAt < client.out.size()) {
      client.outAt += static_cast<std::size_t>(sent);
    } else {
      client.fileAt += sent;
    }
    if (client.file >= 0 && client.outAt >= client.out.size() && client.fileAt >= client.fileSize) {
      close(client.file);
      client.file = -1;
    }
  }
  client.out.clear();
  client.outAt = 0;
  if (client.closeAfter || (client.readEnded && client.reader.Pending() == 0)) client.gone = true;
  // A request that came meanwhile (pipelined) is read on the loop's turn.
}

// Images that grow past their limit are given up as they are written.
void Service::CheckSizes(gint64 now) {
  if (now - sizesChecked_ < kSizeCheckUs) return;
  sizesChecked_ = now;
  for (auto it = captures_.begin(); it != captures_.end();) {
    Capture& capture = **it++;
    if (capture.job->state != Job::State::Running) continue;
    const long long bytes = FolderBytes(capture.folder);
    if (static_cast<unsigned long long>(bytes) <= (static_cast<unsigned long long>(capture.request.maxSizeMb) << 20))
      continue;
    scheduler_.Cancel(*capture.job);
    const double seconds = static_cast<double>(now - capture.started) / G_USEC_PER_SEC;
    metrics_.Failed("size", seconds);
    RemoveFolderNow(capture.folder.c_str());
    Client& client = *capture.client;
    const std::string reason = std::string(Tr("The image is larger than the service answers with.")) +
                               "\r\n(it grew past max-size " +
                               std::to_string(capture.request.maxSizeMb) + " MB while it was written)";
    const bool keepAlive = capture.keepAlive && !draining_;
    Forget(capture);
    AnswerError(client, 422, "size", reason, keepAlive);
  }
}

void Service::CheckTimes(gint64 now) {
  for (auto& client : clients_) {
    if (client->gone || client->capture) continue;
    if (client->Sending()) {
      if (now - client->heard > kSendLimitUs) client->gone = true;
    } else if (client->partialSince && now - client->partialSince > kRequestLimitUs) {
      AnswerError(*client, 408, "request", "the request did not come whole within " +
                                               std::to_string(kRequestLimitUs / G_USEC_PER_SEC) + " s",
                  false);
    } else if (!client->partialSince && now - client->heard > kIdleLimitUs) {
      client->gone = true;
    }
  }
}

// The client went away: its page is given up, its worker freed.
void Service::GiveUp(Capture& capture) {
  scheduler_.Cancel(*capture.job);
  const double seconds = static_cast<double>(g_get_monotonic_time() - capture.started) / G_USEC_PER_SEC;
  metrics_.Failed("cancelled", seconds);
  if (options_.verbose) Say(capture.logged + " given up: the client went away");
  RemoveFolderNow(capture.folder.c_str());
  Forget(capture);
}

void Service::Forget(Capture& capture) {
  if (capture.client) capture.client->capture = nullptr;
  captures_.remove_if([&](const std::unique_ptr<Capture>& c) { return c.get() == &capture; });
}

void Service::CloseGone() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& client = **it;
    if (!client.gone) {
      ++it;
      continue;
    }
    if (client.capture) GiveUp(*client.capture);
    if (client.file >= 0) close(client.file);
    close(client.fd);
    it = clients_.erase(it);
  }
}

std::string Service::Retry() const {
  const double waiting = static_cast<double>(captures_.size() + 1) / std::max(1u, options_.jobs);
  const double seconds = std::ceil(metrics_.MeanSeconds() * waiting);
  return std::to_string(static_cast<long>(std::clamp(seconds, 1.0, 120.0)));
}

ServiceGauges Service::Gauges() const {
  ServiceGauges gauges;
  gauges.queued = scheduler_.Waiting();
  gauges.busy = scheduler_.Busy();
  gauges.ready = scheduler_.Ready();
  gauges.workers = options_.jobs;
  gauges.restarts = scheduler_.Started() > options_.jobs ? scheduler_.Started() - options_.jobs : 0;
  gauges.connections = clients_.size();
  gauges.draining = draining_;
  return gauges;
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
