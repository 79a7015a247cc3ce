#include "app/capture/PlainNames.h"

#include <glib.h>

#include <functional>
#include <memory>

namespace brisvane::capture {

namespace {

bool Safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::uint64_t Hash(const std::string& text) { return std::hash<std::string>()(text); }

}  // namespace

std::string NameFromAddress(const std::string& address) {
  std::string text;
  if (GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host) {
      std::unique_ptr<gchar, decltype(&g_free)> lower(g_ascii_strdown(host, -1), &g_free);
      text = lower.get();
    }
    if (g_uri_get_port(uri) > 0) text += "-" + std::to_string(g_uri_get_port(uri));
    text += g_uri_get_path(uri);
    if (g_uri_get_query(uri)) text += std::string("-") + g_uri_get_query(uri);
    g_uri_unref(uri);
  } else {
    text = address;
  }
  std::string name;
  for (unsigned char c : text) {
    const char safe = Safe(c) ? static_cast<char>(c) : '-';
    // A run of dots, or of dashes, is one.
    if ((safe == '.' || safe == '-') && !name.empty() && (name.back() == '.' || name.back() == '-')) {
      if (safe == '.') name.back() = '.';
      continue;
    }
    name += safe;
  }
  auto edge = [](char c) { return c == '.' || c == '-'; };
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  while (!name.empty() && edge(name.back())) name.pop_back();
  std::size_t first = 0;
  while (first < name.size() && edge(name[first])) ++first;
  name.erase(0, first);
  return name.empty() ? "page" : name;
}

PlainNames::PlainNames(std::string folder, std::string extension)
    : folder_(std::move(folder)), extension_(std::move(extension)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string PlainNames::Give(const std::string& address) {
  const std::string name = folder_ + NameFromAddress(address);
  unsigned& number = next_[Hash(name)];
  if (number == 0) number = 1;
  // "a-2" may have been given for an address of its own ("a/2") already.
  for (;; ++number) {
    const std::string file = (number == 1 ? name : name + "-" + std::to_string(number)) + extension_;
    if (taken_.insert(Hash(file)).second) {
      ++number;
      return file;
    }
  }
}

}  // namespace brisvane::capture
