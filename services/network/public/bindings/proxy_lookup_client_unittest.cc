/*
 * Tests the message that reports the outcome of a proxy lookup. One test sends outcomes from a
 * remote to a receiver and compares them whole, one reads the raw bytes that the remote writes,
 * and one damages a serialized message and expects the receiver to refuse it. TwoChains supplies
 * the nested list for all three, and RecordingClient keeps what was delivered.
 */
#include "services/network/public/bindings/proxy_lookup_client.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;
using test::kNull;
using test::NullField;
using test::Write;

class RecordingClient : public ProxyLookupClient {
 public:
  // Stores the call as the generated params struct, so a result can be compared with a sent
  // outcome by a single ==.
  void OnProxyLookupComplete(
      int32_t net_error,
      const std::optional<ProxyListRecord>& proxy_info) override {
    results.push_back({net_error, proxy_info});
  }

  std::vector<ProxyLookupClientOnProxyLookupCompleteParams> results;
};

class ProxyLookupClientTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  RecordingClient client_;
};

// A direct chain, then one through an HTTPS proxy (scheme bit 4).
ProxyListRecord TwoChains() {
  // The chains differ in their last field as well, -1 and 0, which lets the offset test tell which
  // of them it has reached.
  ProxyChainRecord direct{std::vector<ProxyServerRecord>{}, -1};
  ProxyChainRecord https{
      std::vector<ProxyServerRecord>{{4, HostPortRecord{"proxy.test", 443}}},
      0};
  return ProxyListRecord{{direct, https}};
}

TEST_F(ProxyLookupClientTest, OutcomesArriveEqual) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  ProxyLookupClientReceiver receiver(&client_, std::move(b),
                                     executor_.GetTaskRunner());
  ProxyLookupClientRemote remote(std::move(a), executor_.GetTaskRunner());
  // The last two outcomes keep an absent list apart from one that is present but empty; a binding
  // that confused them would fail the comparison.
  const ProxyLookupClientOnProxyLookupCompleteParams sent[] = {
      {0, TwoChains()}, {-2, std::nullopt}, {0, ProxyListRecord{}}};
  for (const auto& outcome : sent) {
    remote->OnProxyLookupComplete(outcome.net_error, outcome.proxy_info);
  }
  // Delivery runs as tasks on the executor, so nothing may be compared before the loop has run.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client_.results.size(), std::size(sent));
  for (size_t i = 0; i < std::size(sent); ++i) {
    EXPECT_EQ(client_.results[i], sent[i]) << i;
  }
}

TEST_F(ProxyLookupClientTest, OutcomesCarryTheirFieldsAtTheirOffsets) {
  RawPipePeer peer;
  ProxyLookupClientRemote remote(peer.Open(), executor_.GetTaskRunner());
  remote->OnProxyLookupComplete(-2, std::nullopt);
  remote->OnProxyLookupComplete(0, TwoChains());
  std::optional<lumo::Message> failure = peer.Read();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->name(), ProxyLookupClient::kOnProxyLookupCompleteName);
  EXPECT_EQ(failure->flags(), 0u);
  // Params of 24 bytes: the 8-byte header, the error at 8, four bytes of padding, and the list
  // pointer at 16. An absent list is a pointer of 0.
  EXPECT_EQ(ParamsU32(*failure, 0), 24u);
  EXPECT_EQ(ParamsU32(*failure, 8), static_cast<uint32_t>(-2));
  EXPECT_EQ(ParamsU64(*failure, 16), 0u);

  std::optional<lumo::Message> found = peer.Read();
  ASSERT_TRUE(found.has_value());
  // Follows the pointers down: the field at 16 leads to the list, whose field at 8 leads to the
  // chain array.
  const uint64_t list = ParamsTarget(*found, 16);
  EXPECT_EQ(ParamsU32(*found, list), 16u);
  const uint64_t chains = ParamsTarget(*found, list + 8);
  // The array is its 8-byte header plus two 8-byte pointers, 24 bytes, with the element count at
  // 4. Element i is at 8 + 8 * i, so the second chain hangs from offset 16.
  EXPECT_EQ(ParamsU32(*found, chains), 8u + 2 * 8);
  EXPECT_EQ(ParamsU32(*found, chains + 4), 2u);
  const uint64_t second = ParamsTarget(*found, chains + 16);
  EXPECT_EQ(ParamsU32(*found, second), 24u);
  EXPECT_EQ(ParamsU32(*found, second + 16), 0u);
  // The first chain's -1, read as unsigned.
  EXPECT_EQ(ParamsU32(*found, ParamsTarget(*found, chains + 8) + 16),
            0xFFFFFFFFu);
}

TEST_F(ProxyLookupClientTest, BrokenListsAreRefused) {
  // Offset 8 in the list is its pointer to the array. Offset 16 in the array is element 1, which
  // is the index that the expected log line names.
  const struct {
    const char* name;
    bool in_chains;  // the offset counts from the chain array, else the list
    size_t offset;
    std::string log_line;
  } cases[] = {
      {"list without its array", false, 8, NullField(1)},
      {"a null chain", true, 16,
       std::string(kNull) +
           " (null in array expecting valid pointers: array size - 2; index - "
           "1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client outlives the loop's cases, so results from an earlier one must be cleared.
    client_ = RecordingClient();
    RawPipePeer peer;
    ProxyLookupClientReceiver receiver(&client_, peer.Open(),
                                       executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::Message message(ProxyLookupClient::kOnProxyLookupCompleteName, 0, 0);
    SerializeProxyLookupClientOnProxyLookupCompleteParams(&message, 0,
                                                          TwoChains());
    // The position is worked out from the serialized message, so the patch still hits its field if
    // the serializer places the nested records elsewhere.
    const uint64_t list = ParamsTarget(message, 16);
    const uint64_t base = c.in_chains ? ParamsTarget(message, list + 8) : list;
    // Eight zero bytes turn the pointer at that place into null.
    std::memset(message.mutable_payload() + base + c.offset, 0, 8);
    ASSERT_TRUE(peer.Write(std::move(message)));
    EXPECT_TRUE(client_.results.empty());
    // A message that fails validation costs the sender the connection, not just that one message.
    EXPECT_TRUE(peer.SeesClosure());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], c.log_line);
  }
}

}  // namespace
}  // namespace network::lumom
