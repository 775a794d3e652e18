#ifndef LUMO_BINDINGS_MULTIPLEX_ROUTER_H_
#define LUMO_BINDINGS_MULTIPLEX_ROUTER_H_

// Carries the messages of any number of interface endpoints over one
// message pipe: the primary interface (id 0) and associated interfaces
// whose ids either side allocates when it sends an endpoint inside a
// message. Each incoming message goes to the endpoint client attached to
// its id, on that client's sequence, or waits in one queue that keeps the
// pipe's order across all endpoints; an endpoint's closure reaches its
// client behind the messages that came before it. The router is shared:
// the binding, the endpoint handles and every task it posts hold it.

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/connector.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/message_dispatcher.h"
#include "lumo/bindings/pipe_control_message.h"
#include "lumo/bindings/scoped_interface_endpoint_handle.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/sync_handle_registry.h"

namespace lumo {

class InterfaceEndpointClient;

// What an endpoint client sends and waits through.
class EndpointController {
 public:
  virtual ~EndpointController() = default;
  [[nodiscard]] virtual bool SendMessage(Message* message) = 0;
  // Other sync waits on the sequence may run this endpoint's sync
  // messages.
  virtual void AllowWakeBySyncWatch() = 0;
  // Blocks until `should_stop`, delivering this endpoint's incoming sync
  // messages meanwhile; false when the watch ended otherwise.
  [[nodiscard]] virtual bool SyncWatch(const bool& should_stop) = 0;
  // Reads the pipe one message at a time until the reply to `request_id`
  // (or this endpoint's closure) was handled, holding everything else.
  [[nodiscard]] virtual bool SyncWaitExclusive(uint64_t request_id) = 0;
  // The reply to `request_id` is awaited outside this endpoint's watch.
  virtual void AddExternalWaiter(uint64_t request_id) = 0;
};

class MultiplexRouter : public MessageReceiver,
                        public EndpointGroupController,
                        public PipeControlDelegate,
                        public std::enable_shared_from_this<MultiplexRouter> {
 public:
  enum RouterMode : uint32_t {
    kSingleInterface = 0,
    kSingleInterfaceWithSyncMethods = 1,
    // Associated interfaces may live on other sequences.
    kMultiInterface = 2,
  };

  // Whether the router may call an endpoint client on the current stack.
  enum ClientCallPolicy : uint32_t {
    kNoDirectCalls = 0,
    kDirectCallsForSyncOnly = 1,
    kDirectCalls = 2,
  };

  // Not yet reading.
  static std::shared_ptr<MultiplexRouter> Create(
      ScopedHandle pipe, RouterMode mode, bool set_side_bit,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      const char* primary_interface_name);
  static std::shared_ptr<MultiplexRouter> CreateAndStart(
      ScopedHandle pipe, RouterMode mode, bool set_side_bit,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      const char* primary_interface_name);

  // Use Create: handles and tasks need shared ownership.
  MultiplexRouter(ScopedHandle pipe, RouterMode mode, bool set_side_bit,
                  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                  const char* primary_interface_name);
  MultiplexRouter(const MultiplexRouter&) = delete;
  MultiplexRouter& operator=(const MultiplexRouter&) = delete;
  ~MultiplexRouter() override;

  void StartReceiving();
  // Messages read from now on carry `group`; receivers bound from them
  // join it.
  void SetConnectionGroup(ConnectionGroup::Ref group) {
    connector_.SetConnectionGroup(std::move(group));
  }

  // EndpointGroupController:
  uint32_t AssignInterfaceId(ScopedInterfaceEndpointHandle& handle) override;
  ScopedInterfaceEndpointHandle MakeLocalEndpointHandle(uint32_t id) override;
  void CloseEndpoint(uint32_t id,
                     const std::optional<DisconnectReason>& reason) override;
  void NotifyLocalEndpointOfPeerClosure(uint32_t id) override;
  EndpointController* AttachClient(
      const ScopedInterfaceEndpointHandle& handle,
      InterfaceEndpointClient* client,
      base::TaskRunnerRef<base::SequencedTaskRunner> runner) override;
  void DetachClient(const ScopedInterfaceEndpointHandle& handle) override;
  // Breaks the pipe (on the router's sequence, posting itself there).
  void RaiseError() override;
  bool WantsSerializedMessages() override;

  // PipeControlDelegate:
  [[nodiscard]] bool OnPeerEndpointClosed(
      uint32_t interface_id,
      const std::optional<DisconnectReason>& reason) override;
  [[nodiscard]] bool WaitForFlushToComplete(ScopedHandle flush_pipe) override;

  // Closes the pipe; every endpoint hears of it from a later task.
  void CloseMessagePipe();
  // Stops reading. Unless `must_resume_manually`, the end of a flush
  // resumes it; otherwise only ResumeIncoming does, after the flush.
  void PauseIncoming(bool must_resume_manually);
  void ResumeIncoming();

  // From the connector's dispatcher.
  [[nodiscard]] bool Accept(Message* message) override;

  bool paused() const { return paused_; }
  bool encountered_error() const { return encountered_error_; }
  Connector* connector() { return &connector_; }
  RouterMode mode() const { return mode_; }
  bool HasEndpointForTesting(uint32_t id);
  void set_next_id_for_testing(uint32_t next_id) { next_id_ = next_id; }

 private:
  class RouterEndpoint;
  struct HeldMessage;
  struct RouterTask;

  enum EndpointStateUpdateType { kEndpointClosed, kPeerEndpointClosed };

  // Id allocation and endpoints; lock held.
  uint32_t AllocateId();
  RouterEndpoint* FindEndpoint(uint32_t id);
  RouterEndpoint* FindOrInsertEndpoint(uint32_t id, bool* inserted);
  void UpdateEndpointState(RouterEndpoint* endpoint,
                           EndpointStateUpdateType type);
  void AppendErrorTask(RouterEndpoint* endpoint);

  // The incoming path; lock held.
  [[nodiscard]] bool RegisterPeerEndpoints(Message* message);
  void RunQueuedTasks(ClientCallPolicy policy,
                      base::SequencedTaskRunner* current_runner);
  [[nodiscard]] bool DeliverMessage(HeldMessage* held, ClientCallPolicy policy,
                                    base::SequencedTaskRunner* current_runner);
  [[nodiscard]] bool DeliverErrorTask(
      RouterTask* task, ClientCallPolicy policy,
      base::SequencedTaskRunner* current_runner);
  void MaybePostToProcessTasks(
      base::TaskRunnerRef<base::SequencedTaskRunner> runner);
  void RunPostedTasks();
  void CloseEndpointsOfMessage(Message* message);
  // Sync messages; lock held.
  [[nodiscard]] bool DeliverNextSyncMessage(uint32_t id);
  [[nodiscard]] bool ExclusiveWaitForReply(uint32_t interface_id,
                                           uint64_t request_id);

  void OnPipeError(bool force_async);
  void OnFlushPipeClosed();
  void StopFlush();

  void AcquireLock() {
    if (lock_) lock_->Acquire();
  }
  void ReleaseLock() {
    if (lock_) lock_->Release();
  }
  class ScopedLock;
  class ScopedUnlock;

  const RouterMode mode_;
  const bool set_side_bit_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  MessageDispatcher dispatcher_{this};
  Connector connector_;
  // The flush in progress: its pipe and the watchers of its closure, one
  // run from tasks and one from every sync wait on the router's sequence
  // (a sync call blocked there must see the flush end too).
  ScopedHandle active_flush_pipe_;
  std::unique_ptr<SimpleWatcher> flush_watcher_;
  std::unique_ptr<SyncWaitHandleWatcher> flush_sync_watcher_;
  struct ExclusiveWait {
    uint32_t interface_id;
    uint64_t request_id;
    bool finished;
  };
  std::optional<ExclusiveWait> exclusive_wait_;
  // Only in kMultiInterface.
  std::optional<base::Lock> lock_;
  PipeControlMessageHandler control_handler_{this};
  PipeControlMessageProxy control_proxy_{&connector_};
  std::map<uint32_t, std::shared_ptr<RouterEndpoint>> endpoints_;
  uint32_t next_id_ = 1;
  std::deque<std::unique_ptr<RouterTask>> tasks_;
  std::map<uint32_t, std::deque<RouterTask*>> sync_tasks_;
  bool posted_ = false;
  base::TaskRunnerRef<base::SequencedTaskRunner> posted_runner_;
  bool running_tasks_ = false;
  bool encountered_error_ = false;
  bool paused_ = false;
  bool must_resume_manually_ = false;
  bool being_destroyed_ = false;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_MULTIPLEX_ROUTER_H_
