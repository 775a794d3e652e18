// The frames the connection reads off the server's control stream beside
// nghttp3, over a real loopback connection to the tests' HTTP/3 server.

#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/values.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_test_fixture_for_testing.h"
#include "net/quic/quic_varint.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

constexpr char kReceivedOrigins[] = "Net.QuicSession.NumReceivedOrigins";
// HTTP/3's GOAWAY: the server's last frame in these tests, so that the
// session's going away shows every frame before it was read.
constexpr uint64_t kGoAwayFrameType = 0x07;
// A reserved frame type (RFC 9114, 7.2.8), which a client passes over.
constexpr uint64_t kReservedFrameType = 0x21;

// Counts the ORIGIN frames and the going away the session tells of.
class OriginOwner : public OwnerForTest {
 public:
  void OnSessionGoingAway(QuicClientSession*) override { ++going_away; }
  void OnOriginFrame(QuicClientSession*) override { ++origin_frames; }
  int going_away = 0;
  int origin_frames = 0;
};

url::SchemeHostPortTuple Origin(const std::string& host, uint16_t port = 443) {
  return url::SchemeHostPortTuple("https", host, port,
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

std::string GoAwayPayload(uint64_t stream_id) {
  std::string payload;
  AppendQuicVarInt(&payload, stream_id);
  return payload;
}

// One control frame the server sends after its SETTINGS: an ORIGIN frame
// of `origins`, or a frame of `type` with `payload`.
struct ControlFrame {
  std::vector<std::string> origins;
  uint64_t type = test::Http3TestServer::kOriginFrameType;
  std::string payload;
};

ControlFrame OriginFrame(std::vector<std::string> origins) {
  return {std::move(origins), test::Http3TestServer::kOriginFrameType, ""};
}
ControlFrame Frame(uint64_t type, std::string payload) {
  return {{}, type, std::move(payload)};
}

class Ngtcp2ControlStreamTest : public Ngtcp2QuicConnectionTest {
 protected:
  // Pumps the loop until `done` or five seconds pass.
  template <typename Done>
  void WaitFor(Done done) {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !done() && std::chrono::steady_clock::now() < deadline;) {
      base::RunLoop wait;
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          FROM_HERE, wait.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
      wait.Run();
    }
  }
};

// The server's ORIGIN frames reach the session: it holds the origins,
// logs each frame with every origin so far, records the count and tells
// its owner (the pool, which offers it to waiting requests). Frames of
// other types are passed over wherever they stand, and the connection
// stays up through all of it.
TEST_F(Ngtcp2ControlStreamTest, OriginFramesReachTheSession) {
  // 25 entries that are no origins (each carries a path) around 400 bytes
  // long, then one that is: a frame of about 10 KB, over several packets.
  std::vector<std::string> long_frame;
  for (int i = 0; i < 25; ++i)
    long_frame.push_back("https://pad" + std::to_string(i) + ".quic.test/" +
                         std::string(380, 'p'));
  long_frame.push_back("https://c.quic.test");
  // Past the length the connection gathers.
  std::vector<std::string> oversize_frame;
  for (int i = 0; i < 60; ++i)
    oversize_frame.push_back("https://big" + std::to_string(i) + ".quic.test:" +
                             std::to_string(1000 + i) + std::string(300, '/'));
  oversize_frame.push_back("https://a.quic.test");

  const struct {
    const char* name;
    std::vector<ControlFrame> frames;
    bool enable_origin_frame;
    std::vector<url::SchemeHostPortTuple> received;
    // The received-origins count after each frame the session took.
    std::vector<int64_t> counts;
  } cases[] = {
      {"one frame",
       {OriginFrame({"https://a.quic.test", "https://b.quic.test:8443"})},
       true,
       {Origin("a.quic.test"), Origin("b.quic.test", 8443)},
       {2}},
      {"two frames",
       {OriginFrame({"https://a.quic.test"}), OriginFrame({"https://b.quic.test:8443"})},
       true,
       {Origin("a.quic.test"), Origin("b.quic.test", 8443)},
       {1, 2}},
      {"other frames around it",
       {Frame(kReservedFrameType, "abc"), Frame(kReservedFrameType, std::string(5000, 'z')),
        OriginFrame({"https://a.quic.test"}), Frame(kReservedFrameType, "")},
       true,
       {Origin("a.quic.test")},
       {1}},
      {"a frame over several packets", {OriginFrame(long_frame)}, true,
       {Origin("c.quic.test")}, {1}},
      {"an oversize frame is passed over",
       {OriginFrame(oversize_frame), OriginFrame({"https://b.quic.test:8443"})},
       true,
       {Origin("b.quic.test", 8443)},
       {1}},
      {"an empty frame", {OriginFrame({})}, true, {}, {0}},
      // The frame's type is then an unknown one: even a broken frame is
      // passed over.
      {"ORIGIN frames off",
       {OriginFrame({"https://a.quic.test"}),
        Frame(test::Http3TestServer::kOriginFrameType, std::string("\x00\x09https", 7))},
       false,
       {},
       {}},
      {"no ORIGIN frame", {}, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Http3TestServer server;
    for (const ControlFrame& frame : c.frames) {
      if (frame.type == test::Http3TestServer::kOriginFrameType && frame.payload.empty())
        server.SendOriginFrame(frame.origins);
      else
        server.SendControlFrame(frame.type, frame.payload);
    }
    server.SendControlFrame(kGoAwayFrameType, GoAwayPayload(400));
    ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    std::map<int64_t, int64_t> counts_before;
    for (int64_t count : c.counts) counts_before[count] = HistogramCount(kReceivedOrigins, count);
    OriginOwner owner;
    QuicClientSession::Config config;
    config.enable_origin_frame = c.enable_origin_frame;
    std::unique_ptr<QuicClientSession> session =
        ConnectedSession(server.port(), verifier.get(), &owner, config);
    ASSERT_TRUE(session);
    WaitFor([&] { return owner.going_away > 0 || owner.closed > 0; });
    // The frames before the GOAWAY are told from a task posted before it.
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(session->goaway_received());
    EXPECT_TRUE(session->connection()->connected());
    EXPECT_EQ(0, owner.closed);

    EXPECT_EQ(c.received.size(), session->num_received_origins());
    for (const url::SchemeHostPortTuple& origin : c.received)
      EXPECT_TRUE(session->HasReceivedOrigin(origin)) << origin.Serialize();
    EXPECT_EQ(static_cast<int>(c.counts.size()), owner.origin_frames);
    for (const auto& [count, before] : counts_before) {
      int64_t frames = 0;
      for (int64_t each : c.counts) frames += each == count ? 1 : 0;
      EXPECT_EQ(before + frames, HistogramCount(kReceivedOrigins, count)) << count;
    }
    const auto logged = observer.Find(NetLogEventType::QUIC_SESSION_ORIGIN_FRAME_RECEIVED);
    ASSERT_EQ(c.counts.size(), logged.size());
    if (!logged.empty()) {
      const base::ListValue* list = base::DictFindList(logged.back()->params, "origins");
      ASSERT_TRUE(list);
      std::vector<std::string> texts;
      for (const base::Value& value : *list) texts.push_back(base::ValueGetString(value));
      std::vector<std::string> expected;
      for (const url::SchemeHostPortTuple& origin : c.received)
        expected.push_back(origin.Serialize());
      std::sort(expected.begin(), expected.end());
      std::sort(texts.begin(), texts.end());
      EXPECT_EQ(expected, texts);
    }
    net_log_.RemoveObserver(&observer);
  }
}

// An ORIGIN frame whose payload ends inside an entry breaks HTTP/3's
// framing: the session closes the connection with HTTP/3's frame error,
// telling the server why, and takes none of the frame's origins.
TEST_F(Ngtcp2ControlStreamTest, MalformedOriginFrameClosesTheConnection) {
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      // An origin of 9 bytes with 5 left.
      {"entry longer than the frame", std::string("\x00\x13https://a.quic.test\x00\x09https", 28)},
      {"a lone length byte", std::string("\x00\x13https://a.quic.test\x00", 22)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Http3TestServer server;
    server.SendControlFrame(test::Http3TestServer::kOriginFrameType, c.payload);
    server.SendControlFrame(kGoAwayFrameType, GoAwayPayload(400));
    ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    OriginOwner owner;
    QuicClientSession::Config config;
    config.enable_origin_frame = true;
    // The server opens its control stream once it has our Finished: the
    // frame comes after our handshake is over.
    std::unique_ptr<QuicClientSession> session =
        ConnectedSession(server.port(), verifier.get(), &owner, config);
    ASSERT_TRUE(session);
    WaitFor([&] { return owner.closed > 0; });
    // A close inside a packet's read is told again after it; the pool
    // destroys the session at the first.
    EXPECT_GE(owner.closed, 1);
    EXPECT_EQ(QUIC_INTERNAL_ERROR, owner.close_error);
    EXPECT_FALSE(session->connection()->connected());
    EXPECT_EQ(0u, session->num_received_origins());
    EXPECT_EQ(0, owner.origin_frames);
    EXPECT_FALSE(session->goaway_received());
    const std::string expected_close =
        "peer close application 262 Malformed frame on the control stream";
    WaitFor([&] { return server.HasLog(expected_close); });
    EXPECT_TRUE(server.HasLog(expected_close));
  }
}

}  // namespace
}  // namespace net
