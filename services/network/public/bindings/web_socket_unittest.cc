/*
 * Tests four WebSocket interfaces in three ways: shared checks driven by a table of rows per
 * interface, messages patched at a given byte with the expected refusal, and direct reads of
 * serialized bytes or live replies. The fixture installs the core thunks before each test body and
 * lends its executor to every check. The patch lists name a method by its row number, so they
 * depend on the order of the row tables.
 */
#include "services/network/public/bindings/web_socket.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "services/network/public/bindings/web_socket_rows.lumom-test.h"

namespace network::lumom {
namespace {

using test::kEnum;
using test::NullField;
using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;

class WebSocketBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  template <typename Rows>
  void CheckRows() {
    test::CheckProxyWritesTheTableIds<Rows>(executor_);
    test::CheckRowsArriveAndAnswer<Rows>(executor_);
    test::CheckReplyFlagsBothWays<Rows>(executor_);
  }

  // Created with the fixture and destroyed after the test body, so remotes and receivers local to
  // a test can use its task runner for their whole life.
  base::ThreadTaskExecutor executor_;
};

TEST_F(WebSocketBindingsTest, EveryInterfaceTravelsOverPipes) {
  CheckRows<test::WebSocketRows>();
  CheckRows<test::WebSocketClientRows>();
  CheckRows<test::WebSocketHandshakeClientRows>();
  CheckRows<test::WebSocketAuthenticationHandlerRows>();
}

TEST_F(WebSocketBindingsTest, EndpointRequestRefusals) {
  // Row numbers in WebSocketRows. kReceive has no case here, but it keeps kClose at 2.
  enum { kSend, kReceive, kClose };
  // A case gives its name, row, pointer offsets to follow from the params, byte offset there,
  // value, width in bytes and expected error, where an empty error means accepted. Fields start at
  // offset 8, after the struct header. "An empty reason" follows the pointer at 16 and writes 8
  // over eight bytes, which makes an array header of size 8 and count 0. "No reason" zeroes the
  // pointer itself, so field 2 is null and refused.
  test::CheckPatchedRows<test::WebSocketRows>(
      executor_, "network.lumom.WebSocket",
      {
          {"binary of length 0", kSend, {}, 16, 0, 8, ""},
          {"kind 2", kSend, {}, 8, 2, 4, ""},
          {"kind 0 passes to the endpoint", kSend, {}, 8, 0, 4, ""},
          {"kind 3", kSend, {}, 8, 3, 4, kEnum},
          {"kind -1", kSend, {}, 8, 0xFFFFFFFF, 4, kEnum},
          {"close 1000", kClose, {}, 8, 1000, 2, ""},
          {"an empty reason", kClose, {16}, 0, 8, 8, ""},
          {"no reason", kClose, {}, 16, 0, 8, NullField(2)},
      });
}

// The two handles before the response share one slot; the producer comes
// after the response pointer.
TEST_F(WebSocketBindingsTest, ConnectionEstablishedPlacesThePipeEnds) {
  WebSocketHandshakeResponse response;
  response.url.url = "ws://127.0.0.1:9/chat?x=1";
  response.http_version = WebSocketHttpVersion{1, 1};
  response.status_code = 101;
  response.status_text = "Switching Protocols";
  response.headers.push_back(HttpHeaderRecord{"Upgrade", "websocket"});
  response.selected_protocol = "chat";
  response.extensions = "permessage-deflate";
  lumo::Message message(WebSocketHandshakeClient::kOnConnectionEstablishedName,
                        0, 0);
  SerializeWebSocketHandshakeClientOnConnectionEstablishedParams(
      &message, lumo::PendingRemoteHandle(test::NewPipeEnd(), 0),
      lumo::PendingReceiverHandle(test::NewPipeEnd()), response,
      test::NewPipeEnd(), test::NewPipeEnd());
  // 8 bytes of header, 8 for the socket, 4 and 4 for the receiver and the readable end, 8 for the
  // response pointer, then 4 for the writable end and 4 of padding make 40. A handle field holds
  // an index into the message's handle list, hence 0 to 3 in field order.
  EXPECT_EQ(ParamsU32(message, 0), 40u);
  EXPECT_EQ(ParamsU32(message, 8), 0u);   // socket
  EXPECT_EQ(ParamsU32(message, 16), 1u);  // client receiver
  EXPECT_EQ(ParamsU32(message, 20), 2u);  // readable
  EXPECT_EQ(ParamsU32(message, 32), 3u);  // writable
  EXPECT_EQ(message.handles().size(), 4u);
  const uint64_t record = ParamsTarget(message, 24);
  // Zero stands for a null pointer, and the reads below use this offset as their base, so the test
  // must stop here.
  ASSERT_NE(record, 0u);
  EXPECT_EQ(ParamsU32(message, record), 80u);
  EXPECT_EQ(ParamsU32(message, record + 24), 101u);
  const uint64_t version = ParamsTarget(message, record + 16);
  // An 8-byte header and two 16-bit numbers, rounded up to a multiple of 8, make 16.
  EXPECT_EQ(ParamsU32(message, version), 16u);
  // Both version numbers are 1 and are read together as one 32-bit word.
  EXPECT_EQ(ParamsU32(message, version + 8), 0x00010001u);
}

// A handler that answers with the credentials it was given.
class AnsweringHandler : public WebSocketAuthenticationHandler {
 public:
  explicit AnsweringHandler(std::optional<AuthCredentialsRecord> answer)
      : answer_(std::move(answer)) {}
  void OnAuthRequired(const AuthChallengeRecord& challenge,
                      const ResponseHeadersRecord&,
                      const IPEndPointRecord& remote_endpoint,
                      OnAuthRequiredCallback callback) override {
    realms.push_back(challenge.realm);
    ports.push_back(remote_endpoint.port);
    // The reply is given before this method returns, so no callback is left pending when the
    // handler goes away.
    std::move(callback).Run(answer_);
  }
  std::vector<std::string> realms;
  std::vector<uint16_t> ports;

