#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
//
// The hidden file is ".NAME.brisvane" (another name when a live writer
// has that one), locked (flock) for as long as it is written: one that
// nobody holds and that has not changed for a while was left by a writer
// that died, and is removed when its target is written again.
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

  // Puts `files` in place as one: every one of them is there new, and the
  // files `removed` names are gone, or, when one cannot be put in place,
  // every target is as it was (the old file, or none) and `removed` are
  // all still there. The signals that end a program wait until it is done.
  static void CommitAll(const std::vector<TNewFile*>& files, const std::vector<std::string>& removed);

  // The new file (ReplaceFile.cc).
  class Temp;

 private:
  // CommitAll's renames, the files complete.
  static void PlaceTogether(const std::vector<TNewFile*>& files, const std::vector<std::string>& removed);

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

// Told the name of each hidden file before it is made (on the thread that
// makes it), so that a process that outlives this one can remove what it
// leaves should it die (a list's parent, for its workers). Null: nobody.
void SetNewFileWatcher(std::function<void(const std::string& name)> watcher);

// Removes `name`, a hidden file of a writer that has died, unless a live
// writer holds it. For the process that outlived it.
void RemoveLeftNewFile(const std::string& name);

}  // namespace brisvane
