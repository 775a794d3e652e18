/*
 * Tests the network context's proxy and stub with calls over message pipes and with messages built
 * by hand. A call on a NetworkContextRemote crosses the pipe to a NetworkContextReceiver, which
 * hands it to a recording context. Where both ends work on the fixture's executor, the test runs a
 * loop until idle before it looks at results. For broken input a test serializes the params
 * itself, overwrites bytes of the payload and writes the message to the pipe. A refused message
 * must leave the context untouched, close the pipe and log its reason. The order of origins is
 * tested without a pipe.
 */
#include "services/network/public/bindings/network_context.lumom.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/recording_network_context.h"

namespace network::lumom {
namespace {

using RecordingContext = test::RecordingNetworkContext;

// Gives calls a valid pipe end where the test does not care what is at the other side.
lumo::ScopedHandle NewEnd() { return test::NewPipeEnd(); }

bool SeesPeerClosed(LumoHandle handle) {
  // Starts zeroed, so a query that leaves it unwritten reads as "not closed".
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(handle, &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

// The parameters the WebDriver server's factory asks for.
URLLoaderFactoryParams ServerParams() {
  // Fields not set here keep their defaults, and the tests count on that: disable_web_security and
  // header_client must arrive unset.
  URLLoaderFactoryParams params;
  params.process_id = BrowserProcessMarker{};
  params.orb_enabled = params.ignore_isolated_world_origin = true;
  params.is_trusted = true;
  params.trust_token_issuance_policy = 1;
  params.trust_token_redemption_policy = 1;
  params.debug_tag = "webdriver";
  return params;
}

// The executor and the context are members, so both outlive the receivers in the test bodies,
// which keep a pointer to the context. Each test gets a fixture of its own and so starts with
// nothing recorded.
class NetworkContextBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  RecordingContext context_;
};

TEST_F(NetworkContextBindingsTest, CallsArriveEqualOverAPipe) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context_, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());

  lumo::ScopedHandle factory_remote_end, factory_receiver_end;
  ASSERT_EQ(lumo::CreateMessagePipe(factory_remote_end, factory_receiver_end),
            LUMO_RESULT_OK);
  lumo::ScopedHandle client_end, client_peer;
  ASSERT_EQ(lumo::CreateMessagePipe(client_end, client_peer), LUMO_RESULT_OK);
  // The version travels beside the handle, so a value other than 0 shows that it is written and
  // read back.
  remote->SetClient(
      lumo::PendingRemoteHandle(std::move(client_end), 4));
  remote->OpenURLLoaderFactory(
      lumo::PendingReceiverHandle(std::move(factory_receiver_end)),
      ServerParams());
  // Nothing may be read from the context before this: the two calls are only delivered while the
  // loop runs.
  base::RunLoop().RunUntilIdle();

  ASSERT_EQ(context_.clients.size(), 1u);
  EXPECT_EQ(context_.clients[0].version(), 4u);
  ASSERT_EQ(context_.factories.size(), 1u);
  // A valid handle is needed for the signal queries further down, so the test stops here without
  // one.
  ASSERT_TRUE(context_.factories[0].is_valid());
  const URLLoaderFactoryParams& seen = context_.params_seen[0];
  // Built again because the params that were sent were a temporary.
  const URLLoaderFactoryParams sent = ServerParams();
  EXPECT_EQ(seen.process_id, sent.process_id);
  EXPECT_TRUE(seen.orb_enabled && seen.ignore_isolated_world_origin && seen.is_trusted);
  // Its neighbours were sent as true and this one was not, so a flag read from the wrong bit would
  // show here.
  EXPECT_FALSE(seen.disable_web_security);
  EXPECT_EQ(seen.trust_token_issuance_policy, 1);
  EXPECT_EQ(seen.trust_token_redemption_policy, 1);
  EXPECT_EQ(seen.debug_tag, "webdriver");
  EXPECT_EQ(seen.isolation_info, sent.isolation_info);
  EXPECT_FALSE(seen.header_client.is_valid());

