#pragma once

// The phones and tablets --device makes a page see: their window, pixel
// ratio, browser's name and touch screen.

#include <string>
#include <vector>

namespace brisvane::capture {

struct Device {
  const char* name;
  int width;   // the window, in CSS pixels, upright
  int height;
  int scale;   // device pixels per CSS pixel
  bool touch;
  const char* userAgent;
};

// Every device --device knows, in the order --list-devices names them.
const std::vector<Device>& KnownDevices();

// The device of that name (letters of any case; blanks and hyphens count
// alike), or null.
const Device* FindDevice(const std::string& name);

// The table --list-devices prints: a line a device.
std::string DeviceList();

}  // namespace brisvane::capture
