// Every method of the network context over real pipes, driven by the
// network service's method table: what the proxy writes, what the stub
// hands on, what comes back, and the reply flag in both directions.

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/network_context_rows.lumom-test.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

// The rows generated from the network context's bindings file.
using Rows = test::NetworkContextRows;
// Kept as an int because rows are numbered with int, both in the table's index and in the calls to
// Rows.
constexpr int kNetworkContextRowCount =
    static_cast<int>(std::size(Rows::kRows));
constexpr const test::InterfaceRow* kNetworkContextRows = Rows::kRows;
using test::kEnum;
using test::NullField;
using test::Write;

// The payload: the params struct and what it points to (the headers differ
// in their trace nonces).
std::vector<uint8_t> Bytes(const lumo::Message& message) {
  return std::vector<uint8_t>(
      message.payload(), message.payload() + message.payload_num_bytes());
}

// The executor is a fixture member, so it outlives the remotes and receivers that a test body
// creates on its task runner.
class NetworkContextTableTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

// Guards the generated table itself, because the other tests index it by row and take its ids and
// reply flags as the truth.
TEST_F(NetworkContextTableTest, TheTableHasNinetyOneRowsAndFortySevenReplies) {
  std::set<uint32_t> ids;
  int replies = 0;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    // A row's position must equal its index, since the tests use one number for both.
    EXPECT_EQ(kNetworkContextRows[row].index, row);
    EXPECT_EQ(kNetworkContextRows[row].id >> 31, 0u) << row;
    ids.insert(kNetworkContextRows[row].id);
    // A bool adds 0 or 1, so the sum is the number of rows that have a reply.
    replies += kNetworkContextRows[row].has_reply;
  }
  // The set folds equal ids into one, so 91 entries show that no two of the 91 rows share an id,
  // which dispatch by id depends on.
  EXPECT_EQ(ids.size(), 91u);
  EXPECT_EQ(replies, 47);
}

// The proxy writes each row under the table's id, with the reply flag
// exactly on the reply-bearing rows and a params struct the validator of
// that row accepts.
TEST_F(NetworkContextTableTest, TheProxyWritesEachRowUnderItsId) {
  // No stub sits at the other end. The peer reads the raw message, so the header can be checked
  // just as the proxy wrote it.
  test::RawPipePeer peer;
  NetworkContextRemote remote(peer.Open(), executor_.GetTaskRunner());
  std::map<int, lumo::Message> replies;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    SCOPED_TRACE(kNetworkContextRows[row].name);
    Rows::Call(row, *remote.operator->(), &replies);
    // Reading after each call ties the message to its row; with all calls made first, a missing
    // message would shift the later ones.
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->name(), kNetworkContextRows[row].id);
    EXPECT_EQ(sent->has_flag(lumo::kMessageExpectsResponse),
              kNetworkContextRows[row].has_reply);
    // Calls that expect a reply are still asynchronous, so the sync flag stays clear for them too.
    EXPECT_FALSE(sent->has_flag(lumo::kMessageIsSync));
  }
  // The peer never answered, so no reply callback may have run.
  EXPECT_TRUE(replies.empty());
}

// A context that counts entries through the second operation of row 86,
// which the stub calls and which hands on to the first.
class PrefetchCountingContext : public Rows::Echoing {
 public:
  using Rows::Echoing::Prefetch;
  // Overriding one overload hides the other in this class; the using-declaration above keeps the
  // first form callable.
  void Prefetch(int32_t request_id, uint32_t options,
                URLRequestRecord&& request,
                const TrafficAnnotation& traffic_annotation) override {
    ++second_form_entries;
    // The qualified name calls the base class's version directly. Without it the virtual call
    // would come back to this override and recurse without end. The request is a named rvalue
    // reference, so it needs std::move to be passed on as one.
    NetworkContext::Prefetch(request_id, options, std::move(request),
                             traffic_annotation);
  }
  int second_form_entries = 0;
};

