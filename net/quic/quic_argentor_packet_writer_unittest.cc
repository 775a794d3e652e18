#include "net/quic/quic_argentor_packet_writer.h"

#include <deque>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_fake_library_for_testing.h"

namespace net {
namespace {

// Answers writes from a script (then writes everything) and records the
// time of each write and every TOS change.
class ScriptedSocket : public test::FakeDatagramClientSocket {
 public:
  explicit ScriptedSocket(base::MockTimeEnvironment* env) : env_(env) {}
  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback callback,
            const TrafficAnnotation&) override {
    write_times.push_back(env_->NowTicks());
    if (keep_buffers) kept.emplace_back(buf);
    if (results.empty()) return buf_len;
    const int rv = results.front();
    results.pop_front();
    if (rv == ERR_IO_PENDING) pending = std::move(callback);
    return rv;
  }
  int SetTos(int dscp, int ecn) override {
    tos.push_back({dscp, ecn});
    return OK;
  }

  base::MockTimeEnvironment* const env_;
  std::deque<int> results;
  std::vector<base::MonotonicTime> write_times;
  std::vector<std::pair<int, int>> tos;
  NetCompletionCallback pending;
  // When set, every written buffer stays referenced, as by a socket that
  // releases its buffers late.
  bool keep_buffers = false;
  std::vector<NetBufferRef<NetBuffer>> kept;
};

class RecordingDelegate : public QuicPacketWriter::Delegate {
 public:
  int HandleWriteError(int error) override {
    handled.push_back(error);
    return handle_result == 0 ? error : handle_result;
  }
  void OnWriteError(int error) override { errors.push_back(error); }
  void OnWriteUnblocked() override { ++unblocked; }
  std::vector<int> handled;
  std::vector<int> errors;
  int unblocked = 0;
  int handle_result = 0;
};

class QuicArgentorPacketWriterTest : public testing::Test {
 protected:
  QuicArgentorPacketWriterTest() {
    writer_.set_delegate(&delegate_);
  }
  WriteResult Write(size_t length = 100, QuicEcnCodepoint ecn = 0) {
    const std::string packet(length, 'p');
    return writer_.WritePacket(packet.data(), packet.size(), ecn);
  }

  base::MockTimeEnvironment env_;
  ScriptedSocket socket_{&env_};
  RecordingDelegate delegate_;
  QuicArgentorPacketWriter writer_{&socket_, env_.GetMockTickClock(),
                                   env_.runner()};
};

TEST_F(QuicArgentorPacketWriterTest, SynchronousAndAsynchronousWrites) {
  socket_.results = {0, ERR_IO_PENDING};
  EXPECT_EQ((WriteResult{WriteStatus::kOk, 0}), Write())
      << "zero bytes written is still written";
  EXPECT_EQ((WriteResult{WriteStatus::kBlockedDataBuffered, ERR_IO_PENDING}),
            Write());
  EXPECT_TRUE(writer_.IsWriteBlocked());
  std::move(socket_.pending).Run(100);
  EXPECT_FALSE(writer_.IsWriteBlocked());
  EXPECT_EQ(1, delegate_.unblocked);
}

// Thirteen refusals for lack of buffer space: twelve retries 1 ms to
// 2048 ms apart, then one hand-over of the error to the delegate.
TEST_F(QuicArgentorPacketWriterTest, NoBufferSpaceRetriesTwelveTimes) {
  socket_.results = std::deque<int>(13, ERR_NO_BUFFER_SPACE);
  const int64_t before =
      base::GetHistogramSamplesForTesting("Net.QuicSession.RetryAfterWriteErrorCount2")[12];
  EXPECT_EQ((WriteResult{WriteStatus::kBlockedDataBuffered, ERR_IO_PENDING}),
            Write());
  env_.FastForwardUntilNoTasksRemain();
  ASSERT_EQ(13u, socket_.write_times.size());
  for (size_t i = 1; i < socket_.write_times.size(); ++i) {
    EXPECT_EQ(int64_t{1} << (i - 1),
              (socket_.write_times[i] - socket_.write_times[i - 1]).InMilliseconds());
  }
  EXPECT_EQ(std::vector<int>{ERR_NO_BUFFER_SPACE}, delegate_.handled);
  EXPECT_EQ(std::vector<int>{ERR_NO_BUFFER_SPACE}, delegate_.errors);
  EXPECT_EQ(0, writer_.retry_count());
  EXPECT_EQ(before + 1, base::GetHistogramSamplesForTesting(
                            "Net.QuicSession.RetryAfterWriteErrorCount2")[12]);
  EXPECT_FALSE(writer_.IsWriteBlocked());
}

TEST_F(QuicArgentorPacketWriterTest, OtherErrorsGoToTheDelegate) {
  const struct {
    const char* name;
    int handle_result;
    WriteResult expected;
    bool blocked;
  } cases[] = {
      {"delegate fails", 0, {WriteStatus::kError, ERR_CONNECTION_REFUSED}, false},
      {"delegate rewrote it", 100, {WriteStatus::kOk, 100}, false},
      {"delegate still writing", ERR_IO_PENDING,
       {WriteStatus::kBlockedDataBuffered, ERR_IO_PENDING}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writer_.SetWritable();
    delegate_.handled.clear();
    delegate_.handle_result = c.handle_result;
    socket_.results = {ERR_CONNECTION_REFUSED};
    EXPECT_EQ(c.expected, Write());
    EXPECT_EQ(std::vector<int>{ERR_CONNECTION_REFUSED}, delegate_.handled);
    EXPECT_EQ(c.blocked, writer_.IsWriteBlocked());
  }
}

// The TOS follows every change of codepoint; the history is recorded.
TEST_F(QuicArgentorPacketWriterTest, EcnHistory) {
  Write(100, 2);
  Write(100, 2);
  Write(100, 0);
  Write(100, 2);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{-1, 2}, {-1, 0}, {-1, 2}}),
            socket_.tos);
  EXPECT_EQ(5, writer_.outgoing_ecn_history());
}

