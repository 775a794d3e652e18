/*
 * Drives a broker host and its client over a real socket pair, with requests that are answered,
 * ignored or refused. The fixture runs the host on an IO thread while the test thread writes raw
 * frames to the other end and blocks for the answers. Each fixture test starts the host first and
 * stops the IO thread last, since the host's error callback points back into the fixture. The last
 * test needs no host: it feeds altered headers to the client's wait function.
 */
#include "lumo/core/broker_host.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/broker_client.h"
#include "lumo/core/platform_socket.h"

namespace lumo::core {
namespace {

std::unique_ptr<FramedMessage> BrokerMessage(BrokerMessageType type,
                                             const void* data, size_t size,
                                             size_t handles = 0) {
  std::unique_ptr<FramedMessage> message =
      MakeFramedMessage(sizeof(BrokerMessageHeader) + size, handles);
  const BrokerMessageHeader header = {type, 0};
  std::memcpy(message->payload(), &header, sizeof(header));
  if (size) std::memcpy(message->payload() + sizeof(header), data, size);
  return message;
}

// A short write counts as a failure too, since the reader would then wait for the rest of the
// frame. The ASSERT leaves only this function; the calling test carries on.
void Send(int socket, std::unique_ptr<FramedMessage> message) {
  ASSERT_EQ(static_cast<ssize_t>(message->size()),
            SocketWrite(socket, message->Data().first, message->size()));
}

// The host on an IO thread of its own; the test talks to it through a
// blocking socket.
class BrokerHostTest : public testing::Test {
 protected:
  void StartHost(bool valid_client) {
    ASSERT_TRUE(
        io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    PlatformChannel pair;
    PlatformHandle client = pair.TakeRemoteEndpoint().TakePlatformHandle();
    // Read before the handle is moved into client_owner_. client_ is a bare number that owns
    // nothing, so the tests do not close it themselves.
    client_ = client.GetFD();
    client_owner_ = std::make_unique<BrokerClient>(std::move(client), false);
    // The lambda below is not mutable, so an endpoint captured by value would be const and could
    // not be moved out; through the shared pointer it can be.
    auto endpoint =
        std::make_shared<PlatformChannelEndpoint>(pair.TakeLocalEndpoint());
    io_thread_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([this, valid_client, endpoint] {
          // Owns itself from here on.
          new BrokerHost(valid_client ? base::Process(getpid())
                                      : base::Process(),
                         std::move(*endpoint),
                         base::BindReusable([this](const std::string& text) {
                           // Written before the signal, so a test that returns from error_.Wait()
                           // reads the finished text.
                           error_text_ = text;
                           error_.Signal();
                         }));
        }));
  }

  void SendRequest(uint32_t size) {
    const SharedBufferRequestData request = {size};
    Send(client_, BrokerMessage(BrokerMessageType::SHARED_BUFFER_REQUEST,
                                &request, sizeof(request)));
  }

