#include "app/capture/Report.h"

namespace brisvane::capture {

std::string OneLine(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line += ' ';
      ++i;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      line += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      line += '?';  // no escape sequence of a page's reaches the terminal
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

Report::Report(std::FILE* out, std::size_t total, bool progress, bool verbose)
    : out_(out),
      total_(total),
      progress_(progress),
      verbose_(verbose),
      started_(g_get_monotonic_time()) {
  if (progress_) DrawProgress();
}

Report::~Report() {
  if (drawn_) std::fputs("\n", out_);
  std::fflush(out_);
}

void Report::Failed(const std::string& where, const std::string& url, const std::string& reason) {
  ++done_;
  if (!url.empty()) ++pages_;
  ++failed_;
  Line(where + (url.empty() ? "" : OneLine(url) + ": ") + OneLine(reason));
}

void Report::Written(const std::string& where, const std::string& url, const std::string& file) {
  ++done_;
  ++pages_;
  if (verbose_) Line(where + OneLine(url) + ": written to " + OneLine(file));
  else if (progress_) DrawProgress();
}

void Report::Note(const std::string& text) {
  if (verbose_) Line(OneLine(text));
}

void Report::Line(const std::string& text) {
  // Over the progress line, which is drawn again below.
  if (drawn_) std::fputs("\r\033[K", out_);
  std::fputs(text.c_str(), out_);
  std::fputs("\n", out_);
  drawn_ = false;
  if (progress_) DrawProgress();
  std::fflush(out_);
}

void Report::DrawProgress() {
  const double seconds = static_cast<double>(g_get_monotonic_time() - started_) / 1e6;
  // Pages loaded and drawn, not the bad lines passed over at once.
  const double rate = pages_ > 0 && seconds > 0 ? static_cast<double>(pages_) / seconds : 0;
  std::fprintf(out_, "\r\033[K%zu / %zu done, %zu failed, %.1f pages/s", done_, total_, failed_,
               rate);
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace brisvane::capture
