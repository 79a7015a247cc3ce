#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace brisvane {

// How many more bytes this process can expect to have: what the system
// could give (free memory, reclaimable cache, swap) and what the process's
// address-space limit still leaves. An allocation the kernel grants beyond
// that is one it may kill the process for once the pages are touched.
inline std::uint64_t AvailableMemoryBytes() {
  std::uint64_t available = UINT64_MAX;
  {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0, memory = 0, swap = 0;
    bool seen = false;
    while (meminfo >> key >> kb) {
      if (key == "MemAvailable:") memory = kb, seen = true;
      if (key == "SwapFree:") swap = kb;
      meminfo.ignore(64, '\n');
    }
    if (seen) available = (memory + swap) * 1024;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
      if (key != "VmSize:") continue;
      std::uint64_t kb = 0;
      status >> kb;
      const std::uint64_t used = kb * 1024;
      const std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
      if (left < available) available = left;
      break;
    }
  }
  return available;
}

}  // namespace brisvane
