#include "app/capture/ListRun.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "app/Language.h"
#include "app/capture/Capture.h"
#include "app/capture/Address.h"
#include "app/capture/ListScheduler.h"
#include "app/capture/PlainNames.h"
#include "app/capture/Report.h"
#include "app/capture/WorkerConnection.h"

namespace brisvane::capture {

namespace {

// Lines read and not yet told, at most: the list is read no further ahead
// of its oldest line still under way, so memory stays bounded whatever the
// list's length and however long one page takes.
constexpr std::size_t kMaxWindow = 1024;

std::string Where(const std::string& listName, long number) {
  return listName + ":" + std::to_string(number) + ": ";
}

// What the workers are started with: the hidden option, then our own
// command line as given, so that every option reaches them unchanged.
std::vector<std::string> WorkerArgs(const ListRunSetup& setup) {
  std::vector<std::string> args{"brisvane-capture", kWorkerOption};
  for (int i = 1; i < setup.argc; ++i) args.push_back(setup.argv[i]);
  return args;
}

class ListRun {
 public:
  explicit ListRun(const ListRunSetup& setup)
      : setup_(setup),
        options_(*setup.options),
        report_(setup.out, setup.progress, options_.verbose),
        json_(*setup.json),
        scheduler_(options_, WorkerArgs(setup), report_),
        names_(options_.outputDir, ImageExtension(options_)) {
    // A page written over the list (or the report) would lose it.
    if (setup.source->Fd() < 0 || fstat(setup.source->Fd(), &list_) != 0 || !S_ISREG(list_.st_mode))
      list_.st_ino = 0;
    if (json_.Fd() < 0 || fstat(json_.Fd(), &report_file_) != 0 || !S_ISREG(report_file_.st_mode))
      report_file_.st_ino = 0;
  }
  ListRun(const ListRun&) = delete;
  ListRun& operator=(const ListRun&) = delete;

  std::size_t Run();

 private:
  bool NoMoreLines() { return setup_.source->Ended() && splitter_.Lines().empty(); }
  void TakeLines();
  void NameIfPlain(ListLine& line);
  std::unique_ptr<Job> JobOf(ListLine line);
  const char* WrittenOverByOutput(const std::string& output) const;
  void TellEnded();
  void Tell(const Job& job);
  void TellTheRest(const std::string& reason);
  void Wait();

  const ListRunSetup& setup_;
  const Options& options_;
  Report report_;
  JsonReport& json_;
  ListScheduler scheduler_;
  PlainNames names_;

