#pragma once

#include <string>

namespace brisvane::test {

// Whole files at once; reading or writing throws when it fails, so a test
// cannot mistake a missing file for an empty one.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
// Whether anything is at `path` (a link counts when what it points to is there).
bool FileExists(const std::string& path);

}  // namespace brisvane::test
