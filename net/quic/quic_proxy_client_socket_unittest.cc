/*
 * Drives QuicProxyClientSocket against a scripted proxy: the socket under test works on one side
 * of a QUIC stream while the test injects headers, data and resets on the other. SetUp builds a
 * session, one stream and a socket that has not connected yet, and ConnectWithAnswer takes that
 * socket through the CONNECT exchange. Injected events may be reported through posted tasks, so
 * tests run env_ until idle before checking what a callback received. A socket serves one CONNECT
 * only, so tests that loop over several answers destroy it and call SetUp again for each.
 */
#include "net/quic/quic_proxy_client_socket.h"

#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/socket/socket_test_support.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_response_headers.h"
#include "net/quic/quic_proxy_tunnel_events_for_testing.h"
#include "net/quic/quic_test_session_for_testing.h"

namespace net {
namespace {

using test::DeliverHeaders;
using test::Results;
using test::TunnelEvents;

// A proxy scripted through the stream's library side.
class QuicProxyClientSocketTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    MakeConfirmedSession(10);
    OpenStream open = OpenOneStream();
    ASSERT_TRUE(open.stream);
    // The id is read before the handle is moved into the socket; afterwards open.stream is empty
    // and the stream can only be found through the session.
    stream_id_ = open.stream->StreamId();
    socket_ = std::make_unique<QuicProxyClientSocket>(
        std::move(open.stream), std::move(open.session_handle),
        ProxyChain::Direct(), 0, "agent/1", HostAndPort("dest.test", 443),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::PROXY_CLIENT_SOCKET),
        HttpAuthControllerRef(new HttpAuthController(
            AuthTarget::kProxy, url::CanonicalURL("https://proxy.test"),
            NetworkAnonymizationKey(), &auth_cache_, registry_.get(), nullptr)));
  }

  // Looks the stream up on each call, so it follows the session made by the latest SetUp. Tests
  // that disconnect keep the pointer from before, since this finds active streams only.
  QuicSpdyStream* stream() { return session()->GetActiveStream(stream_id_); }

  // Connect and answer with `status` (and `extra` headers).
  int ConnectWithAnswer(const std::string& status, const QuicHeaderList& extra = {}) {
    Results results;
    EXPECT_EQ(ERR_IO_PENDING, socket_->Connect(results.Callback()));
    // The pseudo-header goes first because HTTP/3 requires pseudo-headers to come before regular
    // fields.
    QuicHeaderList headers = {{":status", status}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    DeliverHeaders(stream(), headers);
    env_.RunUntilIdle();
    // Exactly one value means the connect callback ran once, neither skipped nor repeated.
    EXPECT_EQ(1u, results.values.size());
    // With no result, ERR_IO_PENDING stands for "never completed": the caller's comparison fails
    // without indexing an empty vector.
    return results.values.empty() ? ERR_IO_PENDING : results.values[0];
  }

  // The auth controller inside socket_ holds raw pointers to this cache and to registry_. Members
  // are destroyed in reverse order, so both must stay declared before socket_.
  HttpAuthCache auth_cache_{false};
  std::unique_ptr<HttpAuthSchemeRegistry> registry_ =
      HttpAuthHandlerFactory::CreateDefault();
  QuicStreamId stream_id_ = 0;
  std::unique_ptr<QuicProxyClientSocket> socket_;
};

// The tunnel's request and answer are logged in order, the answer's
// headers only when it was read; a refused answer is still logged.
TEST_F(QuicProxyClientSocketTest, TunnelNetLogEvents) {
  const std::vector<std::string> kAnswered = {
      "send request begin", "request headers", "send request end",
      "read headers begin", "response headers", "read headers end"};
  for (const char* status : {"200", "500"}) {
    SCOPED_TRACE(status);
    // The old socket goes first, while the session and stream behind its handles still exist;
    // SetUp then replaces them.
    socket_.reset();
    SetUp();
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    // The result is ignored on purpose: 200 and 500 connect differently but must log the same six
    // events.
    ConnectWithAnswer(status);
    // The observer is local to this pass of the loop while net_log_ lives on, so it has to be
    // detached before it goes out of scope.
    net_log_.RemoveObserver(&observer);
    EXPECT_EQ(kAnswered, TunnelEvents(observer));
  }
}

