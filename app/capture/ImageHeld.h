#pragma once

// Whether a file already there holds a whole image, for --skip-existing:
// one cut short is saved again.

#include <string>

namespace brisvane::capture {

// What a file holds, as far as a skip is concerned.
enum class Held { Nothing, Cut, Whole, Other };

Held WhatIsHeld(const std::string& path);

}  // namespace brisvane::capture
