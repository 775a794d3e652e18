#include "lumo/bindings/multiplex_router.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

using ::test::lumom::Echo;
using ::test::lumom::EchoReceiver;

class PingLog : public Echo {
 public:
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    std::move(callback).Run(value);
  }
  void Ping(const std::string& value) override { pings.push_back(value); }
  std::vector<std::string> pings;
};

// The peer's request to stop reading until `flush_pipe`'s other end closes.
Message PauseUntilFlushMessage(ScopedHandle flush_pipe) {
  Message message(kPipeControlMessageName, 0, 0);
  MessageBuffer* buffer = message.payload_buffer();
  const size_t request = buffer->Allocate(24);
  const uint32_t request_words[4] = {24, 0, 16, kPauseUntilFlushTag};
  std::memcpy(buffer->data() + request, request_words, 16);
  const size_t member = buffer->Allocate(16);
  const uint32_t member_words[2] = {16, 0};
  std::memcpy(buffer->data() + member, member_words, 8);
  SetPointer(buffer, request + 16, member);
  uint32_t index = 0;
  SerializeHandle(std::move(flush_pipe), &message, &index);
  std::memcpy(buffer->data() + member + 8, &index, 4);
  message.set_interface_id(kInvalidInterfaceId);
  message.AttachHandlesForSend();
  return message;
}

class MultiplexRouterTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseCoreThunks();
    ScopedHandle ours;
    ASSERT_EQ(CreateMessagePipe(ours, peer_), LUMO_RESULT_OK);
    receiver_ = std::make_unique<EchoReceiver>(&impl_, std::move(ours),
                                               executor_.GetTaskRunner());
  }

  void Write(Message message) {
    ASSERT_EQ(SystemThunks::WriteMessage(peer_.get(),
                                         message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
  }

  base::ThreadTaskExecutor executor_;
  PingLog impl_;
  ScopedHandle peer_;
  std::unique_ptr<EchoReceiver> receiver_;
};

TEST_F(MultiplexRouterTest, PauseUntilFlushHoldsLaterMessagesBack) {
  struct Case {
    const char* name;
    bool flush_closed_before;  // the other end is gone on arrival
    bool paused_manually;      // the owner paused too, during the flush
  } cases[] = {
      {"flush in progress", false, false},
      {"flush already complete", true, false},
      {"owner pause outlives the flush", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    impl_.pings.clear();
    ScopedHandle flush, flush_peer;
    ASSERT_EQ(CreateMessagePipe(flush, flush_peer), LUMO_RESULT_OK);
    if (c.flush_closed_before) flush_peer.reset();
    Write(PauseUntilFlushMessage(std::move(flush)));
    Write(::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "after"));
    base::RunLoop().RunUntilIdle();
    MultiplexRouter* router = receiver_->router();
    if (c.flush_closed_before) {
      EXPECT_FALSE(router->paused());
      EXPECT_EQ(impl_.pings, std::vector<std::string>{"after"});
      continue;
    }
    EXPECT_TRUE(router->paused());
    EXPECT_TRUE(impl_.pings.empty());
    if (c.paused_manually) router->PauseIncoming(true);
    flush_peer.reset();
    base::RunLoop().RunUntilIdle();
    if (c.paused_manually) {
      EXPECT_TRUE(impl_.pings.empty());
      router->ResumeIncoming();
      base::RunLoop().RunUntilIdle();
    }
    EXPECT_FALSE(router->paused());
    EXPECT_EQ(impl_.pings, std::vector<std::string>{"after"});
    EXPECT_FALSE(receiver_->client()->encountered_error());
  }
}

}  // namespace
}  // namespace lumo
