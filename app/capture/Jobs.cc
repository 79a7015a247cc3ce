#include "app/capture/Jobs.h"

#include <glib.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "browser/EventLoop.h"

namespace brisvane::capture {

namespace {

// Generous: the engine's callbacks and the JPEG writer run on these stacks.
// Only the pages touched take memory.
constexpr std::size_t kStackBytes = 8u << 20;

// One job's own stack and where it stands. It takes indexes until none is
// left.
class Fiber {
 public:
  Fiber(unsigned slot, const std::function<void(Fiber&)>& body) : slot_(slot), body_(body) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = kStackBytes + page;
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("no memory for a job's stack");
    stack_ = memory;
    // A guard page below the stack: an overflow faults instead of writing
    // over whatever lies there.
    mprotect(stack_, page, PROT_NONE);
    getcontext(&context_);
    context_.uc_stack.ss_sp = static_cast<char*>(stack_) + page;
    context_.uc_stack.ss_size = kStackBytes;
    context_.uc_link = nullptr;  // Entry never returns: it switches back itself
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&context_, reinterpret_cast<void (*)()>(&Entry), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xffffffffu));
  }
  ~Fiber() { munmap(stack_, size_); }
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  unsigned Slot() const { return slot_; }
  bool Done() const { return done_; }
  std::exception_ptr Error() const { return error_; }

  // From the scheduler: runs the job until it waits or ends.
  void Resume(ucontext_t& scheduler) {
    scheduler_ = &scheduler;
    swapcontext(&scheduler, &context_);
  }
  // From the job: back to the scheduler until it resumes us.
  void Suspend() { swapcontext(&context_, scheduler_); }

 private:
  static void Entry(unsigned high, unsigned low) {
    auto* self = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
    // Nothing may unwind past this frame: there is no caller on this stack.
    try {
      self->body_(*self);
    } catch (...) {
      self->error_ = std::current_exception();
    }
    self->done_ = true;
    setcontext(self->scheduler_);
  }

  unsigned slot_;
  const std::function<void(Fiber&)>& body_;
  void* stack_ = nullptr;
  std::size_t size_ = 0;
  ucontext_t context_{};
  ucontext_t* scheduler_ = nullptr;
  bool done_ = false;
  std::exception_ptr error_;
};

Fiber* g_running = nullptr;  // the job on the CPU; null on the scheduler's stack

void JobWait() {
  if (!g_running) {
    g_main_context_iteration(nullptr, TRUE);
    return;
  }
  g_running->Suspend();
}

}  // namespace

void RunJobs(unsigned slots, std::size_t count,
             const std::function<void(unsigned slot, std::size_t index)>& task) {
  if (g_running) throw std::logic_error("RunJobs inside a job");
  if (slots == 0) slots = 1;
  if (slots > count) slots = static_cast<unsigned>(count);

  std::size_t next = 0;
  const std::function<void(Fiber&)> body = [&](Fiber& fiber) {
    while (next < count) task(fiber.Slot(), next++);
  };
  std::vector<std::unique_ptr<Fiber>> fibers;
  for (unsigned slot = 0; slot < slots; ++slot)
    fibers.push_back(std::make_unique<Fiber>(slot, body));

  SetEventWaiter(&JobWait);
  ucontext_t scheduler;
  for (;;) {
    bool waiting = false;
    for (auto& fiber : fibers) {
      if (fiber->Done()) continue;
      g_running = fiber.get();
      fiber->Resume(scheduler);
      g_running = nullptr;
      waiting = waiting || !fiber->Done();
    }
    if (!waiting) break;
    // Every job waits for an event: block for the next one, then let each
    // look again.
    g_main_context_iteration(nullptr, TRUE);
  }
  SetEventWaiter(nullptr);

  for (auto& fiber : fibers)
    if (fiber->Error()) std::rethrow_exception(fiber->Error());
}

}  // namespace brisvane::capture
