#ifndef LUMO_BINDINGS_BINDING_STATE_H_
#define LUMO_BINDINGS_BINDING_STATE_H_

// What a bound receiver and a bound remote hold: the router over the pipe
// and the endpoint client of the pipe's primary interface. A receiver
// builds both when it is bound and reads at once; a remote keeps its pipe,
// version and task runner until its first use.

#include <stdint.h>

#include <memory>
#include <span>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "lumo/bindings/message_dispatcher.h"
#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/pending_handles.h"

namespace lumo {

// `task_runner`, or the calling sequence's default runner when it is null
// (there must be one).
base::TaskRunnerRef<base::SequencedTaskRunner> ResolveTaskRunner(
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner);

class BindingStateBase {
 public:
  BindingStateBase() = default;
  BindingStateBase(const BindingStateBase&) = delete;
  BindingStateBase& operator=(const BindingStateBase&) = delete;
  // Weak handles die first, then the client, then the router (which
  // closes the pipe).
  ~BindingStateBase() = default;

  // Binds `receiver` and starts reading. A second bind replaces the first.
  void BindInternal(PendingReceiverHandle receiver,
                    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                    const char* interface_name,
                    std::unique_ptr<MessageReceiver> request_validator,
                    std::span<const uint32_t> sync_method_ordinals,
                    MessageReceiverWithResponder* stub,
                    uint32_t interface_version,
                    bool has_associated_interfaces = false,
                    MessageMethodInfoFunction method_info_function = nullptr,
                    MessageTraceNameFunction trace_name_function = nullptr);
  // Does nothing when unbound.
  void Close();
  // Tells the peer why, then closes.
  void CloseWithReason(uint32_t custom_reason, const std::string& description);
  void SetFilter(std::unique_ptr<MessageFilter> filter);
  // Reports the message now being dispatched when run, then closes this
  // binding if it still exists: a receiver that reports a bad message
  // always loses its pipe.
  ReportBadMessageCallback GetBadMessageCallback();

  bool is_bound() const { return router_ != nullptr; }
  InterfaceEndpointClient* endpoint_client() { return endpoint_client_.get(); }
  MultiplexRouter* router() { return router_.get(); }

 private:
  std::shared_ptr<MultiplexRouter> router_;
  std::unique_ptr<InterfaceEndpointClient> endpoint_client_;
  base::WeakHandleFactory<BindingStateBase> weak_factory_{this};
};

class RemoteStateBase {
 public:
  RemoteStateBase() = default;
  RemoteStateBase(const RemoteStateBase&) = delete;
  RemoteStateBase& operator=(const RemoteStateBase&) = delete;
  ~RemoteStateBase();

  // Keeps the pipe, its version and the runner. A pipe still held, or the
  // router and client made over it, are closed and dropped first.
  void Bind(PendingRemoteHandle remote,
            base::TaskRunnerRef<base::SequencedTaskRunner> task_runner);
  // Builds the router and the client, then starts reading. False, with the
  // validator destroyed, when no pipe is held (unbound or initialised).
  // Associated interfaces (either flag) need a router that may serve
  // endpoints on other sequences.
  [[nodiscard]] bool InitializeEndpointClient(
      bool has_associated_interfaces, bool has_sync_methods,
      bool has_associated_sync_methods,
      std::unique_ptr<MessageReceiver> payload_validator,
      const char* interface_name,
      MessageMethodInfoFunction method_info_function = nullptr,
      MessageTraceNameFunction trace_name_function = nullptr);
  // The pipe back, from the router once it exists, with the bound version.
  PendingRemoteHandle Unbind();
  void Swap(RemoteStateBase& other);

  bool is_bound() const { return router_ || pipe_.is_valid(); }
  uint32_t version() const { return version_; }
  InterfaceEndpointClient* endpoint_client() { return endpoint_client_.get(); }
  MultiplexRouter* router() { return router_.get(); }

 private:
  std::shared_ptr<MultiplexRouter> router_;
  std::unique_ptr<InterfaceEndpointClient> endpoint_client_;
  ScopedHandle pipe_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  uint32_t version_ = 0;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_BINDING_STATE_H_
