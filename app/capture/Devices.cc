#include "app/capture/Devices.h"

#include <cctype>
#include <cstdio>

namespace brisvane::capture {

namespace {

// The browsers' names these devices' own browsers send.
constexpr char kIphone[] =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.5 Mobile/15E148 Safari/604.1";
constexpr char kIpad[] =
    "Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.5 Mobile/15E148 Safari/604.1";
constexpr char kGalaxyS5[] =
    "Mozilla/5.0 (Linux; Android 6.0.1; SM-G900F) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Mobile Safari/537.36";
constexpr char kNexus5[] =
    "Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Mobile Safari/537.36";
constexpr char kNexus7[] =
    "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 7 Build/MOB30X) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";
constexpr char kNexus10[] =
    "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 10 Build/MOB31T) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// The engine draws a whole number of device pixels for each CSS pixel:
// phones of a fractional ratio (most Pixels: 2.625, 2.75) or above 3
// (recent Galaxies: 4) are not among them.
const std::vector<Device> kDevices = {
    {"iPhone SE", 375, 667, 2, true, kIphone},
    {"iPhone 8 Plus", 414, 736, 3, true, kIphone},
    {"iPhone X", 375, 812, 3, true, kIphone},
    {"iPhone XR", 414, 896, 2, true, kIphone},
    {"iPhone 11", 414, 896, 2, true, kIphone},
    {"iPhone 11 Pro", 375, 812, 3, true, kIphone},
    {"iPhone 12", 390, 844, 3, true, kIphone},
    {"iPhone 12 Pro Max", 428, 926, 3, true, kIphone},
    {"iPhone 13", 390, 844, 3, true, kIphone},
    {"iPhone 14", 390, 844, 3, true, kIphone},
    {"iPhone 14 Pro", 393, 852, 3, true, kIphone},
    {"iPhone 15", 393, 852, 3, true, kIphone},
    {"iPhone 15 Pro Max", 430, 932, 3, true, kIphone},
    {"iPad Mini", 768, 1024, 2, true, kIpad},
    {"iPad", 810, 1080, 2, true, kIpad},
    {"iPad Air", 820, 1180, 2, true, kIpad},
    {"iPad Pro 11", 834, 1194, 2, true, kIpad},
    {"iPad Pro 12.9", 1024, 1366, 2, true, kIpad},
    {"Galaxy S5", 360, 640, 3, true, kGalaxyS5},
    {"Nexus 5", 360, 640, 3, true, kNexus5},
    {"Nexus 7", 600, 960, 2, true, kNexus7},
    {"Nexus 10", 800, 1280, 2, true, kNexus10},
};

// "iphone-12" and "iPhone 12" name the same device.
std::string Folded(const std::string& name) {
  std::string folded;
  for (unsigned char c : name) folded += c == '-' || c == '_' ? ' ' : static_cast<char>(std::tolower(c));
  return folded;
}

}  // namespace

const std::vector<Device>& KnownDevices() { return kDevices; }

const Device* FindDevice(const std::string& name) {
  const std::string wanted = Folded(name);
  for (const Device& device : kDevices)
    if (Folded(device.name) == wanted) return &device;
  return nullptr;
}

std::string DeviceList() {
  std::string list;
  char line[128];
  for (const Device& device : kDevices) {
    std::snprintf(line, sizeof line, "%-18s %4d x %-4d  x%d%s\n", device.name, device.width, device.height,
                  device.scale, device.touch ? "  touch" : "");
    list += line;
  }
  return list;
}

}  // namespace brisvane::capture
