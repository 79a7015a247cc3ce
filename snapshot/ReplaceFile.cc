#include "snapshot/ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "snapshot/WriteAll.h"

namespace brisvane {

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw EFileWriteError(what + ": " + std::strerror(error));
}

std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the end of `path` (dangling ones too), so the
// file they lead to is the one replaced.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buffer(PATH_MAX);
    ssize_t length;
    while ((length = ::readlink(path.c_str(), buffer.data(), buffer.size())) ==
           static_cast<ssize_t>(buffer.size()))
      buffer.resize(buffer.size() * 2);
    if (length < 0) Fail("could not read the link " + path, errno);
    std::string target(buffer.data(), static_cast<std::size_t>(length));
    path = (!target.empty() && target[0] == '/') ? target : DirName(path) + "/" + target;
  }
  Fail("could not follow the links to " + path, ELOOP);
}

mode_t CurrentUmask() {
  // Reading it from /proc leaves the process's umask alone.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The mark of our hidden files: ".NAME.brisvane", or ".NAME.brisvane-XXXXXX".
constexpr char kMark[] = ".brisvane";
// A hidden file of ours that nobody holds and that has not changed for
// this long was left by a writer that died. (A writer locks its file the
// moment it has made it.)
constexpr int kLeftSeconds = 10;

// The names of the new files not yet in place, for RemovePartialFiles():
// as many as the parts of a page drawn at the browser's greatest height
// (each a JPEG part, all kept until every one is complete).
struct PartialName {
  volatile sig_atomic_t used = 0;
  char name[PATH_MAX] = {};
};
PartialName g_partial[256];

std::function<void(const std::string&)>& Watcher() {
  static std::function<void(const std::string&)> watcher;
  return watcher;
}

void Tell(const std::string& name) {
  if (Watcher()) Watcher()(name);
}

// The signals that end a program, held back on this thread while it
// lasts: a name made and listed, or a set of files put in place, is then
// never half done when the handler runs (the tool's handler runs on the
// thread that makes the files).
class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &old_);
  }
  ~EndSignalsHeld() {
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string RandomLetters() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string letters;
  for (unsigned char r : random) letters += kLetters[r % (sizeof kLetters - 1)];
  return letters;
}

// Removes `name` when it was left by a writer that died: a file of ours
// that nobody holds, untouched for `olderThan` seconds (0: whatever its
// age).
void RemoveIfLeft(const std::string& name, int olderThan) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  const bool left = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                    (olderThan == 0 || ::time(nullptr) - st.st_mtime >= olderThan) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct stat there;
  // Still the file looked at, not one made meanwhile under its name.
  if (left && ::lstat(name.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino)
    ::unlink(name.c_str());
  ::close(fd);
}

