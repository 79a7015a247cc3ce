#pragma once

// Rows handed on to a writer on a thread of its own: the drawing goes on
// asking the engine for its next parts while the rows it has are encoded.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "snapshot/RowWriter.h"

namespace brisvane {

class TRowThread : public IRowWriter {
 public:
  // Rows of `rowBytes` bytes each, handed on to `rows` in their order, on
  // the thread this starts. At most about `aheadBytes` of them wait.
  TRowThread(IRowWriter& rows, std::size_t rowBytes, std::size_t aheadBytes = kAheadBytes);
  // Rows not handed on yet are dropped; the thread is ended.
  ~TRowThread() override;
  TRowThread(const TRowThread&) = delete;
  TRowThread& operator=(const TRowThread&) = delete;

  // Copies the row. Waits while too many wait already. Throws what the
  // writer threw, once it has (a row or two later than it did).
  void Add(const void* row) override;
  // Once every row is handed on; throws what the writer threw.
  void Finish();

  // What waits at most, about: two of the engine's parts of a page 1300
  // pixels wide.
  static constexpr std::size_t kAheadBytes = 8u << 20;
  // The memory the rows take at most, for rows of `rowBytes`.
  static std::size_t Bytes(std::size_t rowBytes, std::size_t aheadBytes = kAheadBytes);

 private:
  struct Block {
    std::vector<unsigned char> bytes;
    int rows = 0;
  };
  void Run();
  // An empty block, sized for a block's rows.
  std::unique_ptr<Block> NewBlock() const;
  // Gives the filled block to the thread; waits for a free one.
  void Hand();
  void ThrowIfFailed();

  IRowWriter& rows_;
  std::size_t rowBytes_;
  std::size_t maxBlocks_;
  std::unique_ptr<Block> filling_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Block>> full_;  // to hand on, oldest first
  std::vector<std::unique_ptr<Block>> free_;
  std::size_t blocks_ = 0;  // made so far
  bool working_ = false;    // the thread is handing a block on
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace brisvane
