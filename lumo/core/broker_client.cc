#include "lumo/core/broker_client.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "base/token.h"
#include "lumo/core/platform_socket.h"

namespace lumo::core {

std::unique_ptr<FramedMessage> WaitForBrokerMessage(
    int socket, BrokerMessageType expected_type, size_t expected_descriptors,
    size_t expected_data_size, std::vector<PlatformHandle>* descriptors) {
  std::unique_ptr<FramedMessage> message = MakeFramedMessage(
      sizeof(BrokerMessageHeader) + expected_data_size, expected_descriptors);
  std::vector<base::ScopedFile> received;
  const ssize_t result = ReceiveBytesAndDescriptors(
      socket, message->MutableData().first, message->size(), &received, true);
  if (result < 0) {
    PLOG(ERROR) << "Recvmsg error";
    return nullptr;
  }
  if (static_cast<size_t>(result) != message->size()) {
    LOG(ERROR) << "Invalid node channel message";
    return nullptr;
  }
  if (received.size() != expected_descriptors) return nullptr;
  // The peer's header size places the payload: in a message of exactly
  // the expected size only our own header size leaves the payload its size
  // (a larger one makes the size wrap).
  if (message->payload_size() !=
      sizeof(BrokerMessageHeader) + expected_data_size) {
    LOG(ERROR) << "Invalid node channel message header";
    return nullptr;
  }
  BrokerMessageHeader header;
  std::memcpy(&header, message->payload(), sizeof(header));
  if (header.type != expected_type) {
    LOG(ERROR) << "Unexpected message";
    return nullptr;
  }
  for (base::ScopedFile& fd : received) descriptors->emplace_back(std::move(fd));
  return message;
}

BrokerClient::BrokerClient(PlatformHandle socket, bool wait_for_channel_handle)
    : socket_(std::move(socket)) {
  CHECK(socket_.is_valid()) << "a broker client needs a connected socket";
  const int flags = fcntl(socket_.GetFD(), F_GETFL);
  PCHECK(flags != -1);
  PCHECK(fcntl(socket_.GetFD(), F_SETFL, flags & ~O_NONBLOCK) == 0);
  if (!wait_for_channel_handle) return;
  std::vector<PlatformHandle> descriptors;
  if (WaitForBrokerMessage(socket_.GetFD(), BrokerMessageType::CHANNEL_HANDLE,
                           1, 0, &descriptors)) {
    inviter_endpoint_ = std::move(descriptors[0]);
  }
}

BrokerClient::~BrokerClient() = default;

base::PlatformSharedMemoryRegion BrokerClient::GetWritableSharedMemoryRegion(
    uint32_t size) {
  base::AutoLock hold(lock_);
  std::unique_ptr<FramedMessage> request =
      MakeFramedMessage(kSharedBufferRequestPayloadSize, 0);
  const BrokerMessageHeader header = {BrokerMessageType::SHARED_BUFFER_REQUEST,
                                      0};
  const SharedBufferRequestData data = {size};
  std::memcpy(request->payload(), &header, sizeof(header));
  std::memcpy(request->payload() + sizeof(header), &data, sizeof(data));
  if (SendBytes(socket_.GetFD(), request->Data().first, request->size()) !=
      static_cast<ssize_t>(request->size())) {
    PLOG(ERROR) << "cannot send a shared buffer request";
    return {};
  }
  // A region comes with two descriptors; a refusal carries none and makes
  // the wait come back empty.
  std::vector<PlatformHandle> descriptors;
  std::unique_ptr<FramedMessage> response = WaitForBrokerMessage(
      socket_.GetFD(), BrokerMessageType::SHARED_BUFFER_RESPONSE, 2,
      sizeof(SharedBufferResponseData), &descriptors);
  if (!response) return {};
  SharedBufferResponseData answer;
  std::memcpy(&answer, response->payload() + sizeof(BrokerMessageHeader),
              sizeof(answer));
  const std::optional<base::OpaqueToken> guid =
      base::OpaqueToken::FromHalves(answer.guid_high, answer.guid_low);
  if (!guid) return {};
  auto region = base::PlatformSharedMemoryRegion::Take(
      base::ScopedFdPair(descriptors[0].TakeFD(), descriptors[1].TakeFD()),
      base::SharedMemoryMode::kWritable, size, *guid);
  if (auto* taken = std::get_if<base::PlatformSharedMemoryRegion>(&region)) {
    return std::move(*taken);
  }
  return {};
}

}  // namespace lumo::core
