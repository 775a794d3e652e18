#ifndef LUMO_BINDINGS_PENDING_HANDLES_H_
#define LUMO_BINDINGS_PENDING_HANDLES_H_

// Pipe ends that travel inside messages before anyone binds them: the
// receiving end keeps the connection group of the receiver that read it,
// the remote end its interface version.

#include <stdint.h>

#include "lumo/bindings/connection_group.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class PendingReceiverHandle {
 public:
  PendingReceiverHandle() = default;
  explicit PendingReceiverHandle(ScopedHandle pipe) : pipe_(std::move(pipe)) {}
  PendingReceiverHandle(PendingReceiverHandle&&) noexcept = default;
  PendingReceiverHandle& operator=(PendingReceiverHandle&& other) noexcept {
    pipe_ = std::move(other.pipe_);
    connection_group_ = std::move(other.connection_group_);
    return *this;
  }
  // The group first, then the pipe.
  ~PendingReceiverHandle() { connection_group_.Reset(); }

  bool is_valid() const { return pipe_.is_valid(); }
  LumoHandle handle() const { return pipe_.get(); }
  ScopedHandle PassPipe() { return std::move(pipe_); }
  void set_connection_group(ConnectionGroup::Ref group) {
    connection_group_ = std::move(group);
  }
  const ConnectionGroup::Ref& connection_group() const {
    return connection_group_;
  }
  ConnectionGroup::Ref TakeConnectionGroup() {
    return std::move(connection_group_);
  }

 private:
  ScopedHandle pipe_;
  ConnectionGroup::Ref connection_group_;
};

class PendingRemoteHandle {
 public:
  PendingRemoteHandle() = default;
  PendingRemoteHandle(ScopedHandle pipe, uint32_t version)
      : pipe_(std::move(pipe)), version_(version) {}
  PendingRemoteHandle(PendingRemoteHandle&& other) noexcept {
    *this = std::move(other);
  }
  PendingRemoteHandle& operator=(PendingRemoteHandle&& other) noexcept {
    pipe_ = std::move(other.pipe_);
    version_ = std::exchange(other.version_, 0);
    return *this;
  }

  bool is_valid() const { return pipe_.is_valid(); }
  LumoHandle handle() const { return pipe_.get(); }
  uint32_t version() const { return version_; }
  ScopedHandle PassPipe() { return std::move(pipe_); }

 private:
  ScopedHandle pipe_;
  uint32_t version_ = 0;
};

// Short names for the two pending ends.
using PendingReceiver = PendingReceiverHandle;
using PendingRemote = PendingRemoteHandle;

// Takes the pipe at `encoded_index` into `out`, closing what it held; the
// receiver joins the group of the receiver that read `message` (a strong
// copy).
void DeserializeInterfaceEndpoint(uint32_t encoded_index, Message* message,
                                  PendingReceiverHandle* out);

}  // namespace lumo

#endif  // LUMO_BINDINGS_PENDING_HANDLES_H_
