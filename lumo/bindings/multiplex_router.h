#ifndef LUMO_BINDINGS_MULTIPLEX_ROUTER_H_
#define LUMO_BINDINGS_MULTIPLEX_ROUTER_H_

// Carries the messages of the pipe's primary interface between its
// connector and the endpoint client attached to it. Associated interfaces
// (ids other than 0) are refused: a message for them closes the pipe. The
// peer's notice that its endpoint closed, with its reason, reaches the
// client; its request to pause until a flush stops reading until the flush
// pipe's other end closes.

#include <stdint.h>

#include <memory>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/connector.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/message_dispatcher.h"
#include "lumo/bindings/pipe_control_message.h"
#include "lumo/bindings/simple_watcher.h"

namespace lumo {

class InterfaceEndpointClient;

inline constexpr uint32_t kPrimaryInterfaceId = 0;
inline constexpr uint32_t kInvalidInterfaceId = 0xFFFFFFFF;

// What an endpoint client sends and waits through.
class EndpointController {
 public:
  virtual ~EndpointController() = default;
  virtual bool SendMessage(Message* message) = 0;
  // Reads and dispatches this pipe's messages until `should_stop` is true
  // or the pipe fails; false when it failed first.
  virtual bool SyncWatch(const bool& should_stop) = 0;
};

class MultiplexRouter : public MessageReceiver,
                        public EndpointController,
                        public PipeControlDelegate {
 public:
  enum RouterMode : uint32_t {
    kSingleInterface = 0,
    kSingleInterfaceWithSyncMethods = 1,
  };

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
  // The client gets every message of the primary interface, on the
  // router's sequence.
  EndpointController* AttachClient(InterfaceEndpointClient* client);
  void DetachClient();
  // Reports the pipe as broken, from a later task.
  void RaiseError();
  // Closes the pipe; the local client is not told.
  void CloseMessagePipe();
  // Tells the peer why, then closes the pipe.
  void CloseWithReason(const DisconnectReason& reason);
  // Stops reading. Unless `must_resume_manually`, the end of a flush
  // resumes it; otherwise only ResumeIncoming does, after the flush.
  void PauseIncoming(bool must_resume_manually);
  void ResumeIncoming();
  bool paused() const { return paused_; }

  bool encountered_error() const { return encountered_error_; }
  Connector* connector() { return &connector_; }

  // From the connector's dispatcher.
  bool Accept(Message* message) override;
  // EndpointController:
  bool SendMessage(Message* message) override;
  bool SyncWatch(const bool& should_stop) override;
  // PipeControlDelegate:
  bool OnPeerEndpointClosed(
      uint32_t interface_id,
      const std::optional<DisconnectReason>& reason) override;
  bool WaitForFlushToComplete(ScopedHandle flush_pipe) override;

 private:
  void OnPipeError();
  void NotifyLocalEndpointOfPeerClosure();
  void OnFlushPipeClosed();
  void StopFlush();

  const RouterMode mode_;
  const bool set_side_bit_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  MessageDispatcher dispatcher_{this};
  Connector connector_;
  PipeControlMessageHandler control_handler_{this};
  PipeControlMessageProxy control_proxy_{&connector_};
  InterfaceEndpointClient* client_ = nullptr;
  std::optional<DisconnectReason> peer_closed_reason_;
  bool encountered_error_ = false;
  bool paused_ = false;
  bool must_resume_manually_ = false;
  // The flush in progress: its pipe and the watcher of its closure.
  ScopedHandle active_flush_pipe_;
  std::unique_ptr<SimpleWatcher> flush_watcher_;
  base::WeakHandleFactory<MultiplexRouter> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_MULTIPLEX_ROUTER_H_
