#include "app/capture/ServeRequest.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "app/capture/Address.h"
#include "app/capture/OptionValues.h"
#include "app/capture/OutputFormat.h"

namespace brisvane::capture {

namespace {

using Text = std::unique_ptr<gchar, decltype(&g_free)>;

bool FlagValue(const std::string& value, bool& on) {
  if (value.empty() || value == "1" || value == "true" || value == "yes" || value == "on") {
    on = true;
    return true;
  }
  if (value == "0" || value == "false" || value == "no" || value == "off") {
    on = false;
    return true;
  }
  return false;
}

// One parameter that is no option of a page's.
bool ReadOwn(const std::string& name, const std::string& value, const ServiceLimits& limits,
             CaptureRequest& request, bool& urlGiven, std::string& error) {
  if (name == "url") {
    if (urlGiven) {
      error = "url is given twice";
      return false;
    }
    urlGiven = true;
    std::string address;
    if (HasControl(value)) {
      error = "url holds a line break or a control character";
      return false;
    }
    if (!PageAddress(value, address, error)) return false;
    const char* scheme = g_uri_peek_scheme(address.c_str());
    if (!scheme || (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)) {
      error = "url must be an http or https address, not '" + value + "'";
      return false;
    }
    request.address = address;
    return true;
  }
  if (name == "format") {
    if (value != "png" && value != "jpeg" && value != "jpg" && value != "webp" && value != "pdf") {
      error = "format must be jpeg, png, webp or pdf, not '" + value + "'";
      return false;
    }
    request.format = value == "png"    ? ImageFormat::Png
                     : value == "webp" ? ImageFormat::Webp
                     : value == "pdf"  ? ImageFormat::Pdf
                                       : ImageFormat::Jpeg;
    return true;
  }
  if (name == "tall") {
    if (value != "png" && value != "refuse") {
      error = "tall must be png or refuse, not '" + value + "'";
      return false;
    }
    request.tallAsPng = value == "png";
    return true;
  }
  long megabytes = 0;
  if (!ReadNumber(value, 1, limits.maxSizeMb, megabytes)) {
    error = "max-size must be " + Range(1, limits.maxSizeMb) + " (MB, the service's most), not '" +
            value + "'";
    return false;
  }
  request.maxSizeMb = static_cast<unsigned>(megabytes);
  return true;
}

// The page's options of the request, as a list's line would write them.
bool OptionWords(const std::string& name, const std::string& value, std::string& words,
                 std::string& error) {
  std::string given = value;
  switch (KindOfOption(name)) {
    case OptionKind::Unknown:
      error = "'" + name + "' is no parameter of a capture";
      return false;
    case OptionKind::Run:
      error = name + " is the service's own, set when it is started: a request cannot change it";
      return false;
    case OptionKind::PageFlag: {
      bool on = false;
      if (!FlagValue(value, on)) {
        error = name + " is a flag: give it without a value, or as true or false, not '" + value + "'";
        return false;
      }
      if (on) words += " --" + name;
      return true;
    }
    case OptionKind::PageValue:
      break;
  }
  // Options that name a file of the service's machine: a request's reader
  // has no business there.
  if (name == "auth-file" || name == "block-list") {
    error = name + " names a file of the service's: a request cannot give it";
    return false;
  }
  // A request's CSS and scripts are texts, never the name of a file.
  if ((name == "style" || name == "script") && !given.empty() && given[0] == '@') given = "@" + given;
  const Text quoted(g_shell_quote(("--" + name + "=" + given).c_str()), &g_free);
  words += " ";
  words += quoted.get();
  return true;
}

bool WithinLimits(const PageOptions& page, const ServiceLimits& limits, std::string& error) {
  if (page.timeoutSeconds > limits.page.timeoutSeconds) {
    error = "timeout " + std::to_string(page.timeoutSeconds) + " is longer than the service allows (" +
            std::to_string(limits.page.timeoutSeconds) + " s)";
    return false;
  }
  if (page.width > limits.maxWidth) {
    error = "width " + std::to_string(page.width) + " is wider than the service allows (" +
            std::to_string(limits.maxWidth) + ")";
    return false;
  }
  if (page.delayMs > page.timeoutSeconds * 1000u) {
    error = "delay " + std::to_string(page.delayMs) + " is longer than the page's timeout (" +
            std::to_string(page.timeoutSeconds) + " s)";
    return false;
  }
  return true;
}

bool AddJsonValue(const std::string& name, JsonNode* node, Fields& parameters, std::string& error) {
  if (JSON_NODE_HOLDS_NULL(node)) return true;
  if (!JSON_NODE_HOLDS_VALUE(node)) {
    error = name + " must be a string, a number, true or false";
    return false;
  }
  const GType type = json_node_get_value_type(node);
  if (type == G_TYPE_STRING) {
    parameters.emplace_back(name, json_node_get_string(node));
  } else if (type == G_TYPE_BOOLEAN) {
    parameters.emplace_back(name, json_node_get_boolean(node) ? "true" : "false");
  } else if (type == G_TYPE_INT64) {
    parameters.emplace_back(name, std::to_string(json_node_get_int(node)));
  } else {
    const double number = json_node_get_double(node);
    if (std::floor(number) != number || std::fabs(number) > 1e15) {
      error = name + " must be a whole number";
      return false;
    }
    parameters.emplace_back(name, std::to_string(static_cast<long long>(number)));
  }
  return true;
}

}  // namespace

bool ReadCapture(const Fields& parameters, const ServiceLimits& limits, CaptureRequest& request,
                 std::string& error) {
  request = CaptureRequest();
  request.maxSizeMb = limits.maxSizeMb;
  request.format = limits.format;
  bool urlGiven = false;
  std::string words;
  for (const auto& [name, value] : parameters) {
    const bool own = name == "url" || name == "format" || name == "tall" || name == "max-size";
    if (own ? !ReadOwn(name, value, limits, request, urlGiven, error)
            : !OptionWords(name, value, words, error))
      return false;
  }
  if (!urlGiven) {
    error = "url is missing: the address of the page to capture";
    return false;
  }
  request.page = limits.page;
  if (!ParseLineOptions(words, request.page, error)) return false;
  if (const std::string mismatch = FormatMismatch(request.format, request.page); !mismatch.empty()) {
    error = mismatch;
    return false;
  }
  return WithinLimits(request.page, limits, error);
}

std::string ImageName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "image.png";
    case ImageFormat::Webp: return "image.webp";
    case ImageFormat::Pdf: return "image.pdf";
    case ImageFormat::Jpeg: break;
  }
  return "image.jpg";
}

