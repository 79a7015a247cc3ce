// The service's pages: a request's capture given to the scheduler, its
// image or its failure answered, given up when it grows too large or its
// client goes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "app/Language.h"
#include "app/RuntimeDir.h"
#include "app/capture/ServeService.h"

namespace brisvane::capture::serving {

// What a page's failure is answered with.
int StatusOf(const std::string& kind) {
  if (kind == "usage" || kind == "address") return 400;
  if (kind == "forbidden") return 403;
  if (kind == "timeout" || kind == "hung") return 504;
  if (kind == "engine" || kind == "write" || kind == "encode" || kind == "draw") return 500;
  return 422;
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

}  // namespace brisvane::capture::serving
