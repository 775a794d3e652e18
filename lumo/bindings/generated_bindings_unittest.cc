// Behaviour of the generated code that the Echo interface does not reach:
// nesting depth, handle order, readers that refuse validated data, and the
// responder path of interfaces without replies.

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/fixture.lumom.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {
namespace {

using ::test::lumom::Fixture;
using ::test::lumom::FixtureRemote;
using ::test::lumom::OneWayStub;

std::string Check(std::vector<uint64_t> words, size_t handles,
                  bool (*validate)(const void*, ValidationContext*)) {
  test::ErrorLogCapture log;
  ValidationContext context(words.data(), words.size() * 8, handles, 0, nullptr,
                            "test.lumom.Fixture");
  if (validate(words.data(), &context)) return "";
  return log.lines().empty() ? "rejected silently" : log.lines()[0];
}

// `levels` nodes below the first, each pointing to the next.
std::vector<uint64_t> Chain(int levels) {
  std::vector<uint64_t> words;
  for (int i = 0; i <= levels; ++i) {
    words.push_back(16);  // {16, 0}
    words.push_back(i < levels ? 8 : 0);
  }
  return words;
}

TEST(GeneratedBindingsTest, NestingDepthStopsPast200) {
  EXPECT_EQ(Check(Chain(200), 0, &::test::lumom::ValidateNode), "");
  EXPECT_EQ(Check(Chain(201), 0, &::test::lumom::ValidateNode),
            "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH");
}

TEST(GeneratedBindingsTest, HandlesInOrderAndInRange) {
  const struct {
    uint32_t first, second;
    const char* want;
  } cases[] = {
      {0, 1, ""},
      {0, 0xFFFFFFFF, ""},
      {1, 0, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {0, 0, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {0, 2, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {0xFFFFFFFF, 1,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
    std::vector<uint64_t> words{16, c.first | uint64_t{c.second} << 32};
    EXPECT_EQ(Check(words, 2, &::test::lumom::ValidateHandlePair), c.want);
  }
}

class GeneratedInterfaceTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
  base::ThreadTaskExecutor executor_;
};

TEST_F(GeneratedInterfaceTest, AnUnreadableReplyIsReportedAndDropped) {
  ScopedHandle ours, peer;
  ASSERT_EQ(CreateMessagePipe(ours, peer), LUMO_RESULT_OK);
  FixtureRemote remote(std::move(ours), executor_.GetTaskRunner());
  int replies = 0;
  remote->Fetch(base::BindSingleUse(
      [](int* replies, const ::test::lumom::ShortText&) { ++*replies; },
      &replies));
  base::RunLoop().RunUntilIdle();
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::ReadMessage(peer.get(), nullptr, &raw),
            LUMO_RESULT_OK);
  Message request(raw);

  test::FakeSystemThunks fake;
  Message reply(Fixture::kFetchName, kMessageIsResponse, 0);
  // Five bytes where the reader takes at most four; validation passes.
  ::test::lumom::SerializeFixtureFetchResponseParams(
      &reply, ::test::lumom::ShortText{"abcd"});
  reply.set_request_id(request.request_id());
  const uint8_t* params = reply.payload();
  uint64_t text_record, text;
  std::memcpy(&text_record, params + 8, 8);
  std::memcpy(&text, params + 8 + text_record + 8, 8);
  uint8_t* array = reply.mutable_payload() + 8 + text_record + 8 + text;
  const uint32_t header[2] = {8 + 5, 5};
  std::memcpy(array, header, 8);
  array[8 + 4] = 'e';
  ASSERT_EQ(SystemThunks::WriteMessage(peer.get(), reply.TakeSystemMessage(),
                                       nullptr),
            LUMO_RESULT_OK);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(replies, 0);
  ASSERT_EQ(fake.bad_messages.size(), 1u);
  EXPECT_EQ(fake.bad_messages[0],
            "Validation failed for test.lumom.Fixture.0  response "
            "[VALIDATION_ERROR_DESERIALIZATION_FAILED]");
}

// Counts the responders it sees destroyed.
class CountingResponder : public MessageResponder {
 public:
  explicit CountingResponder(int* destroyed) : destroyed_(destroyed) {}
  ~CountingResponder() override { ++*destroyed_; }
  bool Accept(Message*) override { return true; }
  bool IsConnected() override { return true; }

 private:
  int* destroyed_;
};

TEST_F(GeneratedInterfaceTest, NoReplyInterfacesDiscardResponders) {
  OneWayStub stub(nullptr);
  Message message(7, kMessageExpectsResponse, 0);
  int destroyed = 0;
  EXPECT_FALSE(stub.AcceptWithResponder(
      &message, std::make_unique<CountingResponder>(&destroyed)));
  EXPECT_EQ(destroyed, 1);
}

// The generated Echo lays out its params as the hand-written one did.
TEST_F(GeneratedInterfaceTest, EchoParamsBytes) {
  Message message = ::test::lumom::BuildEchoMessage(
      ::test::lumom::Echo::kPingName, 0, "hello");
  EXPECT_EQ(test::LowerHex(message.payload(), 32),
            "1000000000000000"    // {16, 0}
            "0800000000000000"    // the string, 8 bytes on
            "0d00000005000000"    // {13, 5}
            "68656c6c6f000000");  // "hello", padded
  EXPECT_EQ(message.data_num_bytes(), 56u + 32u);
}

TEST_F(GeneratedInterfaceTest, MethodInfoAndTraceNames) {
  Message fetch(Fixture::kFetchName, 0, 0);
  Message reply(Fixture::kFetchName, kMessageIsResponse, 0);
  Message unknown(0x99, 0, 0);
  ASSERT_NE(Fixture::MethodInfoForMessage(fetch), nullptr);
  EXPECT_EQ(Fixture::MethodInfoForMessage(fetch)(),
            Fixture::Fetch_MethodStableHash());
  EXPECT_NE(Fixture::Fetch_MethodStableHash(),
            Fixture::Notify_MethodStableHash());
  EXPECT_EQ(Fixture::MethodInfoForMessage(unknown), nullptr);
  EXPECT_STREQ(Fixture::MessageTraceName(fetch), "Receive lumo message");
  EXPECT_STREQ(Fixture::MessageTraceName(reply), "Receive lumo reply");
}

}  // namespace
}  // namespace lumo
