#pragma once

// The service's inside, shared by its files: a client's connection and a
// capture under way, the settings a SIGHUP reads again, and the service
// that holds them. Serve.cc has its loop and its start-up, ServeClients.cc
// the connections, ServeCaptures.cc the pages, ServeSettings.cc the
// settings, ServeSignals.cc the signals and the drain.

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/capture/ListScheduler.h"
#include "app/capture/Report.h"
#include "app/capture/Options.h"
#include "app/capture/ServeAccess.h"
#include "app/capture/ServeGuard.h"
#include "app/capture/ServeHttp.h"
#include "app/capture/ServeMetrics.h"
#include "app/capture/ServeRequest.h"

namespace brisvane::capture {
struct ServeSetup;  // Serve.h: what the service is started with
}  // namespace brisvane::capture

namespace brisvane::capture::serving {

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

extern int g_signalPipe[2];
extern char g_folder[PATH_MAX];  // the service's folder, for the handler that ends it now
extern struct sigaction g_before[NSIG];

void OnServiceSignal(int signal);
void OnEndNow(int signal);
void Catch(int signal, void (*handler)(int));

// --- the settings a SIGHUP reads again ---------------------------------------------

struct Settings {
  ServiceLimits limits;
  unsigned queue = 0;
  std::string token;  // empty: none asked for
  TestHosts hosts;
};

bool LoadSettings(const Options& options, bool loopback, Settings& settings, std::string& error);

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

int StatusOf(const std::string& kind);
std::string ErrorBody(int status, const std::string& kind, const std::string& reason,
                      const std::vector<Refusal>& refused = {});
std::string Logged(const std::string& address);
const char* ImageType(int fd);
long long FolderBytes(const std::string& folder);

class Service {
 public:
  Service(const ServeSetup& setup, const Options& options, Settings settings, std::string folder,
          std::vector<std::string> workerArgs, Guard* guard, int listener, bool loopback);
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
  void Say(const std::string& text);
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

}  // namespace brisvane::capture::serving