// The new file until it is renamed into place: closed and removed unless
// committed, also when a signal ends the program meanwhile.
class TempFile {
 public:
  // Made as `name` (".NAME.brisvane"), or when a live writer has that, as
  // `name`-XXXXXX, XXXXXX random letters; locked as long as it is ours. A
  // name is listed where RemovePartialFiles() finds it as it is made (the
  // signals that end the program held back meanwhile), and told to the
  // watcher before.
  TempFile(const std::string& name, const std::string& dir) {
    RemoveIfLeft(name, kLeftSeconds);
    for (int tries = 0; fd_ < 0; ++tries) {
      const std::string letters = tries == 0 ? "" : RandomLetters();
      if (tries > 0 && letters.empty()) Fail("could not create a file in " + dir, errno);
      const std::string attempt = tries == 0 ? name : name + "-" + letters;
      Tell(attempt);
      int error = 0;
      {
        const EndSignalsHeld held;
        fd_ = ::open(attempt.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        error = errno;
        if (fd_ >= 0) {
          name_ = attempt;
          List();
        }
      }
      if (fd_ < 0 && (error != EEXIST || tries == 100)) Fail("could not create a file in " + dir, error);
    }
    // Held by a descriptor of its own, which stays open once the file is
    // complete and closed, until it is in place. (A file system without
    // locks: the file's age alone tells then.)
    lockFd_ = ::open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat made, locked;
    if (lockFd_ >= 0 && (::fstat(fd_, &made) != 0 || ::fstat(lockFd_, &locked) != 0 ||
                         made.st_ino != locked.st_ino || made.st_dev != locked.st_dev)) {
      ::close(lockFd_);
      lockFd_ = -1;
    }
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX | LOCK_NB);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);
    Forget();
  }

  // Renames the file to `target`; returns 0 or the errno of a failed rename.
  // Still listed until then: a signal meanwhile removes a name no more there.
  int RenameTo(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    Placed();
    return 0;
  }

  // For a set put in place as one: swaps the file with the target's old
  // one, which then goes when the set is in place (Finish) or comes back
  // (Undo); a target that was not there is renamed to. Returns 0 or the
  // errno of the failure.
  int Place(const std::string& target) {
    if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      placed_ = Placing::Swapped;
      return 0;
    }
    if (errno == ENOENT && ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      placed_ = Placing::Renamed;
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system that swaps nothing (FAT): each file is replaced whole,
    // but a later failure cannot take it back.
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    Placed();
    return 0;
  }
  void Undo(const std::string& target) {
    if (placed_ == Placing::Swapped)
      ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    else if (placed_ == Placing::Renamed)
      ::rename(target.c_str(), name_.c_str());
    placed_ = Placing::No;
  }
  void Finish() {
    if (placed_ == Placing::Swapped) ::unlink(name_.c_str());  // the old file
    if (placed_ != Placing::No) Placed();
  }

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

  // Returns 0 or the errno of a failed close; the descriptor is gone either
  // way (the lock stays).
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }


 private:
  enum class Placing { No, Swapped, Renamed };

  void List() {
    for (PartialName& partial : g_partial)
      if (!partial.used && name_.size() < sizeof partial.name) {
        std::memcpy(partial.name, name_.c_str(), name_.size() + 1);
        partial.used = 1;
        partial_ = &partial;
        return;
      }
  }
  void Forget() {
    if (partial_) partial_->used = 0;
    partial_ = nullptr;
  }
  // In place: the name is no more ours, nor the lock.
  void Placed() {
    name_.clear();
    Forget();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    placed_ = Placing::No;
  }

  std::string name_;
  int fd_ = -1;
  int lockFd_ = -1;
  PartialName* partial_ = nullptr;
  Placing placed_ = Placing::No;
};

}  // namespace

class TNewFile::Temp : public TempFile {
 public:
  using TempFile::TempFile;
};

TNewFile::TNewFile(const std::string& path) : path_(path) {
  if (path.empty()) Fail("no file name was given", ENOENT);
  target_ = ResolveLinks(path);
  const std::string base = BaseName(target_);
  if (base.empty() || base == "." || base == "..") Fail("could not write " + path, EISDIR);
  dir_ = DirName(target_);

  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) {
    // Renaming over a directory or a device would not write a file.
    if (S_ISDIR(st.st_mode)) Fail("could not write " + path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw EFileWriteError("could not write " + path + ": not a regular file");
    mode_ = st.st_mode & 0777;
  } else if (errno == ENOENT) {
    mode_ = 0666 & ~CurrentUmask();
  } else {
    Fail("could not write " + path, errno);
  }

  // Hidden, and short enough that a long name still leaves room for the
  // suffix. Cut between characters: FAT and exFAT refuse a name that is not
  // valid UTF-8.
  std::size_t cut = base.size() < 200 ? base.size() : 200;
  while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
    --cut;
  temp_ = std::make_unique<Temp>(dir_ + "/." + base.substr(0, cut) + kMark, dir_);
}

TNewFile::~TNewFile() = default;