// Sends all rows through a real proxy and a real stub, then compares what the context saw and what
// the callbacks received with messages written locally from the same samples.
TEST_F(NetworkContextTableTest, EveryRowArrivesEqualAndItsReplyComesBack) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  PrefetchCountingContext context;
  NetworkContextReceiver receiver(&context, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  std::map<int, lumo::Message> replies;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    // All calls are queued before the loop runs, so this also tests that messages sent back to
    // back keep their order.
    Rows::Call(row, *remote.operator->(), &replies);
  }
  // Delivers the calls to the context and the replies back to the remote; the results are complete
  // only after this.
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(log.lines().empty());

  std::vector<int> all;
  for (int row = 0; row < kNetworkContextRowCount; ++row) all.push_back(row);
  // Equal vectors mean that each row arrived exactly once and in the order of sending.
  EXPECT_EQ(context.rows, all);
  // Only row 86 goes through the second form, and the sample calls it once.
  EXPECT_EQ(context.second_form_entries, 1);
  size_t reply_rows = 0;
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    SCOPED_TRACE(kNetworkContextRows[row].name);
    // The name, flags and size given here do not matter, because only the payload and the number
    // of handles are compared.
    lumo::Message expected(0, 0, 0);
    Rows::WriteParams(row, &expected);
    ASSERT_EQ(context.seen.count(row), 1u);
    EXPECT_EQ(Bytes(context.seen.at(row)), Bytes(expected));
    // Handles are compared by number alone, as the pipes on the two sides are different ones. The
    // payload refers to them by index, so its bytes can still be equal.
    EXPECT_EQ(context.seen.at(row).handles().size(), expected.handles().size());
    lumo::Message expected_reply(0, 0, 0);
    // WriteReply tells whether the row has a reply to write, and both branches hold that answer
    // against the table's flag.
    if (Rows::WriteReply(row, &expected_reply)) {
      ++reply_rows;
      EXPECT_TRUE(kNetworkContextRows[row].has_reply);
      ASSERT_EQ(replies.count(row), 1u);
      EXPECT_EQ(Bytes(replies.at(row)), Bytes(expected_reply));
      EXPECT_EQ(replies.at(row).handles().size(),
                expected_reply.handles().size());
    } else {
      EXPECT_FALSE(kNetworkContextRows[row].has_reply);
    }
  }
  EXPECT_EQ(reply_rows, 47u);
  // Together with the count above, this rules out a reply that arrived for a row without one.
  EXPECT_EQ(replies.size(), 47u);
}

// The reply flag on a row without reply, and its absence on a row with
// one, fail validation; the stub sees nothing and closes the pipe.
TEST_F(NetworkContextTableTest, EachRowRefusesTheOtherReplyFlag) {
  for (int row = 0; row < kNetworkContextRowCount; ++row) {
    SCOPED_TRACE(kNetworkContextRows[row].name);
    // The pass with flipped false is the control: the same message with the right flag must
    // arrive, so the refusal in the other pass can only come from the flag.
    for (const bool flipped : {false, true}) {
      // Context, pipe and receiver are new for each pass, because a refused message closes the
      // pipe and would spoil the passes after it.
      Rows::Echoing context;
      test::RawPipePeer peer;
      NetworkContextReceiver receiver(&context, peer.Open(),
                                      executor_.GetTaskRunner());
      lumo::test::ErrorLogCapture log;
      // The inequality works as an exclusive or: a row with a reply loses the flag when flipped,
      // and a row without one gains it.
      const bool with_flag = kNetworkContextRows[row].has_reply != flipped;
      lumo::Message message(kNetworkContextRows[row].id,
                            with_flag ? uint32_t{lumo::kMessageExpectsResponse} : 0u,
                            0);
      Rows::WriteParams(row, &message);
      // The request id follows the flag that is sent, not the table, so the message stays
      // consistent apart from the one thing under test.
      message.set_request_id(with_flag ? 7 : 0);
      ASSERT_TRUE(peer.Write(std::move(message)));
      if (flipped) {
        // No RunLoop call precedes these checks; they count on Write having let the receiver
        // handle the message before it returned.
        EXPECT_TRUE(context.rows.empty());
        EXPECT_TRUE(peer.SeesClosure());
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0],
                  "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_"
                  "FLAGS");
      } else {
        EXPECT_EQ(context.rows, std::vector<int>{row});
        EXPECT_FALSE(peer.SeesClosure());
        EXPECT_TRUE(log.lines().empty());
      }
    }
  }
}