  // The receiver that arrived is the other end of the caller's pipe.
  EXPECT_FALSE(SeesPeerClosed(context_.factories[0].handle()));
  factory_remote_end.reset();
  EXPECT_TRUE(SeesPeerClosed(context_.factories[0].handle()));
}

// The proxy writes a missing factory receiver as an invalid handle; the
// context refuses the message and closes its pipe, which the caller sees.
TEST_F(NetworkContextBindingsTest, ARefusedCallDisconnectsTheCaller) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context_, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  bool disconnected = false;
  // The handler writes to a local through a raw pointer, so it must not run after the test body;
  // the loop below runs it in time.
  remote.client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* disconnected) { *disconnected = true; }, &disconnected));
  lumo::test::ErrorLogCapture log;
  // The call itself does not fail on the caller's side. The empty handle is written out, and the
  // refusal happens where it is received.
  remote->OpenURLLoaderFactory(lumo::PendingReceiverHandle(), ServerParams());
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(context_.factories.empty());
  EXPECT_TRUE(disconnected);
  ASSERT_FALSE(log.lines().empty());
  // The reason is only logged at the receiving end; the caller learns no more than that the pipe
  // closed.
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
            "(invalid field 1)");
}

// A method's second name, the one its wire structs carry, is the same
// operation: called on the proxy it sends the method's message, which
// arrives at the operation of the first name.
TEST_F(NetworkContextBindingsTest, SecondNamesSendTheSameMethods) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context_, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  // Counted instead of set to true, so that a second run of the callback would show.
  int answers = 0;
  remote->StoreContextFlag(true);
  remote->ClearHostResolverCache(
      std::nullopt,
      base::BindSingleUse([](int* answers) { ++*answers; }, &answers));
  base::RunLoop().RunUntilIdle();
  // The context records the first names although the calls above used the second ones, so both
  // names lead to one message id.
  EXPECT_EQ(context_.calls, (std::vector<std::string>{
                                "SetBlockPrivateStateTokens true",
                                "ClearHostCache"}));
  EXPECT_EQ(answers, 1);
}

// The stub's two dispatch entries each take only their own group of ids:
// a method without reply is refused by the reply entry and a reply-bearing
// one by the other, and neither reaches the context.
TEST_F(NetworkContextBindingsTest, EachDispatchEntryTakesItsOwnIds) {
  // Both messages are valid in themselves and differ from what the entry takes only in the group
  // their id belongs to.
  lumo::Message flag(NetworkContext::kSetBlockPrivateStateTokensName, 0, 0);
  SerializeNetworkContextStoreContextFlagParams(&flag, true);
  lumo::Message clear(NetworkContext::kClearHostCacheName,
                      lumo::kMessageExpectsResponse, 0);
  SerializeNetworkContextClearHostResolverCacheParams(&clear, std::nullopt);
  // The missing responder does no harm, as the id is refused before anything would need to answer.
  EXPECT_FALSE(NetworkContextStubDispatch::AcceptWithResponder(
      &context_, &flag, nullptr));
  EXPECT_FALSE(NetworkContextStubDispatch::Accept(&context_, &clear));
  EXPECT_TRUE(context_.calls.empty());
  // The same message goes through at its own entry. This shows that the earlier refusal came from
  // the entry and not from the message, and that the refusal left the message usable.
  EXPECT_TRUE(NetworkContextStubDispatch::Accept(&context_, &flag));
  EXPECT_EQ(context_.calls,
            std::vector<std::string>{"SetBlockPrivateStateTokens true"});
}