bool JsonParameters(const std::string& body, Fields& parameters, std::string& error) {
  parameters.clear();
  JsonParser* parser = json_parser_new();
  GError* failure = nullptr;
  bool read = json_parser_load_from_data(parser, body.data(), static_cast<gssize>(body.size()), &failure);
  if (!read) {
    error = std::string("the body is no JSON: ") + failure->message;
    g_error_free(failure);
  }
  JsonNode* root = read ? json_parser_get_root(parser) : nullptr;
  if (read && (!root || !JSON_NODE_HOLDS_OBJECT(root))) {
    error = "the body must be a JSON object of the capture's parameters";
    read = false;
  }
  if (read) {
    JsonObject* object = json_node_get_object(root);
    GList* members = json_object_get_members(object);
    for (GList* at = members; at && read; at = at->next) {
      const std::string name = static_cast<const char*>(at->data);
      JsonNode* node = json_object_get_member(object, name.c_str());
      if (JSON_NODE_HOLDS_ARRAY(node)) {
        JsonArray* array = json_node_get_array(node);
        for (guint i = 0; i < json_array_get_length(array) && read; ++i)
          read = AddJsonValue(name, json_array_get_element(array, i), parameters, error);
      } else {
        read = AddJsonValue(name, node, parameters, error);
      }
    }
    g_list_free(members);
  }
  g_object_unref(parser);
  return read;
}

std::string WorkerLine(const CaptureRequest& request, const std::string& output) {
  return request.address + "\t" + output + "\t" + PageOptionsText(request.page);
}

}  // namespace brisvane::capture