  base::Thread io_thread_{"broker IO"};
  std::unique_ptr<BrokerClient> client_owner_;
  int client_ = -1;
  std::string error_text_;
  base::WaitableEvent error_{base::WaitableEvent::ResetMode::MANUAL,
                             base::WaitableEvent::StartState::UNSIGNALED};
};

TEST_F(BrokerHostTest, ServesRegionsAndIgnoresWhatItDoesNotKnow) {
  StartHost(true);
  // Neither a request with trailing bytes nor a response is answered: the
  // first answer to arrive is the one for the 4096-byte request.
  const uint32_t padded[2] = {4096, 0};
  Send(client_, BrokerMessage(BrokerMessageType::SHARED_BUFFER_REQUEST, padded,
                              sizeof(padded)));
  const SharedBufferResponseData stray = {};
  Send(client_, BrokerMessage(BrokerMessageType::SHARED_BUFFER_RESPONSE, &stray,
                              sizeof(stray)));
  base::PlatformSharedMemoryRegion region =
      client_owner_->GetWritableSharedMemoryRegion(4096);
  ASSERT_TRUE(region.IsValid());
  EXPECT_EQ(4096u, region.GetSize());
  EXPECT_EQ(base::SharedMemoryMode::kWritable, region.GetMode());

  SendRequest(0);
  std::vector<PlatformHandle> descriptors;
  std::unique_ptr<FramedMessage> refusal = WaitForBrokerMessage(
      client_, BrokerMessageType::SHARED_BUFFER_RESPONSE, 0,
      sizeof(SharedBufferResponseData), &descriptors);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(24u, refusal->payload_size());
  SharedBufferResponseData answer;
  std::memcpy(&answer, refusal->payload() + 8, sizeof(answer));
  EXPECT_EQ(0u, answer.guid_high | answer.guid_low);
  EXPECT_TRUE(descriptors.empty());
  io_thread_.Stop();
}

TEST_F(BrokerHostTest, DescriptorsFromAnUnknownClientEndTheHost) {
  StartHost(false);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::unique_ptr<FramedMessage> message =
      BrokerMessage(BrokerMessageType::SHARED_BUFFER_REQUEST, "xxxx", 4, 1);
  // The header announces one descriptor while the message object holds none; the pipe end travels
  // beside it through the explicit send below. The payload has the 12 bytes of a proper request,
  // so the descriptor is what gets it refused.
  message->AttachHandles({});
  message->FullHeaderView()->num_handles = 1;
  struct iovec iov = {message->MutableData().first, message->size()};
  ASSERT_EQ(static_cast<ssize_t>(message->size()),
            SocketSendWithDescriptors(client_, &iov, 1,
                                      std::span<const int>(fds, 1)));
  // Sending gave the kernel its own reference to the pipe end, so both local descriptors can be
  // closed at once.
  close(fds[0]);
  close(fds[1]);
  error_.Wait();
  EXPECT_EQ("Broker host received malformed message", error_text_);
  // The host went away and took its socket with it.
  char byte;
  // Blocks until the host's end is closed, then reports end of stream as 0.
  EXPECT_EQ(0, recv(client_, &byte, 1, 0));
  io_thread_.Stop();
}

TEST_F(BrokerHostTest, ClientWaitRefusesAnotherType) {
  StartHost(true);
  SendRequest(64);
  std::vector<PlatformHandle> descriptors;
  // The descriptor count and payload size asked for are those of the reply to a valid request, so
  // the type is the only mismatch.
  EXPECT_FALSE(WaitForBrokerMessage(client_, BrokerMessageType::CHANNEL_HANDLE,
                                    2, sizeof(SharedBufferResponseData),
                                    &descriptors));
  EXPECT_TRUE(descriptors.empty());
  io_thread_.Stop();
}

// The peer's header size does not steer where the payload is read: a
// message whose header claims more than our own header is refused.
TEST(BrokerClientTest, AWaitRefusesAHeaderSizeOtherThanItsOwn) {
  // The message is 24 bytes long, 16 of header and 8 of payload. The sizes tried are too small
  // (0), correct (16), the whole message (24) and far past its end (65520); only 16 may pass.
  for (uint16_t header_bytes : {uint16_t{0}, uint16_t{16}, uint16_t{24},
                                uint16_t{0xFFF0}}) {
    SCOPED_TRACE(header_bytes);
    PlatformChannel pair;
    PlatformHandle near = pair.TakeLocalEndpoint().TakePlatformHandle();
    PlatformHandle far = pair.TakeRemoteEndpoint().TakePlatformHandle();
    std::unique_ptr<FramedMessage> message =
        BrokerMessage(BrokerMessageType::CHANNEL_HANDLE, nullptr, 0);
    // Bytes 4-5 of the 16-byte header: its size.
    std::memcpy(message->MutableData().first + 4, &header_bytes, 2);
    Send(far.GetFD(), std::move(message));
    std::vector<PlatformHandle> descriptors;
    EXPECT_EQ(WaitForBrokerMessage(near.GetFD(),
                                   BrokerMessageType::CHANNEL_HANDLE, 0, 0,
                                   &descriptors) != nullptr,
              header_bytes == 16);
  }
}

}  // namespace
}  // namespace lumo::core
