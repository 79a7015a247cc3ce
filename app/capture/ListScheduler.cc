#include "app/capture/ListScheduler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/Language.h"
#include "app/capture/Capture.h"

namespace brisvane::capture {

namespace {

// A worker at work says it is alive every few seconds; one silent for the
// page's timeout and a minute more is stuck, and is ended.
constexpr gint64 kSilenceGraceUs = 60 * G_USEC_PER_SEC;
// Workers that fail to start one after the other, before the run gives up.
constexpr int kMaxStartFailures = 3;

}  // namespace

void EndJob(Job& job, Report::Ending how, LineOutcome outcome, Report& report) {
  job.state = Job::State::Ended;
  job.ending = how;
  job.outcome = std::move(outcome);
  std::string().swap(job.text);
  report.Ended(how);
}

ListScheduler::ListScheduler(const Options& options, std::vector<std::string> workerArgs,
                             Report& report)
    : options_(options),
      workerArgs_(std::move(workerArgs)),
      report_(report),
      tokens_(options.jobs),
      silenceLimitUs_(gint64{options.page.timeoutSeconds} * G_USEC_PER_SEC + kSilenceGraceUs),
      null_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

ListScheduler::~ListScheduler() {
  seats_.clear();  // kills and waits for what is left
  if (null_ >= 0) close(null_);
}

void ListScheduler::Add(Job& job) { Queue(job); }

bool ListScheduler::Eligible(const Job& job, const Seat* seat, gint64 now) const {
  if (job.notBefore > now) return false;
  return job.reservedFor < 0 || (seat && job.reservedFor == seat->connection->Id());
}

void ListScheduler::Turn(bool noMore) {
  const gint64 now = g_get_monotonic_time();
  StartNeeded(now);
  GiveLines(now);
  // Once nothing more can come, a worker without a line has nothing more
  // to do: its memory is freed while the last pages end. (A line whose
  // worker dies is given a new one.)
  if (noMore && queue_.empty())
    for (auto& seat : seats_)
      if (seat->connection->CurrentStage() == WorkerConnection::Stage::Idle && !seat->job)
        seat->connection->AskToEnd();
}

// Workers for the lines that may be given now, up to --jobs.
void ListScheduler::StartNeeded(gint64 now) {
  using Stage = WorkerConnection::Stage;
  std::size_t alive = 0, free = 0;
  for (const auto& seat : seats_) {
    const Stage stage = seat->connection->CurrentStage();
    if (stage == Stage::Ending || stage == Stage::Closed) continue;
    ++alive;
    if (!seat->job) ++free;
  }
  std::size_t demand = 0;
  for (const Job* job : queue_)
    if (Eligible(*job, nullptr, now)) ++demand;
  for (; alive < options_.jobs && (demand > free || keepWarm_) && fatal_.empty(); ++alive, ++free)
    if (!StartWorker(nullptr)) break;
}

// A line to each free worker: the one kept for it, else the first due.
void ListScheduler::GiveLines(gint64 now) {
  for (auto& seat : seats_) {
    if (seat->connection->CurrentStage() != WorkerConnection::Stage::Idle || seat->job) continue;
    auto it = queue_.end();
    if (seat->reserved) it = std::find(queue_.begin(), queue_.end(), seat->reserved);
    if (it == queue_.end())
      it = std::find_if(queue_.begin(), queue_.end(),
                        [&](const Job* job) { return Eligible(*job, seat.get(), now); });
    if (it == queue_.end()) continue;
    Job& job = **it;
    queue_.erase(it);
    Give(*seat, job);
  }
}

void ListScheduler::Give(Seat& seat, Job& job) {
  seat.reserved = nullptr;
  job.reservedFor = -1;
  job.state = Job::State::Running;
  ++job.tries;
  seat.job = &job;
  seat.connection->Send({"PAGE", {std::to_string(job.number), job.text}});
}

bool ListScheduler::StartWorker(Job* reserved) {
  if (ending_ || seats_.size() >= WorkerConnection::kMaxProcesses) return false;
  std::string error;
  auto connection = WorkerConnection::Start(nextId_++, workerArgs_, null_, silenceLimitUs_, error);
  if (!connection) {
    StartFailed(error, true);
    return false;
  }
  auto seat = std::make_unique<Seat>();
  seat->connection = std::move(connection);
  seat->reserved = reserved;
  if (reserved) reserved->reservedFor = seat->connection->Id();
  seats_.push_back(std::move(seat));
  return true;
}

void ListScheduler::StartFailed(const std::string& why, bool saidWhy) {
  // Before any worker was ready, a failure that says why is the run's:
  // every other would fail alike (no display, say). One that was killed
  // says nothing of the others, and a new one is started, a few times.
  if ((saidWhy && !everReady_) || ++startFailures_ >= kMaxStartFailures) fatal_ = why;
}

void ListScheduler::Watch(std::vector<pollfd>& fds) {
  watched_.clear();
  for (auto& seat : seats_) {
    fds.push_back({seat->connection->Fd(), POLLIN, 0});
    watched_.push_back(seat.get());
  }
}

void ListScheduler::Serve(const pollfd* fds, std::size_t count) {
  for (std::size_t i = 0; i < count && i < watched_.size(); ++i) {
    if (!fds[i].revents) continue;
    Seat& seat = *watched_[i];
    std::vector<Message> messages;
    const bool open = seat.connection->Read(messages);
    for (const Message& message : messages) OnMessage(seat, message);
    if (!open) WorkerLost(seat);
  }
  watched_.clear();
  Forget();
  const gint64 now = g_get_monotonic_time();
  for (auto& seat : seats_) seat->connection->CheckSilence(now);
}

gint64 ListScheduler::WakeUs(gint64 mostUs) const {
  const gint64 now = g_get_monotonic_time();
  gint64 wake = mostUs;
  for (const Job* job : queue_)
    if (job->notBefore > now) wake = std::min(wake, job->notBefore - now);
  return wake;
}

void ListScheduler::OnMessage(Seat& seat, const Message& message) {
  const int id = seat.connection->Id();
  if (message.name == "READY") {
    everReady_ = true;
    startFailures_ = 0;
  } else if (message.name == "DRAW" && message.fields.size() == 2) {
    const int width = std::atoi(message.fields[0].c_str());
    const int height = std::atoi(message.fields[1].c_str());
    if (tokens_.Ask(id, width, height)) seat.connection->Send({"GO", {}});
  } else if (message.name == "DREW") {
    Grant(tokens_.Release(id));
  } else if (message.name == "DONE") {
    LineOutcome outcome;
    if (seat.job && FromMessage(message, outcome) && outcome.line == seat.job->number)
      PageDone(seat, outcome);
    else
      seat.connection->Kill();  // an outcome of no line it was given: it is not ours to trust
  }
  // ALIVE: heard, nothing more; FATAL: kept by the connection.
}

void ListScheduler::Grant(const std::vector<int>& ids) {
  for (int id : ids)
    for (auto& seat : seats_)
      if (seat->connection->Id() == id) seat->connection->Send({"GO", {}});
}

void ListScheduler::PageDone(Seat& seat, const LineOutcome& outcome) {
  Job& job = *seat.job;
  seat.job = nullptr;
  ++seat.pages;
  Grant(tokens_.Release(seat.connection->Id()));  // should its DREW have gone astray
  if (!outcome.written && MayPass(outcome.kind) && job.retries < options_.retries)
    TryAgain(job, outcome.reason);
  else
    EndJob(job, outcome.written ? Report::Ending::Written : Report::Ending::Failed, outcome, report_);
  if (options_.workerPages > 0 && seat.pages >= options_.workerPages) seat.connection->AskToEnd();
}

// The worker's socket ended: it exited, was killed, or crashed.
void ListScheduler::WorkerLost(Seat& seat) {
  using Stage = WorkerConnection::Stage;
  const Stage stage = seat.connection->CurrentStage();
  const std::string how = seat.connection->Close();
  Grant(tokens_.Release(seat.connection->Id()));
  if (stage == Stage::Starting) {
    if (seat.reserved) seat.reserved->reservedFor = -1;
    const std::string& fatal = seat.connection->Fatal();
    StartFailed(fatal.empty() ? "a worker ended before it was ready (" + how + ")" : fatal, !fatal.empty());
  } else if (stage == Stage::AtWork && seat.job) {
    Job& job = *seat.job;
    seat.job = nullptr;
    JobLost(job, seat.connection->Silenced(), how);
  }
}

void ListScheduler::JobLost(Job& job, bool silenced, const std::string& how) {
  const std::string reason =
      silenced
          ? Tr("The process saving the page stopped responding and was ended.") +
                std::string("\r\n(it gave no sign of life for ") +
                std::to_string(silenceLimitUs_ / G_USEC_PER_SEC) + " s and " + how + ")"
          : Tr("The process saving the page ended abnormally.") + std::string("\r\n(it ") + how + ")";
  if (!job.triedInNewWorker && fatal_.empty()) {
    // Once on a new worker, whatever --retries says: the page may not be
    // what ended it.
    job.triedInNewWorker = true;
    job.notes.push_back({reason + "; trying again in a new process", true});
    Queue(job);
    StartWorker(&job);
    return;
  }
  if (job.retries < options_.retries && fatal_.empty()) {
    TryAgain(job, reason);
    return;
  }
  LineOutcome outcome;
  outcome.line = job.number;
  outcome.kind = silenced ? "hung" : "crashed";
  outcome.reason = reason;
  EndJob(job, Report::Ending::Failed, outcome, report_);
}

void ListScheduler::TryAgain(Job& job, const std::string& reason) {
  ++job.retries;
  const unsigned delayMs = RetryDelayMs(job.retries);
  job.notes.push_back({reason + "; trying again in " + std::to_string(delayMs / 1000) + " s (" +
                           std::to_string(job.retries) + " of " +
                           std::to_string(options_.retries) + ")",
                       false});
  job.notBefore = g_get_monotonic_time() + gint64{delayMs} * 1000;
  Queue(job);
}

void ListScheduler::Queue(Job& job) {
  job.state = Job::State::Waiting;
  const auto at = std::lower_bound(queue_.begin(), queue_.end(), job.number,
                                   [](const Job* queued, long number) { return queued->number < number; });
  queue_.insert(at, &job);
}

// The workers whose connection has closed.
void ListScheduler::Forget() {
  seats_.erase(std::remove_if(seats_.begin(), seats_.end(),
                              [](const std::unique_ptr<Seat>& seat) {
                                return seat->connection->CurrentStage() ==
                                       WorkerConnection::Stage::Closed;
                              }),
               seats_.end());
}

void ListScheduler::Cancel(Job& job) {
  const auto queued = std::find(queue_.begin(), queue_.end(), &job);
  if (queued != queue_.end()) queue_.erase(queued);
  for (auto& seat : seats_) {
    if (seat->reserved == &job) seat->reserved = nullptr;
    if (seat->job != &job) continue;
    // Its socket's end then tells the rest, for no line.
    seat->job = nullptr;
    seat->connection->Kill();
  }
  job.reservedFor = -1;
}

Job* ListScheduler::JobOfWorker(pid_t pid) const {
  for (const auto& seat : seats_)
    if (seat->connection->Pid() == pid) return seat->job;
  return nullptr;
}

std::size_t ListScheduler::Busy() const {
  return static_cast<std::size_t>(std::count_if(
      seats_.begin(), seats_.end(), [](const std::unique_ptr<Seat>& seat) { return seat->job != nullptr; }));
}

std::size_t ListScheduler::Ready() const {
  using Stage = WorkerConnection::Stage;
  return static_cast<std::size_t>(std::count_if(seats_.begin(), seats_.end(), [](const std::unique_ptr<Seat>& seat) {
    const Stage stage = seat->connection->CurrentStage();
    return stage == Stage::Idle || stage == Stage::AtWork;
  }));
}

void ListScheduler::EndAll() {
  ending_ = true;
  for (auto& seat : seats_) seat->connection->AskToEnd();
  while (!seats_.empty()) {
    std::vector<pollfd> fds;
    Watch(fds);
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    Serve(fds.data(), fds.size());
  }
  // A worker that could not be waited for is killed with us.
  seats_.clear();
}

}  // namespace brisvane::capture
