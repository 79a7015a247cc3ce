#include "app/capture/ListRun.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "app/capture/Address.h"
#include "app/capture/Capture.h"
#include "app/capture/DrawingTokens.h"
#include "app/capture/JsonReport.h"
#include "app/capture/Report.h"
#include "app/capture/Worker.h"
#include "app/capture/WorkerProtocol.h"

namespace brisvane::capture {

namespace {

// Lines read and not yet told, at most: the list is read no further ahead
// of its oldest line still under way, so memory stays bounded whatever the
// list's length and however long one page takes.
constexpr std::size_t kMaxWindow = 1024;
// How long a worker may take to start (its browser, its web process).
constexpr gint64 kStartLimitUs = 60 * G_USEC_PER_SEC;
// How long a worker told to end may take to, before it is killed.
constexpr gint64 kEndLimitUs = 10 * G_USEC_PER_SEC;
// A worker at work says it is alive every few seconds; one silent for the
// page's timeout and a minute more is stuck, and is ended.
constexpr gint64 kSilenceGraceUs = 60 * G_USEC_PER_SEC;
// Workers that fail to start one after the other, before the run gives up.
constexpr int kMaxStartFailures = 3;

// --- the workers' processes, for the signal handler -----------------------

constexpr int kMaxPids = 2 * static_cast<int>(kMaxJobs) + 8;
volatile pid_t g_pids[kMaxPids];

void Register(pid_t pid) {
  for (auto& slot : g_pids)
    if (slot == 0) {
      slot = pid;
      return;
    }
}

void Unregister(pid_t pid) {
  for (auto& slot : g_pids)
    if (slot == pid) slot = 0;
}

struct sigaction g_previous[NSIG];
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ended from outside: the workers go first (they draw on our display and
// write in our runtime folder), then whatever handled the signal before
// (the X server's end), then we end as the signal says.
void OnEndSignal(int signal) {
  const int saved = errno;
  EndWorkersNow();
  const struct sigaction& before = g_previous[signal];
  errno = saved;
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// While a list runs; a signal ignored (nohup) stays ignored.
class EndSignals {
 public:
  EndSignals() {
    for (int signal : kEndSignals) {
      sigaction(signal, nullptr, &g_previous[signal]);
      if (g_previous[signal].sa_handler == SIG_IGN && !(g_previous[signal].sa_flags & SA_SIGINFO))
        continue;
      struct sigaction action {};
      action.sa_handler = OnEndSignal;
      sigemptyset(&action.sa_mask);
      for (int other : kEndSignals) sigaddset(&action.sa_mask, other);
      sigaction(signal, &action, nullptr);
      caught_.push_back(signal);
    }
  }
  ~EndSignals() {
    for (int signal : caught_) sigaction(signal, &g_previous[signal], nullptr);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  std::vector<int> caught_;
};

// --- a line and a worker ----------------------------------------------------

// A line of this shard of the list, from its reading until it is told.
struct Job {
  enum class State { Waiting, Running, Done };

  long number = 0;
  std::string text;  // the line's whole text, for the worker
  ListEntry entry;
  std::string address;  // the address loaded, for the messages
  State state = State::Waiting;
  unsigned tries = 0;    // given to a worker so often
  unsigned retries = 0;  // tries more taken of --retries
  bool deathRetried = false;
  int reservedFor = -1;  // the new worker that is to take it, after a death
  gint64 notBefore = 0;  // a try again waits until then
  struct Note {
    std::string text;
    bool always;
  };
  std::vector<Note> notes;  // told before its outcome
  // Once done:
  Report::Ending ending = Report::Ending::Written;
  LineOutcome outcome;
};

struct Worker {
  enum class State { Starting, Idle, Busy, Ending };

  int id = 0;
  pid_t pid = -1;
  int fd = -1;
  State state = State::Starting;
  Job* job = nullptr;
  Job* reserved = nullptr;  // its first page
  unsigned pages = 0;
  gint64 heard = 0;     // its last word
  gint64 endAsked = 0;  // when told to end
  bool silenced = false;  // killed for giving no sign of life
  std::string fatal;      // why it could not start, in its words
  MessageReader reader;
};

std::string Where(const std::string& listName, long number) {
  return listName + ":" + std::to_string(number) + ": ";
}

bool Exists(const std::string& path) {
  struct stat there;
  return stat(path.c_str(), &there) == 0;
}

// How a worker's process ended, in words.
std::string EndText(int status) {
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

class ListRun {
 public:
  ListRun(const ListRunSetup& setup, JsonReport& json)
      : setup_(setup),
        options_(*setup.options),
        report_(setup.out, setup.progress, options_.verbose),
        json_(json),
        tokens_(options_.jobs),
        silenceLimitUs_(gint64{options_.page.timeoutSeconds} * G_USEC_PER_SEC + kSilenceGraceUs) {
    // What the workers are started with: the hidden option, then our own
    // command line as given, so that every option reaches them unchanged.
    workerArgs_.push_back("brisvane-capture");
    workerArgs_.push_back(kWorkerOption);
    for (int i = 1; i < setup.argc; ++i) workerArgs_.push_back(setup.argv[i]);
    null_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~ListRun() {
    if (null_ >= 0) close(null_);
  }
  ListRun(const ListRun&) = delete;
  ListRun& operator=(const ListRun&) = delete;

  std::size_t Run();

 private:
  void TakeLines();
  void TellDone();
  void Tell(const Job& job);
  void StartWorkers();
  void GiveJobs();
  void EndIdleWorkers();
  void Wait();
  void EndAll();

  bool Spawn(Job* reserved);
  void Read(Worker& worker);
  void OnMessage(Worker& worker, const Message& message);
  void Finish(Worker& worker, const LineOutcome& outcome);
  void Ended(Worker& worker);
  void Died(Job& job, const Worker& worker, const std::string& how);
  void Retry(Job& job, const std::string& reason);
  void Done(Job& job, const LineOutcome& outcome);
  void Queue(Job& job);
  void AskToEnd(Worker& worker);
  void Send(Worker& worker, const Message& message);
  void Grant(const std::vector<int>& ids);
  void CheckSilence(gint64 now);
  // Forgets the workers whose connection has ended.
  void DropEnded();
  std::string Reap(Worker& worker);
  bool Eligible(const Job& job, const Worker* worker, gint64 now) const;

  const ListRunSetup& setup_;
  const Options& options_;
  Report report_;
  JsonReport& json_;
  DrawingTokens tokens_;
  const gint64 silenceLimitUs_;
  std::vector<std::string> workerArgs_;
  int null_ = -1;

  ListSplitter splitter_;
  bool wantRead_ = false;
  bool totalTold_ = false;
  std::size_t total_ = 0;
  std::deque<std::unique_ptr<Job>> jobs_;  // in the list's order, oldest untold first
  std::deque<Job*> queue_;                 // waiting for a worker, in the list's order
  std::vector<std::unique_ptr<Worker>> workers_;
  int nextId_ = 1;
  bool everReady_ = false;
  int startFailures_ = 0;
  std::string fatal_;  // why the run cannot go on
  std::size_t readErrors_ = 0;
  std::size_t told_ = 0;  // lines told, for the report's order
};

std::size_t ListRun::Run() {
  for (;;) {
    TakeLines();
    TellDone();
    if (!fatal_.empty()) break;
    if (setup_.source->Ended() && splitter_.Lines().empty() && jobs_.empty()) break;
    StartWorkers();
    GiveJobs();
    EndIdleWorkers();
    Wait();
  }
  EndAll();
  if (!fatal_.empty()) {
    std::fprintf(setup_.out, "brisvane-capture: %s\n", OneLine(fatal_).c_str());
    std::fflush(setup_.out);
    return report_.Failures() + 1;
  }
  return report_.Failures() + readErrors_;
}

// Reads lines into the window while there is room and too little work
// waiting for the workers.
void ListRun::TakeLines() {
  wantRead_ = false;
  while (jobs_.size() < kMaxWindow && queue_.size() <= options_.jobs) {
    if (splitter_.Lines().empty()) {
      wantRead_ = !setup_.source->Ended();
      break;
    }
    ListLine line = std::move(splitter_.Lines().front());
    splitter_.Lines().pop_front();
    // The list's own line numbers choose the shard, blank lines and
    // comments included, so that any engine's task index splits one list.
    if (line.number % options_.shardCount != options_.shardIndex - 1) continue;
    if (!line.tooLong && IsSkippedLine(line.text)) continue;

    auto job = std::make_unique<Job>();
    job->number = line.number;
    if (line.tooLong) {
      job->entry.line = static_cast<int>(line.number);
      job->entry.error = "bad line: longer than " + std::to_string(kMaxLineBytes) + " bytes";
    } else {
      job->entry = ParseLine(line.number, line.text);
      job->text = std::move(line.text);
    }
    ++total_;
    // A line's own options and its address are read here too: a line wrong
    // in either is a bad line, told by its number and never given a worker.
    PageOptions page = options_.page;
    if (job->entry.error.empty() && ParseLineOptions(job->entry.options, page, job->entry.error))
      PageAddress(job->entry.url, job->address, job->entry.error);
    if (!job->entry.error.empty()) {
      job->state = Job::State::Done;
      job->ending = Report::Ending::BadLine;
      job->outcome.line = job->number;
      job->outcome.kind = "usage";
      job->outcome.reason = job->entry.error;
      report_.Ended(job->ending);
    } else if (options_.skipExisting && Exists(job->entry.output)) {
      // Outputs are written whole or not at all: one that is there is whole.
      job->state = Job::State::Done;
      job->ending = Report::Ending::Skipped;
      report_.Ended(job->ending);
    } else {
      queue_.push_back(job.get());
    }
    jobs_.push_back(std::move(job));
  }
  if (!totalTold_ && setup_.source->Ended() && splitter_.Lines().empty()) {
    totalTold_ = true;
    report_.SetTotal(total_);
  }
}

void ListRun::TellDone() {
  while (!jobs_.empty() && jobs_.front()->state == Job::State::Done) {
    Tell(*jobs_.front());
    jobs_.pop_front();
  }
}

void ListRun::Tell(const Job& job) {
  const std::string where = Where(setup_.listName, job.number);
  // A line bad in itself is told without its address; one whose options
  // or address are wrong is told with what it gave.
  const bool badLine = job.ending == Report::Ending::BadLine;
  const std::string& url = job.address.empty() ? job.entry.url : job.address;
  const std::string told = badLine && job.entry.error.compare(0, 9, "bad line:") == 0 ? "" : url;
  for (const Job::Note& note : job.notes) report_.Note(where, told, note.text, note.always);
  PageRecord record;
  record.line = static_cast<int>(job.number);
  record.url = url;
  record.output = job.entry.output;
  record.tries = job.tries;
  record.ms = job.outcome.milliseconds;
  switch (job.ending) {
    case Report::Ending::Written: {
      PageOutcome shown;
      shown.certificate = job.outcome.certificate;
      report_.Written(where, url, job.outcome.files, WrittenNote(shown));
      record.written = true;
      record.files = job.outcome.files;
      record.width = job.outcome.width;
      record.height = job.outcome.height;
      record.bytes = job.outcome.bytes;
      break;
    }
    case Report::Ending::Skipped:
      report_.Skipped(where, url, job.entry.output);
      record.written = true;
      record.skipped = true;
      record.files = {job.entry.output};
      break;
    case Report::Ending::Failed:
    case Report::Ending::BadLine:
      report_.Failed(where, told, job.outcome.reason);
      record.kind = job.outcome.kind;
      record.reason = OneLine(job.outcome.reason);
      break;
  }
  record.status = job.outcome.status;
  record.certificate = job.outcome.certificate;
  json_.Add(told_++, record);
  if (!json_.Error().empty() && fatal_.empty())
    fatal_ = "cannot write the report " + options_.report + ": " + json_.Error();
}

bool ListRun::Eligible(const Job& job, const Worker* worker, gint64 now) const {
  if (job.notBefore > now) return false;
  return job.reservedFor < 0 || (worker && job.reservedFor == worker->id);
}

void ListRun::StartWorkers() {
  const gint64 now = g_get_monotonic_time();
  std::size_t alive = 0, free = 0;
  for (const auto& worker : workers_) {
    if (worker->state == Worker::State::Ending) continue;
    ++alive;
    if (worker->state != Worker::State::Busy) ++free;
  }
  std::size_t demand = 0;
  for (const Job* job : queue_)
    if (Eligible(*job, nullptr, now)) ++demand;
  while (alive < options_.jobs && demand > free && fatal_.empty()) {
    if (!Spawn(nullptr)) break;
    ++alive;
    ++free;
  }
}

void ListRun::GiveJobs() {
  const gint64 now = g_get_monotonic_time();
  for (auto& worker : workers_) {
    if (worker->state != Worker::State::Idle) continue;
    auto it = queue_.end();
    if (worker->reserved) it = std::find(queue_.begin(), queue_.end(), worker->reserved);
    if (it == queue_.end())
      it = std::find_if(queue_.begin(), queue_.end(),
                        [&](const Job* job) { return Eligible(*job, worker.get(), now); });
    if (it == queue_.end()) continue;
    Job& job = **it;
    queue_.erase(it);
    worker->reserved = nullptr;
    job.reservedFor = -1;
    job.state = Job::State::Running;
    ++job.tries;
    worker->job = &job;
    worker->state = Worker::State::Busy;
    worker->heard = now;
    Send(*worker, {"PAGE", {std::to_string(job.number), job.text}});
  }
}

// Once the list has ended and nothing waits, a worker without a page has
// nothing more to do: its memory is freed while the last pages end. (A
// page whose worker dies is given a new one.)
void ListRun::EndIdleWorkers() {
  if (!setup_.source->Ended() || !splitter_.Lines().empty() || !queue_.empty()) return;
  for (auto& worker : workers_)
    if (worker->state == Worker::State::Idle) AskToEnd(*worker);
}

void ListRun::Wait() {
  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  if (wantRead_ && setup_.source->Fd() >= 0) {
    fds.push_back({setup_.source->Fd(), POLLIN, 0});
    owners.push_back(nullptr);
  }
  for (auto& worker : workers_) {
    fds.push_back({worker->fd, POLLIN, 0});
    owners.push_back(worker.get());
  }
  // Wake for the next try again that falls due, and once a second to see
  // that the workers are alive.
  const gint64 now = g_get_monotonic_time();
  gint64 wakeUs = G_USEC_PER_SEC;
  for (const Job* job : queue_)
    if (job->notBefore > now) wakeUs = std::min(wakeUs, job->notBefore - now);
  const int timeoutMs = static_cast<int>((wakeUs + 999) / 1000);
  const int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0 && errno != EINTR) {
    fatal_ = std::string("cannot wait for the workers: ") + std::strerror(errno);
    return;
  }
  for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    if (owners[i]) {
      Read(*owners[i]);
      continue;
    }
    std::string error;
    if (!setup_.source->ReadSome(splitter_, error)) {
      std::fprintf(setup_.out, "brisvane-capture: %s: %s\n", setup_.listName.c_str(),
                   error.c_str());
      ++readErrors_;
    }
  }
  DropEnded();
  CheckSilence(g_get_monotonic_time());
}

bool ListRun::Spawn(Job* reserved) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    if (!everReady_ || ++startFailures_ >= kMaxStartFailures)
      fatal_ = std::string("cannot start a worker: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  for (const std::string& arg : workerArgs_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const int null = null_;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: other threads may
    // have held locks at the fork.
    if (null >= 0) dup2(null, 0);
    dup2(2, 1);  // our standard output may be the report's
    if (ends[1] == kWorkerFd ? fcntl(kWorkerFd, F_SETFD, 0) < 0 : dup2(ends[1], kWorkerFd) < 0)
      _exit(127);
    // A Ctrl-C is ours to pass on, once we have ended what we started.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    if (!everReady_ || ++startFailures_ >= kMaxStartFailures)
      fatal_ = std::string("cannot start a worker: ") + std::strerror(errno);
    return false;
  }
  Register(pid);
  auto worker = std::make_unique<Worker>();
  worker->id = nextId_++;
  worker->pid = pid;
  worker->fd = ends[0];
  worker->heard = g_get_monotonic_time();
  worker->reserved = reserved;
  if (reserved) reserved->reservedFor = worker->id;
  workers_.push_back(std::move(worker));
  return true;
}

void ListRun::Read(Worker& worker) {
  char buffer[65536];
  ssize_t n;
  do n = read(worker.fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0 || !worker.reader.Feed(buffer, static_cast<std::size_t>(n))) {
    Ended(worker);
    return;
  }
  worker.heard = g_get_monotonic_time();
  for (Message message; worker.fd >= 0 && worker.reader.Next(message);) OnMessage(worker, message);
}

void ListRun::OnMessage(Worker& worker, const Message& message) {
  if (message.name == "READY") {
    if (worker.state == Worker::State::Starting) worker.state = Worker::State::Idle;
    everReady_ = true;
    startFailures_ = 0;
  } else if (message.name == "FATAL") {
    worker.fatal = message.fields.empty() ? "a worker could not start" : message.fields[0];
  } else if (message.name == "DRAW" && message.fields.size() == 2) {
    const int width = std::atoi(message.fields[0].c_str());
    const int height = std::atoi(message.fields[1].c_str());
    if (tokens_.Ask(worker.id, width, height)) Send(worker, {"GO", {}});
  } else if (message.name == "DREW") {
    Grant(tokens_.Release(worker.id));
  } else if (message.name == "DONE") {
    LineOutcome outcome;
    if (worker.job && FromMessage(message, outcome) && outcome.line == worker.job->number)
      Finish(worker, outcome);
  }
  // ALIVE: heard, nothing more.
}

void ListRun::Grant(const std::vector<int>& ids) {
  for (int id : ids)
    for (auto& other : workers_)
      if (other->id == id && other->fd >= 0) Send(*other, {"GO", {}});
}

void ListRun::Finish(Worker& worker, const LineOutcome& outcome) {
  Job& job = *worker.job;
  worker.job = nullptr;
  worker.state = Worker::State::Idle;
  ++worker.pages;
  Grant(tokens_.Release(worker.id));  // should its DREW have gone astray
  if (!outcome.written && MayPass(outcome.kind) && job.retries < options_.retries)
    Retry(job, outcome.reason);
  else
    Done(job, outcome);
  if (options_.workerPages > 0 && worker.pages >= options_.workerPages) AskToEnd(worker);
}

void ListRun::Retry(Job& job, const std::string& reason) {
  ++job.retries;
  const unsigned delayMs = RetryDelayMs(job.retries);
  job.notes.push_back({reason + "; trying again in " + std::to_string(delayMs / 1000) + " s (" +
                           std::to_string(job.retries) + " of " +
                           std::to_string(options_.retries) + ")",
                       false});
  job.notBefore = g_get_monotonic_time() + gint64{delayMs} * 1000;
  Queue(job);
}

void ListRun::Queue(Job& job) {
  job.state = Job::State::Waiting;
  const auto at = std::lower_bound(queue_.begin(), queue_.end(), job.number,
                                   [](const Job* queued, long number) {
                                     return queued->number < number;
                                   });
  queue_.insert(at, &job);
}

void ListRun::Done(Job& job, const LineOutcome& outcome) {
  job.state = Job::State::Done;
  job.outcome = outcome;
  job.ending = outcome.written ? Report::Ending::Written : Report::Ending::Failed;
  report_.Ended(job.ending);
  std::string().swap(job.text);
}

// The worker's socket ended: it exited, was killed, or crashed.
void ListRun::Ended(Worker& worker) {
  const std::string how = Reap(worker);
  Grant(tokens_.Release(worker.id));
  if (worker.state == Worker::State::Starting) {
    if (worker.reserved) worker.reserved->reservedFor = -1;
    const std::string why =
        worker.fatal.empty() ? "a worker ended before it was ready (" + how + ")" : worker.fatal;
    if (!everReady_ || ++startFailures_ >= kMaxStartFailures) fatal_ = why;
  } else if (worker.state == Worker::State::Busy && worker.job) {
    Job& job = *worker.job;
    worker.job = nullptr;
    Died(job, worker, how);
  }
}

void ListRun::Died(Job& job, const Worker& worker, const std::string& how) {
  const std::string kind = worker.silenced ? "hung" : "crashed";
  const std::string reason =
      worker.silenced
          ? "페이지를 저장하던 프로세스가 응답하지 않아 중단했습니다.\r\n(it gave no sign of life for " +
                std::to_string(silenceLimitUs_ / G_USEC_PER_SEC) + " s and " + how + ")"
          : "페이지를 저장하던 프로세스가 비정상적으로 끝났습니다.\r\n(it " + how + ")";
  if (!job.deathRetried && fatal_.empty()) {
    // Once on a new worker, whatever --retries says: the page may not be
    // what ended it.
    job.deathRetried = true;
    job.notes.push_back({reason + "; trying again in a new process", true});
    Queue(job);
    Spawn(&job);
    return;
  }
  if (job.retries < options_.retries && fatal_.empty()) {
    Retry(job, reason);
    return;
  }
  LineOutcome outcome;
  outcome.line = job.number;
  outcome.kind = kind;
  outcome.reason = reason;
  Done(job, outcome);
}

void ListRun::AskToEnd(Worker& worker) {
  if (worker.state == Worker::State::Ending) return;
  shutdown(worker.fd, SHUT_WR);
  worker.state = Worker::State::Ending;
  worker.endAsked = g_get_monotonic_time();
}

void ListRun::Send(Worker& worker, const Message& message) {
  const std::string bytes = Encode(message);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(worker.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // it is ending: its end of the socket says so next
    done += static_cast<std::size_t>(n);
  }
}

void ListRun::CheckSilence(gint64 now) {
  for (auto& worker : workers_) {
    const gint64 limit = worker->state == Worker::State::Starting ? kStartLimitUs
                         : worker->state == Worker::State::Ending ? kEndLimitUs
                                                                  : silenceLimitUs_;
    const gint64 since =
        worker->state == Worker::State::Ending ? worker->endAsked : worker->heard;
    if (worker->state == Worker::State::Idle || worker->silenced || now - since < limit) continue;
    worker->silenced = worker->state != Worker::State::Ending;
    kill(worker->pid, SIGKILL);  // its end of the socket tells the rest
  }
}

// Waits for the worker's process, which has closed its side or is about
// to; one that does not end soon is killed.
std::string ListRun::Reap(Worker& worker) {
  close(worker.fd);
  worker.fd = -1;
  int status = 0;
  pid_t r = 0;
  for (int waited = 0; waited < 2000; waited += 10) {
    r = waitpid(worker.pid, &status, WNOHANG);
    if (r != 0 || (r < 0 && errno != EINTR)) break;
    const struct timespec pause {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (r == 0) {
    kill(worker.pid, SIGKILL);
    while ((r = waitpid(worker.pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  Unregister(worker.pid);
  return r == worker.pid ? EndText(status) : "ended";
}

void ListRun::DropEnded() {
  workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                [](const std::unique_ptr<Worker>& worker) { return worker->fd < 0; }),
                 workers_.end());
}

void ListRun::EndAll() {
  for (auto& worker : workers_) AskToEnd(*worker);
  while (!workers_.empty()) {
    std::vector<pollfd> fds;
    for (auto& worker : workers_) fds.push_back({worker->fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) Read(*workers_[i]);
    DropEnded();
    CheckSilence(g_get_monotonic_time());
  }
  // A worker that could not be waited for is killed with us.
  for (auto& worker : workers_) {
    kill(worker->pid, SIGKILL);
    waitpid(worker->pid, nullptr, 0);
    Unregister(worker->pid);
  }
}

}  // namespace

std::size_t CaptureList(const ListRunSetup& setup) {
  const EndSignals signals;
  ListRun run(setup, *setup.json);
  return run.Run();
}

void EndWorkersNow() {
  for (const pid_t pid : g_pids)
    if (pid > 0) kill(pid, SIGTERM);
  // As the X server is waited for: a few seconds, then killed.
  for (int waited = 0;; waited += 10) {
    bool left = false;
    for (auto& slot : g_pids) {
      const pid_t pid = slot;
      if (pid <= 0) continue;
      const pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        slot = 0;
        continue;
      }
      if (waited >= 5000) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        slot = 0;
        continue;
      }
      left = true;
    }
    if (!left) return;
    const struct timespec pause {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace brisvane::capture
