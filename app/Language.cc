/*
 * Gives the program's English texts in the language g_language selects. Tr asks either the
 * compiled-in Korean catalog, parsed at its first use, or gettext, and falls back to the English
 * text where there is no translation. UseLanguage comes before the Tr calls it is to affect, since
 * it also binds the folder gettext reads.
 */
#include "app/Language.h"

#include <gio/gio.h>
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <string>

#include "app/MoCatalog.h"

// The Korean catalog, compiled in from po/ (glib-compile-resources).
void brisvane_catalog_register_resource();

namespace brisvane {

namespace {

constexpr char kDomain[] = "brisvane";
constexpr char kKoreanResource[] = "/org/brisvane/Brisvane/locale/ko.mo";

Language g_language = Language::Korean;

const MoCatalog& Korean() {
  // Built once, on the first call; a missing or unreadable resource leaves it empty, so Tr shows
  // English. It never changes afterwards, which keeps the pointers Tr hands out valid.
  static const MoCatalog catalog = [] {
    MoCatalog read;
    brisvane_catalog_register_resource();
    if (GBytes* bytes = g_resources_lookup_data(kKoreanResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      read.Read(std::string(data, size));
      g_bytes_unref(bytes);
    }
    return read;
  }();
  return catalog;
}

}  // namespace

std::string CatalogFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    // readlink writes no terminating null, so the length has to come from n.
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/'));
    // bin/brisvane, libexec/brisvane/brisvane-capture, tests/capture/NAME
    // in the build tree: the folder's parent, then its parent.
    for (int up = 0; up < 2 && folder.find('/') != std::string::npos; ++up) {
      // From /usr/bin the first pass tries /usr; from /usr/libexec/brisvane the second does.
      folder.erase(folder.rfind('/'));
      const std::string catalogs = folder + "/" BRISVANE_LOCALEDIR;
      if (access((catalogs + "/ko/LC_MESSAGES/brisvane.mo").c_str(), R_OK) == 0) return catalogs;
    }
  }
  return BRISVANE_FULL_LOCALEDIR;
}

void UseLanguage(Language language) {
  g_language = language;
  if (language != Language::User) return;
  std::setlocale(LC_ALL, "");
  bindtextdomain(kDomain, CatalogFolder().c_str());
  // The program's texts are UTF-8 throughout, whatever the locale's
  // character set.
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* english) {
  if (g_language == Language::User) return dgettext(kDomain, english);
  const char* korean = Korean().Find(english);
  return korean ? korean : english;
}

}  // namespace brisvane
