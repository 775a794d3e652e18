/*
 * Holds outgoing chunks in a vector and shows the unsent part of the first one as the buffer's
 * window. Appends store through Push; after a write, DidConsume takes the byte count and advances
 * within the chunk or moves on to the next. ShowFirstChunk sets the window from `first_` and
 * `first_sent_`.
 */
#include "net/server/connection_write_queue.h"

#include "base/check.h"
#include "base/logging.h"

namespace net {

namespace {

// Sent slots at the front that are dropped once they are half the vector.
constexpr size_t kCompactAfter = 16;

}  // namespace

ConnectionWriteQueue::ConnectionWriteQueue() = default;

// Members are destroyed before the base class, so the window must let go of the chunk's bytes
// first.
ConnectionWriteQueue::~ConnectionWriteQueue() { ClearData(); }

bool ConnectionWriteQueue::Append(std::string_view bytes) {
  return AppendString(std::string(bytes));
}

bool ConnectionWriteQueue::AppendString(std::string bytes) {
  if (bytes.empty()) return true;
  const size_t size = bytes.size();
  if (!CanTake(size)) return false;
  Push(Chunk{std::move(bytes), nullptr}, size);
  return true;
}

bool ConnectionWriteQueue::AppendStringUnlogged(std::string bytes) {
  if (bytes.empty()) return true;
  const size_t size = bytes.size();
  if (!CanTake(size, false)) return false;
  Push(Chunk{std::move(bytes), nullptr}, size);
  return true;
}

bool ConnectionWriteQueue::AppendShared(
    std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->empty()) return true;
  const size_t size = bytes->size();
  if (!CanTake(size)) return false;
  Push(Chunk{std::string(), std::move(bytes)}, size);
  return true;
}

// The bytes still count towards the total, which may pass the maximum; CanTake then refuses until
// enough has been sent.
void ConnectionWriteQueue::AppendBeyondMaxSize(std::string bytes) {
  if (bytes.empty()) return;
  const size_t size = bytes.size();
  Push(Chunk{std::move(bytes), nullptr}, size);
}

bool ConnectionWriteQueue::CanTake(size_t size, bool log_refusal) const {
  const int64_t new_total = static_cast<int64_t>(total_size_) + size;
  if (new_total > max_size_) {
    if (log_refusal)
      LOG(ERROR) << "Too large write data is pending: size=" << new_total
               << ", max_buffer_size=" << max_size_;
    return false;
  }
  return true;
}

void ConnectionWriteQueue::Push(Chunk chunk, size_t size) {
  const bool was_empty = IsEmpty();
  const Chunk* const old_chunks = chunks_.data();
  chunks_.push_back(std::move(chunk));
  total_size_ += static_cast<int32_t>(size);
  // A push that fits the vector's room leaves the first chunk, and a partly sent window, in place.
  if (was_empty || chunks_.data() != old_chunks) ShowFirstChunk();
}

void ConnectionWriteQueue::DidConsume(int bytes) {
  CHECK_GE(bytes, 0);
  CHECK_LE(bytes, SizeToWrite());
  // With an empty queue 0 equals SizeToWrite(), and the last branch would touch a chunk that is
  // not there.
  if (bytes == 0) return;
  if (bytes < SizeToWrite()) {
    first_sent_ += static_cast<size_t>(bytes);
    SetData(data() + bytes, SizeToWrite() - bytes);
  } else {
    chunks_[first_++] = Chunk();
    first_sent_ = 0;
    // 16 sent slots of 32 are dropped at once, while with 40 slots the drop waits for 20, so an
    // erase never moves more chunks than it removes.
    if (IsEmpty()) {
      chunks_.clear();
      first_ = 0;
    } else if (first_ >= kCompactAfter && 2 * first_ >= chunks_.size()) {
      // A connection that never catches up: drop the sent slots.
      chunks_.erase(chunks_.begin(), chunks_.begin() + first_);
      first_ = 0;
    }
    ShowFirstChunk();
  }
  total_size_ -= bytes;
}

void ConnectionWriteQueue::ShowFirstChunk() {
  if (IsEmpty()) {
    ClearData();
  } else {
    const std::string& bytes = chunks_[first_].bytes();
    // The window is only read from: a write sends it.
    SetData(const_cast<char*>(bytes.data()) + first_sent_,
            bytes.size() - first_sent_);
  }
}

}  // namespace net
