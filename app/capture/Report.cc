/*
 * Turns outside text into single terminal lines and prints messages to one stream, erasing a drawn
 * progress line before each message and redrawing it after. Two tallies are kept apart: Failed
 * raises the count that Failures returns, while Ended feeds the progress line, and neither updates
 * the other. A failed list line therefore needs both calls, which may come at different times.
 */
#include "app/capture/Report.h"

namespace brisvane::capture {

std::string OneLine(const std::string& text) {
  std::string line;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      line += '?';  // not UTF-8: one byte at a time
      ++at;
      continue;
    }
    // Safe to step by the lead byte's length, since the whole character was validated within the
    // text's end.
    const char* const next = g_utf8_next_char(at);
    // The pair becomes one space, so "failed\r\n(detail)" reads "failed (detail)".
    if (c == '\r' && next < end && *next == '\n') {
      line += ' ';
      at = next + 1;
      continue;
    }
    // Tests the decoded character, not its bytes: U+009B is a control but is stored as C2 9B, and
    // 9B is also a valid trailing byte of printable characters.
    if (c == '\n' || c == '\r' || c == '\t')
      line += ' ';
    else if (c < 0x20 || (c >= 0x7f && c < 0xa0))
      line += '?';  // no control of a page's reaches the terminal
    else
      line.append(at, next);
    at = next;
  }
  return line;
}

Report::Report(std::FILE* out, bool progress, bool verbose)
    : out_(out), progress_(progress), verbose_(verbose), started_(g_get_monotonic_time()) {
  if (progress_) DrawProgress();
}

Report::~Report() {
  // Leaves the last counts on screen and puts whatever is printed next on a fresh line. The stream
  // is flushed but stays open for its owner.
  if (drawn_) std::fputs("\n", out_);
  std::fflush(out_);
}

void Report::SetTotal(std::size_t total) {
  total_ = total;
  totalKnown_ = true;
  if (progress_) DrawProgress();
}

void Report::Failed(const std::string& where, const std::string& url, const std::string& reason) {
  ++failed_;
  // `where` goes out as given; only the address and reason are cleaned.
  Line(where + (url.empty() ? "" : OneLine(url) + ": ") + OneLine(reason));
}

void Report::Written(const std::string& where, const std::string& url, const std::string& file,
                     const std::string& note) {
  Written(where, url, std::vector<std::string>{file}, note);
}

void Report::Written(const std::string& where, const std::string& url,
                     const std::vector<std::string>& files, const std::string& note) {
  // Line redraws the progress itself, so a separate redraw is needed only when nothing is told.
  if (verbose_)
    for (const std::string& file : files)
      Line(where + OneLine(url) + ": written to " + OneLine(file) + OneLine(note));
  else if (progress_)
    DrawProgress();
}

void Report::Skipped(const std::string& where, const std::string& url, const std::string& file) {
  if (verbose_) Line(where + OneLine(url) + ": skipped, " + OneLine(file) + " is there already");
  else if (progress_) DrawProgress();
}

void Report::Note(const std::string& where, const std::string& url, const std::string& text,
                  bool always) {
  if (always || verbose_) Line(where + (url.empty() ? "" : OneLine(url) + ": ") + OneLine(text));
}

void Report::Ended(Ending how) {
  ++ended_;
  if (how == Ending::Failed || how == Ending::BadLine) ++endedFailed_;
  if (how == Ending::Skipped) ++endedSkipped_;
  // Two written, one bad and one skipped line after 2 s show "4 done, 1 failed, 1 skipped, 1.0
  // pages/s".
  if (how == Ending::Written || how == Ending::Failed) ++endedPages_;
  if (progress_) DrawProgress();
}

void Report::Line(const std::string& text) {
  // Over the progress line, which is drawn again below.
  if (drawn_) std::fputs("\r\033[K", out_);
  std::fputs(text.c_str(), out_);
  std::fputs("\n", out_);
  // Stays false without a progress line, so the destructor adds no empty line.
  drawn_ = false;
  if (progress_) DrawProgress();
  std::fflush(out_);
}

void Report::DrawProgress() {
  const double seconds = static_cast<double>(g_get_monotonic_time() - started_) / 1e6;
  // Lines as they end, whether or not they are told yet; the rate of the
  // pages loaded and drawn, not of the lines passed over at once.
  const double rate =
      endedPages_ > 0 && seconds > 0 ? static_cast<double>(endedPages_) / seconds : 0;
  std::string count = std::to_string(ended_);
  if (totalKnown_) count += " / " + std::to_string(total_);
  std::fprintf(out_, "\r\033[K%s done, %zu failed, ", count.c_str(), endedFailed_);
  if (endedSkipped_ > 0) std::fprintf(out_, "%zu skipped, ", endedSkipped_);
  std::fprintf(out_, "%.1f pages/s", rate);
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace brisvane::capture
