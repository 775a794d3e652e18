#include "webdriver/net/received_message_queue.h"

#include <optional>
#include <utility>

#include "base/json/json_reader.h"
#include "base/values.h"

namespace webdriver {

bool ShouldQueueMessage(const std::string& text) {
  std::optional<base::Value> value =
      base::JsonReadValue(text, base::JSON_READ_REPLACE_INVALID_UTF8, 200);
  const base::DictValue* dict = value ? base::ValueGetIfDict(*value) : nullptr;
  if (!dict) return true;
  const base::Value* id = base::DictFind(*dict, "id");
  if (!id) return true;
  std::optional<int32_t> number = base::ValueGetIfInt(*id);
  return number && *number > 0;
}

ReceivedMessageQueue::ReceivedMessageQueue(AfterClose after_close)
    : after_close_(after_close) {}

ReceivedMessageQueue::~ReceivedMessageQueue() = default;

void ReceivedMessageQueue::SetWake(
    base::TaskRunnerRef<base::SequencedTaskRunner> runner,
    base::ReusableClosure wake) {
  base::AutoLock hold(lock_);
  wake_runner_ = std::move(runner);
  wake_ = std::move(wake);
}

void ReceivedMessageQueue::SetConnected(bool connected) {
  base::AutoLock hold(lock_);
  connected_ = connected;
}

bool ReceivedMessageQueue::IsConnected() {
  base::AutoLock hold(lock_);
  return connected_;
}

void ReceivedMessageQueue::Clear() {
  base::AutoLock hold(lock_);
  messages_.clear();
}

void ReceivedMessageQueue::Push(std::string message) {
  base::AutoLock hold(lock_);
  if (ShouldQueueMessage(message)) {
    const bool was_empty = messages_.empty();
    messages_.push_back(std::move(message));
    if (was_empty) PostWakeLocked();
  }
  changed_.Signal();
}

void ReceivedMessageQueue::Close(bool wake_owner) {
  base::AutoLock hold(lock_);
  connected_ = false;
  changed_.Signal();
  if (wake_owner) PostWakeLocked();
}

bool ReceivedMessageQueue::HasQueuedMessage() {
  base::AutoLock hold(lock_);
  return !messages_.empty();
}

ReceiveStatus ReceivedMessageQueue::Receive(std::string* message,
                                            const Deadline& deadline) {
  base::AutoLock hold(lock_);
  while (messages_.empty()) {
    if (!connected_) return ReceiveStatus::Disconnected;
    const base::TimeDelta remaining = deadline.RemainingTime();
    if (remaining <= base::TimeDelta()) return ReceiveStatus::TimedOut;
    changed_.TimedWait(remaining);
  }
  if (!connected_ && after_close_ == AfterClose::kDropQueued)
    return ReceiveStatus::Disconnected;
  *message = std::move(messages_.front());
  messages_.pop_front();
  return ReceiveStatus::Ok;
}

void ReceivedMessageQueue::PostWakeLocked() {
  if (wake_ && wake_runner_) wake_runner_->PostTask(FROM_HERE, wake_);
}

}  // namespace webdriver
