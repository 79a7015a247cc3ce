#pragma once

#include <cstddef>
#include <string>

#include "snapshot/WriteAll.h"  // EFileWriteError

namespace brisvane {

// Writes `data` to a new hidden file beside `path` and renames it over
// `path` once every byte is written and flushed to disk. On failure the
// new file is removed and whatever was at `path` is left as it was. When
// `path` is a symbolic link, the file it points to is replaced, not the
// link. The new file gets the old file's permissions, or those of a plain
// new file (0666 less the umask).
void ReplaceFile(const std::string& path, const void* data, std::size_t size);

// For a handler of a signal that ends the process: removes the new files of
// the replaces under way, which would otherwise stay beside their targets.
// Async-signal-safe.
void RemovePartialFiles();

}  // namespace brisvane
