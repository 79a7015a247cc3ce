#pragma once

// The saves brisvane-capture makes: the Save command's road from the address
// on, without a window.

#include <cstdio>
#include <string>

#include "app/PageSave.h"
#include "app/capture/JsonReport.h"
#include "app/capture/Options.h"
#include "app/capture/PageCleaning.h"
#include "app/capture/Report.h"

namespace brisvane::capture {

// A browser as the main window hosts it: its size there (so that a page
// sees the same viewport while it loads), the window the page is laid out
// in, the wait limit and the engine's settings of `page`, and of the run
// `run`: its scale (pixels for each of the page's) and what it logs. False
// with `error` set when the settings cannot be had (an auth file that can
// no longer be read).
bool PrepareBrowser(TWebBrowser& browser, const PageOptions& page, const Options& run,
                    std::string& error);

// The browser's settings for `page` (its auth file read now). False with
// `error` set when they cannot be had.
bool PageSettingsFor(const PageOptions& page, PageSettings& settings, std::string& error);

// Where the page for `file` goes and as what: the format --format names,
// or FILE's extension (OutputFormat.h), a JPEG or WebP in parts with
// --split when the page is too tall for one, framed and encoded as
// `page`'s options say (the command line's, or a list's line's). False
// with `error` set for a FILE of an extension the tool cannot write, or
// options that do not fit its format.
bool TargetFor(const Options& options, const PageOptions& page, const std::string& file, JpegTarget& target,
               std::string& error);

// The extension of the files the run writes when it names them itself (a
// list's line of an address alone): ".png" for --format png, else ".jpg".
std::string ImageExtension(const Options& options);

// What became of one page: the save's result and what the page's response
// told.
struct PageOutcome {
  PageSaveResult result;
  int status = 0;           // of the main response; 0 when there was none
  std::string certificate;  // the problems of an untrusted certificate accepted
  long long ms = 0;         // from the load to the end of the save
  CleanedPage cleaned;      // what its filters and consent dialogs came to
  PageActivity activity;    // what it said and fetched, as the browser was asked to keep
};

// Told before a page is measured and drawn, with the size its load shows,
// and when the drawing has ended: a caller that runs several saves at once
// keeps their memory in bounds with it.
class DrawingGate {
 public:
  virtual ~DrawingGate() = default;
  // May wait (dispatching events) until the page may be drawn.
  virtual void Enter(int width, int height) = 0;
  virtual void Leave() noexcept = 0;
};

// Loads `address` in a prepared `browser`, waits for it (at most the
// timeout), runs the page's steps and saves it to `target` as the Save
// command does; `gate`, when given, is told of the drawing; `after` says
// whether the browser is put back once the page is written. Never throws.
PageOutcome SavePage(TWebBrowser& browser, const std::string& address, const JpegTarget& target,
                     const PageOptions& page, DrawingGate* gate = nullptr,
                     AfterSave after = AfterSave::PutBack);

// Whether a failure of this kind (PageSaveResult::kind) may pass when the
// page is tried again: the server or the page's engine failed this time
// (refused or reset, no answer in time, a web process that crashed or
// hung), not the address, the page or the line itself.
bool MayPass(const std::string& kind);

// How long to wait before try number `retry` (from 1) of a page whose
// failure may pass, in milliseconds.
unsigned RetryDelayMs(unsigned retry);

// With --skip-existing: the files of an earlier save of `output` that are
// there whole (its one file, or with --split the whole set of its parts);
// empty when it is to be saved. An empty file, or one that starts as a
// JPEG or PNG does and stops short of its end, was not written whole; a
// file there of any other kind is passed over as it is.
std::vector<std::string> SavedFiles(const Options& options, const std::string& output);

// The size of the file `target` names (or of its descriptor's file); -1
// when there is none.
long long FileSize(const JpegTarget& target);

// The bytes of the image a save to `target` wrote: those of its files, all
// of a page's parts together, or for a descriptor what its file grew by
// from `before`; -1 when that cannot be told (a pipe).
long long WrittenBytes(const JpegTarget& target, const PageSaveResult& result, long long before);

// Told with --verbose beside the file written.
std::string WrittenNote(const PageOutcome& outcome);

// The one page of the options to `target`, tried again as --retries asks
// (or skipped with --skip-existing when its file is there); true when it
// was written or skipped. `triedBefore` tries were made by earlier
// processes of the tool (a fatal error of the engine ended them, see
// EndSignals.h); should one end this one, the page is told, or tried in a
// new process, standard output going to `userOut` again.
bool CaptureOne(const Options& options, const std::string& address, const JpegTarget& target,
                Report& report, JsonReport& json, unsigned triedBefore = 0, int userOut = -1);

}  // namespace brisvane::capture
