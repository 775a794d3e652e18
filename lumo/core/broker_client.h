// BrokerClient: the requesting end of a broker socket. The socket is kept
// blocking, so that a request can wait for its answer synchronously.

#ifndef LUMO_CORE_BROKER_CLIENT_H_
#define LUMO_CORE_BROKER_CLIENT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/platform_shared_memory_region.h"
#include "base/synchronization/lock.h"
#include "lumo/core/broker_messages.h"
#include "lumo/core/channel_message.h"
#include "lumo/core/platform_handle.h"

namespace lumo::core {

// Waits on the blocking `socket` for one broker message of `expected_type`
// with exactly `expected_descriptors` descriptors and `expected_data_size`
// bytes after the broker header. Null (received descriptors closed) when
// anything else arrives.
std::unique_ptr<FramedMessage> WaitForBrokerMessage(
    int socket, BrokerMessageType expected_type, size_t expected_descriptors,
    size_t expected_data_size, std::vector<PlatformHandle>* descriptors);

class BrokerClient {
 public:
  // Takes `socket` (which must hold a descriptor) and makes it blocking.
  // With `wait_for_channel_handle`, waits for the endpoint of the channel
  // to the inviting process.
  BrokerClient(PlatformHandle socket, bool wait_for_channel_handle);
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;
  ~BrokerClient();

  // Empty unless it was received at construction.
  PlatformHandle TakeInviterEndpoint() { return std::move(inviter_endpoint_); }

  // Asks the broker for a writable region of `size` bytes and waits for the
  // answer; invalid when the broker could not make one.
  base::PlatformSharedMemoryRegion GetWritableSharedMemoryRegion(uint32_t size);

 private:
  PlatformHandle socket_;
  PlatformHandle inviter_endpoint_;
  base::Lock lock_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_BROKER_CLIENT_H_
