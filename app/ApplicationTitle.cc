#include "app/ApplicationTitle.h"

#include <memory>

#include <glib.h>

namespace brisvane {
namespace {

std::string& ExecutablePath() {
  static std::string path;
  return path;
}

// Where the running executable lies, when no argv[0] was recorded.
std::string SelfPath() {
  std::unique_ptr<char, decltype(&g_free)> target(
      g_file_read_link("/proc/self/exe", nullptr), &g_free);
  return target ? target.get() : "";
}

}  // namespace

void SetExecutablePath(const std::string& argv0) { ExecutablePath() = argv0; }

Glib::ustring ApplicationTitle() {
  std::string path = ExecutablePath().empty() ? SelfPath() : ExecutablePath();
  std::unique_ptr<char, decltype(&g_free)> display(
      g_filename_display_basename(path.c_str()), &g_free);
  Glib::ustring name(display.get());
  Glib::ustring::size_type stop = name.find('.');
  if (stop != Glib::ustring::npos) name.erase(stop);
  if (name.empty()) return name;
  return name.substr(0, 1).uppercase() + name.substr(1).lowercase();
}

}  // namespace brisvane
