/*
 * Drives a QuicConnectionLogger by hand with packets, frames and handshake messages and checks the
 * two places where its work shows: histograms and the net log events an observer records.
 * Histograms are shared by the whole process, so HistogramDelta notes count and sum before the
 * action and reports the difference afterwards. Totals that the logger records in its destructor
 * can be checked only once it is gone. The last test uses the logger that the session installed
 * itself.
 */
#include "net/quic/quic_connection_logger.h"

#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

// Samples added to `name` since the mark.
class HistogramDelta {
 public:
  // The mark is taken here, so the object has to be built before the action it measures. Samples
  // left by earlier tests in the process then cancel out.
  explicit HistogramDelta(std::string name) : name_(std::move(name)) {
    Read(&count_, &sum_);
  }
  int32_t count() const {
    int32_t count;
    int64_t sum;
    Read(&count, &sum);
    return count - count_;
  }
  // With a single new sample this is the recorded value itself; for a boolean histogram it is the
  // number of times true was recorded.
  int64_t sum() const {
    int32_t count;
    int64_t sum;
    Read(&count, &sum);
    return sum - sum_;
  }

 private:
  // A histogram without a snapshot reads as count 0 and sum 0, so its very first sample still
  // shows up as a difference of 1.
  void Read(int32_t* count, int64_t* sum) const {
    std::unique_ptr<base::HistogramSamples> samples =
        base::SnapshotHistogramForTesting(name_);
    *count = samples ? samples->TotalCount() : 0;
    *sum = samples ? samples->sum() : 0;
  }
  const std::string name_;
  int32_t count_ = 0;
  int64_t sum_ = 0;
};

QuicSocketAddress Address(const char* ip, uint16_t port) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(ip, &address));
  return QuicSocketAddress::FromIPEndPoint(IPEndPoint(address, port));
}

// The logger under test is a second one beside the logger the session installs on its connection.
// Tests call it directly, so the session's own logger does not see these calls.
class QuicConnectionLoggerTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    // Added before the session and the logger are made, so the log is already capturing when they
    // start.
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
    MakeConfirmedSession(10);
    logger_ = std::make_unique<QuicConnectionLogger>(
        session(), "WiFi", nullptr,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::QUIC_SESSION));
  }
  void TearDown() override {
    // The logger's destructor reads the session's connection, so it has to go while the base
    // fixture still holds the session. After a test that has reset it already, this does nothing.
    logger_.reset();
    net_log_.RemoveObserver(&observer_);
  }
  void Receive(std::initializer_list<QuicPacketNumber> numbers,
               size_t size = 1200) {
    for (QuicPacketNumber n : numbers) {
      logger_->OnPacketReceived(Address("10.0.0.2", 5000),
                                Address("10.0.0.1", 443), size);
      logger_->OnPacketHeader(n);
    }
  }

  test::RecordingNetLogObserver observer_;
  std::unique_ptr<QuicConnectionLogger> logger_;
};

TEST_F(QuicConnectionLoggerTest, GapsAndReordering) {
  HistogramDelta gap("Net.QuicSession.PacketGapReceived");
  HistogramDelta out_of_order_gap("Net.QuicSession.OutOfOrderGapReceived");
  // 1 to 2 leaves no gap. At 5 the largest is 2, so one sample of 5 - 2 - 1 = 2 is recorded.
  Receive({1, 2, 5});
  EXPECT_EQ(1, gap.count());
  EXPECT_EQ(2, gap.sum()) << "3 and 4 are missing";
  // 3 is below the last number, 5, by 2 and does not exceed the largest, so it adds to the
  // reordering histogram and not to the gaps.
  Receive({3});
  EXPECT_EQ(1, logger_->num_out_of_order_received_packets());
  EXPECT_EQ(1, out_of_order_gap.count());
  EXPECT_EQ(2, out_of_order_gap.sum());
  EXPECT_EQ(1, gap.count()) << "a late packet is no new gap";
  EXPECT_EQ(4, logger_->num_packets_received());
}

// A packet below the first received one is neither counted nor logged.
TEST_F(QuicConnectionLoggerTest, PacketBelowTheFirstIsIgnored) {
  Receive({10});
  const size_t logged =
      observer_.Find(NetLogEventType::QUIC_SESSION_PACKET_AUTHENTICATED).size();
  // The first number is 10, so the logger returns before it counts the packet, moves the last
  // number or passes the event on.
  logger_->OnPacketHeader(9);
  EXPECT_EQ(1, logger_->num_packets_received());
  EXPECT_EQ(logged,
            observer_.Find(NetLogEventType::QUIC_SESSION_PACKET_AUTHENTICATED).size());
  EXPECT_EQ(0, logger_->num_out_of_order_received_packets());
}

