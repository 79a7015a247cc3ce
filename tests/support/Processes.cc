/*
 * Reads /proc afresh on each call and keeps no state between calls. ReadStat takes the name and
 * parent from one stat line. WebProcesses filters by name, then has Below climb the parents, and
 * KillWebProcesses signals the resulting list.
 */
#include "tests/support/Processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brisvane::test {

namespace {

bool ReadStat(pid_t pid, std::string& name, pid_t& parent) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto open = text.find('(');
  // The name may itself hold spaces or ')', so the last ')' ends it: "7 (a) b) S 3" gives "a) b"
  // and parent 3.
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  rest >> state >> parent;
  return true;
}

bool Below(pid_t pid, pid_t ancestor) {
  std::string name;
  // Gives up after 16 parents, so a deeper descendant counts as not below.
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    pid_t parent = 0;
    if (!ReadStat(pid, name, parent)) return false;
    if (parent == ancestor) return true;
    pid = parent;
  }
  return false;
}

}  // namespace

std::vector<pid_t> WebProcesses() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // atoi gives 0 for entries such as "self", which are skipped here.
    if (pid <= 0) continue;
    std::string name;
    pid_t parent = 0;
    // The kernel keeps 15 characters of the name.
    if (!ReadStat(pid, name, parent) || name.rfind("WebKitWebProces", 0) != 0) continue;
    if (Below(pid, getpid())) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

std::string ParentName(pid_t pid) {
  std::string name;
  pid_t parent = 0;
  // ReadStat takes the pid by value, so the second read can safely overwrite parent with the
  // grandparent.
  if (!ReadStat(pid, name, parent) || !ReadStat(parent, name, parent)) return "";
  return name;
}

long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void KillWebProcesses() {
  for (pid_t pid : WebProcesses()) kill(pid, SIGKILL);
}

}  // namespace brisvane::test
