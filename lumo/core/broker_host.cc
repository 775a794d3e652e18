#include "lumo/core/broker_host.h"

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/memory/platform_shared_memory_region.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/this_thread.h"
#include "lumo/core/broker_messages.h"

namespace lumo::core {

BrokerHost::BrokerHost(const base::Process& client_process,
                       PlatformChannelEndpoint endpoint,
                       ProcessErrorCallback process_error_callback)
    : process_error_callback_(std::move(process_error_callback)) {
  base::ThisThread::AddDestructionObserver(this);
  CHECK(endpoint.is_valid()) << "a broker host needs a connected socket";
  channel_ = Channel::Create(this, std::move(endpoint),
                             client_process.IsValid()
                                 ? HandlePolicy::kAcceptHandles
                                 : HandlePolicy::kRejectHandles,
                             base::GetCurrentSingleThreadTaskRunner());
  channel_->Start();
}

BrokerHost::~BrokerHost() {
  base::ThisThread::RemoveDestructionObserver(this);
  if (channel_) {
    channel_->ShutDown();
    channel_ = nullptr;
  }
}

void BrokerHost::DeliverMessage(const void* payload, size_t size,
                                std::vector<PlatformHandle> /*handles*/) {
  // Descriptors that came along are closed with `handles`.
  if (size != kSharedBufferRequestPayloadSize) return;
  BrokerMessageHeader header;
  std::memcpy(&header, payload, sizeof(header));
  if (header.type != BrokerMessageType::SHARED_BUFFER_REQUEST) return;
  SharedBufferRequestData request;
  std::memcpy(&request, static_cast<const uint8_t*>(payload) + sizeof(header),
              sizeof(request));
  OnBufferRequest(request.size);
}

void BrokerHost::OnBufferRequest(uint32_t size) {
  base::PlatformSharedMemoryRegion region;
  if (size >= 1 && size < base::PlatformSharedMemoryRegion::kMaxSize) {
    region = base::PlatformSharedMemoryRegion::CreateWritable(size);
  }
  std::vector<TransitHandle> handles;
  SharedBufferResponseData data = {};
  if (region.IsValid()) {
    data.guid_high = region.GetGuid()->high();
    data.guid_low = region.GetGuid()->low();
    base::ScopedFdPair fds = region.PassPlatformHandle();
    handles.emplace_back(std::move(fds.fd));
    handles.emplace_back(std::move(fds.readonly_fd));
  }
  std::unique_ptr<FramedMessage> message =
      MakeFramedMessage(kSharedBufferResponsePayloadSize, handles.size());
  const BrokerMessageHeader header = {BrokerMessageType::SHARED_BUFFER_RESPONSE,
                                      0};
  std::memcpy(message->payload(), &header, sizeof(header));
  std::memcpy(message->payload() + sizeof(header), &data, sizeof(data));
  if (!handles.empty()) message->AttachTransitHandles(std::move(handles));
  channel_->Write(std::move(message));
}

void BrokerHost::ReportError(ChannelError error) {
  if (error == ChannelError::kReceivedMalformedData &&
      process_error_callback_) {
    process_error_callback_.Run("Broker host received malformed message");
  }
  delete this;
}

void BrokerHost::OnIOThreadEnding() { delete this; }

}  // namespace lumo::core
