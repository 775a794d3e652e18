#include "webdriver/net/sync_websocket_impl.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "url/canonical_url.h"
#include "webdriver/net/websocket.h"

namespace webdriver {

namespace {

constexpr size_t kReadBufferSize = 4096;
// The whole budget of Connect (4 + 8 + 16 seconds).
constexpr base::TimeDelta kSendTimeout = base::TimeDelta::FromSeconds(28);

}  // namespace

// What one Connect shares with the tasks it posts, so that a task that runs
// after Connect has returned finds it alive. Each event has one purpose: a
// late attempt's signal cannot end the wait for the drop.
struct ConnectExchange {
  std::atomic<bool> succeeded{false};
  base::WaitableEvent attempt_done{base::WaitableEvent::ResetMode::AUTO,
                                   base::WaitableEvent::StartState::UNSIGNALED};
  base::WaitableEvent dropped{base::WaitableEvent::ResetMode::AUTO,
                              base::WaitableEvent::StartState::UNSIGNALED};
};

// The IO-thread side. Counted by the channel and by every task posted to
// the IO thread; destroyed on the IO thread.
class SyncWebSocketCore : public WebSocketReceiver {
 public:
  explicit SyncWebSocketCore(base::TaskRunnerRef<RequestContextGetter> getter)
      : context_getter_(std::move(getter)),
        io_runner_(context_getter_->NetworkTaskRunner()),
        notify_runner_(base::GetCurrentSequencedTaskRunner()) {}

  void AddReference() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseReference() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (io_runner_->IsOnBoundThread())
      delete this;
    else
      io_runner_->DeleteSoon(
          base::SourceLocation("OnDestruct", __FILE__, __LINE__), this);
  }

  const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_runner() const {
    return io_runner_;
  }

  void SetNotifyCallback(base::ReusableClosure callback) {
    queue_.SetWake(notify_runner_, std::move(callback));
  }

  // IO thread. Each attempt and the final drop make the attempt before
  // them stale; only the current attempt may report.
  void AttemptConnect(const url::CanonicalURL& url,
                      std::shared_ptr<ConnectExchange> exchange) {
    queue_.Clear();
    // An earlier attempt completed after the caller stopped waiting; it has
    // set the flag and signalled already.
    if (socket_ && queue_.IsConnected()) return;
    const uint64_t attempt = ++attempt_;
    socket_ = std::make_unique<WebSocket>(url, this, kReadBufferSize);
    base::TaskRunnerRef<SyncWebSocketCore> self(this);
    socket_->Connect(
        base::BindSingleUse([self, exchange, attempt](int code) {
          self->OnAttemptDone(*exchange, attempt, code);
        }));
  }

  void OnAttemptDone(ConnectExchange& exchange, uint64_t attempt, int code) {
    if (attempt != attempt_) return;
    exchange.succeeded = code == 0;
    if (code == 0) queue_.SetConnected(true);
    exchange.attempt_done.Signal();
  }

  // A connection that completed after the caller gave up goes with the
  // socket, so that the channel is closed when Connect says false.
  void DropSocket(ConnectExchange& exchange) {
    ++attempt_;
    socket_.reset();
    queue_.SetConnected(false);
    exchange.dropped.Signal();
  }

  void SendOnSocket(const std::string& text, bool* result,
                    base::WaitableEvent* event) {
    *result = socket_ && socket_->Send(text);
    event->Signal();
  }

  // WebSocketReceiver, on the IO thread:
  void OnMessageReceived(const std::string& message) override {
    queue_.Push(message);
  }

  void OnClose() override { queue_.Close(true); }

  // The owner's thread.
  bool IsConnected() { return queue_.IsConnected(); }
  bool HasQueuedMessage() { return queue_.HasQueuedMessage(); }
  // Once the socket has closed, nothing more is delivered.
  ReceiveStatus Receive(std::string* message, const Deadline& deadline) {
    return queue_.Receive(message, deadline);
  }

 private:
  friend class base::SequencedTaskRunner;  // deletes it on the IO thread

  ~SyncWebSocketCore() override {
    queue_.SetWake(nullptr, base::ReusableClosure());
    queue_.Clear();
    socket_.reset();
  }