// Each case sends one message over a pipe of its own. The two "as sent" cases are the controls
// that show that the unpatched messages are dispatched.
TEST_F(NetworkContextBindingsTest, MessagesFailingValidationCloseThePipe) {
  enum Method { kClient, kOpen };
  const struct {
    const char* name;
    Method method;
    // Lets a case keep valid params under an id that no method has.
    uint32_t name_override;  // 0 keeps the method's id
    uint32_t flags;
    // In the params, or 1000 + n for n in the factory parameters; 0
    // patches nothing.
    size_t patch_offset;
    // For a handle field this is an index into the message's handles: 0xFFFFFFFF stands for no
    // handle, and 1 points past the one that is attached.
    uint64_t patch_value;
    // The width decides whether anything is patched. Offset 0 is a real target when the width is
    // set, as in "params of 16 bytes", which overwrites the size in the struct header.
    size_t patch_width;
    const char* log_line;  // null when the call is dispatched
  } cases[] = {
      {"open as sent", kOpen, 0, 0, 0, 0, 0, nullptr},
      {"client as sent", kClient, 0, 0, 0, 0, 0, nullptr},
      {"no factory", kOpen, 0, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"a factory past the handles", kOpen, 0, 0, 8, 1, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {"no parameters", kOpen, 0, 0, 16, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 2)"},
      {"factory parameters without isolation", kOpen, 0, 0, 1048, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 8)"},
      {"params of 16 bytes", kOpen, 0, 0, 0, 16, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"open expects a response", kOpen, 0, lumo::kMessageExpectsResponse, 0, 0,
       0, "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"no client", kClient, 0, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"unknown id", kOpen, 0x2C30AAAD, 0, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This local context hides nothing from the fixture's one but starts empty for each case, so
    // the counts below belong to this case alone.
    RecordingContext context;
    lumo::ScopedHandle peer, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(peer, theirs), LUMO_RESULT_OK);
    auto receiver = std::make_unique<NetworkContextReceiver>(
        &context, std::move(theirs), executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    const uint32_t id = c.name_override ? c.name_override
                        : c.method == kOpen
                            ? NetworkContext::kOpenURLLoaderFactoryName
                            : NetworkContext::kSetClientName;
    lumo::Message message(id, c.flags, 0);
    // `kept` stays open to the end of the case, so the pipe end inside the message does not lose
    // its peer while the message is handled.
    lumo::ScopedHandle kept, sent;
    ASSERT_EQ(lumo::CreateMessagePipe(kept, sent), LUMO_RESULT_OK);
    // The method picks the params to serialize, while the id may come from name_override, so the
    // two can be made to disagree.
    if (c.method == kOpen) {
      URLLoaderFactoryParams params = ServerParams();
      SerializeNetworkContextOpenURLLoaderFactoryParams(
          &message, lumo::PendingReceiverHandle(std::move(sent)), params);
    } else {
      SerializeNetworkContextSetNetworkContextClientParams(
          &message, lumo::PendingRemoteHandle(std::move(sent), 0));
    }
    if (c.patch_width) {
      size_t offset = c.patch_offset;
      // The wire pointer counts from its own position, so the target is 16 plus the stored value.
      // Offset 1048 then means byte 48 of the factory parameters.
      if (offset >= 1000) {
        uint64_t pointer;
        std::memcpy(&pointer, message.mutable_payload() + 16, 8);
        offset = 16 + pointer + (offset - 1000);
      }
      // Done after serializing and before sending, so everything but these bytes is what the
      // serializer wrote.
      std::memcpy(message.mutable_payload() + offset, &c.patch_value,
                  c.patch_width);
    }
    // The handles have to be attached before TakeSystemMessage gives the message away.
    message.AttachHandlesForSend();
    // Written to the pipe directly, because the proxy has no way to send altered bytes, a foreign
    // id or a wrong flag.
    ASSERT_EQ(lumo::SystemThunks::WriteMessage(
                  peer.get(), message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
    base::RunLoop().RunUntilIdle();
    // Adds up both methods' records, so a message dispatched to the wrong method is counted as
    // well.
    const size_t calls = context.clients.size() + context.factories.size();
    if (c.log_line) {
      EXPECT_EQ(calls, 0u);
      EXPECT_TRUE(SeesPeerClosed(peer.get()));
      // The next line reads element 0, so an empty log must end the test here.
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_EQ(calls, 1u);
      EXPECT_FALSE(SeesPeerClosed(peer.get()));
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

OriginRecord Origin(const char* host, uint16_t port = 443) {
  return OriginRecord{"https", host, port, std::nullopt};
}

ClearDataFilter Filter() {
  return ClearDataFilter{1, {"a.test"}, {Origin("b.test")}};
}

TEST_F(NetworkContextBindingsTest, RowsTwoToTwentyTwoArriveAndAnswer) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context_, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  // The answers are set before any call, as the context replies while the loop runs.
  context_.answer_bool = true;
  context_.answer_size = 1 << 20;
  context_.answer_status = 3;
  context_.answer_counts = {TrustTokenIssuerCount{Origin("i.test"), 7}};
  // The two keys differ in host and port so that the two orders disagree: by host a.test would
  // come first, by port z.test with 80 does.
  context_.answer_records[Origin("z.test", 80)] = {
      TrustTokenRedemptionRecord{Origin("r.test"), TimeRecord{5}}};
  // An origin with no redemptions must still come back as a key with an empty list.
  context_.answer_records[Origin("a.test", 443)] = {};

  std::vector<std::string> replies;
  // Makes a callback that notes a fixed word. The text is bound by value, but the list is reached
  // by pointer, so the callbacks have to run while `replies` is alive.
  auto done = [&replies](std::string what) {
    return base::BindSingleUse(
        [](std::vector<std::string>* replies, std::string what) {
          replies->push_back(what);
        },
        &replies, std::move(what));
  };
  remote->ResetURLLoaderFactories();
  ObliviousHttpRequestRecord request;
  request.relay_url.url = "https://relay.test/";
  request.resource_url.url = "https://gateway.test/";
  request.method = "POST";
  request.request_body = ObliviousHttpBody{{{1, 2}}, "text/plain"};
  request.padding_params = ObliviousHttpPadding{false, true, 9};
  remote->StartObliviousHttpRequest(request,
                                    lumo::PendingRemoteHandle(NewEnd(), 0));
  remote->BindCookieManager(lumo::PendingReceiverHandle(NewEnd()));
  // The flag set 0xFFFF is recorded as 2047, which is 0x7FF: only the low 11 bits survive the
  // trip. The value 3 lies within them and arrives unchanged. The empty last handle is recorded as
  // "no observer".
  remote->BindRestrictedCookieManager(
      lumo::PendingReceiverHandle(NewEnd()), 1, Origin("c.test"),
      IsolationInfo{}, FactoryFlagSetRecord{0xFFFF}, FactoryFlagSetRecord{3},
      lumo::PendingRemoteHandle());
  remote->BindPrivateStateTokenQueryAnswerer(
      lumo::PendingReceiverHandle(NewEnd()), Origin("top.test"));
  // An absent filter is valid and is recorded apart from an empty one.
  remote->ClearPrivateStateTokenData(std::nullopt, done("cleared"));
  remote->ClearSessionOnlyPrivateStateTokenData(base::BindSingleUse(
      [](std::vector<std::string>* r, bool v) {
        r->push_back(std::string("session ") + (v ? "true" : "false"));
      },
      &replies));
  remote->QueryPrivateStateTokenStore(base::BindSingleUse(
      [](std::vector<std::string>* r,
         const std::vector<TrustTokenIssuerCount>& counts) {
        // Reads element 0 without a check, which holds because answer_counts was given one entry
        // above.
        r->push_back("counts " + counts[0].issuer.host + " " +
                     std::to_string(counts[0].count));
      },
      &replies));
  remote->QueryPrivateStateTokenRecords(base::BindSingleUse(
      [](std::vector<std::string>* r,
         const std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>,
                        OriginRecordLess>& records) {
        std::string line = "records";
        for (const auto& [origin, list] : records) {
          line += " " + origin.host + ":" + std::to_string(list.size());
        }
        r->push_back(line);
      },
      &replies));
  remote->DeletePrivateStateTokens(
      Origin("i.test"),
      base::BindSingleUse(
          [](std::vector<std::string>* r, int32_t status) {
            r->push_back("deleted " + std::to_string(status));
          },
          &replies));
  remote->SetBlockPrivateStateTokens(true);
  remote->ClearNetworkingHistory(TimeRecord{1}, TimeRecord{2},
                                 done("history"));
  remote->ClearHttpCache(TimeRecord{3}, TimeRecord{4}, Filter(), done("cache"));
  remote->ComputeHttpCacheSize(
      TimeRecord{5}, TimeRecord{6},
      base::BindSingleUse(
          [](std::vector<std::string>* r, bool upper, int64_t size) {
            // The bool prints as 1 and the size as 1048576, which is 1 << 20.
            r->push_back("size " + std::to_string(upper) + " " +
                         std::to_string(size));
          },
          &replies));
  remote->FlushHttpCacheBackend();
  remote->NotifyExternalCacheHit(URLRecord{"https://a.test/x"}, "GET",
                                 NetworkIsolationKey{}, true);
  remote->ClearHostCache(Filter(), done("hosts"));
  remote->ClearHttpAuthCache(TimeRecord{7}, TimeRecord{8}, std::nullopt,
                             done("auth"));
  remote->ClearCorsPreflightCache(Filter(), done("preflight"));
  remote->ClearReportingReports(std::nullopt, done("reports"));
  remote->ClearReportingClients(Filter(), done("clients"));
  base::RunLoop().RunUntilIdle();

  // All 21 calls in the order of sending. The optional and flag arguments appear in the text, so a
  // swapped argument changes a line.
  EXPECT_EQ(context_.calls,
            (std::vector<std::string>{
                "ResetURLLoaderFactories", "StartObliviousHttpRequest POST",
                "BindCookieManager",
                "BindRestrictedCookieManager 1 c.test 2047 3 no observer",
                "BindPrivateStateTokenQueryAnswerer top.test",
                "ClearPrivateStateTokenData no filter",
                "ClearSessionOnlyPrivateStateTokenData",
                "QueryPrivateStateTokenStore", "QueryPrivateStateTokenRecords",
                "DeletePrivateStateTokens i.test",
                "SetBlockPrivateStateTokens true",
                "ClearNetworkingHistory 1-2", "ClearHttpCache 3-4",
                "ComputeHttpCacheSize 5-6", "FlushHttpCacheBackend",
                "NotifyExternalCacheHit https://a.test/x GET key 0 true",
                "ClearHostCache", "ClearHttpAuthCache 7-8",
                "ClearCorsPreflightCache", "ClearReportingReports",
                "ClearReportingClients"}));
  // Map keys come back in origin order: port first.
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "cleared", "session true", "counts i.test 7",
                         "records z.test:1 a.test:0", "deleted 3", "history",
                         "cache", "size 1 1048576", "hosts", "auth",
                         "preflight", "reports", "clients"}));
  // The request is compared as a whole below, which covers the body and padding that the line in
  // `calls` leaves out.
  ASSERT_EQ(context_.requests.size(), 1u);
  EXPECT_EQ(context_.requests[0], request);
  EXPECT_EQ(context_.filters[1], Filter());
}

// One reply of the context's that names origins, sent by `call` and
// answered with `origin` in one place by `reply`.
struct OriginReplyCase {
  const char* name;
  // The row number that appears in the bad-message report, not the id on the wire.
  uint32_t index;
  // A plain function pointer, so the lambdas in the table can't capture anything; this is why
  // `answered` is passed in.
  void (*call)(NetworkContextProxy* proxy, bool* answered);
  // Serializes only the params; the caller of this function sets the header's name, flag and
  // request id.
  void (*reply)(lumo::Message* message, const OriginRecord& origin);
};

// Ignores the counts: the test only asks whether the callback ran at all.
NetworkContext::QueryPrivateStateTokenStoreCallback NoteCounts(bool* answered) {
  return base::BindSingleUse(
      [](bool* answered, const std::vector<TrustTokenIssuerCount>&) {
        *answered = true;
      },
      answered);
}

// Row 10 appears twice because its reply holds origins in two places, as the map's key and inside
// the listed redemptions, and either one must make the reply unreadable.
const OriginReplyCase kOriginReplies[] = {
    {"issuer of a token count", 9,
     [](NetworkContextProxy* proxy, bool* answered) {
       proxy->QueryPrivateStateTokenStore(NoteCounts(answered));
     },
     [](lumo::Message* message, const OriginRecord& origin) {
       // The origin under test is the second element, after a good one, so a reader that checks
       // only the first would be caught.
       SerializeNetworkContextListTrustTokenCountsResponseParams(
           message, {TrustTokenIssuerCount{Origin("i.test"), 1},
                     TrustTokenIssuerCount{origin, 2}});
     }},
    {"issuer keying redemptions", 10,
     [](NetworkContextProxy* proxy, bool* answered) {
       proxy->QueryPrivateStateTokenRecords(base::BindSingleUse(
           [](bool* answered,
              const std::map<OriginRecord,
                             std::vector<TrustTokenRedemptionRecord>,
                             OriginRecordLess>&) { *answered = true; },
           answered));
     },
     [](lumo::Message* message, const OriginRecord& origin) {
       std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>,
                OriginRecordLess>
           records;
       // The list stays empty, so the key is the only origin that can fail.
       records[origin] = {};
       SerializeNetworkContextListTrustTokenRedemptionRecordsResponseParams(
           message, records);
     }},
    {"origin of a redemption", 10,
     [](NetworkContextProxy* proxy, bool* answered) {
       proxy->QueryPrivateStateTokenRecords(base::BindSingleUse(
           [](bool* answered,
              const std::map<OriginRecord,
                             std::vector<TrustTokenRedemptionRecord>,
                             OriginRecordLess>&) { *answered = true; },
           answered));
     },
     [](lumo::Message* message, const OriginRecord& origin) {
       std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>,
                OriginRecordLess>
           records;
       // Here the key is good and the origin under test sits in the value.
       records[Origin("i.test")] = {
           TrustTokenRedemptionRecord{origin, TimeRecord{5}}};
       SerializeNetworkContextListTrustTokenRedemptionRecordsResponseParams(
           message, records);
     }},
    {"origin with shared dictionaries", 77,
     [](NetworkContextProxy* proxy, bool* answered) {
       proxy->GetSharedDictionaryOrigins(
           TimeRecord{1}, TimeRecord{2},
           base::BindSingleUse(
               [](bool* answered, const std::vector<OriginRecord>&) {
                 *answered = true;
               },
               answered));
     },
     [](lumo::Message* message, const OriginRecord& origin) {
       SerializeNetworkContextListSharedDictionaryOriginsBetweenResponseParams(
           message, {Origin("a.test"), origin});
     }},
};

// A reply naming a record whose parts make no origin is unreadable: the
// caller's callback does not run and the pipe closes. The same reply with
// an origin in that place arrives.
TEST_F(NetworkContextBindingsTest, RepliesNamingNoOriginAreUnreadable) {
  for (const OriginReplyCase& c : kOriginReplies) {
    // The readable pass is the control: it takes the same path with only the origin changed.
    for (bool readable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (readable ? "" : ", no origin"));
      test::RawPipePeer peer;
      NetworkContextRemote remote(peer.Open(), executor_.GetTaskRunner());
      lumo::test::FakeSystemThunks fake;
      bool answered = false;
      c.call(remote.operator->(), &answered);
      // The request must be read first, since the reply has to repeat its name and request id.
      std::optional<lumo::Message> request = peer.Read();
      ASSERT_TRUE(request.has_value());
      lumo::Message reply(request->name(), lumo::kMessageIsResponse, 0);
      // The second record is well-formed on the wire, with all its fields present, and only fails
      // when the reader tries to make an origin from it.
      c.reply(&reply, readable ? Origin("o.test", 8443)
                               : OriginRecord{"sample", "sample", 1,
                                              std::nullopt});
      // The remote finds the waiting callback by this id, so a wrong one would leave `answered`
      // false for a reason the test does not mean.
      reply.set_request_id(request->request_id());
      ASSERT_TRUE(peer.Write(std::move(reply)));
      EXPECT_EQ(answered, readable);
      // Checked in both passes: a good reply must leave the pipe open.
      EXPECT_EQ(peer.SeesClosure(), !readable);
      if (!readable) {
        // Reports on replies carry the word "response" between the row number and the bracket,
        // unlike those on calls.
        EXPECT_EQ(fake.bad_messages,
                  std::vector<std::string>{
                      "Validation failed for network.lumom.NetworkContext." +
                      std::to_string(c.index) +
                      "  response [VALIDATION_ERROR_DESERIALIZATION_FAILED]"});
      }
    }
  }
}

TEST_F(NetworkContextBindingsTest, OriginOrderPutsPortSchemeHostThenNonce) {
  // Each neighbouring pair tests one rule against the next. Port 80 precedes 443 although its
  // scheme sorts later; "http" precedes "https" although z.test sorts after a.test; a host
  // precedes a longer one that it begins; no nonce precedes a nonce; and the nonce's first word
  // counts before its second.
  const OriginRecord ordered[] = {
      OriginRecord{"https", "b.test", 80, std::nullopt},
      OriginRecord{"http", "z.test", 443, std::nullopt},
      OriginRecord{"https", "a.test", 443, std::nullopt},
      OriginRecord{"https", "a.test2", 443, std::nullopt},
      OriginRecord{"https", "a.test2", 443, TokenRecord{0, 1}},
      OriginRecord{"https", "a.test2", 443, TokenRecord{1, 0}},
  };
  // Written as i + 1 < size so that the last pair is the end and ordered[i + 1] stays in range.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    // Both directions are checked, because a comparison that is negative both ways would break a
    // map keyed by origins.
    EXPECT_LT(CompareKeyWithString(ordered[i], ordered[i + 1]), 0) << i;
    EXPECT_GT(CompareKeyWithString(ordered[i + 1], ordered[i]), 0) << i;
    EXPECT_EQ(CompareKeyWithString(ordered[i], ordered[i]), 0) << i;
  }
}

TEST_F(NetworkContextBindingsTest, RowsTwoToTwentyTwoRefuseBrokenMessages) {
  enum Method { kRestricted, kClearTokens, kFlag, kSession, kDelete, kOhttp,
                kCacheHit };
  const struct {
    const char* name;
    Method method;
    uint32_t flags;
    // Counted from the struct's start, so 1008 is the filter's mode and 1024 its list of origins.
    size_t offset;  // in the params; 1000 + n: in the filter
    uint64_t value;
    // 0 sends the message unpatched, for the cases that test only the flags or the plain call.
    int width;
    std::string log_line;  // empty when dispatched
    // Null in the refused rows; it is turned into a std::string only in the dispatched branch, so
    // the null is never used. The row "flag byte 0xFE" expects false, because a bool is bit 0 of
    // its byte alone.
    const char* call;      // the call seen when dispatched
  } cases[] = {
      {"role 1", kRestricted, 0, 0, 0, 0, "",
       "BindRestrictedCookieManager 1 c.test 0 0 no observer"},
      {"role 2", kRestricted, 0, 12, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE", nullptr},
      {"no isolation record", kRestricted, 0, 24, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "4)",
       nullptr},
      {"no filter", kClearTokens, lumo::kMessageExpectsResponse, 8, 0, 8, "",
       "ClearPrivateStateTokenData no filter"},
      {"filter mode 2", kClearTokens, lumo::kMessageExpectsResponse, 1008, 2,
       4, "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE", nullptr},
      {"filter without origins", kClearTokens, lumo::kMessageExpectsResponse,
       1024, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "3)",
       nullptr},
      {"flag byte 0xFE", kFlag, 0, 8, 0xFE, 1, "",
       "SetBlockPrivateStateTokens false"},
      {"flag with the reply flag", kFlag, lumo::kMessageExpectsResponse, 0, 0,
       0, "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS",
       nullptr},
      {"reply-bearing method without the flag", kSession, 0, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS",
       nullptr},
      {"no issuer", kDelete, lumo::kMessageExpectsResponse, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "1)",
       nullptr},
      {"no oblivious request", kOhttp, 0, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "1)",
       nullptr},
      {"no isolation key", kCacheHit, 0, 24, 0, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "3)",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's context is shared by all cases, so it is replaced by an empty one before the
    // next receiver points to it.
    context_ = RecordingContext();
    test::RawPipePeer peer;
    NetworkContextReceiver receiver(&context_, peer.Open(),
                                    executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    uint32_t id = 0;
    // The name is still 0 because the id is chosen together with the params in the switch; it is
    // filled in before sending.
    lumo::Message message(0, c.flags, 0);
    switch (c.method) {
      case kRestricted:
        id = NetworkContext::kBindRestrictedCookieManagerName;
        {
          // The braces give these locals a scope of their own; without them the later case labels
          // would jump past their initialization, which does not compile.
          lumo::PendingRemoteHandle none;
          IsolationInfo isolation;
          SerializeNetworkContextBindRestrictedCookieManagerParams(
              &message, lumo::PendingReceiverHandle(NewEnd()), 1,
              Origin("c.test"), isolation, FactoryFlagSetRecord{},
              FactoryFlagSetRecord{}, std::move(none));
        }
        break;
      case kClearTokens:
        id = NetworkContext::kClearPrivateStateTokenDataName;
        // The serializers go by a method's second name while the ids go by its first, so these two
        // belong to the same method.
        SerializeNetworkContextClearTrustTokenDataParams(&message, Filter());
        break;
      case kFlag:
        id = NetworkContext::kSetBlockPrivateStateTokensName;
        SerializeNetworkContextStoreContextFlagParams(&message, true);
        break;
      case kSession:
        id = NetworkContext::kClearSessionOnlyPrivateStateTokenDataName;
        SerializeNetworkContextCheckTrustTokenDataParams(&message);
        break;
      case kDelete:
        id = NetworkContext::kDeletePrivateStateTokensName;
        SerializeNetworkContextDeleteTrustTokensForIssuerParams(
            &message, Origin("i.test"));
        break;
      case kOhttp:
        id = NetworkContext::kStartObliviousHttpRequestName;
        SerializeNetworkContextStartObliviousHttpRequestParams(
            &message, ObliviousHttpRequestRecord{},
            lumo::PendingRemoteHandle(NewEnd(), 0));
        break;
      case kCacheHit:
        id = NetworkContext::kNotifyExternalCacheHitName;
        SerializeNetworkContextNotifyExternalCacheHitParams(
            &message, URLRecord{}, "GET", NetworkIsolationKey{}, false);
        break;
    }
    // Without this the message would go out under id 0 and every case would fail for that reason.
    message.mutable_header()->name = id;
    // Only messages with the reply flag carry a request id here, so flag and id agree.
    message.set_request_id(c.flags ? 1 : 0);
    size_t offset = c.offset;
    // The filter pointer is at offset 8 of the params: 1024 becomes the filter's position plus 24.
    if (offset >= 1000) offset = test::ParamsTarget(message, 8) + offset - 1000;
    if (c.width) {
      std::memcpy(message.mutable_payload() + offset, &c.value, c.width);
    }
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (!c.log_line.empty()) {
      // The validator runs before any part of the call is handed on, so a refused message must
      // leave no trace in the context.
      EXPECT_TRUE(context_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      // The recorded line includes the arguments, so this also checks how a patched value was
      // understood, such as a nulled pointer that arrives as "no filter".
      EXPECT_EQ(context_.calls, std::vector<std::string>{c.call});
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace network::lumom
