#pragma once

#include <cstddef>
#include <string>

#include "snapshot/ReplaceFile.h"

namespace brisvane {

// Writes every byte of `data` to `fd`, again after an interrupted or short
// write. A write that fails (a full disk, a pipe nobody reads any more)
// throws EFileWriteError naming `name`; a closed pipe raises no SIGPIPE.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& name);

}  // namespace brisvane