  mutable std::atomic<int32_t> ref_count_{0};
  const base::TaskRunnerRef<RequestContextGetter> context_getter_;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_runner_;
  std::unique_ptr<WebSocket> socket_;
  // Counts the attempts and drops, on the IO thread.
  uint64_t attempt_ = 0;
  const base::TaskRunnerRef<base::SequencedTaskRunner> notify_runner_;
  ReceivedMessageQueue queue_{
      ReceivedMessageQueue::AfterClose::kDropQueued,
      base::SourceLocation("OnMessageReceived", __FILE__, __LINE__),
      base::SourceLocation("OnClose", __FILE__, __LINE__)};
};

SyncWebSocketImpl::SyncWebSocketImpl(
    base::TaskRunnerRef<RequestContextGetter> context_getter)
    : core_(new SyncWebSocketCore(std::move(context_getter))) {
  core_->SetNotifyCallback(base::BindReusable(&SyncWebSocketImpl::RunWakeCallback,
                                              weak_factory_.GetWeakHandle()));
}

SyncWebSocketImpl::~SyncWebSocketImpl() {
  weak_factory_.InvalidateAll();
  wake_callback_.Reset();
  core_.Reset();
}

void SyncWebSocketImpl::RunWakeCallback() {
  if (wake_callback_) wake_callback_.Run();
}

void SyncWebSocketImpl::SetOwnerId(const std::string&) {}

bool SyncWebSocketImpl::IsOpen() { return core_->IsConnected(); }

bool SyncWebSocketImpl::Connect(const url::CanonicalURL& url) {
  auto exchange = std::make_shared<ConnectExchange>();
  bool answered = false;
  const std::array<base::TimeDelta, 3>& waits = connect_waits_;
  for (size_t i = 0; i < std::size(waits); ++i) {
    base::TaskRunnerRef<SyncWebSocketCore> core = core_;
    core_->io_runner()->PostTask(
        FROM_HERE, base::BindSingleUse([core, url, exchange]() {
          core->AttemptConnect(url, exchange);
        }));
    answered = exchange->attempt_done.TimedWait(waits[i]);
    if (answered) break;
    LOG(WARNING) << "Timed out connecting to Vellum, "
                 << (i + 1 < std::size(waits) ? "retrying..." : "giving up.");
  }
  // Once the caller has given up, a success that arrives anyway is dropped.
  if (answered && exchange->succeeded) return true;
  base::TaskRunnerRef<SyncWebSocketCore> core = core_;
  if (core_->io_runner()->PostTask(
          FROM_HERE,
          base::BindSingleUse([core, exchange]() { core->DropSocket(*exchange); })))
    exchange->dropped.Wait();
  return false;
}

bool SyncWebSocketImpl::Send(const std::string& message) {
  // Shared with the task, so that giving up early leaves nothing on this
  // stack for the IO thread to touch.
  struct SendResult {
    bool sent = false;
    base::WaitableEvent done{base::WaitableEvent::ResetMode::AUTO,
                             base::WaitableEvent::StartState::UNSIGNALED};
  };
  auto result = std::make_shared<SendResult>();
  base::TaskRunnerRef<SyncWebSocketCore> core = core_;
  if (!core_->io_runner()->PostTask(
          FROM_HERE, base::BindSingleUse([core, message, result]() {
            core->SendOnSocket(message, &result->sent, &result->done);
          })))
    return false;
  // Handing a frame over only queues it; an IO thread that does not take
  // it within the connect budget is stuck.
  if (!result->done.TimedWait(kSendTimeout)) {
    LOG(ERROR) << "Timed out handing a message to the IO thread";
    return false;
  }
  return result->sent;
}

ReceiveStatus SyncWebSocketImpl::ReceiveNextMessage(std::string* message,
                                                    const Deadline& deadline) {
  return core_->Receive(message, deadline);
}

bool SyncWebSocketImpl::HasQueuedMessage() { return core_->HasQueuedMessage(); }

void SyncWebSocketImpl::SetWakeCallback(base::ReusableClosure callback) {
  wake_callback_ = std::move(callback);
}

}  // namespace webdriver