TEST_F(QuicProxyClientSocketTest, TunnelUpCarriesBytesBothWays) {
  ASSERT_EQ(OK, ConnectWithAnswer("200"));
  EXPECT_TRUE(socket_->IsConnected());
  ASSERT_EQ(1u, stream()->written_headers().size());
  const Http2HeaderBlock& request = stream()->written_headers()[0];
  EXPECT_EQ("CONNECT", *request.Find(":method"));
  EXPECT_EQ("dest.test:443", *request.Find(":authority"));
  EXPECT_EQ("agent/1", *request.Find("user-agent"));
  // A fin on the CONNECT would end the sending side, and no tunnel bytes could follow the headers.
  EXPECT_FALSE(stream()->fin_sent());

  auto out = SizedNetBuffer::Create(5);
  memcpy(out->data(), "hello", 5);
  EXPECT_EQ(5, socket_->Write(out.get(), 5, NetCompletionCallback(), {}));
  // Counts body bytes only: the 5 of "hello", without the CONNECT headers sent earlier.
  EXPECT_EQ(5u, stream()->stream_bytes_written());

  auto in = SizedNetBuffer::Create(100);
  Results read;
  // No data has arrived yet, so the read waits. It later completes with the 5 bytes at hand and
  // does not wait to fill the 100 asked for.
  ASSERT_EQ(ERR_IO_PENDING, socket_->Read(in.get(), 100, read.Callback()));
  stream()->OnStreamData("world", false);
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{5}, read.values);
  EXPECT_EQ("world", std::string(in->data(), 5));
  EXPECT_EQ(5, socket_->TotalReceivedBytes());
  IPEndPoint peer;
  EXPECT_EQ(OK, socket_->GetPeerAddress(&peer));
  EXPECT_EQ(443, peer.port());

  // The proxy ends the stream: reads give the end.
  stream()->OnStreamData("", true);
  env_.RunUntilIdle();
  // The end is already known, so 0 comes back at once and the null callback is never needed.
  EXPECT_EQ(0, socket_->Read(in.get(), 100, NetCompletionCallback()));
}

// A refused tunnel leaves the socket unusable; only a 407's sanitized
// answer is shown.
TEST_F(QuicProxyClientSocketTest, RefusedTunnels) {
  // response_shown is false for the 302 as well: its location header must not reach the caller,
  // since a proxy's redirect is not an answer from the destination.
  const struct {
    const char* status;
    QuicHeaderList extra;
    int result;
    bool response_shown;
  } cases[] = {
      {"302", {{"location", "https://elsewhere.test/"}}, ERR_TUNNEL_CONNECTION_FAILED, false},
      {"500", {}, ERR_TUNNEL_CONNECTION_FAILED, false},
      {"407", {{"proxy-authenticate", "Basic realm=\"r\""}, {"x-secret", "1"}},
       ERR_PROXY_AUTH_REQUESTED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    socket_.reset();
    SetUp();
    EXPECT_EQ(c.result, ConnectWithAnswer(c.status, c.extra));
    EXPECT_FALSE(socket_->IsConnected());
    auto out = SizedNetBuffer::Create(1);
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
              socket_->Write(out.get(), 1, NetCompletionCallback(), {}));
    const HttpResponseInfo* info = socket_->GetConnectResponseInfo();
    // Checked with ASSERT so that a missing 407 answer stops the test here and does not silently
    // skip the header checks below.
    ASSERT_EQ(c.response_shown, info != nullptr);
    if (info) {
      EXPECT_EQ(407, info->headers->response_code());
      EXPECT_TRUE(info->headers->GetNormalizedHeader("proxy-authenticate").has_value());
      EXPECT_FALSE(info->headers->GetNormalizedHeader("x-secret").has_value());
    }
  }
  // socket_ is still the one from the last case, the 407, which is the state in which a caller
  // would try to restart. Adding a case after it would change what this checks.
  EXPECT_EQ(ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH,
            socket_->RestartWithAuth(NetCompletionCallback()));
}

TEST_F(QuicProxyClientSocketTest, ClosedStreamAndEarlyUse) {
  auto buffer = SizedNetBuffer::Create(10);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
            socket_->Read(buffer.get(), 10, NetCompletionCallback()));
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
            socket_->Write(buffer.get(), 10, NetCompletionCallback(), {}));
  IPEndPoint peer;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket_->GetPeerAddress(&peer));
  // The stream dies before any CONNECT is sent, so Connect must fail at once and not wait for an
  // answer that cannot come.
  stream()->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_CONNECTION_CLOSED, socket_->Connect(NetCompletionCallback()));
}

// Disconnecting resets the stream with "cancelled".
TEST_F(QuicProxyClientSocketTest, DisconnectResetsTheStream) {
  ASSERT_EQ(OK, ConnectWithAnswer("200"));
  // Taken before Disconnect, because the reset stream may no longer be among the active ones that
  // stream() searches.
  QuicSpdyStream* open = stream();
  socket_->Disconnect();
  EXPECT_EQ(QUIC_STREAM_CANCELLED, open->stream_error());
  EXPECT_FALSE(socket_->IsConnected());
}

// A socket disconnected while the proxy's answer is awaited ignores what
// the stream reports afterwards, and its connect callback never runs.
TEST_F(QuicProxyClientSocketTest, DisconnectWhileConnecting) {
  Results results;
  ASSERT_EQ(ERR_IO_PENDING, socket_->Connect(results.Callback()));
  QuicSpdyStream* open = stream();
  socket_->Disconnect();
  EXPECT_EQ(QUIC_STREAM_CANCELLED, open->stream_error());
  // Gives a late notification the chance to run; without this the empty results below would prove
  // nothing.
  env_.RunUntilIdle();
  EXPECT_TRUE(results.values.empty());
  EXPECT_FALSE(socket_->IsConnected());
  EXPECT_EQ(nullptr, socket_->GetConnectResponseInfo());
  auto buffer = SizedNetBuffer::Create(1);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
            socket_->Write(buffer.get(), 1, NetCompletionCallback(), {}));
  // Disconnecting does not make the socket reusable: its only stream has been reset, so a second
  // Connect fails immediately.
  EXPECT_EQ(ERR_CONNECTION_CLOSED, socket_->Connect(NetCompletionCallback()));
}

}  // namespace
}  // namespace net
