#pragma once

// Which worker saves which line of a list, and when. The lines wait in the
// list's order; workers are started as the waiting lines need them (at
// most --jobs at work), given a line each as they are free and replaced
// after --worker-pages pages; a page that failed in a way that may pass is
// tried again (--retries), and one whose worker died once more in a new
// worker; tall drawings take turns (DrawingTokens). The processes and
// their sockets are the connections' (WorkerConnection.h).

#include <poll.h>

#include <glib.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/capture/DrawingTokens.h"
#include "app/capture/ListFile.h"
#include "app/capture/Options.h"
#include "app/capture/Report.h"
#include "app/capture/WorkerConnection.h"
#include "app/capture/WorkerProtocol.h"

namespace brisvane::capture {

// A line of this shard of the list, from its reading until it is told.
struct Job {
  // A line's states, named here once: it waits for a worker (at first, and
  // again after a try that may pass), a worker has it, or it has ended and
  // waits to be told in the list's order.
  enum class State { Waiting, Running, Ended };

  long number = 0;
  std::string text;  // the line's whole text, for the worker
  ListEntry entry;
  std::string address;  // the address loaded, for the messages
  State state = State::Waiting;
  unsigned tries = 0;    // given to a worker so often
  unsigned retries = 0;  // tries more taken of --retries
  bool triedInNewWorker = false;  // after its worker died
  int reservedFor = -1;  // the new worker that is to take it, after a death
  gint64 notBefore = 0;  // a try again waits until then
  struct Note {
    std::string text;
    bool always;
  };
  std::vector<Note> notes;  // told before its outcome
  // Once ended:
  Report::Ending ending = Report::Ending::Written;
  bool byTheRunsEnd = false;  // not saved as the run could not go on: told once for all
  LineOutcome outcome;
};

// The one way a line ends: how, with what outcome; the progress line
// counts it at once.
void EndJob(Job& job, Report::Ending how, LineOutcome outcome, Report& report);

class ListScheduler {
 public:
  // The workers are started with `workerArgs`; `report` counts the lines
  // as they end.
  ListScheduler(const Options& options, std::vector<std::string> workerArgs, Report& report);
  ~ListScheduler();
  ListScheduler(const ListScheduler&) = delete;
  ListScheduler& operator=(const ListScheduler&) = delete;

  // A line to save; it must stay where it is until it has ended.
  void Add(Job& job);
  // Lines waiting for a worker.
  std::size_t Waiting() const { return queue_.size(); }

  // Starts the workers the waiting lines need and gives lines to the free
  // ones; once `noMore` lines can come, ends the workers left without one.
  void Turn(bool noMore);
  // The workers' sockets, added to `fds` for poll; Serve takes them back.
  void Watch(std::vector<pollfd>& fds);
  // After the poll: `fds` the entries Watch added. Reads the workers that
  // sent something, forgets those gone and ends those silent too long.
  void Serve(const pollfd* fds, std::size_t count);
  // How long until the next try again falls due, at most `mostUs`.
  gint64 WakeUs(gint64 mostUs) const;
  // Ends every worker and waits for them.
  void EndAll();

  // Keeps --jobs workers started, at work or not, from the first Turn on
  // (a service's, whose pages come one at a time): a page given finds its
  // worker ready, and one replaced is started again at once.
  void KeepWarm() { keepWarm_ = true; }
  // Takes a line back, whatever its state: one waiting leaves the queue,
  // one at work has its worker killed (a new one takes its place). Its
  // job is not ended: it is the caller's to forget.
  void Cancel(Job& job);
  // Workers at work on a line; workers ready (at work or waiting for one);
  // workers started since the start.
  std::size_t Busy() const;
  std::size_t Ready() const;
  std::size_t Started() const { return static_cast<std::size_t>(nextId_ - 1); }
  // The line the worker of process `pid` is at work on; null when none.
  Job* JobOfWorker(pid_t pid) const;

  // Why the run cannot go on; empty while it can.
  const std::string& Fatal() const { return fatal_; }

 private:
  // A worker and what it has: the line it saves, the one kept for it.
  struct Seat {
    std::unique_ptr<WorkerConnection> connection;
    Job* job = nullptr;
    Job* reserved = nullptr;  // its first line, after its predecessor died
    unsigned pages = 0;
  };

  bool Eligible(const Job& job, const Seat* seat, gint64 now) const;
  void StartNeeded(gint64 now);
  void GiveLines(gint64 now);
  bool StartWorker(Job* reserved);
  void StartFailed(const std::string& why, bool saidWhy);
  void Give(Seat& seat, Job& job);
  void OnMessage(Seat& seat, const Message& message);
  void Grant(const std::vector<int>& ids);
  void PageDone(Seat& seat, const LineOutcome& outcome);
  void WorkerLost(Seat& seat);
  void JobLost(Job& job, bool silenced, const std::string& how);
  void TryAgain(Job& job, const std::string& reason);
  void Queue(Job& job);
  void Forget();

  const Options& options_;
  const std::vector<std::string> workerArgs_;
  Report& report_;
  DrawingTokens tokens_;
  const gint64 silenceLimitUs_;
  int null_ = -1;  // the workers' standard input

  std::deque<Job*> queue_;  // waiting for a worker, in the list's order
  std::vector<std::unique_ptr<Seat>> seats_;
  std::vector<Seat*> watched_;  // in the order Watch added their sockets
  int nextId_ = 1;
  bool everReady_ = false;
  int startFailures_ = 0;  // one after the other, once a worker was ready
  bool ending_ = false;    // EndAll has begun: no worker is started
  bool keepWarm_ = false;
  std::string fatal_;
};

}  // namespace brisvane::capture
