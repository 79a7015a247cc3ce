#pragma once

// A message catalog as msgfmt writes it (a GNU .mo file): the translation
// of each text, read from the catalog's bytes.

#include <string>
#include <unordered_map>

namespace brisvane {

class MoCatalog {
 public:
  // Reads `bytes` (either byte order). False, the catalog left empty, when
  // they are no catalog or one cut short.
  bool Read(const std::string& bytes);

  // The translation of `text`; null when the catalog has none.
  const char* Find(const char* text) const;
  std::size_t Size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, std::string> texts_;
};

}  // namespace brisvane
