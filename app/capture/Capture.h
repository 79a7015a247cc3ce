#pragma once

// The saves brisvane-capture makes: the Save command's road from the address
// on, without a window.

#include <cstdio>
#include <string>

#include "app/PageSave.h"
#include "app/capture/JsonReport.h"
#include "app/capture/Options.h"
#include "app/capture/Report.h"

namespace brisvane::capture {

// A browser as the main window hosts it: its size there (so that a page
// sees the same viewport while it loads), the window the page is laid out
// in, the wait limit and the engine's settings of `page`, and `scale`
// pixels for each of the page's. False with `error` set when the settings
// cannot be had (an auth file that can no longer be read).
bool PrepareBrowser(TWebBrowser& browser, const PageOptions& page, int scale, std::string& error);

// Where the page for `file` goes and as what: a PNG for --format png, or
// for a FILE ending in ".png" (any case) without --format; else a JPEG,
// in parts with --split when the page is too tall for one.
JpegTarget TargetFor(const Options& options, const std::string& file);

// What became of one page: the save's result and what the page's response
// told.
struct PageOutcome {
  PageSaveResult result;
  int status = 0;           // of the main response; 0 when there was none
  std::string certificate;  // the problems of an untrusted certificate accepted
  long long ms = 0;         // from the load to the end of the save
};

// Loads `address` in a prepared `browser`, waits for it (at most the
// timeout), runs the page's steps and saves it to `target` as the Save
// command does. `jobs` pages are saved at once. Never throws.
PageOutcome SavePage(TWebBrowser& browser, const std::string& address, const JpegTarget& target,
                     const PageOptions& page, unsigned jobs);

// The one page of the options to `target`; true when it was written.
bool CaptureOne(const Options& options, const std::string& address, const JpegTarget& target,
                Report& report, JsonReport& json);

// Every page of a list, `options.jobs` at once; the number of failures
// (bad lines included). `listName` names the list in the messages, told
// on `out`.
std::size_t CaptureList(const Options& options, const std::string& listName,
                        const std::string& listText, std::FILE* out, bool progress,
                        JsonReport& json);

}  // namespace brisvane::capture
