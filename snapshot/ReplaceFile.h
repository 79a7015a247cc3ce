#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "snapshot/WriteAll.h"  // EFileWriteError

namespace brisvane {

// A file that is to replace `path` once it is complete: its bytes go into a
// new hidden file beside `path` as they come, and Commit puts it in place.
// Until then, and when it is dropped uncommitted, whatever is at `path`
// stays as it was and the new file is removed (by RemovePartialFiles too).
// When `path` is a symbolic link, the file it points to is replaced, not
// the link. The new file gets the old file's permissions, or those of a
// plain new file (0666 less the umask). Every failure throws
// EFileWriteError.
class TNewFile {
 public:
  explicit TNewFile(const std::string& path);
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  const std::string& Path() const { return path_; }

  // Appends every byte of `data`.
  void Write(const void* data, std::size_t size);
  // Gives the file its final permissions and flushes it to disk: it can
  // then go in place at once. Nothing more can be written.
  void Complete();
  // Renames the completed file over `path`.
  void Commit();

  // The new file (ReplaceFile.cc).
  class Temp;

 private:
  std::string path_;    // as given, for the messages
  std::string target_;  // the file it replaces, links followed
  std::string dir_;
  unsigned mode_ = 0;
  std::unique_ptr<Temp> temp_;
  bool complete_ = false;
};

// A file of the process's own in the folder `dir`, for another part to
// write by its name (the web engine's printer) and this one to read back:
// made empty and private (0600) under a name of its own, and removed when
// dropped, also when a signal ends the program meanwhile
// (RemovePartialFiles). Throws EFileWriteError when it cannot be made.
class TScratchFile {
 public:
  TScratchFile(const std::string& dir, const std::string& prefix);
  ~TScratchFile();
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<TNewFile::Temp> temp_;
};

// For a handler of a signal that ends the process: removes the new files of
// the replaces under way, which would otherwise stay beside their targets,
// and the scratch files. Async-signal-safe.
void RemovePartialFiles();

}  // namespace brisvane
