#include "net/quic/quic_proxy_datagram_client_socket.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/socket/socket_test_support.h"
#include "net/quic/quic_proxy_tunnel_events_for_testing.h"
#include "net/quic/quic_test_session_for_testing.h"

namespace net {
namespace {

using test::DeliverHeaders;
using test::Results;
using test::TunnelEvents;

ProxyChain QuicProxy() {
  return ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                   HostAndPort("proxy.test", 443))},
                    0);
}

// One HTTP/3 datagram of context id `context` carrying `payload`.
std::string Datagram(std::string_view payload, char context = 0) {
  return std::string(1, context) + std::string(payload);
}


class QuicProxyDatagramClientSocketTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    MakeConfirmedSession(10);
    session()->OnHttp3DatagramsNegotiated(1400);
    socket_ = std::make_unique<QuicProxyDatagramClientSocket>(
        url::CanonicalURL("https://proxy.test:8443/udp/target.test/53/"),
        QuicProxy(), "agent/1",
        SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE));
  }

  int Connect(NetCompletionCallback callback = NetCompletionCallback()) {
    OpenStream open = OpenOneStream();
    stream_id_ = open.stream->StreamId();
    session_handle_ = std::move(open.session_handle);
    return socket_->ConnectViaStream(IPEndPoint(IPAddress::IPv4Localhost(), 5000),
                                     IPEndPoint(IPAddress::IPv4Localhost(), 443),
                                     std::move(open.stream), std::move(callback));
  }
  // Connects and lets the proxy answer `status`.
  int ConnectWithAnswer(const std::string& status) {
    Results results;
    EXPECT_EQ(ERR_IO_PENDING, Connect(results.Callback()));
    DeliverHeaders(stream(), {{":status", status}});
    env_.RunUntilIdle();
    EXPECT_EQ(1u, results.values.size());
    return results.values.empty() ? ERR_IO_PENDING : results.values[0];
  }
  QuicSpdyStream* stream() { return session()->GetActiveStream(stream_id_); }
  int WriteText(const std::string& text) {
    auto buffer = SizedNetBuffer::Create(text.size());
    memcpy(buffer->data(), text.data(), text.size());
    return socket_->Write(buffer.get(), static_cast<int>(text.size()),
                          NetCompletionCallback(), {});
  }

  std::unique_ptr<QuicClientSession::Handle> session_handle_;
  QuicStreamId stream_id_ = 0;
  std::unique_ptr<QuicProxyDatagramClientSocket> socket_;
};

// The tunnel's request and answer are logged in order, the answer's
// headers only when it was read; a refused answer is still logged.
TEST_F(QuicProxyDatagramClientSocketTest, TunnelNetLogEvents) {
  const std::vector<std::string> kAnswered = {
      "send request begin", "request headers", "send request end",
      "read headers begin", "response headers", "read headers end"};
  for (const char* status : {"200", "500"}) {
    SCOPED_TRACE(status);
    socket_.reset();
    SetUp();
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    ConnectWithAnswer(status);
    net_log_.RemoveObserver(&observer);
    EXPECT_EQ(kAnswered, TunnelEvents(observer));
  }
}

TEST_F(QuicProxyDatagramClientSocketTest, ConnectUdpThenDatagramsBothWays) {
  ASSERT_EQ(OK, ConnectWithAnswer("200"));
  const Http2HeaderBlock& request = stream()->written_headers().at(0);
  EXPECT_EQ("CONNECT", *request.Find(":method"));
  EXPECT_EQ("connect-udp", *request.Find(":protocol"));
  EXPECT_EQ("/udp/target.test/53/", *request.Find(":path"));
  EXPECT_EQ("?1", *request.Find("capsule-protocol"));
  EXPECT_FALSE(stream()->fin_sent());

  EXPECT_EQ(3, WriteText("udp"));
  ASSERT_EQ(1u, stream()->sent_datagrams().size());
  EXPECT_EQ(Datagram("udp"), stream()->sent_datagrams()[0]);

  auto buffer = SizedNetBuffer::Create(100);
  Results read;
  ASSERT_EQ(ERR_IO_PENDING, socket_->Read(buffer.get(), 100, read.Callback()));
  stream()->OnHttp3DatagramReceived(Datagram("reply"));
  ASSERT_EQ(std::vector<int>{5}, read.values);
  EXPECT_EQ("reply", std::string(buffer->data(), 5));
  IPEndPoint peer;
  EXPECT_EQ(OK, socket_->GetPeerAddress(&peer));
  EXPECT_EQ(443, peer.port());
}

// Sixteen datagrams wait for reads; the seventeenth is dropped. Oversized
// ones fail their read and are gone; other context ids never arrive.
TEST_F(QuicProxyDatagramClientSocketTest, QueueLimitsAndOversizedDatagrams) {
  ASSERT_EQ(OK, ConnectWithAnswer("200"));
  const char kFull[] = "Net.QuicProxyDatagramClientSocket.MaxQueueSizeReached";
  const int64_t full_before = base::GetHistogramSamplesForTesting(kFull)[1];
  stream()->OnHttp3DatagramReceived(Datagram("other context", 1));
  stream()->OnHttp3DatagramReceived(std::string());
  EXPECT_EQ(0u, socket_->queued_datagrams());
  for (int i = 0; i < 17; ++i)
    stream()->OnHttp3DatagramReceived(Datagram(std::string(1, 'a' + i)));
  EXPECT_EQ(16u, socket_->queued_datagrams());
  EXPECT_EQ(full_before + 1, base::GetHistogramSamplesForTesting(kFull)[1]);
  auto buffer = SizedNetBuffer::Create(1000);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(1, socket_->Read(buffer.get(), 1000, NetCompletionCallback()));
    EXPECT_EQ('a' + i, buffer->data()[0]);
  }

  stream()->OnHttp3DatagramReceived(Datagram(std::string(1500, 'x')));
  EXPECT_EQ(ERR_MSG_TOO_BIG, socket_->Read(buffer.get(), 1000, NetCompletionCallback()));
  Results read;
  ASSERT_EQ(ERR_IO_PENDING, socket_->Read(buffer.get(), 1000, read.Callback()));
  stream()->OnHttp3DatagramReceived(Datagram(std::string(1500, 'x')));
  EXPECT_EQ(std::vector<int>{ERR_MSG_TOO_BIG}, read.values);
  EXPECT_EQ(0u, socket_->queued_datagrams()) << "the datagram is lost";
}

