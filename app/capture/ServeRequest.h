#pragma once

// What one request of the service asks for: a page's address and, by the
// same names as a list's line takes them, its options, read over the
// service's own (its command line's), within the limits the service sets.
// A request names no file of the service's (no --auth-file, no @FILE) and
// sets nothing of the whole run (--scale, --dark, --jobs ...).

#include <string>

#include "app/capture/Options.h"
#include "app/capture/ServeHttp.h"
#include "snapshot/SnapshotToJpeg.h"

namespace brisvane::capture {

// The service's own: the defaults of every request and its limits.
struct ServiceLimits {
  PageOptions page;  // the defaults; its timeout the longest a request may ask for
  ImageFormat format = ImageFormat::Jpeg;  // of an image whose request names none (--format)
  int maxWidth = 1920;
  unsigned maxSizeMb = 100;
};

struct CaptureRequest {
  std::string address;  // to load: http or https
  PageOptions page;
  ImageFormat format = ImageFormat::Jpeg;  // format=jpeg|png|webp|pdf
  bool tallAsPng = false;  // tall=png: a page too tall for one JPEG (or WebP) as a PNG instead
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

// The name of a request's image in its folder: its format's extension,
// which tells the worker the format.
std::string ImageName(ImageFormat format);

// The line a worker is given for `request`, its image to go to `output`.
std::string WorkerLine(const CaptureRequest& request, const std::string& output);

}  // namespace brisvane::capture