TEST_F(QuicArgentorPacketWriterTest, BufferGrowsToALongPacket) {
  EXPECT_EQ(1452u, writer_.packet_capacity());
  Write(1200);
  EXPECT_EQ(1452u, writer_.packet_capacity());
  Write(2000);
  EXPECT_EQ(2000u, writer_.packet_capacity());
  EXPECT_EQ(ERR_MSG_TOO_BIG, writer_.MessageTooBigErrorCode());
}

int64_t NotReusableSamples(int reason) {
  return base::GetHistogramSamplesForTesting(
      "Net.QuicSession.WritePacketNotReusable")[reason];
}

// A buffer that the socket still holds is never rewritten: the next packet
// gets a fresh buffer (reason 2), and the held bytes stay as written.
TEST_F(QuicArgentorPacketWriterTest, SharedBufferIsReallocated) {
  const int64_t shared_before = NotReusableSamples(2);
  Write(100);
  Write(100);
  EXPECT_EQ(shared_before, NotReusableSamples(2))
      << "a released buffer is reused";

  socket_.keep_buffers = true;
  const std::string first(300, 'a');
  // The test reads the buffers the socket kept.
  (void)writer_.WritePacket(first.data(), first.size(), 0);
  const std::string second(200, 'b');
  (void)writer_.WritePacket(second.data(), second.size(), 0);
  ASSERT_EQ(2u, socket_.kept.size());
  EXPECT_NE(socket_.kept[0].get(), socket_.kept[1].get());
  EXPECT_EQ(first, std::string(socket_.kept[0]->data(), socket_.kept[0]->size()));
  EXPECT_EQ(second, std::string(socket_.kept[1]->data(), socket_.kept[1]->size()));
  EXPECT_EQ(shared_before + 1, NotReusableSamples(2));
  EXPECT_EQ(1452u, writer_.packet_capacity());

  // Once the socket lets go, the buffer is reused again.
  socket_.keep_buffers = false;
  socket_.kept.clear();
  Write(100);
  EXPECT_EQ(shared_before + 1, NotReusableSamples(2));
}

// The give-up is counted when the writer gives up, even when the delegate
// then takes the packet over (and the writer stays blocked); the next
// refusal for lack of buffer space is retried afresh, not failed at once.
TEST_F(QuicArgentorPacketWriterTest, GiveUpCountedWhenTheDelegateTakesOver) {
  const int64_t before = base::GetHistogramSamplesForTesting(
      "Net.QuicSession.RetryAfterWriteErrorCount2")[12];
  delegate_.handle_result = ERR_IO_PENDING;
  socket_.results = std::deque<int>(13, ERR_NO_BUFFER_SPACE);
  Write();
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(std::vector<int>{ERR_NO_BUFFER_SPACE}, delegate_.handled);
  EXPECT_TRUE(writer_.IsWriteBlocked());
  EXPECT_EQ(before + 1, base::GetHistogramSamplesForTesting(
                            "Net.QuicSession.RetryAfterWriteErrorCount2")[12]);
  writer_.SetWritable();
  socket_.results = {ERR_NO_BUFFER_SPACE};
  EXPECT_EQ((WriteResult{WriteStatus::kBlockedDataBuffered, ERR_IO_PENDING}),
            Write());
  EXPECT_EQ(1, writer_.retry_count());
}

TEST_F(QuicArgentorPacketWriterTest, ForceBlockedAndClosedSocket) {
  writer_.SetForceWriteBlocked(true);
  EXPECT_TRUE(writer_.IsWriteBlocked());
  EXPECT_EQ(0, delegate_.unblocked);
  writer_.SetForceWriteBlocked(false);
  EXPECT_EQ(1, delegate_.unblocked);
  EXPECT_FALSE(writer_.OnSocketClosed(nullptr));
  socket_.results = {ERR_NO_BUFFER_SPACE};
  Write();
  EXPECT_TRUE(writer_.OnSocketClosed(&socket_));
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(1u, socket_.write_times.size()) << "no retry on a closed socket";
}

// Clearing the forced block tells the delegate only when no write is still
// in progress; the writer lends no buffer and neither paces nor batches.
TEST_F(QuicArgentorPacketWriterTest, ForcedBlockEndsOnlyWhenNothingIsPending) {
  socket_.results = {ERR_IO_PENDING};
  Write();
  writer_.set_force_write_blocked(true);
  writer_.set_force_write_blocked(false);
  EXPECT_TRUE(writer_.IsWriteBlocked()) << "the socket write is still pending";
  EXPECT_EQ(0, delegate_.unblocked);
  std::move(socket_.pending).Run(100);
  EXPECT_EQ(1, delegate_.unblocked);
  EXPECT_FALSE(writer_.IsWriteBlocked());

  EXPECT_FALSE(writer_.SupportsReleaseTime());
  EXPECT_FALSE(writer_.IsBatchMode());
  EXPECT_EQ(nullptr, writer_.GetNextWriteLocation());
  EXPECT_EQ((WriteResult{WriteStatus::kOk, 0}), writer_.Flush());
}

}  // namespace
}  // namespace net
