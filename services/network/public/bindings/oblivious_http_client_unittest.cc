#include "services/network/public/bindings/oblivious_http_client.lumom.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;

class RecordingClient : public ObliviousHttpClient {
 public:
  void OnCompleted(const ObliviousHttpCompletionResult& result) override {
    results.push_back(result);
  }
  std::vector<ObliviousHttpCompletionResult> results;
};

class ObliviousHttpClientTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // What a remote sends for `result`.
  lumo::Message Sent(const ObliviousHttpCompletionResult& result) {
    RawPipePeer peer;
    ObliviousHttpClientRemote remote(peer.Open(), executor_.GetTaskRunner());
    remote->OnCompleted(result);
    std::optional<lumo::Message> sent = peer.Read();
    EXPECT_TRUE(sent.has_value());
    return sent ? std::move(*sent) : lumo::Message();
  }

  base::ThreadTaskExecutor executor_;
};

ObliviousHttpCompletionResult Inner() {
  // A raw header block: NUL-separated lines ending in two NULs.
  static constexpr char kHeaders[] = "HTTP/1.1 201\0a: b\0";
  return ObliviousHttpCompletionResult(
      std::in_place_index<2>,
      ObliviousHttpInnerResponse{
          201,
          ResponseHeadersRecord{
              std::vector<uint8_t>(kHeaders, kHeaders + sizeof(kHeaders))},
          "body"});
}

TEST_F(ObliviousHttpClientTest, NumbersTravelInTheUnionsValue) {
  const struct {
    ObliviousHttpCompletionResult result;
    uint32_t tag;
    uint64_t value;
  } cases[] = {
      {ObliviousHttpCompletionResult(std::in_place_index<0>, -2), 0,
       0xFFFFFFFE},
      {ObliviousHttpCompletionResult(std::in_place_index<1>, 500), 1, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    lumo::Message sent = Sent(c.result);
    EXPECT_EQ(sent.name(), ObliviousHttpClient::kOnCompletedName);
    EXPECT_EQ(sent.flags(), 0u);
    EXPECT_EQ(sent.payload_num_bytes(), 24u);
    EXPECT_EQ(ParamsU32(sent, 0), 24u);
    EXPECT_EQ(ParamsU32(sent, 8), 16u);
    EXPECT_EQ(ParamsU32(sent, 12), c.tag);
    EXPECT_EQ(ParamsU64(sent, 16), c.value);
  }
}

TEST_F(ObliviousHttpClientTest, TheInnerResponseIsBehindAPointer) {
  lumo::Message sent = Sent(Inner());
  EXPECT_EQ(ParamsU32(sent, 12), 2u);
  const uint64_t inner = ParamsTarget(sent, 16);
  ASSERT_EQ(inner, 24u);
  EXPECT_EQ(ParamsU32(sent, inner), 32u);
  EXPECT_EQ(ParamsU32(sent, inner + 8), 201u);
  EXPECT_NE(ParamsTarget(sent, inner + 16), 0u);
  EXPECT_NE(ParamsTarget(sent, inner + 24), 0u);
}

TEST_F(ObliviousHttpClientTest, ResultsArriveEqualAndBadTagsClose) {
  const struct {
    const char* name;
    ObliviousHttpCompletionResult result;
    uint32_t tag_override;  // 0 keeps the written tag
    const char* log_line;   // null when dispatched
  } cases[] = {
      {"net error", ObliviousHttpCompletionResult(std::in_place_index<0>, -2),
       0, nullptr},
      {"outer status",
       ObliviousHttpCompletionResult(std::in_place_index<1>, 500), 0, nullptr},
      {"inner response", Inner(), 0, nullptr},
      {"tag 3", ObliviousHttpCompletionResult(std::in_place_index<1>, 500), 3,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "ObliviousHttpCompletionResult)"},
      {"a number read as the inner response",
       ObliviousHttpCompletionResult(std::in_place_index<1>, 0), 2,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::Message message = Sent(c.result);
    if (c.tag_override) {
      std::memcpy(message.mutable_payload() + 12, &c.tag_override, 4);
    }
    RecordingClient client;
    RawPipePeer peer;
    ObliviousHttpClientReceiver receiver(&client, peer.Open(),
                                         executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line) {
      EXPECT_TRUE(client.results.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      ASSERT_EQ(client.results.size(), 1u);
      EXPECT_EQ(client.results[0], c.result);
      EXPECT_FALSE(peer.SeesClosure());
    }
  }
}

}  // namespace
}  // namespace network::lumom
