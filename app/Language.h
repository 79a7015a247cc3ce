#pragma once

// The program's texts for the user. They are written in English in the
// code, marked Tr("..."), from which po/ makes the catalogs of the other
// languages; each is shown in the program's language. The window's is
// Korean, as it was designed, in every locale: the Korean catalog is
// compiled into the program. The command-line tool's is its user's: the
// locale's, from the catalogs installed beside it (English where there is
// none). Korean until UseLanguage says otherwise.

#include <glibmm/ustring.h>

#include <string>

namespace brisvane {

enum class Language {
  Korean,  // the program's own, whatever the locale
  User,    // the locale's (LC_ALL, LC_MESSAGES, LANG, LANGUAGE)
};

// From now on. Language::User also takes the locale from the environment
// (setlocale), as GTK would.
void UseLanguage(Language language);

// `english` in the program's language.
const char* Tr(const char* english);

// `english` in the program's language, its %1, %2 ... replaced by the
// values (Glib::ustring::compose).
template <typename... Values>
Glib::ustring TrFormat(const char* english, const Values&... values) {
  return Glib::ustring::compose(Tr(english), values...);
}

// Where the installed catalogs are: share/locale beside the program's
// folder (bin, libexec/brisvane), as in the build tree; else the one the
// build was made for.
std::string CatalogFolder();

}  // namespace brisvane
