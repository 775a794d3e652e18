#ifndef LUMO_BINDINGS_CONNECTOR_H_
#define LUMO_BINDINGS_CONNECTOR_H_

// Joins one message-pipe end to one receiver: reads the queued messages one
// per task, checks each header, hands it on, and reports when the pipe
// fails; writes outgoing messages into the pipe.

#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/handle_signal_tracker.h"
#include "lumo/bindings/message_header_validator.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/sync_handle_registry.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class DispatchNestingObserver;

class Connector : public MessageReceiver {
 public:
  enum ConnectorConfig : uint32_t {
    kSingleThreadedSend = 0,
    // Accept may then be called on any thread.
    kMultiThreadedSend = 1,
  };

  Connector(ScopedHandle message_pipe, ConnectorConfig config,
            const char* interface_name);
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  ~Connector() override;

  void set_incoming_receiver(MessageReceiver* receiver) {
    incoming_receiver_ = receiver;
  }
  // Runs at most once, when the pipe fails.
  void set_connection_error_handler(base::SingleUseClosure handler) {
    connection_error_handler_ = std::move(handler);
  }

  // Starts reading on `task_runner`'s sequence. With
  // `allow_woken_up_by_others`, every sync wait on that sequence also
  // reads and dispatches this pipe.
  void StartReceiving(
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      bool allow_woken_up_by_others = false);
  // Serves this pipe, and every pipe of the sequence that allows it, until
  // `should_stop`: false when the pipe failed or stopped being watched.
  [[nodiscard]] bool SyncWatch(const bool& should_stop);
  // Re-arms the watcher of a connector caught mid-dispatch by a nested
  // run loop, so that the nested loop sees its messages.
  void ArmForNestedLoop();
  // From now on every sync wait on the reading sequence also reads and
  // dispatches this pipe, as if receiving had started with
  // `allow_woken_up_by_others`. Only on that sequence.
  void AllowWokenUpBySyncWaits();
  base::SequencedTaskRunner* task_runner() const { return task_runner_.get(); }
  // How many sync-wait callbacks of this connector are on the stack.
  uint64_t sync_callback_depth() const { return sync_callback_depth_; }

  // The write path.
  [[nodiscard]] bool Accept(Message* message) override;
  // Whether messages for this pipe must be serialised: true once the peer
  // is known to live in another process (tracked from the first
  // unserialised write on).
  bool WantsSerializedMessages() override;

  void PauseIncoming();
  void ResumeIncoming();
  // Blocks until one message has been read and dispatched.
  [[nodiscard]] bool WaitForIncomingMessage();
  // Fails the pipe from a later task.
  void RaiseError();
  ScopedHandle TakeMessagePipe();
  void CloseMessagePipe();
  // Every message read names `group`; an earlier group becomes its parent.
  void SetConnectionGroup(ConnectionGroup::Ref group);

  bool encountered_error() const {
    return error_.load(std::memory_order_relaxed);
  }
  bool is_valid() const { return message_pipe_.is_valid(); }
  LumoHandle handle() const { return message_pipe_.get(); }
  const MessageHeaderValidator& header_validator() const {
    return header_validator_;
  }
  uint64_t pending_dispatch_tasks() const { return pending_dispatch_tasks_; }

 private:
  void WaitToReadMore();
  void OnWatcherReady(LumoResult result, const LumoHandleSignalsState& state);
  void OnHandleReady(LumoResult result);
  void OnSyncWatcherReady(LumoResult result);
  void EnsureSyncWatcher();
  void ReadAvailableMessages();
  void DispatchNextMessageFromPipe();
  [[nodiscard]] LumoResult ReadMessage(LumoMessageHandle* raw);
  [[nodiscard]] bool DispatchMessage(LumoMessageHandle raw);
  void ProcessError(bool force_pipe_reset, bool force_async);
  void StopWatching();
  void HandleReadResult(LumoResult result);

  base::SingleUseClosure connection_error_handler_;
  ScopedHandle message_pipe_;
  MessageReceiver* incoming_receiver_ = nullptr;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  std::unique_ptr<SimpleWatcher> handle_watcher_;
  // The pipe's peer-remote signal, made on the first unserialised write.
  std::unique_ptr<HandleSignalTracker> peer_remoteness_tracker_;
  std::atomic<bool> error_{false};
  bool drop_writes_ = false;
  bool paused_ = false;
  std::optional<base::Lock> lock_;
  bool watching_ = false;
  std::unique_ptr<SyncWaitHandleWatcher> sync_watcher_;
  bool allow_woken_up_by_others_ = false;
  uint64_t sync_callback_depth_ = 0;
  // The sequence's observer of nested run loops, once fetched.
  DispatchNestingObserver* nesting_observer_ = nullptr;
  bool is_dispatching_ = false;
  const char* interface_name_;
  uint64_t pending_dispatch_tasks_ = 0;
  MessageHeaderValidator header_validator_;
  ConnectionGroup::Ref connection_group_;
  base::WeakHandleFactory<Connector> weak_factory_{this};
  base::WeakHandle<Connector> weak_self_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_CONNECTOR_H_