// The bytes of a string field: its array header, then the text.
std::string StringAt(const lumo::Message& message, size_t at) {
  const uint32_t length = test::ParamsU32(message, at + 4);
  // The size in the header covers itself and the text but no padding: "main" gives 8 + 4 = 12.
  EXPECT_EQ(test::ParamsU32(message, at), 8 + length);
  return std::string(
      reinterpret_cast<const char*>(message.payload()) + at + 8, length);
}

// The key and value texts of the map behind the pointer at `offset`,
// checking the map's own header and that both arrays have one length.
std::map<std::string, std::string> MapAt(const lumo::Message& message,
                                         size_t offset) {
  std::map<std::string, std::string> result;
  // A null pointer yields 0. That can't be a real target, since offset 0 is the params struct's
  // own header.
  const size_t map = test::ParamsTarget(message, offset);
  EXPECT_NE(map, 0u);
  // EXPECT_NE lets the function run on, so it has to leave here; otherwise the params header would
  // be read as if it were a map.
  if (map == 0) return result;
  EXPECT_EQ(test::ParamsU32(message, map), 24u);
  EXPECT_EQ(test::ParamsU32(message, map + 4), 0u);
  // A map is a struct of two pointers, the key array at 8 and the value array at 16. Entry i of
  // the map is element i of both.
  const size_t keys = test::ParamsTarget(message, map + 8);
  const size_t values = test::ParamsTarget(message, map + 16);
  const uint32_t count = test::ParamsU32(message, keys + 4);
  EXPECT_EQ(test::ParamsU32(message, values + 4), count);
  for (uint32_t i = 0; i < count; ++i) {
    // Elements are 8-byte pointers after an 8-byte array header, so element 1 is at 16. A repeated
    // key would keep its first value and leave the result one entry short, which the callers'
    // comparison would catch.
    result.emplace(
        StringAt(message, test::ParamsTarget(message, keys + 8 + 8 * i)),
        StringAt(message, test::ParamsTarget(message, values + 8 + 8 * i)));
  }
  return result;
}

// Rows 27 and 28 both carry a map of endpoint names to URLs: the document
// row after the source token, origin and isolation record, the enterprise
// row alone at offset 8 of a 16-byte struct.
TEST_F(NetworkContextTableTest, ReportingEndpointRowsTakeTheirLayouts) {
  const std::map<std::string, std::string> endpoints{
      {"main", "https://r.test/up"}, {"spare", "https://s.test/"}};
  test::RawPipePeer peer;
  NetworkContextRemote remote(peer.Open(), executor_.GetTaskRunner());

  remote->SetDocumentReportingEndpoints(
      TokenRecord{1, 2}, OriginRecord{"https", "a.test", 443, std::nullopt},
      IsolationInfo(), endpoints);
  std::optional<lumo::Message> document = peer.Read();
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->name(), 0x3EF7BE96u);
  // The header and four pointers make 40: the token at 8, the origin at 16, the isolation record
  // at 24 and the map at 32.
  EXPECT_EQ(test::ParamsU32(*document, 0), 40u);
  EXPECT_EQ(test::ParamsU32(*document, 4), 0u);
  const size_t token = test::ParamsTarget(*document, 8);
  ASSERT_NE(token, 0u);
  // The token's two words follow its header in the order in which they were given.
  EXPECT_EQ(test::ParamsU64(*document, token + 8), 1u);
  EXPECT_EQ(test::ParamsU64(*document, token + 16), 2u);
  EXPECT_EQ(MapAt(*document, 32), endpoints);

  remote->SetEnterpriseReportingEndpoints(endpoints);
  std::optional<lumo::Message> enterprise = peer.Read();
  ASSERT_TRUE(enterprise.has_value());
  EXPECT_EQ(enterprise->name(), 0x50B200A3u);
  EXPECT_FALSE(enterprise->has_flag(lumo::kMessageExpectsResponse));
  EXPECT_EQ(test::ParamsU32(*enterprise, 0), 16u);
  EXPECT_EQ(test::ParamsU32(*enterprise, 4), 0u);
  EXPECT_EQ(MapAt(*enterprise, 8), endpoints);

  // An empty map is still a map, not a null pointer.
  remote->SetEnterpriseReportingEndpoints({});
  std::optional<lumo::Message> empty = peer.Read();
  ASSERT_TRUE(empty.has_value());
  // An empty result alone would not tell an empty map from a null pointer. MapAt reports a failure
  // of its own for null, so this line covers both.
  EXPECT_TRUE(MapAt(*empty, 8).empty());
}

