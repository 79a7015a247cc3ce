#pragma once

#include <set>
#include <string>

namespace brisvane::test {

// A fresh folder in the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  // `prefix` starts the folder's name, to tell the tests' folders apart.
  explicit TempDir(const std::string& prefix = "brisvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the folder, hidden ones included.
  std::set<std::string> Names() const;

 private:
  std::string path_;
};

}  // namespace brisvane::test
