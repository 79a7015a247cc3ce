#pragma once

// The saves brisvane-capture makes: the Save command's road from the address
// on, without a window.

#include <string>

#include "app/PageSave.h"
#include "app/capture/JsonReport.h"
#include "app/capture/Options.h"
#include "app/capture/Report.h"

namespace brisvane::capture {

// A browser as the main window hosts it: its size there (so that a page
// sees the same viewport while it loads) and the wait limit asked for.
void PrepareBrowser(TWebBrowser& browser, const Options& options);

// Loads `url` in `browser`, waits for it (at most the timeout) and saves it
// to `target` as the Save command does; `gate`, when given, is told of the
// drawing. Never throws.
PageSaveResult SavePage(TWebBrowser& browser, const std::string& url, const JpegTarget& target,
                        const Options& options, DrawingGate* gate = nullptr);

// Whether a failure of this kind may pass when the page is tried again: the
// server or the page's engine failed this time, not the address, the page
// or the line itself.
bool MayPass(FailureKind kind);

// How long to wait before try number `retry` (from 1) of a page whose
// failure may pass, in milliseconds: a server that refused or dropped the
// page is given a moment to come back.
unsigned RetryDelayMs(unsigned retry);

// The one page of the options to `target`, tried again as --retries asks,
// told on `report` and `json`; true when it was written (or skipped, its
// file being there).
bool CaptureOne(const Options& options, const JpegTarget& target, Report& report,
                JsonReport& json);

}  // namespace brisvane::capture
