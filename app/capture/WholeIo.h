#pragma once

// Reads and writes of a descriptor across the signals the tool catches: a
// read or write that a signal's handler interrupts (EINTR) is made again,
// a short write goes on with the rest. Every loop of the tool that reads
// or writes a descriptor goes through these.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace brisvane::capture {

// One read(2) of at most `size` bytes, made again when a signal interrupts
// it: the bytes read, 0 at the end, -1 with errno set when it fails.
ssize_t ReadBytes(int fd, void* buffer, std::size_t size);

// Reads `fd` to its end into `text` (replacing what it held), at most
// `limit` bytes. False with errno set when a read fails, or EFBIG when
// there are more than `limit` bytes; `text` then holds what was read.
bool ReadToEnd(int fd, std::size_t limit, std::string& text);

// Writes every byte of `data`. A socket is written with MSG_NOSIGNAL, so
// that a peer gone is an error (EPIPE), not the end of the tool. False with
// errno set when a write fails.
bool WriteBytes(int fd, const void* data, std::size_t size);
inline bool WriteBytes(int fd, const std::string& bytes) {
  return WriteBytes(fd, bytes.data(), bytes.size());
}

}  // namespace brisvane::capture
