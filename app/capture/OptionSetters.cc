#include "app/capture/OptionSetters.h"

#include <glib.h>
#include <unistd.h>

#include <memory>

#include "app/capture/AuthFile.h"
#include "app/capture/Devices.h"
#include "app/capture/OptionValues.h"

namespace brisvane::capture::setters {

namespace {

// "K/N" with 1 <= K <= N <= kMaxShards.
bool ReadShard(const std::string& text, unsigned& index, unsigned& count) {
  const auto slash = text.find('/');
  long k = 0, n = 0;
  if (slash == std::string::npos || !ReadNumber(text.substr(0, slash), 1, kMaxShards, k) ||
      !ReadNumber(text.substr(slash + 1), 1, kMaxShards, n) || k > n)
    return false;
  index = static_cast<unsigned>(k);
  count = static_cast<unsigned>(n);
  return true;
}

}  // namespace

bool AddHidden(const std::string&, const std::string& value, Options& o, std::string&) {
  o.page.hide.push_back(value);
  return true;
}

bool SetList(const std::string&, const std::string& value, Options& o, std::string&) {
  o.fromList = true;
  o.list = value;
  return true;
}

bool SetUserAgent(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (HasControl(value)) {
    error = name + " holds a line break or a control character";
    return false;
  }
  o.page.userAgent = value;
  return true;
}

bool AddHeader(const std::string&, const std::string& value, Options& o, std::string& error) {
  if (!CheckHeader(value, error)) return false;
  o.page.headers.push_back(value);
  return true;
}

bool AddCookie(const std::string&, const std::string& value, Options& o, std::string& error) {
  if (!CheckCookie(value, error)) return false;
  o.page.cookies.push_back(value);
  return true;
}

// Checked now, so that a file others can read is refused before any page;
// its text is read again when a page needs it, and kept nowhere.
bool SetAuthFile(const std::string& name, const std::string& value, Options& o, std::string& error) {
  Login login;
  if (!ReadAuthFile(value, login, error)) {
    error = name + " " + value + ": " + error;
    return false;
  }
  o.page.authFile = value;
  return true;
}

bool AddStyle(const std::string& name, const std::string& value, Options& o, std::string& error) {
  std::string text;
  if (!TextOrFile(name, value, text, error) || !CheckText(name, value, text, error)) return false;
  o.page.styles.push_back(text);
  return true;
}

bool AddScript(const std::string& name, const std::string& value, Options& o, std::string& error) {
  std::string text;
  if (!TextOrFile(name, value, text, error) || !CheckText(name, value, text, error)) return false;
  o.page.scripts.push_back(text);
  return true;
}

// A filter list is read when a page's browser is made, by whichever
// process makes it: named by its whole path, and looked at now, so that a
// list that is not there is told before any page.
bool AddBlockList(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (!g_file_test(value.c_str(), G_FILE_TEST_IS_REGULAR) || access(value.c_str(), R_OK) != 0) {
    error = name + " " + value + ": no filter list can be read there";
    return false;
  }
  std::unique_ptr<gchar, decltype(&g_free)> path(g_canonicalize_filename(value.c_str(), nullptr), &g_free);
  o.page.blockLists.push_back(path.get());
  return true;
}

bool SetShard(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (!ReadShard(value, o.shardIndex, o.shardCount)) {
    error = name + " must be K/N, two whole numbers with 1 <= K <= N <= " + std::to_string(kMaxShards) +
            " (2/3: the second of three), not '" + value + "'";
    return false;
  }
  o.shardGiven = true;
  return true;
}

bool SetServe(const std::string&, const std::string& value, Options& o, std::string&) {
  o.serve = value;
  return true;
}

bool AddClick(const std::string&, const std::string& value, Options& o, std::string&) {
  o.page.clicks.push_back(value);
  return true;
}

bool AddRemoved(const std::string&, const std::string& value, Options& o, std::string&) {
  o.page.remove.push_back(value);
  return true;
}

// Its lines' files are told to the workers on a line of tab-separated
// fields.
bool SetOutputDir(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (HasControl(value)) {
    error = name + " holds a tab, a line break or a control character";
    return false;
  }
  o.outputDir = value;
  return true;
}

bool SetProxy(const std::string&, const std::string& value, Options& o, std::string& error) {
  return CheckProxy(value, o.proxy, error);
}

bool SetFormat(const std::string& name, const std::string& value, Options& o, std::string& error) {
  if (value != "png" && value != "jpeg" && value != "jpg" && value != "webp" && value != "pdf") {
    error = name + " must be jpeg, png, webp or pdf, not '" + value + "'";
    return false;
  }
  o.format = value == "jpg" ? "jpeg" : value;
  return true;
}

bool SetPaper(const std::string& name, const std::string& value, Options& o, std::string& error) {
  const std::string paper = value == "A4" ? "a4" : value == "Letter" ? "letter" : value;
  if (paper != "a4" && paper != "letter") {
    error = name + " must be a4 or letter, not '" + value + "'";
    return false;
  }
  o.page.paper = paper;
  return true;
}

bool SetDevice(const std::string& name, const std::string& value, Options& o, std::string& error) {
  const Device* device = FindDevice(value);
  if (!device) {
    error = name + ": no device '" + value + "' is known (--list-devices names them)";
    return false;
  }
  o.device = device->name;
  return true;
}

// The device's window, scale, browser's name and touch screen, where the
// command line did not give its own.
void ApplyDevice(Options& o) {
  const Device* device = o.device.empty() ? nullptr : FindDevice(o.device);
  if (!device) return;
  if (!o.given.count("width")) o.page.width = device->width;
  if (!o.given.count("height")) o.page.height = device->height;
  if (!o.given.count("scale")) o.scale = device->scale;
  if (!o.given.count("user-agent")) o.page.userAgent = device->userAgent;
  o.page.touch = o.page.touch || device->touch;
}

}  // namespace brisvane::capture::setters