TEST_F(QuicProxyDatagramClientSocketTest, RefusedTunnelLeavesTheSocketUnusable) {
  for (const char* status : {"407", "500"}) {
    SCOPED_TRACE(status);
    socket_.reset();
    SetUp();
    EXPECT_EQ(ERR_TUNNEL_CONNECTION_FAILED, ConnectWithAnswer(status));
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, WriteText("udp"));
    auto buffer = SizedNetBuffer::Create(10);
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
              socket_->Read(buffer.get(), 10, NetCompletionCallback()));
  }
}

// With the early-connect switch the socket is usable at once; a later 200
// keeps it, a later refusal ends it.
TEST_F(QuicProxyDatagramClientSocketTest, EarlyConnect) {
  for (const char* status : {"200", "500"}) {
    SCOPED_TRACE(status);
    socket_.reset();
    {
      // The socket reads the feature when it is made.
      base::ScopedFeatureStateForTesting early(
          "UseQuicProxiesWithoutWaitingForConnectResponse", true);
      SetUp();
    }
    ASSERT_EQ(OK, Connect());
    EXPECT_EQ(3, WriteText("udp")) << "before the proxy answered";
    DeliverHeaders(stream(), {{":status", status}});
    env_.RunUntilIdle();
    EXPECT_EQ(std::string(status) == "200" ? 3 : ERR_SOCKET_NOT_CONNECTED,
              WriteText("udp"));
  }
  // Without datagram support (a new session) the socket waits for the
  // answer.
  socket_.reset();
  {
    base::ScopedFeatureStateForTesting early(
        "UseQuicProxiesWithoutWaitingForConnectResponse", true);
    SetUp();
  }
  MakeConfirmedSession(10);
  EXPECT_EQ(ERR_IO_PENDING, Connect());
}

// A socket closed while the proxy's answer is awaited, whether or not it
// was already in use, ignores what the stream reports afterwards.
TEST_F(QuicProxyDatagramClientSocketTest, CloseWhileTheAnswerIsOutstanding) {
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "early connect" : "waiting connect");
    socket_.reset();
    {
      base::ScopedFeatureStateForTesting state(
          "UseQuicProxiesWithoutWaitingForConnectResponse", early);
      SetUp();
    }
    Results results;
    ASSERT_EQ(early ? OK : ERR_IO_PENDING, Connect(results.Callback()));
    QuicSpdyStream* open = stream();
    socket_->Close();
    EXPECT_EQ(QUIC_STREAM_CANCELLED, open->stream_error());
    env_.RunUntilIdle();
    EXPECT_TRUE(results.values.empty());
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, WriteText("udp"));
    auto buffer = SizedNetBuffer::Create(10);
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
              socket_->Read(buffer.get(), 10, NetCompletionCallback()));
  }
}

// A second stream takes over the socket: the first one's datagrams no
// longer reach it, also once the socket is gone (a memory checker sees a
// late one written into the freed socket otherwise).
TEST_F(QuicProxyDatagramClientSocketTest, ReplacedStreamNoLongerDelivers) {
  ASSERT_EQ(OK, ConnectWithAnswer("200"));
  const QuicStreamId first_id = stream_id_;
  auto first = [&] { return session()->GetActiveStream(first_id); };
  Results results;
  ASSERT_EQ(ERR_IO_PENDING, Connect(results.Callback()));
  ASSERT_NE(first_id, stream_id_);
  ASSERT_TRUE(first());
  first()->OnHttp3DatagramReceived(Datagram("stale"));
  EXPECT_EQ(0u, socket_->queued_datagrams());
  DeliverHeaders(stream(), {{":status", "200"}});
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{OK}, results.values);
  stream()->OnHttp3DatagramReceived(Datagram("fresh"));
  EXPECT_EQ(1u, socket_->queued_datagrams());

  socket_.reset();
  ASSERT_TRUE(first());
  first()->OnHttp3DatagramReceived(Datagram("late"));
}

TEST_F(QuicProxyDatagramClientSocketTest, ConnectErrors) {
  auto buffer = SizedNetBuffer::Create(10);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
            socket_->Read(buffer.get(), 10, NetCompletionCallback()));
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, WriteText("udp"));

  OpenStream open = OpenOneStream();
  session()->GetActiveStream(open.stream->StreamId())
      ->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            socket_->ConnectViaStream(IPEndPoint(), IPEndPoint(),
                                      std::move(open.stream),
                                      NetCompletionCallback()));

  QuicProxyDatagramClientSocket no_host(url::CanonicalURL("data:text/plain,x"),
                                        QuicProxy(), "",
                                        SourcedNetLog::Unbound());
  OpenStream second = OpenOneStream();
  EXPECT_EQ(ERR_ADDRESS_INVALID,
            no_host.ConnectViaStream(IPEndPoint(), IPEndPoint(),
                                     std::move(second.stream),
                                     NetCompletionCallback()));
}

}  // namespace
}  // namespace net
