#include "snapshot/RowThread.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace brisvane {

namespace {

// Rows a block holds: few enough that the thread starts soon after the
// first part, many enough that the lock is seldom taken.
constexpr int kBlockRows = 64;

// Blocks at most, the one being filled among them.
std::size_t MaxBlocks(std::size_t rowBytes, std::size_t aheadBytes) {
  return std::max<std::size_t>(2, aheadBytes / (rowBytes * kBlockRows) + 1);
}

}  // namespace

std::size_t TRowThread::Bytes(std::size_t rowBytes, std::size_t aheadBytes) {
  rowBytes = std::max<std::size_t>(1, rowBytes);
  return MaxBlocks(rowBytes, aheadBytes) * rowBytes * kBlockRows;
}

TRowThread::TRowThread(IRowWriter& rows, std::size_t rowBytes, std::size_t aheadBytes)
    : rows_(rows),
      rowBytes_(std::max<std::size_t>(1, rowBytes)),
      maxBlocks_(MaxBlocks(rowBytes_, aheadBytes)) {
  filling_ = NewBlock();
  ++blocks_;
  thread_ = std::thread([this] { Run(); });
}

TRowThread::~TRowThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::unique_ptr<TRowThread::Block> TRowThread::NewBlock() const {
  auto block = std::make_unique<Block>();
  block->bytes.resize(rowBytes_ * kBlockRows);
  return block;
}

void TRowThread::Run() {
  // Named, so that what runs on it can be told apart (ps -L, a debugger).
  pthread_setname_np(pthread_self(), "brisvane-rows");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
    if (stop_) return;
    std::unique_ptr<Block> block = std::move(full_.front());
    full_.pop_front();
    working_ = true;
    const bool failed = static_cast<bool>(error_);
    lock.unlock();
    // After a failure the rows are only let go of, so that Add never waits
    // for room that would not come.
    if (!failed) {
      try {
        for (int y = 0; y < block->rows; ++y) rows_.Add(block->bytes.data() + y * rowBytes_);
      } catch (...) {
        lock.lock();
        error_ = std::current_exception();
        lock.unlock();
      }
    }
    block->rows = 0;
    lock.lock();
    free_.push_back(std::move(block));
    working_ = false;
    changed_.notify_all();
  }
}

void TRowThread::ThrowIfFailed() {
  if (error_) std::rethrow_exception(error_);
}

void TRowThread::Hand() {
  std::unique_lock<std::mutex> lock(mutex_);
  ThrowIfFailed();
  full_.push_back(std::move(filling_));
  changed_.notify_all();
  if (free_.empty() && blocks_ < maxBlocks_) {
    ++blocks_;
    lock.unlock();
    filling_ = NewBlock();
    return;
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = std::move(free_.back());
  free_.pop_back();
  ThrowIfFailed();
}

void TRowThread::Add(const void* row) {
  if (!filling_) throw std::logic_error("rows after the last");
  std::memcpy(filling_->bytes.data() + filling_->rows * rowBytes_, row, rowBytes_);
  if (++filling_->rows == kBlockRows) Hand();
}

void TRowThread::Finish() {
  if (filling_ && filling_->rows > 0) Hand();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return full_.empty() && !working_; });
  filling_.reset();
  ThrowIfFailed();
}

}  // namespace brisvane
