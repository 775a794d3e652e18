#include "webdriver/net/received_message_queue.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json/json_reader.h"
#include "base/values.h"

namespace webdriver {

namespace {

// What a scan of the top level of a message says about its "id".
enum class IdScan { kAbsent, kPositive, kUnsure };

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

// `p` is at an opening quote. The position after the closing quote, or null
// when the text ends first; `escaped` tells whether a backslash came up.
const char* SkipString(const char* p, const char* end, bool* escaped) {
  const char* start = ++p;
  while (p < end) {
    const char* quote = static_cast<const char*>(memchr(p, '"', end - p));
    if (!quote) return nullptr;
    const char* backslash = quote;
    while (backslash > start && backslash[-1] == '\\') --backslash;
    p = quote + 1;
    if ((quote - backslash) % 2 != 0) continue;
    if (memchr(start, '\\', quote - start)) *escaped = true;
    return p;
  }
  return nullptr;
}

// Skips one value of any kind; null when the text ends inside it.
const char* SkipValue(const char* p, const char* end) {
  bool escaped = false;
  if (p < end && *p == '"') return SkipString(p, end, &escaped);
  if (p < end && (*p == '{' || *p == '[')) {
    size_t depth = 0;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        p = SkipString(p, end, &escaped);
        if (!p) return nullptr;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return p + 1;
      ++p;
    }
    return nullptr;
  }
  while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' &&
         *p != '\t' && *p != '\n' && *p != '\r')
    ++p;
  return p;
}

// A positive 32-bit integer written plainly, followed by the end of the
// value.
bool IsPlainPositiveInt(const char* p, const char* end) {
  if (p == end || *p < '1' || *p > '9') return false;
  int64_t number = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number > INT32_MAX) return false;
  }
  return p < end && (*p == ',' || *p == '}' || *p == ' ' || *p == '\t' ||
                     *p == '\n' || *p == '\r');
}

// Reads only the keys of the top-level object and the value of "id", which
// settles what a browser sends (events and replies to our own commands)
// without building the tree the client builds afterwards. Anything out of
// the ordinary is left to the full reader.
IdScan ScanTopLevelId(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  p = SkipSpace(p, end);
  if (p == end || *p != '{') return IdScan::kUnsure;
  p = SkipSpace(p + 1, end);
  if (p < end && *p == '}') return IdScan::kAbsent;
  bool seen_id = false;
  while (true) {
    if (p == end || *p != '"') return IdScan::kUnsure;
    bool escaped = false;
    const char* key_end = SkipString(p, end, &escaped);
    if (!key_end || escaped) return IdScan::kUnsure;
    const bool is_id = std::string_view(p + 1, key_end - p - 2) == "id";
    p = SkipSpace(key_end, end);
    if (p == end || *p != ':') return IdScan::kUnsure;
    p = SkipSpace(p + 1, end);
    if (is_id) {
      if (seen_id || !IsPlainPositiveInt(p, end)) return IdScan::kUnsure;
      seen_id = true;
    }
    p = SkipValue(p, end);
    if (!p) return IdScan::kUnsure;
    p = SkipSpace(p, end);
    if (p == end) return IdScan::kUnsure;
    if (*p == '}') return seen_id ? IdScan::kPositive : IdScan::kAbsent;
    if (*p != ',') return IdScan::kUnsure;
    p = SkipSpace(p + 1, end);
  }
}

}  // namespace

bool ShouldQueueMessage(const std::string& text) {
  // Either answer of the scan keeps the message, as the full reader would
  // for a well-formed text, and a malformed one is kept anyway.
  if (ScanTopLevelId(text) != IdScan::kUnsure) return true;
  std::optional<base::Value> value =
      base::JsonReadValue(text, base::JSON_READ_REPLACE_INVALID_UTF8, 200);
  const base::DictValue* dict = value ? base::ValueGetIfDict(*value) : nullptr;
  if (!dict) return true;
  const base::Value* id = base::DictFind(*dict, "id");
  if (!id) return true;
  std::optional<int32_t> number = base::ValueGetIfInt(*id);
  return number && *number > 0;
}

ReceivedMessageQueue::ReceivedMessageQueue(
    AfterClose after_close, const base::SourceLocation& arrival,
    const base::SourceLocation& close)
    : after_close_(after_close),
      arrival_location_(arrival),
      close_location_(close) {}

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

// The waiting owner is signalled after the lock is released, so that it
// does not wake only to wait for the lock.
void ReceivedMessageQueue::Push(std::string message) {
  const bool keep = ShouldQueueMessage(message);
  Wake wake;
  {
    base::AutoLock hold(lock_);
    if (keep) {
      const bool was_empty = messages_.empty();
      messages_.push_back(std::move(message));
      if (was_empty) wake = TakeWakeLocked(arrival_location_);
    }
  }
  changed_.Signal();
  wake.Post();
}

void ReceivedMessageQueue::Close(bool wake_owner) {
  Wake wake;
  {
    base::AutoLock hold(lock_);
    connected_ = false;
    if (wake_owner) wake = TakeWakeLocked(close_location_);
  }
  changed_.Signal();
  wake.Post();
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
    ++waiting_receivers_;
    changed_.TimedWait(remaining);
    --waiting_receivers_;
  }
  if (!connected_ && after_close_ == AfterClose::kDropQueued)
    return ReceiveStatus::Disconnected;
  *message = std::move(messages_.front());
  messages_.pop_front();
  return ReceiveStatus::Ok;
}

int ReceivedMessageQueue::WaitingReceiversForTesting() {
  base::AutoLock hold(lock_);
  return waiting_receivers_;
}

ReceivedMessageQueue::Wake ReceivedMessageQueue::TakeWakeLocked(
    const base::SourceLocation& location) {
  if (!wake_ || !wake_runner_) return Wake();
  return Wake{wake_runner_, wake_, location};
}

void ReceivedMessageQueue::Wake::Post() {
  if (runner) runner->PostTask(location, closure);
}

}  // namespace webdriver
