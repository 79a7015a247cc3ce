#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace brisvane {

// A file could not be created, written or put in place; what() ends with
// the system's error text.
class EFileWriteError : public std::runtime_error {
 public:
  explicit EFileWriteError(const std::string& what) : std::runtime_error(what) {}
};

// Writes every byte of `data` to `fd`, again after an interrupted or short
// write. A write that fails (a full disk, a pipe nobody reads any more)
// throws EFileWriteError naming `name`; a closed pipe raises no SIGPIPE.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& name);

}  // namespace brisvane
