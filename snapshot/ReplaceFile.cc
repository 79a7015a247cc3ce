#include "snapshot/ReplaceFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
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

// The names of the new files not yet in place, for RemovePartialFiles():
// as many as the parts of a page drawn at the browser's greatest height
// (each a JPEG part, all kept until every one is complete).
struct PartialName {
  volatile sig_atomic_t used = 0;
  char name[PATH_MAX] = {};
};
PartialName g_partial[256];

// The new file until it is renamed into place: closed and removed unless
// committed, also when a signal ends the program meanwhile.
class TempFile {
 public:
  // `pattern` ends in "XXXXXX", replaced by random letters. The name is
  // put where RemovePartialFiles() finds it before the file is made, so
  // that a signal that comes meanwhile, on whatever thread, misses nothing.
  TempFile(const std::string& pattern, const std::string& dir) : name_(pattern) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (PartialName& partial : g_partial)
      if (!partial.used && name_.size() < sizeof partial.name) {
        partial_ = &partial;
        break;
      }
    for (int tries = 0; fd_ < 0; ++tries) {
      unsigned char random[6];
      if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        Fail("could not create a file in " + dir, errno);
      for (std::size_t i = 0; i < sizeof random; ++i)
        name_[name_.size() - 6 + i] = kLetters[random[i] % (sizeof kLetters - 1)];
      if (partial_) {
        partial_->used = 0;
        std::memcpy(partial_->name, name_.c_str(), name_.size() + 1);
        partial_->used = 1;
      }
      fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0 && (errno != EEXIST || tries == 100)) {
        const int error = errno;
        Forget();
        name_.clear();
        Fail("could not create a file in " + dir, error);
      }
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
    Forget();
  }

  // Renames the file to `target`; returns 0 or the errno of a failed rename.
  // Still listed until then: a signal meanwhile removes a name no more there.
  int RenameTo(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    name_.clear();
    Forget();
    return 0;
  }

  int Fd() const { return fd_; }

  // Returns 0 or the errno of a failed close; the descriptor is gone either way.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  const std::string& Name() const { return name_; }

 private:
  void Forget() {
    if (partial_) partial_->used = 0;
    partial_ = nullptr;
  }

  std::string name_;
  int fd_ = -1;
  PartialName* partial_ = nullptr;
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
  temp_ = std::make_unique<Temp>(dir_ + "/." + base.substr(0, cut) + ".XXXXXX", dir_);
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

void TNewFile::Commit() {
  Complete();
  if (const int error = temp_->RenameTo(target_)) Fail("could not replace " + path_, error);

  // Makes the rename itself durable. The file is in place already, so a
  // failure here is no reason to report the save as failed.
  const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

TScratchFile::TScratchFile(const std::string& dir, const std::string& prefix)
    : temp_(std::make_unique<TNewFile::Temp>(dir + "/" + prefix + ".XXXXXX", dir)) {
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
