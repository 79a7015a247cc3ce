#pragma once

// Filter lists run by the web engine itself: translated (FilterList) and
// compiled by the engine into its byte code once per version of a list's
// text, kept in the user's cache folder, and loaded from there by every
// later run in about a millisecond. Private to browser/.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "browser/BrowserTypes.h"
#include "browser/GenericHiding.h"

namespace brisvane {

// Where the engine keeps the compiled lists: brisvane/content-filters in
// the user's cache folder (XDG_CACHE_HOME, else ~/.cache).
std::string ContentFilterFolder();

// Adds the rules of each list in `files` to `content`, compiling a list
// whose text the cache has no compilation of (waiting for another process
// compiling the same text). A list without a rule the engine can run adds
// nothing. Their generic hiding that waits for a page's ids and classes
// is added to `hiding`. Throws BrowserError naming the file when one
// cannot be read or compiled.
std::vector<FilterLoad> AddContentFilters(WebKitUserContentManager* content,
                                          const std::vector<std::string>& files, GenericHiding& hiding);

}  // namespace brisvane
