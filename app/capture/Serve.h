#pragma once

// brisvane-capture --serve ADDRESS:PORT: pages saved on request, over
// HTTP/1.1, by the list's worker processes kept warm.
//
//   GET  /capture?url=...&quality=...   the page's image (image/jpeg, or
//   POST /capture  {"url": ..., ...}    image/png), or a JSON error
//   GET  /healthz                       200 once ready, 503 starting or ending
//   GET  /metrics                       Prometheus's text
//
// Requests wait in a bounded queue (--queue: beyond it 503 with
// Retry-After); a client that hangs up has its page given up. Pages reach
// the public internet only, through the guard (ServeGuard.h), unless
// --allow-private; a token is required beyond loopback. Their images are
// written in a folder of the service's own, each taken away once it is
// sent, and the folder with it at the end. SIGTERM drains (no new
// requests; those taken are answered), SIGHUP reads the settings again.

#include <cstdio>

#include "app/capture/Options.h"

namespace brisvane::capture {

struct ServeSetup {
  const Options* options = nullptr;
  std::FILE* out = nullptr;  // the service's lines (the user's standard error)
  // The command line, read again on SIGHUP.
  int argc = 0;
  char** argv = nullptr;
};

// Runs the service until it is ended; its exit status: 0 after SIGTERM's
// drain, 1 for settings that cannot serve (a token missing beyond
// loopback), 2 when it cannot start or go on.
int Serve(const ServeSetup& setup);

}  // namespace brisvane::capture
