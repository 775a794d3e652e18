/*
 * Drives the reader over real loopback UDP sockets, with a raw peer socket as the sender and a
 * fake clock for the time budget. Each test queues datagrams before StartReading, so the first
 * reads complete synchronously and the yield points can be counted exactly. Work the reader posts
 * or waits for happens only in RunUntilIdle, so checks made before that call see just the first
 * burst. The visitor records what it is given and can advance the clock or destroy the reader from
 * inside OnPacket.
 */
#include "net/quic/quic_argentor_packet_reader.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/values.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/udp_client_socket.h"

namespace net {
namespace {

// Counts how often a sample was recorded, 0 if it never was. For the boolean histogram used here,
// sample 0 is false and 1 is true. Callers compare against a count taken earlier, since other
// reads in the same process may have recorded already.
int64_t HistogramCount(std::string_view name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

using test::Loopback;

// A plain UDP socket on 127.0.0.1 that plays the server.
class RawPeer {
 public:
  RawPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still zero here, so the kernel picks a free one and getsockname reads it back.
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), length));
    EXPECT_EQ(0, getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length));
    port_ = ntohs(address.sin_port);
  }
  ~RawPeer() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Clearing the descriptor lets a test close the peer early without the destructor closing it a
    // second time. port_ keeps its value.
    fd_ = -1;
  }

  uint16_t port() const { return port_; }
  // Only the port of the target is used; the address is always loopback. Sending from fd_ matters,
  // because the reader's socket is connected to this peer's port and accepts datagrams from there
  // only.
  void SendTo(const IPEndPoint& to, const std::string& data) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(to.port());
    ASSERT_EQ(static_cast<ssize_t>(data.size()),
              sendto(fd_, data.data(), data.size(), 0,
                     reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class RecordingVisitor : public QuicPacketReader::Visitor {
 public:
  bool OnReadError(int result, const DatagramClientSocket*) override {
    errors.push_back(result);
    return false;
  }
  bool OnPacket(const QuicReceivedPacket& packet,
                const QuicSocketAddress& local,
                const QuicSocketAddress& peer) override {
    // The bytes are copied first, since they live in the reader's buffer and are valid only during
    // this call. The clock step comes after the receive time is recorded, so it affects the next
    // read and not this packet.
    packets.emplace_back(packet.data());
    times.push_back(packet.receipt_time());
    local_address = local;
    peer_address = peer;
    if (clock_step) clock->Advance(*clock_step);
    // The call still returns true after destroying the reader, which leaves it to the reader to
    // notice that it is gone.
    if (destroy_reader) reader->reset();
    return true;
  }

  std::vector<std::string> packets;
  std::vector<QuicTime> times;
  std::vector<int> errors;
  QuicSocketAddress local_address;
  QuicSocketAddress peer_address;
  test::FakeQuicClock* clock = nullptr;
  std::optional<QuicTimeDelta> clock_step;
  bool destroy_reader = false;
  std::unique_ptr<QuicPacketReader>* reader = nullptr;
};

class QuicPacketReaderTest : public testing::Test {
 protected:
  void MakeReader(uint16_t peer_port) {
    auto socket = std::make_unique<UdpClientSocket>(
        DatagramBindKind::DefaultBind, &net_log_, NetLogSource());
    ASSERT_EQ(OK, socket->Connect(Loopback(peer_port)));
    ASSERT_EQ(OK, socket->GetLocalAddress(&local_));
    // The reader takes ownership below, so this borrowed pointer is valid only while reader_
    // lives.
    socket_ = socket.get();
    visitor_.clock = &clock_;
    visitor_.reader = &reader_;
    reader_ = std::make_unique<QuicPacketReader>(
        std::move(socket), &clock_, &visitor_, 32,
        QuicTimeDelta::FromMilliseconds(2),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE));
  }

  void SendDatagrams(int count) {
    // Payloads are "0", "1" and so on, which lets a test check order as well as number.
    for (int i = 0; i < count; ++i) peer_.SendTo(local_, std::to_string(i));
  }

  void RunUntilIdle() { base::RunLoop().RunUntilIdle(); }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  test::FakeQuicClock clock_;
  RawPeer peer_;
  IPEndPoint local_;
  DatagramClientSocket* socket_ = nullptr;
  RecordingVisitor visitor_;
  // Declared last and so destroyed first, while the visitor, clock and log it points to still
  // exist.
  std::unique_ptr<QuicPacketReader> reader_;
};

TEST_F(QuicPacketReaderTest, BurstYieldsAfterPacketLimit) {
  MakeReader(peer_.port());
  SendDatagrams(40);
  const int64_t sync_before = HistogramCount("Net.QuicSession.AsyncRead", 0);
  reader_->StartReading();
  // Every one of the 33 reads of the burst returned at once.
  EXPECT_EQ(33, HistogramCount("Net.QuicSession.AsyncRead", 0) - sync_before);
  // The 33rd datagram is read but waits for a posted task.
  ASSERT_EQ(32u, visitor_.packets.size());
  EXPECT_EQ("0", visitor_.packets[0]);
  EXPECT_EQ("31", visitor_.packets[31]);
  EXPECT_EQ(local_, visitor_.local_address.ToIPEndPoint());
  EXPECT_EQ(Loopback(peer_.port()), visitor_.peer_address.ToIPEndPoint());
  EXPECT_EQ(clock_.Now(), visitor_.times[0]);
  // A second start while that read is outstanding does nothing.
  reader_->StartReading();
  EXPECT_EQ(32u, visitor_.packets.size());
  const int64_t pending_before = HistogramCount("Net.QuicSession.AsyncRead", 1);
  RunUntilIdle();
  // The posted task delivers the 33rd datagram and starts a new burst, which reads the remaining
  // 7: 32 + 1 + 7 = 40.
  ASSERT_EQ(40u, visitor_.packets.size());
  // The burst ended on a read that went pending.
  EXPECT_EQ(1, HistogramCount("Net.QuicSession.AsyncRead", 1) - pending_before);
  EXPECT_EQ("32", visitor_.packets[32]);
  EXPECT_EQ("39", visitor_.packets[39]);
  // Reading goes on when more arrives.
  SendDatagrams(1);
  RunUntilIdle();
  EXPECT_EQ(41u, visitor_.packets.size());
}

// A socket closed while a burst's last result waits in its posted task
// reads no more: neither that result (an empty datagram would have asked
// for the next read) nor a later start touches the closed socket.
TEST_F(QuicPacketReaderTest, NothingIsReadAfterTheSocketClosed) {
  MakeReader(peer_.port());
  SendDatagrams(32);
  // The empty datagram is the 33rd read, so its result of 0 is the one held in the posted task.
  // The datagram after it is there for a further read to find.
  peer_.SendTo(local_, "");
  SendDatagrams(1);
  reader_->StartReading();
  ASSERT_EQ(32u, visitor_.packets.size());
  reader_->CloseSocket();
  RunUntilIdle();
  reader_->StartReading();
  RunUntilIdle();
  EXPECT_EQ(32u, visitor_.packets.size());
  EXPECT_TRUE(visitor_.errors.empty());
}

TEST_F(QuicPacketReaderTest, BurstYieldsAfterDurationOnQuicClock) {
  MakeReader(peer_.port());
  visitor_.clock_step = QuicTimeDelta::FromMilliseconds(1);
  SendDatagrams(10);
  reader_->StartReading();
  // Packets at +0, +1 and +2 ms are within the 2 ms budget; the next read
  // comes after it.
  EXPECT_EQ(3u, visitor_.packets.size());
  RunUntilIdle();
  // The 4th datagram, read at +3 ms, is delivered by the posted task and moves the clock to +4.
  // The new budget ends at +6, so the 5th to 7th follow and the 8th, read at +7, is posted in
  // turn. The last task delivers the 8th to 10th: 3 + 4 + 3 = 10.
  EXPECT_EQ(10u, visitor_.packets.size());
}

TEST_F(QuicPacketReaderTest, EmptyAndOversizedDatagramsAreSkipped) {
  MakeReader(peer_.port());
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  peer_.SendTo(local_, "");
  // One byte over the buffer size is dropped, while the next datagram fills the buffer exactly and
  // must arrive whole.
  peer_.SendTo(local_, std::string(QuicPacketReader::kReadBufferSize + 1, 'z'));
  peer_.SendTo(local_, std::string(QuicPacketReader::kReadBufferSize, 'a'));
  peer_.SendTo(local_, "x");
  reader_->StartReading();
  RunUntilIdle();
  ASSERT_EQ(2u, visitor_.packets.size());
  EXPECT_EQ(std::string(QuicPacketReader::kReadBufferSize, 'a'),
            visitor_.packets[0]);
  EXPECT_EQ("x", visitor_.packets[1]);
  EXPECT_TRUE(visitor_.errors.empty());
  // Both dropped datagrams are logged with what the read returned.
  std::vector<int> logged;
  // The fallback of 1 marks an entry without the parameter; it cannot be mistaken for a logged
  // result, as those are zero or negative.
  for (const auto* entry : observer.Find(NetLogEventType::QUIC_READ_ERROR))
    logged.push_back(base::DictFindInt(entry->params, "net_error").value_or(1));
  EXPECT_EQ((std::vector<int>{0, ERR_MSG_TOO_BIG}), logged);
  net_log_.RemoveObserver(&observer);
}

TEST_F(QuicPacketReaderTest, ReadErrorReachesVisitorAndStopsReading) {
  const uint16_t closed_port = peer_.port();
  // The peer must be closed before the write below, or the datagram would simply be queued there
  // and no error would come back.
  peer_.Close();
  MakeReader(closed_port);
  // The port is closed: the kernel answers the send with an ICMP error
  // that the next read reports.
  auto data = MakeNetBuffer<StringNetBuffer>(std::string("ping"));
  test::TestCompletionCallback written;
  ASSERT_EQ(4, written.GetResult(socket_->Write(data.get(), data->size(),
                                                written.callback(),
                                                TrafficAnnotation())));
  reader_->StartReading();
  RunUntilIdle();
  // Exactly one error is expected, because the visitor answers false and the reader then issues no
  // further read.
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_REFUSED}, visitor_.errors);
  EXPECT_TRUE(visitor_.packets.empty());
}

TEST_F(QuicPacketReaderTest, VisitorMayDestroyReaderInsideOnPacket) {
  MakeReader(peer_.port());
  visitor_.destroy_reader = true;
  SendDatagrams(3);
  reader_->StartReading();
  EXPECT_FALSE(reader_);
  RunUntilIdle();
  // The other two datagrams were already queued, so a loop that carried on after the first would
  // have delivered them.
  EXPECT_EQ(1u, visitor_.packets.size());
}

}  // namespace
}  // namespace net