// What the caller sends to row 28 is what the context is handed.
TEST_F(NetworkContextTableTest, EnterpriseEndpointsRoundTrip) {
  struct MapKeepingContext : Rows::Echoing {
    void SetEnterpriseReportingEndpoints(
        const std::map<std::string, std::string>& endpoints) override {
      // The base call is kept so that the row is still recorded; the check of rows below relies on
      // it.
      Rows::Echoing::SetEnterpriseReportingEndpoints(endpoints);
      seen_maps.push_back(endpoints);
    }
    std::vector<std::map<std::string, std::string>> seen_maps;
  } context;
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  // Besides a plain map, this sends an empty one and one with empty strings and a text that is no
  // URL, as the strings have to cross unchanged and unjudged.
  const std::vector<std::map<std::string, std::string>> sent = {
      {{"main", "https://r.test/up"}, {"spare", "https://s.test/"}},
      {},
      {{"", ""}, {"name with spaces", "not even a URL"}},
  };
  for (const auto& endpoints : sent) {
    remote->SetEnterpriseReportingEndpoints(endpoints);
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(context.seen_maps, sent);
  EXPECT_EQ(context.rows, (std::vector<int>{28, 28, 28}));
}

// Serves in the table below as a marker that picks the branch for reader failures. Those are
// checked against the bad-message report, not against the error log.
constexpr char kReadFailure[] =
    "Invalid message: VALIDATION_ERROR_DESERIALIZATION_FAILED";

// The bad-message report of a stub whose reader refused the row's params.
std::string ReadFailure(int row) {
  // Compared as a whole string, so the two spaces before the bracket matter. Row 54, for example,
  // gives "NetworkContext.54  [".
  return "Validation failed for network.lumom.NetworkContext." +
         std::to_string(row) + "  [VALIDATION_ERROR_DESERIALIZATION_FAILED]";
}

// Rows of methods 23 to 90 with one value of their sample params replaced:
// at an offset of the params, or of the record reached by following the
// pointers at the offsets of `path` one after the other.
TEST_F(NetworkContextTableTest, BrokenParamsOfTheLaterRows) {
  const struct {
    const char* name;
    int row;
    // Empty for a field of the params itself. {16, 8} goes to the array behind offset 16 and then
    // to its first element, which is at 8 past the array header.
    std::vector<size_t> path;
    size_t offset;
    // Copied from its first byte on, so with a width below 8 the low-order bytes are used on a
    // little-endian machine. The value 8 with width 8, in the map rows, writes the size 8 and the
    // count 0: an array without elements.
    uint64_t value;
    int width;
    // Neighbouring rows often mark a limit from both sides, such as WebTransport mode 2, which is
    // dispatched, and mode 3, which is refused.
    std::string log_line;  // empty when dispatched
  } cases[] = {
      {"domain-reliability mode 1", 24, {}, 16, 1, 4, ""},
      {"domain-reliability mode 2", 24, {}, 16, 2, 4, kEnum},
      {"endpoints map with one key and no value", 27, {32, 16}, 0, 8, 8,
       "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP"},
      {"enterprise endpoints map with one key and no value", 28, {8, 16}, 0,
       8, 8, "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP"},
      {"enterprise endpoints map of version 1", 28, {8}, 4, 1, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"no enterprise endpoints map", 28, {}, 8, 0, 8, NullField(1)},
      {"no report body", 29, {}, 56, 0, 8, NullField(6)},
      {"no network-conditions entry", 34, {24}, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 1; index - 0)"},
      {"a UDP socket without listener", 38, {}, 12, 0xFFFFFFFF, 4, ""},
      {"a UDP socket without receiver", 38, {}, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"restricted UDP mode 2", 39, {}, 16, 2, 4, kEnum},
      {"restricted UDP without annotation", 39, {}, 24, 0, 8, NullField(3)},
      {"restricted UDP without parameters", 39, {}, 32, 0, 8, ""},
      {"server socket without annotation", 40, {}, 24, 0, 8, NullField(3)},
      {"connected socket without local address", 41, {}, 8, 0, 8, ""},
      {"connected socket without remote addresses", 41, {}, 16, 0, 8,
       NullField(2)},
      {"connected socket without annotation", 41, {}, 32, 0, 8, NullField(4)},
      {"bound socket without annotation", 42, {}, 16, 0, 8, NullField(2)},
      {"WebSocket options 2", 47, {}, 24, 2, 4, kEnum},
      {"WebSocket without handshake client", 47, {}, 88, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 11)"},
      {"WebTransport mode 3", 48, {}, 56, 3, 4, kEnum},
      {"WebTransport mode 2", 48, {}, 56, 2, 4, ""},
      {"preconnect mode 4", 50, {}, 12, 4, 4, kEnum},
      {"preconnect without annotation", 50, {}, 48, 0, 8, NullField(6)},
      {"resolution without parameters", 53, {}, 40, 0, 8, ""},
      {"resolution of host tag 2", 53, {}, 12, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "HostResolverHost)"},
      {"resolution query type 7", 53, {40}, 8, 7, 4, kEnum},
      {"resolver override ndots 0x80", 54, {8}, 28, 0x80, 1, kReadFailure},
      {"resolver override tri-state 3", 54, {8}, 24, 3, 4, kEnum},
      {"resolver override attempts -2", 54, {8}, 40, 0xFFFFFFFE, 4,
       kReadFailure},
      {"cookie rule third enum 6", 61, {16, 8}, 36, 6, 4, kEnum},
      {"cookie rule third enum 5", 61, {16, 8}, 36, 5, 4, ""},
      {"client certificate cleared for a host", 81, {}, 16, 0, 8, ""},
      {"a null token to remove", 85, {8}, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 1; index - 0)"},
      {"prefetch without annotation", 86, {}, 24, 0, 8, NullField(4)},
      {"prefetch without request", 86, {}, 16, 0, 8, NullField(3)},
      {"QUIC hints without key", 89, {}, 16, 0, 4, NullField(2)},
      {"no keyed string map", 90, {}, 8, 0, 8, ""},
      {"keyed string map key 2", 90, {8, 8, 8}, 8, 2, 4, kEnum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rows::Echoing context;
    test::RawPipePeer peer;
    NetworkContextReceiver receiver(&context, peer.Open(),
                                    executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    // New for each case, so bad_messages holds only what this case reported.
    lumo::test::FakeSystemThunks fake;
    const test::InterfaceRow& row = kNetworkContextRows[c.row];
    lumo::Message message(
        row.id, row.has_reply ? uint32_t{lumo::kMessageExpectsResponse} : 0u,
        0);
    // The params must be written before the patch, because the pointers to follow exist only
    // afterwards.
    Rows::WriteParams(c.row, &message);
    message.set_request_id(row.has_reply ? 3 : 0);
    size_t at = 0;
    for (size_t pointer : c.path) {
      // Each target becomes the base for the next offset, so the offsets in `path` count from the
      // struct or array just reached.
      at = test::ParamsTarget(message, at + pointer);
      // A null on the way would send the patch into the params header and test something else, so
      // the case ends here.
      ASSERT_NE(at, 0u);
    }
    std::memcpy(message.mutable_payload() + at + c.offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line.empty()) {
      // Being handed on is the whole proof for an accepted value; the context does not compare it
      // here.
      EXPECT_EQ(context.rows, std::vector<int>{c.row});
      EXPECT_TRUE(log.lines().empty());
    } else if (c.log_line == kReadFailure) {
      // Valid on the wire; the stub's reader refuses it.
      EXPECT_TRUE(context.rows.empty());
      // The vector holds exactly one entry, so the failure has to be reported once and under the
      // right row.
      EXPECT_EQ(fake.bad_messages,
                std::vector<std::string>{ReadFailure(c.row)});
    } else {
      EXPECT_TRUE(context.rows.empty());
      // A message that fails validation costs the sender its pipe, not just the one call.
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace
}  // namespace network::lumom
