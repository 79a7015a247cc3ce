// The settings a SIGHUP reads again: the limits, the queue, the token and
// the test hosts, from the command line as it reads now.

#include <string>

#include "app/capture/OutputFormat.h"
#include "app/capture/Serve.h"
#include "app/capture/ServeService.h"

namespace brisvane::capture::serving {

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

}  // namespace brisvane::capture::serving
