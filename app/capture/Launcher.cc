// brisvane-capture as it is run: starts the X server the tool will need, if
// it will need one, and then runs the tool in its place. Xvfb takes about
// as long to start as the tool takes to load the web engine's libraries,
// which happens before the tool's first line runs: so the server starts
// here, in a program that loads next to nothing, and both go on at once.
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/capture/OwnDisplay.h"

namespace {

// This program's own path: from the kernel, else (no /proc) as it was
// started, found on PATH when it was started by name alone.
std::string SelfPath(const char* argv0) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) return std::string(self, static_cast<std::size_t>(n));
  if (std::strchr(argv0, '/')) return argv0;
  std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(argv0), &g_free);
  return found ? found.get() : argv0;
}

// The tool, from this program's folder, as installed and as built.
std::string ToolPath(const char* argv0) {
  std::string folder = SelfPath(argv0);
  folder.erase(folder.rfind('/') + 1);
  return folder + BRISVANE_CAPTURE_TOOL;
}

// Whether the tool will save pages: not for help, the version, or a
// command line too short to name a page.
bool SavesPages(int argc, char** argv) {
  if (argc < 3) return false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (std::strcmp(arg, "-h") == 0 || std::strncmp(arg, "--hel", 5) == 0 ||
        std::strncmp(arg, "--vers", 6) == 0)
      return false;
  }
  return true;
}

// Whether the tool will save a list (--list, or a unique prefix of it, as
// the tool reads its options): its workers save many pages each, and GTK's
// GL, which needs the server's, spares each page a frame's wait. Taking a
// value for the option would only cost or spare some time.
bool SavesList(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    const std::string name = arg.substr(0, arg.find('='));
    if (name.size() >= 4 && std::string("--list").compare(0, name.size(), name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if ((!display || !*display) && SavesPages(argc, argv))
    brisvane::capture::OwnDisplay::StartForExec(SavesList(argc, argv));  // when it cannot, the tool tells why
  const std::string tool = ToolPath(argv[0]);
  execv(tool.c_str(), argv);
  std::fprintf(stderr, "brisvane-capture: cannot run %s: %s\n", tool.c_str(), std::strerror(errno));
  brisvane::capture::OwnDisplay::EndNow();
  return 2;
}
