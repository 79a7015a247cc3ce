#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>

namespace brisvane {

// Memory for a page-sized block of pixels, to be released with std::free;
// null when there is none. Such a block is tens of megabytes written all at
// once: in huge pages the kernel takes a few hundred page faults for it
// instead of tens of thousands, which otherwise cost more than the writing.
inline void* AllocatePixelMemory(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes < 2 * kHugePage) return std::malloc(bytes ? bytes : 1);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory) ::madvise(memory, rounded, MADV_HUGEPAGE);  // advice only; fine if refused
  return memory;
}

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