void TNewFile::Write(const void* data, std::size_t size) {
  if (complete_) throw EFileWriteError("could not write " + path_ + ": the file is already complete");
  WriteAll(temp_->Fd(), static_cast<const unsigned char*>(data), size, path_);
}

void TNewFile::Complete() {
  if (complete_) return;
  // Private (0600) while it is being written; the final permissions now.
  // File systems without Unix modes (FAT on a USB stick) refuse the change
  // and give every file the mount's mode anyway: no reason to fail the save.
  if (::fchmod(temp_->Fd(), static_cast<mode_t>(mode_)) != 0 && errno != EPERM && errno != EOPNOTSUPP)
    Fail("could not write " + path_, errno);
  if (::fsync(temp_->Fd()) != 0) Fail("could not write " + path_, errno);
  if (const int error = temp_->Close()) Fail("could not write " + path_, error);
  complete_ = true;
}

namespace {

// Makes the renames in `dir` durable. The files are in place already, so a
// failure here is no reason to report the save as failed.
void SyncFolder(const std::string& dir) {
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// A file that goes with a new set (an older part beyond its last),
// moved aside until the set is in place.
struct MovedAside {
  std::string path, aside;
};

}  // namespace

void TNewFile::Commit() {
  Complete();
  if (const int error = temp_->RenameTo(target_)) Fail("could not replace " + path_, error);
  SyncFolder(dir_);
}

void TNewFile::CommitAll(const std::vector<TNewFile*>& files, const std::vector<std::string>& removed) {
  if (files.size() == 1 && removed.empty()) {
    files.front()->Commit();
    return;
  }
  for (TNewFile* file : files) file->Complete();
  PlaceTogether(files, removed);
  std::vector<std::string> dirs;
  for (TNewFile* file : files)
    if (std::find(dirs.begin(), dirs.end(), file->dir_) == dirs.end()) dirs.push_back(file->dir_);
  for (const std::string& dir : dirs) SyncFolder(dir);
}

void TNewFile::PlaceTogether(const std::vector<TNewFile*>& files, const std::vector<std::string>& removed) {
  // From the first rename to the last, a signal that ends the program waits.
  const EndSignalsHeld held;
  std::vector<MovedAside> moved;
  std::size_t placed = 0;
  auto undo = [&] {
    while (placed > 0) {
      --placed;
      files[placed]->temp_->Undo(files[placed]->target_);
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      ::renameat2(AT_FDCWD, it->aside.c_str(), AT_FDCWD, it->path.c_str(), RENAME_NOREPLACE);
  };
  for (const std::string& path : removed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string aside = DirName(path) + "/." + BaseName(path) + kMark + "-" + RandomLetters();
    Tell(aside);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      undo();
      Fail("could not remove the older " + path, error);
    }
    moved.push_back({path, aside});
  }
  for (; placed < files.size(); ++placed) {
    TNewFile& file = *files[placed];
    if (const int error = file.temp_->Place(file.target_)) {
      undo();
      Fail("could not replace " + file.path_, error);
    }
  }
  for (TNewFile* file : files) file->temp_->Finish();
  for (const MovedAside& aside : moved) ::unlink(aside.aside.c_str());
}

void SetNewFileWatcher(std::function<void(const std::string& name)> watcher) {
  Watcher() = std::move(watcher);
}

void RemoveLeftNewFile(const std::string& name) { RemoveIfLeft(name, 0); }

TScratchFile::TScratchFile(const std::string& dir, const std::string& prefix)
    // A name of its own: several processes may print into the one folder.
    : temp_(std::make_unique<TNewFile::Temp>(dir + "/" + prefix + "." + RandomLetters(), dir)) {
  path_ = temp_->Name();
  // Written by name by someone else: our descriptor is of no use.
  temp_->Close();
}

TScratchFile::~TScratchFile() = default;

void RemovePartialFiles() {
  for (PartialName& partial : g_partial)
    if (partial.used) {
      ::unlink(partial.name);
      partial.used = 0;
    }
}

}  // namespace brisvane