// A rate needs a first and a largest number at least 22 apart. 1 and 22 differ by 21 and leave no
// sample; 1 and 23 span 23 numbers of which 2 arrived, giving 21000 / 23 = 913 in integer
// division.
TEST_F(QuicConnectionLoggerTest, LossRateNeedsTwentyThreePacketNumbers) {
  const struct {
    const char* name;
    std::vector<QuicPacketNumber> packets;
    int32_t samples;
    int64_t per_mille;
  } cases[] = {
      {"span of 22 numbers", {1, 22}, 0, 0},
      {"span of 23 numbers, 21 missing", {1, 23}, 1, 21 * 1000 / 23},
      {"no packet", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistogramDelta loss("Net.QuicSession.PacketLossRate_Cellular");
    {
      // The inner scope destroys this logger, and so records the rate, before the checks below.
      // Its description ends the histogram's name, which keeps the samples apart from those of the
      // fixture's WiFi logger.
      QuicConnectionLogger logger(session(), "Cellular", nullptr,
                                  SourcedNetLog::Unbound());
      for (QuicPacketNumber n : c.packets) logger.OnPacketHeader(n);
    }
    EXPECT_EQ(c.samples, loss.count());
    EXPECT_EQ(c.per_mille, loss.sum());
  }
}

TEST_F(QuicConnectionLoggerTest, SentPacketSizes) {
  HistogramDelta initial("Net.QuicSession.SendPacketSize.Initial");
  HistogramDelta too_small("Net.QuicSession.TooSmallInitialSentPacket");
  HistogramDelta forward("Net.QuicSession.SendPacketSize.ForwardSecure");
  // 1000 bytes is 200 short of 1200 and makes the one too-small sample; the 1250 bytes of the next
  // packet make none. Both count as Initial sizes.
  logger_->OnPacketSent(1, 1000, QuicEncryptionLevel::kInitial, "NOT_RETRANSMISSION", 0);
  logger_->OnPacketSent(2, 1250, QuicEncryptionLevel::kInitial, "NOT_RETRANSMISSION", 0);
  logger_->OnPacketSent(3, 500, QuicEncryptionLevel::kForwardSecure,
                        "NOT_RETRANSMISSION", 0);
  EXPECT_EQ(2, initial.count());
  EXPECT_EQ(1, too_small.count());
  EXPECT_EQ(200, too_small.sum());
  EXPECT_EQ(1, forward.count());
  // The same three packets must also reach the net log, which shows that the logger passes them on
  // after taking its samples.
  const auto sent = observer_.Find(NetLogEventType::QUIC_SESSION_PACKET_SENT);
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ("ENCRYPTION_INITIAL",
            *base::DictFindString(sent[0]->params, "encryption_level"));
  EXPECT_EQ(1000, base::DictFindInt(sent[0]->params, "size"));
}

TEST_F(QuicConnectionLoggerTest, FrameCodesAndBlockedCounts) {
  HistogramDelta migration("Net.QuicSession.GoAwayReceivedForConnectionMigration");
  HistogramDelta rst_server("Net.QuicSession.RstStreamErrorCodeServer");
  HistogramDelta rst_client("Net.QuicSession.RstStreamErrorCodeClient");
  HistogramDelta stop_server("Net.QuicSession.StopSendingErrorCodeServer");
  HistogramDelta conn_blocked("Net.QuicSession.ConnectionFlowControlBlocked");
  HistogramDelta blocked_received("Net.QuicSession.BlockedFrames.Received");
  HistogramDelta blocked_sent("Net.QuicSession.BlockedFrames.Sent");

  QuicFrame goaway;
  goaway.type = QuicFrameType::kGoAway;
  goaway.goaway.error_code = QUIC_ERROR_MIGRATING_PORT;
  logger_->OnFrameReceived(goaway);
  QuicFrame rst;
  rst.type = QuicFrameType::kRstStream;
  rst.stream_error = 6;
  // One frame goes in as received and again as sent, so code 6 has to land once in the Server and
  // once in the Client histogram.
  logger_->OnFrameReceived(rst);
  logger_->OnFrameAddedToPacket(rst);
  QuicFrame stop;
  stop.type = QuicFrameType::kStopSending;
  stop.stream_error = 7;
  logger_->OnFrameReceived(stop);
  QuicFrame blocked;
  blocked.type = QuicFrameType::kBlocked;
  logger_->OnFrameReceived(blocked);
  logger_->OnFrameReceived(blocked);
  logger_->OnFrameAddedToPacket(blocked);
  // Has to precede the ping, because the logger asks the session for its flow-control state when
  // the ping frame is added.
  session()->SetFlowControlBlocked(true, false);
  QuicFrame ping;
  ping.type = QuicFrameType::kPing;
  logger_->OnFrameAddedToPacket(ping);

  EXPECT_EQ(1, migration.sum()) << "true for error 86";
  EXPECT_EQ(6, rst_server.sum());
  EXPECT_EQ(6, rst_client.sum());
  EXPECT_EQ(7, stop_server.sum());
  EXPECT_EQ(1, conn_blocked.sum());
  // The blocked-frame totals are recorded by the destructor, each as one sample holding the total.
  // Hence the reset before they are read, and the check of sums 2 and 1 instead of sample counts.
  logger_.reset();
  EXPECT_EQ(2, blocked_received.sum());
  EXPECT_EQ(1, blocked_sent.sum());
}

TEST(QuicAddressMismatchTest, Classes) {
  auto endpoint = [](const char* ip, uint16_t port) {
    return Address(ip, port).ToIPEndPoint();
  };
  const struct {
    IPEndPoint first;
    IPEndPoint second;
    std::optional<int> mismatch;
  } cases[] = {
      {endpoint("1.2.3.4", 5), endpoint("1.2.3.5", 5), 0},
      {endpoint("::1", 5), endpoint("::2", 5), 1},
      {endpoint("1.2.3.4", 5), endpoint("::2", 5), 2},
      {endpoint("::2", 5), endpoint("1.2.3.4", 5), 3},
      {endpoint("1.2.3.4", 5), endpoint("1.2.3.4", 6), 4},
      {endpoint("::1", 5), endpoint("::1", 6), 5},
      {endpoint("1.2.3.4", 5), endpoint("::ffff:1.2.3.4", 5), 6},
      {endpoint("::1", 5), endpoint("::1", 5), 7},
      {IPEndPoint(), endpoint("::1", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.ToString() + " " + c.second.ToString());
    EXPECT_EQ(c.mismatch, QuicAddressMismatch(c.first, c.second));
  }
}

// The server's view of the client address in its SHLO is checked against
// the local address of the first packet.
TEST_F(QuicConnectionLoggerTest, ShloAddressAgainstTheFirstPacket) {
  HistogramDelta mismatch("Net.QuicSession.SelfShloAddressMismatch");
  HistogramDelta from_peer("Net.QuicSession.ConnectionTypeFromPeer");
  // Supplies the local address. Without a packet before the SHLO, the logger would have nothing to
  // compare and would record no mismatch.
  Receive({1});
  QuicSpdyClientSessionBase::CryptoHandshakeMessage shlo;
  shlo.tag = kShloTag;
  // Only the port differs from the first packet's 5000, which selects class 4 for an IPv4 address.
  shlo.client_address = Address("10.0.0.2", 6000);
  shlo.debug_string = "SHLO<>";
  logger_->OnCryptoHandshakeMessageReceived(shlo);
  EXPECT_EQ(1, mismatch.count());
  EXPECT_EQ(4, mismatch.sum()) << "same IPv4 address, other port";
  EXPECT_EQ(1, from_peer.sum()) << "IPv4";
  const auto received = observer_.Find(
      NetLogEventType::QUIC_SESSION_CRYPTO_HANDSHAKE_MESSAGE_RECEIVED);
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("SHLO<>", *base::DictFindString(received[0]->params,
                                            "quic_crypto_handshake_message"));
}

// The header of a packet not yet authenticated names what differs from the
// connection: a version other than its own, and ids other than its two.
TEST_F(QuicConnectionLoggerTest, UnauthenticatedHeaderNamesWhatDiffers) {
  // The logger already exists here, so the ids are looked up when a header is logged, not when the
  // logger is made. In a packet from the server the destination is the client's id, c1, and the
  // source is 5e.
  connection_->set_connection_ids("5e", "c1");
  const struct {
    const char* name;
    QuicPacketHeaderInfo header;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"long header of the connection's version and ids",
       {QuicPacketHeaderFormat::kIetfLongHeader, QuicLongHeaderType::kHandshake, 1,
        "c1", "5e", 7},
       {},
       {"version", "destination_connection_id", "source_connection_id"}},
      {"long header of another version and other ids",
       {QuicPacketHeaderFormat::kIetfLongHeader, QuicLongHeaderType::kInitial, 0xff00001d,
        "d0", "50", 7},
       {"version", "destination_connection_id", "source_connection_id"},
       {}},
      {"short header",
       {QuicPacketHeaderFormat::kIetfShortHeader, QuicLongHeaderType::kInitial, 0, "c1",
        "", 7},
       {},
       {"version", "long_header_type", "destination_connection_id",
        "source_connection_id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so that the single event found below belongs to this row's header.
    observer_.entries.clear();
    logger_->OnUnauthenticatedHeader(c.header);
    const auto found =
        observer_.Find(NetLogEventType::QUIC_SESSION_UNAUTHENTICATED_PACKET_HEADER_RECEIVED);
    ASSERT_EQ(1u, found.size());
    const base::DictValue& params = found[0]->params;
    EXPECT_EQ("5e", *base::DictFindString(params, "connection_id"));
    EXPECT_EQ("c1", *base::DictFindString(params, "client_connection_id"));
    EXPECT_EQ(7, base::DictFindInt(params, "packet_number"));
    EXPECT_EQ(QuicPacketHeaderFormatToString(c.header.format),
              *base::DictFindString(params, "header_format"));
    for (const std::string& key : c.present) EXPECT_TRUE(base::DictFind(params, key)) << key;
    // A value equal to the connection's own is left out of the event, so the key itself must be
    // missing.
    for (const std::string& key : c.absent) EXPECT_FALSE(base::DictFind(params, key)) << key;
  }
  // The loop clears before a header and not after it, so the event of the last row, the short
  // header, is still there.
  const auto found =
      observer_.Find(NetLogEventType::QUIC_SESSION_UNAUTHENTICATED_PACKET_HEADER_RECEIVED);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("IETF_QUIC_SHORT_HEADER_PACKET",
            *base::DictFindString(found[0]->params, "header_format"));
  observer_.entries.clear();
  // The table checks only that these keys exist; the second row is logged again to check their
  // values. Its version has no name in the log and appears as unknown.
  logger_->OnUnauthenticatedHeader(cases[1].header);
  const base::DictValue& other =
      observer_.Find(NetLogEventType::QUIC_SESSION_UNAUTHENTICATED_PACKET_HEADER_RECEIVED)[0]
          ->params;
  EXPECT_EQ("unknown", *base::DictFindString(other, "version"));
  EXPECT_EQ("INITIAL", *base::DictFindString(other, "long_header_type"));
  EXPECT_EQ("d0", *base::DictFindString(other, "destination_connection_id"));
  EXPECT_EQ("50", *base::DictFindString(other, "source_connection_id"));
}

// The connection reads a packet's header for the logger only while the
// net log captures, as nothing else of the logger's keeps it.
TEST_F(QuicConnectionLoggerTest, RecordsUnauthenticatedHeadersWhileTheLogCaptures) {
  EXPECT_TRUE(logger_->RecordsUnauthenticatedHeaders());
  // The answer changes for a logger that already exists, so it follows the log's current state and
  // is not fixed at construction.
  net_log_.RemoveObserver(&observer_);
  EXPECT_FALSE(logger_->RecordsUnauthenticatedHeaders());
  // This also puts back the observer that TearDown removes.
  net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  EXPECT_TRUE(logger_->RecordsUnauthenticatedHeaders());
}

// The session installs its logger as the connection's debug visitor and
// feeds it the packets its readers deliver, its closes and versions.
TEST_F(QuicConnectionLoggerTest, SessionFeedsItsLogger) {
  ASSERT_TRUE(session()->connection_logger());
  // The connection knows the session's logger and not logger_, so the events below come from the
  // former and one of each type is expected.
  EXPECT_EQ(session()->connection_logger(), connection_->debug_visitor());
  EXPECT_TRUE(session()->OnPacket(
      QuicReceivedPacket("datagram", 8, QuicTime::Zero(), 0, false, 0),
      Address("10.0.0.2", 5000), Address("10.0.0.1", 443)));
  // The negotiated version is not a debug visitor notification; the session hands it to its logger
  // itself.
  session()->OnVersionNegotiated(kQuicVersionRfcV1);
  connection_->CloseFromPeer(QUIC_NETWORK_IDLE_TIMEOUT, "idle");
  const auto packets =
      observer_.Find(NetLogEventType::QUIC_SESSION_PACKET_RECEIVED);
  ASSERT_EQ(1u, packets.size());
  // The size logged is that of the 8-byte payload passed to OnPacket.
  EXPECT_EQ(8, base::DictFindInt(packets[0]->params, "size"));
  const auto versions =
      observer_.Find(NetLogEventType::QUIC_SESSION_VERSION_NEGOTIATED);
  ASSERT_EQ(1u, versions.size());
  EXPECT_EQ("RFCv1", *base::DictFindString(versions[0]->params, "version"));
  const auto closed = observer_.Find(NetLogEventType::QUIC_SESSION_CLOSED);
  ASSERT_EQ(1u, closed.size());
  EXPECT_EQ(true, base::DictFindBool(closed[0]->params, "from_peer"));
  EXPECT_EQ("idle", *base::DictFindString(closed[0]->params, "details"));
}

}  // namespace
}  // namespace net
