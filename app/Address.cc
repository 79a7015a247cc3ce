#include "app/Address.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "app/PageSave.h"
#include "browser/WebBrowser.h"

namespace brisvane {

namespace {

using Text = std::unique_ptr<gchar, decltype(&g_free)>;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Schemes a browser never takes for a host.
const char* const kSchemes[] = {"http", "https", "file", "about", "data", "javascript", "blob",
                                "ftp", "ws", "wss", "mailto", "view-source"};

// "host:8080", "host:8080/path": what looks like a scheme is a host, and
// what follows its colon a port.
bool HostAndPort(const std::string& text, const char* scheme) {
  for (const char* known : kSchemes)
    if (std::strcmp(scheme, known) == 0) return false;
  const std::size_t colon = std::strlen(scheme);
  std::size_t end = colon + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end > colon + 1 && (end == text.size() || std::strchr("/?#", text[end]));
}

}  // namespace

bool PageAddress(const std::string& given, std::string& address, std::string& error) {
  std::size_t first = 0, end = given.size();
  while (first < end && Blank(given[first])) ++first;
  while (end > first && Blank(given[end - 1])) --end;
  const std::string text = given.substr(first, end - first);
  if (text.empty()) {
    error = "the URL is empty";
    return false;
  }

  if (const Glib::ustring utf8(text); utf8.validate() && IsScriptAddress(ToWide(utf8))) {
    error = "'" + text + "' cannot be an address: a javascript: address runs a script on the page shown, it is no page to save";
    return false;
  }

  if (text[0] == '/') {
    GError* failure = nullptr;
    Text uri(g_filename_to_uri(text.c_str(), nullptr, &failure), &g_free);
    if (!uri) {
      error = "'" + text + "' cannot be an address: " + failure->message;
      g_error_free(failure);
      return false;
    }
    address = uri.get();
    return true;
  }

  // Lower case, interned: not ours to free.
  const char* scheme = g_uri_peek_scheme(text.c_str());
  const bool hasScheme = scheme && !HostAndPort(text, scheme);
  address = hasScheme ? text : "http://" + text;
  if (hasScheme && std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)
    return true;  // about:, data:, file:...: the engine's to read

  GError* failure = nullptr;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, &failure);
  if (!uri) {
    error = "'" + text + "' cannot be an address: " + failure->message;
    g_error_free(failure);
    return false;
  }
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (host.empty()) {
    error = "'" + text + "' cannot be an address: it names no host";
    return false;
  }
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || std::strchr("<>\"{}|\\^`", c)) {
      error = "'" + text + "' cannot be an address: no host name holds '" +
              (c <= 0x20 ? std::string("a blank") : std::string(1, static_cast<char>(c))) + "'";
      return false;
    }
  return true;
}

}  // namespace brisvane
