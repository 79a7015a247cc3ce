#pragma once

// What --block-ads, --block-list and --block-cookie-banners ask of a page's
// browser, and what they did: told with --verbose, in the report, and by a
// list's worker to its parent.

#include <string>
#include <vector>

#include "app/RuntimeDir.h"
#include "app/capture/Options.h"
#include "browser/WebBrowser.h"

namespace brisvane::capture {

struct CleanedPage {
  bool blocking = false;             // filter lists were asked for
  bool told = true;                  // the engine told which requests they blocked...
  std::vector<std::string> blocked;  // ...by address
  // How the filter lists were had for this page's browser, when it was
  // made for it: "easylist.txt compiled (70920 rules) in 14.3 s".
  std::string lists;
  bool consent = false;              // consent dialogs were asked for
  ConsentOutcome dialog;             // what became of the page's
};

// The filter lists of `page`: EasyList and EasyPrivacy for --block-ads,
// then the --block-list files. False with `error` set when the lists of
// --block-ads are not installed.
bool FilterListsFor(const PageOptions& page, std::vector<std::string>& lists, std::string& error);

// A folder for the sessions of the views with filter lists, set in
// `engine`, and removed when the result goes (or at the process's end).
RuntimeDir MakeFilteringFolder(EngineSettings& engine);

// Where a list's process tells its workers that folder.
constexpr const char* kFilteringFolderVariable = "BRISVANE_FILTERING_FOLDER";

// What `browser` did to the page it shows, as `page` asked.
CleanedPage CleanedOf(const PageOptions& page, TWebBrowser& browser);

// Told with --verbose after the file written: "; blocked 3 requests
// (ads.example 2, track.example 1); consent dialog (Onetrust) refused".
// Empty when nothing was asked.
std::string CleanedNote(const CleanedPage& cleaned);

// The report's members (each with its leading comma): "blocked", the
// number of requests, and "consent", the platform and what was done.
std::string CleanedJson(const CleanedPage& cleaned);

// As a worker's DONE fields (key=value), and read back from one; false
// when `key` is none of them.
void AddCleanedFields(const CleanedPage& cleaned, std::vector<std::string>& fields);
bool ReadCleanedField(const std::string& key, const std::string& value, CleanedPage& cleaned);

}  // namespace brisvane::capture
