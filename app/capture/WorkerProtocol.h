#pragma once

// What a list's parent process and its worker processes say to each other
// over their socket: one message a line, a name and fields separated by
// tabs, each field escaped so that it holds no tab, line end or NUL.
//
//   parent -> worker   PAGE line text     save the list's line `line`, whose
//                                         whole text is `text`
//                      GO                 the page asked for may be drawn
//                      (end of stream)    no more pages: end
//   worker -> parent   READY              started, waiting for a page
//                      FATAL reason       cannot start (no display...): ends
//                      ALIVE              still at work (every few seconds)
//                      DRAW width height  asks to draw a page of that size
//                      DREW               the drawing has ended
//                      DONE key=value...  the page's outcome (LineOutcome)
//                      NEW name           a hidden file it is about to make
//                                         (the parent removes it should the
//                                         worker die before DONE)

#include <cstddef>
#include <string>

#include "app/capture/PageCleaning.h"
#include <vector>


namespace brisvane::capture {

struct Message {
  std::string name;
  std::vector<std::string> fields;
};

// The message as sent, its line end included.
std::string Encode(const Message& message);

// Cuts the bytes read from the socket into messages.
class MessageReader {
 public:
  // False when the bytes cannot be messages (a line past kMaxMessageBytes).
  bool Feed(const char* data, std::size_t size);
  // The next whole message, if one is there.
  bool Next(Message& message);

  static constexpr std::size_t kMaxMessageBytes = 1 << 20;

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

// How a page of a list ended, as its worker tells it.
struct LineOutcome {
  long line = 0;
  bool written = false;
  std::string kind;    // of a failure, as PageSaveResult::kind
  std::string reason;  // lines separated by "\r\n", as the save's
  bool tooTall = false;  // not written: taller than one JPEG, and no parts asked for
  std::vector<std::string> files;  // written: the one file, or each part
  int width = 0, height = 0;
  long long bytes = -1;        // of the image; -1 when it cannot be told
  int status = 0;              // of the main response; 0 when there was none
  std::string certificate;     // the problems of an untrusted certificate accepted
  long long milliseconds = 0;  // from the line given to its end
  CleanedPage cleaned;         // what its filters and consent dialogs came to
  std::string activity;        // ActivityFields of the page, or empty
};

Message ToMessage(const LineOutcome& outcome);
// False when `message` is no DONE message of a line.
bool FromMessage(const Message& message, LineOutcome& outcome);

}  // namespace brisvane::capture
