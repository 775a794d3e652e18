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
  const int64_t new_total = static_cast<int64_t>(total_size_) + bytes.size();
  if (new_total > max_size_) {
    LOG(ERROR) << "Too large write data is pending: size=" << new_total
               << ", max_buffer_size=" << max_size_;
    return false;
  }
  chunks_.push_back(std::move(bytes));
  total_size_ = static_cast<int32_t>(new_total);
  if (chunks_.size() == 1) ShowFirstChunk();
  return true;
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
    SetData(chunks_.front().data(), chunks_.front().size());
  }
}

}  // namespace net
