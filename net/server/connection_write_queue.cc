#include "net/server/connection_write_queue.h"

#include "base/check.h"
#include "base/logging.h"

namespace net {

ConnectionWriteQueue::ConnectionWriteQueue() = default;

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

bool ConnectionWriteQueue::AppendShared(
    std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->empty()) return true;
  const size_t size = bytes->size();
  if (!CanTake(size)) return false;
  Push(Chunk{std::string(), std::move(bytes)}, size);
  return true;
}

bool ConnectionWriteQueue::CanTake(size_t size) const {
  const int64_t new_total = static_cast<int64_t>(total_size_) + size;
  if (new_total > max_size_) {
    LOG(ERROR) << "Too large write data is pending: size=" << new_total
               << ", max_buffer_size=" << max_size_;
    return false;
  }
  return true;
}

void ConnectionWriteQueue::Push(Chunk chunk, size_t size) {
  chunks_.push_back(std::move(chunk));
  total_size_ += static_cast<int32_t>(size);
  if (chunks_.size() == 1) ShowFirstChunk();
}

void ConnectionWriteQueue::DidConsume(int bytes) {
  CHECK_GE(bytes, 0);
  CHECK_LE(bytes, SizeToWrite());
  if (bytes == 0) return;
  if (bytes < SizeToWrite()) {
    SetData(data() + bytes, SizeToWrite() - bytes);
  } else {
    chunks_.pop_front();
    ShowFirstChunk();
  }
  total_size_ -= bytes;
}

void ConnectionWriteQueue::ShowFirstChunk() {
  if (chunks_.empty()) {
    ClearData();
  } else {
    const std::string& bytes = chunks_.front().bytes();
    // The window is only read from: a write sends it.
    SetData(const_cast<char*>(bytes.data()), bytes.size());
  }
}

}  // namespace net
