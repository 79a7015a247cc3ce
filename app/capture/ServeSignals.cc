// The service's signals: SIGTERM and SIGHUP through a pipe into its loop,
// SIGINT and SIGQUIT at once; SIGTERM's drain.

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "app/RuntimeDir.h"
#include "app/capture/ServeService.h"
#include "app/capture/WorkerConnection.h"

namespace brisvane::capture::serving {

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

}  // namespace brisvane::capture::serving
