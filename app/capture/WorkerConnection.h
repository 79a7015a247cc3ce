#pragma once

// The parent's side of one worker process of a list: the process, started
// as our own program with the hidden option, and the socket to it, read and
// written in messages (WorkerProtocol.h). It knows how far the worker is
// (starting, idle, at work on a page, told to end) and kills one that stays
// silent for longer than that allows; what the worker is given to do is the
// scheduler's (ListScheduler.h).

#include <sys/types.h>

#include <glib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/capture/WorkerProtocol.h"

namespace brisvane::capture {

class WorkerConnection {
 public:
  // The most worker processes at once, those told to end included: each is
  // listed for the signal handler in a table of this size.
  static constexpr std::size_t kMaxProcesses = 72;

  enum class Stage {
    Starting,  // until it says READY
    Idle,      // waiting for a page
    AtWork,    // from the page given until its DONE
    Ending,    // told to end: our side of the socket is shut
    Closed,    // its socket has ended and its process is waited for
  };

  // Starts a worker: `args` its command line (the hidden option first),
  // `null` a descriptor of /dev/null for its standard input. A worker at
  // work that says nothing for `silenceLimitUs` is stuck. Null with
  // `error` set when it cannot be started.
  static std::unique_ptr<WorkerConnection> Start(int id, const std::vector<std::string>& args,
                                                 int null, gint64 silenceLimitUs,
                                                 std::string& error);
  // Closes what is still open.
  ~WorkerConnection();
  WorkerConnection(const WorkerConnection&) = delete;
  WorkerConnection& operator=(const WorkerConnection&) = delete;

  int Id() const { return id_; }
  int Fd() const { return fd_; }
  pid_t Pid() const { return pid_; }
  Stage CurrentStage() const { return stage_; }
  // Why it could not start, in its own words (FATAL); empty when it said none.
  const std::string& Fatal() const { return fatal_; }
  // Killed for giving no sign of life.
  bool Silenced() const { return silenced_; }

  // Takes what has come on the socket: its whole messages are added to
  // `messages`. False once the socket has ended (the worker exited, was
  // killed, or sent what can be no message): Close it then.
  bool Read(std::vector<Message>& messages);
  // Sends `message` whole; a worker gone is told by its socket's end.
  void Send(const Message& message);
  // No more pages: the worker ends once it has seen its socket's end.
  void AskToEnd();
  // Kills the worker if it has been silent for longer than its stage
  // allows; its socket's end then tells the rest.
  void CheckSilence(gint64 now);
  // Ends it now (it broke the protocol); its socket's end tells the rest.
  void Kill();
  // Once its socket has ended: closes it and waits for the process (killed
  // when it does not end within a few seconds), then removes what it left
  // (the hidden files of a page it did not finish, its web processes'
  // notes in the runtime folder). How it ended, in words.
  std::string Close();

 private:
  WorkerConnection(int id, pid_t pid, int fd, gint64 silenceLimitUs);

  const int id_;
  const pid_t pid_;
  int fd_;
  const gint64 silenceLimitUs_;
  Stage stage_ = Stage::Starting;
  gint64 heard_;         // its last word
  gint64 endAsked_ = 0;  // when told to end
  bool silenced_ = false;
  std::string fatal_;
  MessageReader reader_;
  std::vector<std::string> newFiles_;  // told of since its last page ended
};

// Ends every worker's process now and waits for them (a few seconds at
// most). For the handler of the signals that end the tool: async-signal-
// safe.
void EndWorkersNow();

// While a list runs, a signal that ends the tool (EndSignals.h) ends the
// workers first: they draw on our display and write in our runtime folder.
class WorkerEndSignals {
 public:
  WorkerEndSignals();
  ~WorkerEndSignals();
  WorkerEndSignals(const WorkerEndSignals&) = delete;
  WorkerEndSignals& operator=(const WorkerEndSignals&) = delete;
};

}  // namespace brisvane::capture
