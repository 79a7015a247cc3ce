#pragma once

// An X server of the tool's own (Xvfb) on a machine without a display, so
// that it runs with no set-up by the user and never on the user's screen.

#include <string>

namespace brisvane::capture {

class OwnDisplay {
 public:
  // Takes over a server the launcher started for us (StartForExec), if
  // there is one: it is ours to end from now on, and Start waits for it.
  OwnDisplay();
  // Ends the server, if one was started.
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // Starts `Xvfb -displayfd FD -nolisten tcp -screen 0 1280x1024x24`, found
  // on PATH, with a key of its own (-auth) that only we hold, and sets
  // DISPLAY, XAUTHORITY and GDK_BACKEND=x11 for GTK. The server ends
  // with this object, with EndNow(), or when we die. False with `error`
  // set when it cannot be started. Without `gl` the server has no GLX: it
  // starts sooner, and GTK draws without GL (see EngineSettings::withoutGl).
  bool Start(std::string& error, bool gl);

  // For the launcher: starts the server without waiting for it and hands
  // it over, through the environment, to the program it then runs in its
  // place (same process), whose OwnDisplay takes it over. False when it
  // cannot be started (the program then tries again and tells why).
  static bool StartForExec(bool gl);

  // Ends the server started, if any, and removes its key; for a handler of
  // the signals that end the program. Async-signal-safe.
  static void EndNow();

  // The server's process; 0 when there is none. Async-signal-safe.
  static int ServerPid();

  // ":N" once started.
  const std::string& Name() const { return name_; }
  int Pid() const;

 private:
  std::string name_;
  int earlyFd_ = -1;  // where a server taken over names its display
};

}  // namespace brisvane::capture
