// BrokerHost: serves shared memory to a process that cannot create it
// itself. It answers each request on its channel with a new writable
// region's two descriptors. It lives on the thread it was made on and
// deletes itself when its channel fails or that thread's loop ends.

#ifndef LUMO_CORE_BROKER_HOST_H_
#define LUMO_CORE_BROKER_HOST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/process/process.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "lumo/core/channel.h"

namespace lumo::core {

class BrokerHost : public ChannelDelegate, public base::DestructionObserver {
 public:
  using ProcessErrorCallback = base::ReusableCallback<void(const std::string&)>;

  // Without a valid `client_process` the channel refuses handles. The
  // endpoint must hold a socket. The current thread must be an IO thread.
  BrokerHost(const base::Process& client_process,
             PlatformChannelEndpoint endpoint,
             ProcessErrorCallback process_error_callback);
  ~BrokerHost() override;

  BrokerHost(const BrokerHost&) = delete;
  BrokerHost& operator=(const BrokerHost&) = delete;

  // ChannelDelegate:
  bool ServesNexo() override { return false; }
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override;
  void ReportError(ChannelError error) override;
  void ChannelGone() override {}

 private:
  void OnIOThreadEnding();
  // base::DestructionObserver:
  void WillDestroyCurrentLoop() override { OnIOThreadEnding(); }

  void OnBufferRequest(uint32_t size);

  ProcessErrorCallback process_error_callback_;
  Ref<Channel> channel_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_BROKER_HOST_H_
