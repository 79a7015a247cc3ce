#include "snapshot/ReplaceFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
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

}  // namespace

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
  temp_ = dir_ + "/." + base.substr(0, cut) + ".XXXXXX";
  fd_ = ::mkostemp(&temp_[0], O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    Fail("could not create a file in " + dir_, error);
  }
}

TNewFile::~TNewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void TNewFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) throw EFileWriteError("could not write " + path_ + ": the file is already complete");
  WriteAll(fd_, static_cast<const unsigned char*>(data), size, path_);
}

void TNewFile::Complete() {
  if (fd_ < 0) return;
  // Private (0600) while it is being written; the final permissions now.
  // File systems without Unix modes (FAT on a USB stick) refuse the change
  // and give every file the mount's mode anyway: no reason to fail the save.
  if (::fchmod(fd_, mode_) != 0 && errno != EPERM && errno != EOPNOTSUPP)
    Fail("could not write " + path_, errno);
  if (::fsync(fd_) != 0) Fail("could not write " + path_, errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("could not write " + path_, errno);
}

void TNewFile::Commit() {
  Complete();
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail("could not replace " + path_, errno);
  temp_.clear();

  // Makes the rename itself durable. The file is in place already, so a
  // failure here is no reason to report the save as failed.
  const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

void ReplaceFile(const std::string& path, const void* data, std::size_t size) {
  TNewFile file(path);
  file.Write(data, size);
  file.Commit();
}

}  // namespace brisvane
