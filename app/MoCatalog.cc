#include "app/MoCatalog.h"

#include <cstdint>

namespace brisvane {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;

// A catalog's whole number at `at`, in its byte order.
bool Word(const std::string& bytes, std::size_t at, bool swapped, std::uint32_t& value) {
  if (at > bytes.size() || bytes.size() - at < 4) return false;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  value = swapped ? byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)
                  : byte(3) << 24 | byte(2) << 16 | byte(1) << 8 | byte(0);
  return true;
}

// The string whose length and place the table at `entry` gives.
bool Text(const std::string& bytes, std::size_t entry, bool swapped, std::string& text) {
  std::uint32_t length = 0, offset = 0;
  if (!Word(bytes, entry, swapped, length) || !Word(bytes, entry + 4, swapped, offset) ||
      offset > bytes.size() || bytes.size() - offset < length)
    return false;
  text.assign(bytes, offset, length);
  return true;
}

}  // namespace

bool MoCatalog::Read(const std::string& bytes) {
  texts_.clear();
  std::uint32_t magic = 0, count = 0, originals = 0, translations = 0;
  if (!Word(bytes, 0, false, magic)) return false;
  const bool swapped = magic != kMagic;
  if (swapped && (!Word(bytes, 0, true, magic) || magic != kMagic)) return false;
  if (!Word(bytes, 8, swapped, count) || !Word(bytes, 12, swapped, originals) ||
      !Word(bytes, 16, swapped, translations))
    return false;
  std::unordered_map<std::string, std::string> texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string original, translation;
    if (!Text(bytes, originals + std::size_t{8} * i, swapped, original) ||
        !Text(bytes, translations + std::size_t{8} * i, swapped, translation))
      return false;
    // The catalog's header (the empty text), and texts of a context or a
    // plural, which the program has none of.
    if (original.empty() || original.find('\0') != std::string::npos ||
        original.find('\4') != std::string::npos)
      continue;
    texts.emplace(std::move(original), std::move(translation));
  }
  texts_ = std::move(texts);
  return true;
}

const char* MoCatalog::Find(const char* text) const {
  const auto found = texts_.find(text);
  return found == texts_.end() ? nullptr : found->second.c_str();
}

}  // namespace brisvane
