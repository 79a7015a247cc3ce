#pragma once

// The saves brisvane-capture makes: the Save command's road from the address
// on, without a window.

#include <cstdio>
#include <string>

#include "app/PageSave.h"
#include "app/capture/Options.h"
#include "app/capture/Report.h"

namespace brisvane::capture {

// A browser as the main window hosts it: its size there (so that a page
// sees the same viewport while it loads) and the wait limit asked for.
void PrepareBrowser(TWebBrowser& browser, const Options& options);

// Where the page for `file` goes and as what: a PNG for --format png, or
// for a FILE ending in ".png" (any case) without --format; else a JPEG,
// in parts with --split when the page is too tall for one.
JpegTarget TargetFor(const Options& options, const std::string& file);

// Loads `url` in `browser`, waits for it (at most the timeout) and saves it
// to `target` as the Save command does. Never throws.
PageSaveResult SavePage(TWebBrowser& browser, const std::string& url, const JpegTarget& target,
                        const Options& options);

// The one page of the options to `target`; true when it was written.
bool CaptureOne(const Options& options, const JpegTarget& target, Report& report);

// Every page of a list, `options.jobs` at once; the number of failures
// (bad lines included). `listName` names the list in the messages, told
// on `out`.
std::size_t CaptureList(const Options& options, const std::string& listName,
                        const std::string& listText, std::FILE* out, bool progress);

}  // namespace brisvane::capture
