#ifndef LUMO_BINDINGS_SCOPED_INTERFACE_ENDPOINT_HANDLE_H_
#define LUMO_BINDINGS_SCOPED_INTERFACE_ENDPOINT_HANDLE_H_

// Names one interface endpoint on a multiplex router: an interface id and
// the router (its group controller) that routes it. The handle owns the
// endpoint: destroying or resetting it closes the endpoint on the router,
// optionally with a reason the router passes to the peer.
//
// Two handles can also be made as a pair that belongs to no router yet
// (pending association). Sending one of them inside a message lets the
// carrying router assign an id; the other one then becomes that id on that
// router, and its association handler runs.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"

namespace lumo {

inline constexpr uint32_t kPrimaryInterfaceId = 0;
inline constexpr uint32_t kInvalidInterfaceId = 0xFFFFFFFF;
// Set on every id a remote's router allocates, clear on a receiver's.
inline constexpr uint32_t kInterfaceIdSideBit = 0x80000000;

inline bool IsValidInterfaceId(uint32_t id) { return id != kInvalidInterfaceId; }

struct DisconnectReason {
  uint32_t custom_reason = 0;
  std::string description;
};

class EndpointController;
class InterfaceEndpointClient;
class ScopedInterfaceEndpointHandle;

// What endpoint handles, messages and endpoint clients see of a router.
class EndpointGroupController {
 public:
  virtual ~EndpointGroupController() = default;

  // An id for `handle`, which is being sent and waits for association;
  // kInvalidInterfaceId for a handle that does not wait.
  virtual uint32_t AssignInterfaceId(ScopedInterfaceEndpointHandle& handle) = 0;
  // The local handle of `id`; invalid when refused.
  virtual ScopedInterfaceEndpointHandle MakeLocalEndpointHandle(
      uint32_t id) = 0;
  // The handle of `id` was closed here.
  virtual void CloseEndpoint(uint32_t id,
                             const std::optional<DisconnectReason>& reason) = 0;
  // The peer of `id` will never answer (its handle was never sent).
  virtual void NotifyLocalEndpointOfPeerClosure(uint32_t id) = 0;
  virtual EndpointController* AttachClient(
      const ScopedInterfaceEndpointHandle& handle,
      InterfaceEndpointClient* client,
      base::TaskRunnerRef<base::SequencedTaskRunner> runner) = 0;
  virtual void DetachClient(const ScopedInterfaceEndpointHandle& handle) = 0;
  // Reports the pipe as broken.
  virtual void RaiseError() = 0;
  virtual bool WantsSerializedMessages() = 0;
};

enum AssociationEvent : uint32_t {
  kAssociated = 0,
  kPeerClosedBeforeAssociation = 1,
};

class ScopedInterfaceEndpointHandle {
 public:
  using AssociationEventCallback =
      base::SingleUseCallback<void(AssociationEvent)>;

  // An empty handle.
  ScopedInterfaceEndpointHandle();
  // The handle of `id` on `controller`; made by the router.
  ScopedInterfaceEndpointHandle(
      uint32_t id, std::shared_ptr<EndpointGroupController> controller);
  ScopedInterfaceEndpointHandle(ScopedInterfaceEndpointHandle&& other) noexcept;
  ScopedInterfaceEndpointHandle& operator=(
      ScopedInterfaceEndpointHandle&& other) noexcept;
  ScopedInterfaceEndpointHandle(const ScopedInterfaceEndpointHandle&) = delete;
  ScopedInterfaceEndpointHandle& operator=(
      const ScopedInterfaceEndpointHandle&) = delete;
  // Closes the endpoint without a reason.
  ~ScopedInterfaceEndpointHandle();

  // Two handles waiting for association with each other.
  static void CreatePairPendingAssociation(
      ScopedInterfaceEndpointHandle* handle0,
      ScopedInterfaceEndpointHandle* handle1);

  bool IsValid() const;
  bool IsPendingAssociation() const;
  uint32_t Id() const;
  // Not a new reference.
  EndpointGroupController* GroupController() const;
  std::optional<lumo::DisconnectReason> DisconnectReason() const;

  // Runs `handler` on the calling sequence once the handle is associated
  // (at once, from a posted task, when it is already) or its peer closed
  // before association. An empty handler clears the one set.
  void SetAssociationEventHandler(AssociationEventCallback handler);

  void Reset();
  void ResetWithReason(uint32_t custom_reason, const std::string& description);

  // The router, assigning `id` to this handle while it is sent: the peer
  // handle becomes `id` on `controller`. False when the peer is gone.
  [[nodiscard]] bool NotifyAssociation(
      uint32_t id, std::shared_ptr<EndpointGroupController> controller);

  class State;

 private:
  void ResetInternal(const std::optional<lumo::DisconnectReason>& reason);

  std::shared_ptr<State> state_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_SCOPED_INTERFACE_ENDPOINT_HANDLE_H_