  ListSplitter splitter_;
  bool wantRead_ = false;
  bool totalTold_ = false;
  std::size_t total_ = 0;
  std::deque<std::unique_ptr<Job>> jobs_;  // in the list's order, oldest untold first
  std::string fatal_;  // why the run cannot go on, of the run's own
  std::size_t readErrors_ = 0;
  std::size_t told_ = 0;  // lines told, for the report's order
  std::size_t notSaved_ = 0;  // lines not saved as the run could not go on
  struct stat list_ {}, report_file_ {};  // which files they are (st_ino 0: none)
};

const char* ListRun::WrittenOverByOutput(const std::string& output) const {
  struct stat st;
  if (stat(output.c_str(), &st) != 0) return nullptr;
  auto same = [&](const struct stat& other) {
    return other.st_ino != 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
  };
  if (same(list_)) return "the list itself";
  if (same(report_file_)) return "the report";
  return nullptr;
}

std::size_t ListRun::Run() {
  for (;;) {
    TakeLines();
    TellEnded();
    if (fatal_.empty()) fatal_ = scheduler_.Fatal();
    if (!fatal_.empty()) break;
    if (NoMoreLines() && jobs_.empty()) break;
    scheduler_.Turn(NoMoreLines());
    Wait();
  }
  scheduler_.EndAll();
  if (!fatal_.empty()) {
    // Every line read is told, in order: those under way or waiting with
    // why the run could not go on.
    const std::string reason =
        Tr("The run could not go on, so this page was not saved.") + std::string("\r\n(") + fatal_ + ")";
    for (auto& job : jobs_) {
      if (job->state == Job::State::Ended) continue;
      LineOutcome outcome;
      outcome.line = job->number;
      outcome.kind = "engine";
      outcome.reason = reason;
      job->byTheRunsEnd = true;
      EndJob(*job, Report::Ending::Failed, outcome, report_);
    }
    TellEnded();
    TellTheRest(reason);
    std::fprintf(setup_.out, "brisvane-capture: %s\n", OneLine(fatal_).c_str());
    std::fflush(setup_.out);
    return report_.Failures() + notSaved_ + 1;
  }
  return report_.Failures() + readErrors_;
}

// After the run could not go on: a list in a file is read to its end, and
// each of its lines told as not saved (a bad line as bad), so that the
// report holds every line. A pipe may never end: only what was read of it
// is told.
void ListRun::TellTheRest(const std::string& reason) {
  if (list_.st_ino == 0) return;
  for (;;) {
    while (!splitter_.Lines().empty()) {
      ListLine line = std::move(splitter_.Lines().front());
      splitter_.Lines().pop_front();
      if (line.number % options_.shardCount != options_.shardIndex - 1) continue;
      if (!line.tooLong && IsSkippedLine(line.text)) continue;
      Job job;
      job.number = line.number;
      job.entry = line.tooLong ? ListEntry{} : ParseLine(line.number, line.text);
      LineOutcome outcome;
      outcome.line = line.number;
      const bool bad = line.tooLong || !job.entry.error.empty();
      if (line.tooLong) job.entry.error = "bad line: longer than " + std::to_string(kMaxLineBytes) + " bytes";
      outcome.kind = bad ? "usage" : "engine";
      outcome.reason = bad ? job.entry.error : reason;
      job.byTheRunsEnd = !bad;
      EndJob(job, bad ? Report::Ending::BadLine : Report::Ending::Failed, outcome, report_);
      Tell(job);
    }
    std::string error;
    if (setup_.source->Ended() || !setup_.source->ReadSome(splitter_, error)) return;
  }
}

// Reads lines into the window while there is room and too little work
// waiting for the workers.
void ListRun::TakeLines() {
  wantRead_ = false;
  while (jobs_.size() < kMaxWindow && scheduler_.Waiting() <= options_.jobs) {
    if (splitter_.Lines().empty()) {
      wantRead_ = !setup_.source->Ended();
      break;
    }
    ListLine line = std::move(splitter_.Lines().front());
    splitter_.Lines().pop_front();
    // Named before the shard is chosen, so that every shard of the list
    // (and every run of it) gives each line the same name.
    NameIfPlain(line);
    // The list's own line numbers choose the shard, blank lines and
    // comments included, so that any engine's task index splits one list.
    if (line.number % options_.shardCount != options_.shardIndex - 1) continue;
    if (!line.tooLong && IsSkippedLine(line.text)) continue;
    ++total_;
    jobs_.push_back(JobOf(std::move(line)));
  }
  if (!totalTold_ && NoMoreLines()) {
    totalTold_ = true;
    report_.SetTotal(total_);
  }
}

// A line of an address alone becomes the line of that address and the
// file the run names for it, for its worker and the report alike; one
// whose address cannot be loaded is left to be told as it is.
void ListRun::NameIfPlain(ListLine& line) {
  if (line.tooLong || IsSkippedLine(line.text)) return;
  std::string text = line.text;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string plain, address, error;
  if (!IsPlainLine(text, plain) || !PageAddress(plain, address, error)) return;
  line.text = plain + "\t" + names_.Give(address);
}

// The job of a line read: ended at once when the line is bad or its page
// is there already, else the scheduler's.
std::unique_ptr<Job> ListRun::JobOf(ListLine line) {
  auto job = std::make_unique<Job>();
  job->number = line.number;
  if (line.tooLong) {
    job->entry.line = static_cast<int>(line.number);
    job->entry.error = "bad line: longer than " + std::to_string(kMaxLineBytes) + " bytes";
  } else {
    // A line's own options and its address are read here too: a line wrong
    // in either is a bad line, told by its number and never given a worker.
    LinePage page = ReadLinePage(line.number, line.text, options_.page);
    job->entry = std::move(page.entry);
    job->address = std::move(page.address);
    job->text = std::move(line.text);
  }
  if (!job->entry.error.empty()) {
    LineOutcome outcome;
    outcome.line = job->number;
    outcome.kind = "usage";
    outcome.reason = job->entry.error;
    EndJob(*job, Report::Ending::BadLine, outcome, report_);
  } else if (const char* what = WrittenOverByOutput(job->entry.output)) {
    LineOutcome outcome;
    outcome.line = job->number;
    outcome.kind = "usage";
    outcome.reason = job->entry.error = std::string("bad line: its OUTPUT is ") + what;
    EndJob(*job, Report::Ending::BadLine, outcome, report_);
  } else if (std::vector<std::string> saved =
                 options_.skipExisting ? SavedFiles(options_, job->entry.output) : std::vector<std::string>();
             !saved.empty()) {
    LineOutcome outcome;
    outcome.files = std::move(saved);
    EndJob(*job, Report::Ending::Skipped, outcome, report_);
  } else {
    scheduler_.Add(*job);
  }
  return job;
}

void ListRun::TellEnded() {
  while (!jobs_.empty() && jobs_.front()->state == Job::State::Ended) {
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
  record.sandboxed = !options_.noSandbox;
  record.activity = job.outcome.activity;
  switch (job.ending) {
    case Report::Ending::Written: {
      PageOutcome shown;
      shown.certificate = job.outcome.certificate;
      shown.cleaned = job.outcome.cleaned;
      report_.Written(where, url, job.outcome.files, WrittenNote(shown));
      record.written = true;
      record.files = job.outcome.files;
      record.width = job.outcome.width;
      record.height = job.outcome.height;
      record.bytes = job.outcome.bytes;
      break;
    }
    case Report::Ending::Skipped:
      for (const std::string& file : job.outcome.files) report_.Skipped(where, url, file);
      record.written = true;
      record.skipped = true;
      record.files = job.outcome.files;
      break;
    case Report::Ending::Failed:
    case Report::Ending::BadLine:
      if (job.byTheRunsEnd)
        ++notSaved_;  // told once for all, with why the run could not go on
      else
        report_.Failed(where, told, job.outcome.reason);
      record.kind = job.outcome.kind;
      record.reason = OneLine(job.outcome.reason);
      break;
  }
  record.status = job.outcome.status;
  record.certificate = job.outcome.certificate;
  record.cleaned = job.outcome.cleaned;
  json_.Add(told_++, record);
  if (!json_.Error().empty() && fatal_.empty())
    fatal_ = "cannot write the report " + options_.report + ": " + json_.Error();
}

// Waits for more of the list, a worker's word, the next try again that
// falls due, or a second (to see that the workers are alive).
void ListRun::Wait() {
  std::vector<pollfd> fds;
  const bool list = wantRead_ && setup_.source->Fd() >= 0;
  if (list) fds.push_back({setup_.source->Fd(), POLLIN, 0});
  scheduler_.Watch(fds);
  const gint64 wakeUs = scheduler_.WakeUs(G_USEC_PER_SEC);
  const int ready = poll(fds.data(), fds.size(), static_cast<int>((wakeUs + 999) / 1000));
  if (ready < 0 && errno != EINTR) {
    fatal_ = std::string("cannot wait for the workers: ") + std::strerror(errno);
    return;
  }
  if (ready < 0) {
    for (pollfd& fd : fds) fd.revents = 0;
  }
  if (list && fds[0].revents) {
    std::string error;
    if (!setup_.source->ReadSome(splitter_, error)) {
      std::fprintf(setup_.out, "brisvane-capture: %s: %s\n", setup_.listName.c_str(),
                   error.c_str());
      ++readErrors_;
    }
  }
  scheduler_.Serve(fds.data() + (list ? 1 : 0), fds.size() - (list ? 1 : 0));
}

}  // namespace

std::size_t CaptureList(const ListRunSetup& setup) {
  const WorkerEndSignals signals;
  ListRun run(setup);
  return run.Run();
}

}  // namespace brisvane::capture
