#pragma once

// An X server of the tool's own (Xvfb) on a machine without a display, so
// that it runs with no set-up by the user and never on the user's screen.

#include <string>

namespace brisvane::capture {

class OwnDisplay {
 public:
  OwnDisplay() = default;
  // Ends the server, if one was started.
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // Starts `Xvfb -displayfd FD -nolisten tcp -screen 0 1280x1024x24`, found
  // on PATH, with a key of its own (-auth) that only we hold, and sets
  // DISPLAY, XAUTHORITY and GDK_BACKEND=x11 for GTK. The server ends
  // with this object, with EndNow(), or when we die. False with `error`
  // set when it cannot be started.
  bool Start(std::string& error);

  // Ends the server started, if any, and removes its key; for a handler of
  // the signals that end the program. Async-signal-safe.
  static void EndNow();

  // ":N" once started.
  const std::string& Name() const { return name_; }
  int Pid() const;

 private:
  std::string name_;
};

}  // namespace brisvane::capture
