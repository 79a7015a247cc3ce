#pragma once

// What one request of the service asks for: a page's address and, by the
// same names as a list's line takes them, its options, read over the
// service's own (its command line's), within the limits the service sets.
// A request names no file of the service's (no --auth-file, no @FILE) and
// sets nothing of the whole run (--scale, --dark, --jobs ...).

#include <string>

#include "app/capture/Options.h"
#include "app/capture/ServeHttp.h"

namespace brisvane::capture {

// The service's own: the defaults of every request and its limits.
struct ServiceLimits {
  PageOptions page;  // the defaults; its timeout the longest a request may ask for
  int maxWidth = 1920;
  unsigned maxSizeMb = 100;
};

struct CaptureRequest {
  std::string address;  // to load: http or https
  PageOptions page;
  bool png = false;        // format=png: a PNG of any height, else a JPEG
  bool tallAsPng = false;  // tall=png: a JPEG page too tall for one JPEG as a PNG instead
  unsigned maxSizeMb = 0;  // the largest image to answer with
};

// Reads a request's parameters, in order: from its query, or from the
// members of its JSON body. False with `error` set (the request is bad).
bool ReadCapture(const Fields& parameters, const ServiceLimits& limits, CaptureRequest& request,
                 std::string& error);

// A POST's body, a JSON object, as parameters: a string or a number as
// its text, true as a flag given, false and null as nothing, an array as
// the name repeated. False with `error` set.
bool JsonParameters(const std::string& body, Fields& parameters, std::string& error);

// The line a worker is given for `request`, its image to go to `output`.
std::string WorkerLine(const CaptureRequest& request, const std::string& output);

}  // namespace brisvane::capture
