#include "app/capture/OptionValues.h"

#include <glib.h>

#include <cstring>

#include "app/capture/ListFile.h"

namespace brisvane::capture {

namespace {

// The largest file --style or --script reads.
constexpr std::size_t kMaxTextFileBytes = 16u << 20;

bool IsTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool ReadNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

std::string Range(long low, long high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool CheckHeader(const std::string& header, std::string& error) {
  const auto colon = header.find(':');
  bool token = colon != std::string::npos && colon > 0;
  for (std::size_t i = 0; token && i < colon; ++i) token = IsTokenChar(header[i]);
  if (!token) {
    error = "--header must be 'Name: value' with a name of letters, digits and -, not '" + header + "'";
    return false;
  }
  if (g_ascii_strncasecmp(header.c_str(), "cookie", colon) == 0 && colon == 6) {
    error = "--header Cookie: the engine sends the page's cookies itself; give them with --cookie name=value";
    return false;
  }
  for (char c : header.substr(colon + 1))
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      error = "--header '" + header.substr(0, colon) + "': the value holds a line break or a control character";
      return false;
    }
  return true;
}

bool CheckCookie(const std::string& cookie, std::string& error) {
  const auto equals = cookie.find('=');
  bool token = equals != std::string::npos && equals > 0;
  for (std::size_t i = 0; token && i < equals; ++i) token = IsTokenChar(cookie[i]);
  bool value = token;
  for (std::size_t i = equals + 1; value && i < cookie.size(); ++i) {
    const unsigned char c = cookie[i];
    value = c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
  }
  if (!value) {
    error = "--cookie must be 'name=value' (no blanks, quotes, commas, semicolons or "
            "backslashes in the value), not '" + cookie + "'";
    return false;
  }
  return true;
}

bool TextOrFile(const std::string& option, const std::string& value, std::string& text,
                std::string& error) {
  if (value.compare(0, 2, "@@") == 0) {
    text = value.substr(1);
    return true;
  }
  if (value.empty() || value[0] != '@') {
    text = value;
    return true;
  }
  if (value == "@-") {
    error = option + " @- names no file: standard input is the list's or nobody's";
    return false;
  }
  if (!ReadText(value.substr(1), kMaxTextFileBytes, text, error)) {
    error = option + " " + value + ": " + error;
    return false;
  }
  return true;
}

bool CheckText(const std::string& option, const std::string& value, const std::string& text,
               std::string& error) {
  const char* end = nullptr;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return true;
  const std::string what = !value.empty() && value[0] == '@' && value.compare(0, 2, "@@") != 0
                               ? option + " " + value + ": the file"
                               : option + ": the " + (option == "--script" ? "script" : "style sheet");
  error = what + " is not UTF-8 text (a byte that is none at byte " +
          std::to_string(end - text.data() + 1) + "): the page's engine would not run it";
  return false;
}

std::string WithoutPassword(const std::string& address) {
  const auto scheme = address.find("://");
  const auto from = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = address.find('@', from);
  const auto colon = address.find(':', from);
  const auto end = address.find_first_of("/?#", from);
  if (at == std::string::npos || (end != std::string::npos && at > end) || colon == std::string::npos ||
      colon > at)
    return address;
  return address.substr(0, colon) + ":***" + address.substr(at);
}

bool CheckProxy(const std::string& value, std::string& proxy, std::string& error) {
  static const char* const kSchemes[] = {"http", "https", "socks", "socks4", "socks4a", "socks5"};
  const std::string shown = WithoutPassword(value);
  const std::string address = value.find("://") == std::string::npos ? "http://" + value : value;
  GError* failure = nullptr;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &failure);
  if (!uri) {
    g_error_free(failure);
    error = "--proxy must be SCHEME://HOST:PORT (http, https or socks5), not '" + shown + "'";
    return false;
  }
  const std::string scheme = g_uri_get_scheme(uri);
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const std::string path = g_uri_get_path(uri);
  const bool extra = g_uri_get_query(uri) || g_uri_get_fragment(uri) || (!path.empty() && path != "/");
  g_uri_unref(uri);
  bool known = false;
  for (const char* name : kSchemes) known = known || g_ascii_strcasecmp(scheme.c_str(), name) == 0;
  if (!known) {
    error = "--proxy: the engine speaks http, https, socks4, socks4a and socks5 to a proxy, not '" +
            scheme + "'";
    return false;
  }
  if (host.empty() || extra || HasControl(value)) {
    error = "--proxy must be SCHEME://HOST:PORT (a host, a port and nothing after), not '" + shown + "'";
    return false;
  }
  proxy = address;
  return true;
}

}  // namespace brisvane::capture