 private:
  std::optional<AuthCredentialsRecord> answer_;
};

TEST_F(WebSocketBindingsTest, AuthenticationRepliesWithOrWithoutCredentials) {
  AuthCredentialsRecord credentials;
  credentials.username.units = {'u'};
  credentials.password.units = {'p', 'w'};
  // The first pass answers with no credentials, the second with a user name and password.
  for (const std::optional<AuthCredentialsRecord>& answer :
       {std::optional<AuthCredentialsRecord>(),
        std::optional<AuthCredentialsRecord>(credentials)}) {
    SCOPED_TRACE(answer ? "credentials" : "none");
    // Declared before the receiver, which keeps a plain pointer to it, so that it is destroyed
    // after the receiver.
    AnsweringHandler handler(answer);
    lumo::ScopedHandle a, b;
    ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
    WebSocketAuthenticationHandlerReceiver receiver(&handler, std::move(b),
                                                    executor_.GetTaskRunner());
    WebSocketAuthenticationHandlerRemote remote(std::move(a),
                                                executor_.GetTaskRunner());
    AuthChallengeRecord challenge;
    challenge.scheme = "basic";
    challenge.realm = "r";
    IPEndPointRecord endpoint;
    endpoint.port = 8080;
    std::vector<std::optional<AuthCredentialsRecord>> replies;
    // The callback writes to the local vector through a plain pointer, so it has to run within
    // this pass of the loop.
    remote->OnAuthRequired(
        challenge, ResponseHeadersRecord{}, endpoint,
        base::BindSingleUse(
            [](std::vector<std::optional<AuthCredentialsRecord>>* replies,
               const std::optional<AuthCredentialsRecord>& c) {
              replies->push_back(c);
            },
            &replies));
    // Carries the request to the handler and the answer back; the expectations below need both to
    // have happened.
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(handler.realms, std::vector<std::string>{"r"});
    EXPECT_EQ(handler.ports, std::vector<uint16_t>{8080});
    // Tells a reply without credentials, which is one empty optional, from no reply at all, and
    // guards the index below.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], answer);
  }
}

TEST_F(WebSocketBindingsTest, AuthenticationRequestNeedsEveryRecord) {
  // The three record pointers lie at 8, 16 and 24, one slot each, so zeroing them in turn must
  // name fields 1, 2 and 3.
  test::CheckPatchedRows<test::WebSocketAuthenticationHandlerRows>(
      executor_, "network.lumom.WebSocketAuthenticationHandler",
      {
          {"no challenge", 0, {}, 8, 0, 8, NullField(1)},
          {"no headers", 0, {}, 16, 0, 8, NullField(2)},
          {"no endpoint", 0, {}, 24, 0, 8, NullField(3)},
      });
}

}  // namespace
}  // namespace network::lumom
