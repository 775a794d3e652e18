/*
 * Checks the log entries the event logger writes by calling its notification methods directly and
 * reading the recorded entries back from an observer. Most tests share a fixture whose observer
 * captures from construction to destruction, so each call under test leaves its parameters in the
 * observer's list. A test that reuses an event type clears that list first, because the lookup
 * helper expects exactly one entry of the type. The last test builds its own log so that it can
 * also run the logger while nothing captures.
 */
#include "net/quic/quic_event_logger.h"

#include <vector>

#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

// Attaches the observer once all members exist and detaches it before any of them is destroyed.
// The logger runs with a null session, so the calls made here must not need one.
class QuicEventLoggerTest : public testing::Test {
 protected:
  QuicEventLoggerTest() {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  ~QuicEventLoggerTest() override { net_log_.RemoveObserver(&observer_); }

  // Returns the parameters of the single entry of `type`. A wrong count fails the test without
  // stopping it, and with no entry the static empty dictionary keeps the returned reference valid.
  // Read the result before clearing the observer's entries.
  const base::DictValue& Only(NetLogEventType type) {
    const auto found = observer_.Find(type);
    EXPECT_EQ(1u, found.size());
    static const base::DictValue kEmpty;
    return found.empty() ? kEmpty : found[0]->params;
  }

  // The order matters: the logger's initializer takes the address of `net_log_`, and the logger is
  // destroyed before the log it writes to.
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  QuicEventLogger logger_{
      nullptr, SourcedNetLog::Make(&net_log_, NetLogSourceType::QUIC_SESSION)};
};

TEST_F(QuicEventLoggerTest, ConnectionCloseWireErrorOnlyWhenItDiffers) {
  QuicFrame frame;
  frame.type = QuicFrameType::kConnectionClose;
  // Equal codes make the wire error redundant, so the first half expects that key to be absent.
  // The close type is left at its default, which is logged as "Transport".
  frame.connection_close.quic_error = QUIC_NETWORK_IDLE_TIMEOUT;
  frame.connection_close.wire_error = QUIC_NETWORK_IDLE_TIMEOUT;
  frame.connection_close.details = "idle";
  logger_.OnFrameReceived(frame);
  const base::DictValue& same =
      Only(NetLogEventType::QUIC_SESSION_CONNECTION_CLOSE_FRAME_RECEIVED);
  EXPECT_FALSE(base::DictFind(same, "quic_wire_error"));
  EXPECT_FALSE(base::DictFind(same, "transport_close_frame_type"));
  EXPECT_EQ("Transport", *base::DictFindString(same, "close_type"));

  observer_.entries.clear();
  // 0x100 now differs from the unchanged `quic_error`, so the key appears with the decimal value
  // 256. The frame goes through the sent path this time, which shows that both directions follow
  // the same rule.
  frame.connection_close.wire_error = 0x100;
  frame.connection_close.type = QuicConnectionCloseFrame::Type::kIetfApplication;
  frame.transport_close_frame_type = 6;
  logger_.OnFrameAddedToPacket(frame);
  const base::DictValue& differs =
      Only(NetLogEventType::QUIC_SESSION_CONNECTION_CLOSE_FRAME_SENT);
  EXPECT_EQ(256, base::DictFindInt(differs, "quic_wire_error"));
  EXPECT_EQ(6, base::DictFindInt(differs, "transport_close_frame_type"));
  EXPECT_EQ("Application", *base::DictFindString(differs, "close_type"));
}

TEST_F(QuicEventLoggerTest, AckFrameMissingPacketsAndEcn) {
  QuicFrame frame;
  frame.type = QuicFrameType::kAck;
  frame.ack.largest_acked = 10;
  // Ranges run from highest to lowest and include both ends. 8 to 10 and 3 to 5 leave 6 and 7
  // missing, and the smallest observed packet, 3, comes from the last range.
  frame.ack.ranges = {{8, 10}, {3, 5}};
  frame.ack.received_packet_times = {{10, 1234}};
  logger_.OnFrameReceived(frame);
  const base::DictValue& plain =
      Only(NetLogEventType::QUIC_SESSION_ACK_FRAME_RECEIVED);
  EXPECT_EQ(3, base::DictFindInt(plain, "smallest_observed"));
  const base::ListValue* missing = base::DictFindList(plain, "missing_packets");
  ASSERT_TRUE(missing);
  EXPECT_EQ(2u, missing->size()) << "6 and 7";
  EXPECT_FALSE(base::DictFind(plain, "ECT0"));

  observer_.entries.clear();
  // `largest_acked` is still 10, so it is what the logger can fall back on when no range gives a
  // smallest packet.
  frame.ack.ranges.clear();
  frame.ack.ecn_counts = QuicEcnCounts{4, 0, 1};
  logger_.OnFrameAddedToPacket(frame);
  const base::DictValue& with_ecn = Only(NetLogEventType::QUIC_SESSION_ACK_FRAME_SENT);
  EXPECT_EQ(10, base::DictFindInt(with_ecn, "smallest_observed"))
      << "no ranges: the largest";
  EXPECT_EQ(4, base::DictFindInt(with_ecn, "ECT0"));
  EXPECT_EQ(1, base::DictFindInt(with_ecn, "CE"));
}

// Crypto bytes go into received frames only; frames without a sent event
// write nothing.
TEST_F(QuicEventLoggerTest, SentFramesAndSilentTypes) {
  QuicFrame crypto;
  crypto.type = QuicFrameType::kCrypto;
  crypto.encryption_level = QuicEncryptionLevel::kHandshake;
  crypto.length = 3;
  crypto.data = "abc";
  logger_.OnFrameAddedToPacket(crypto);
  logger_.OnFrameReceived(crypto);
  EXPECT_FALSE(base::DictFind(Only(NetLogEventType::QUIC_SESSION_CRYPTO_FRAME_SENT),
                              "bytes"));
  EXPECT_TRUE(base::DictFind(
      Only(NetLogEventType::QUIC_SESSION_CRYPTO_FRAME_RECEIVED), "bytes"));

  // The two crypto entries must go first, since the checks below count entries of every type.
  observer_.entries.clear();
  for (QuicFrameType type :
       {QuicFrameType::kHandshakeDone, QuicFrameType::kAckFrequency,
        QuicFrameType::kImmediateAck, QuicFrameType::kResetStreamAt}) {
    QuicFrame frame;
    frame.type = type;
    logger_.OnFrameAddedToPacket(frame);
  }
  EXPECT_TRUE(observer_.entries.empty());
  QuicFrame done;
  done.type = QuicFrameType::kHandshakeDone;
  logger_.OnFrameReceived(done);
  EXPECT_EQ(1u, observer_.entries.size()) << "received HANDSHAKE_DONE is logged";
}

TEST_F(QuicEventLoggerTest, CertificateVerifiedAndZeroRttReasons) {
  CertVerifyResult result;
  result.cert_status = CERT_STATUS_DATE_INVALID;
  // The nonzero status selects the failed event. The one anchor ID has the bytes 1 and 2, printed
  // with two digits each as "0102".
  logger_.OnCertificateVerified(result, {{1, 2}});
  const base::DictValue& failed =
      Only(NetLogEventType::QUIC_SESSION_CERTIFICATE_VERIFY_FAILED);
  EXPECT_TRUE(base::DictFindList(failed, "subjects"));
  EXPECT_EQ("0102",
            *base::DictFindString(failed, "server_available_trust_anchor_ids"));
  result.cert_status = 0;
  // The earlier entry can stay in the list because success has a different event type. An empty ID
  // list leaves the key out and does not log an empty string.
  logger_.OnCertificateVerified(result, {});
  EXPECT_FALSE(base::DictFind(Only(NetLogEventType::QUIC_SESSION_CERTIFICATE_VERIFIED),
                              "server_available_trust_anchor_ids"));

  logger_.OnZeroRttRejected(4);
  // 99 has no name in the logger, so the text carries the number itself. Both rejections share one
  // type, which is why the entries are fetched with `Find` and not with `Only`.
  logger_.OnZeroRttRejected(99);
  const auto rejected = observer_.Find(NetLogEventType::QUIC_SESSION_ZERO_RTT_REJECTED);
  ASSERT_EQ(2u, rejected.size());
  EXPECT_EQ("peer_declined", *base::DictFindString(rejected[0]->params, "reason"));
  EXPECT_EQ("Unknown reason 99",
            *base::DictFindString(rejected[1]->params, "reason"));
}

// The fixture is not used because it starts capturing in its constructor. The logger is made
// before any observer exists, yet its last frame is logged, so capturing has to be tested at each
// call and not once at construction.
TEST(QuicEventLoggerNoCaptureTest, NothingIsWrittenWithoutCapture) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  QuicEventLogger logger(nullptr,
                         SourcedNetLog::Make(&net_log, NetLogSourceType::QUIC_SESSION));
  QuicFrame frame;
  frame.type = QuicFrameType::kStream;
  logger.OnFrameReceived(frame);
  logger.OnPacketSent(1, 100, QuicEncryptionLevel::kInitial, "NOT_RETRANSMISSION", 0);
  logger.OnVersionNegotiated(kQuicVersionRfcV1);
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  logger.OnFrameReceived(frame);
  net_log.RemoveObserver(&observer);
  EXPECT_EQ(1u, observer.entries.size()) << "only the frame logged while observed";
}

}  // namespace
}  // namespace net
