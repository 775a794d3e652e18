/*
 * Checks the one-way report that a UDP socket sends its listener, from both ends of the pipe. A
 * RecordingListener behind a receiver shows what arrives from a remote; a RawPipePeer in the
 * remote's or the receiver's place shows the exact bytes sent, or feeds in patched ones. Broken
 * reports fail in two ways: the validator logs an error and the pipe closes, or the params
 * validate but cannot be read and a bad message is reported. In neither case does the listener
 * hear of the report.
 */
#include "services/network/public/bindings/udp_socket_listener.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;
using test::NullField;
using test::Write;

// Keeps each call's arguments in the interface's own params struct, so they can be compared with
// the reports as whole values.
class RecordingListener : public UDPSocketListener {
 public:
  void OnReceived(int32_t result,
                      const std::optional<IPEndPointRecord>& source,
                      const std::optional<ByteBufferRecord>& data) override {
    received.push_back(
        UDPSocketListenerReportReceivedParams{result, source, data});
  }

  std::vector<UDPSocketListenerReportReceivedParams> received;
};

class UDPSocketListenerTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  // Receivers get a pointer to this, so it must outlive them; they are locals of the tests, which
  // ensures that.
  RecordingListener listener_;
};

IPEndPointRecord Loopback(uint16_t port) {
  return IPEndPointRecord{IPAddressRecord{{127, 0, 0, 1}}, port};
}

// Covers source and data each present and absent. An absent buffer and an empty one are different
// values and must stay different across the pipe.
const UDPSocketListenerReportReceivedParams kReports[] = {
    {0, Loopback(5353), ByteBufferRecord{{1, 2, 3}}},
    {-102, std::nullopt, std::nullopt},           // a receive failure
    {0, Loopback(9), ByteBufferRecord{}},         // a zero-length datagram
    {0, std::nullopt, ByteBufferRecord{{0xFF}}},  // source unknown
};

TEST_F(UDPSocketListenerTest, ReportsArriveEqual) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  UDPSocketListenerReceiver receiver(&listener_, std::move(b),
                                     executor_.GetTaskRunner());
  UDPSocketListenerRemote remote(std::move(a), executor_.GetTaskRunner());
  // The second name of the operation sends the same message.
  for (size_t i = 0; i < std::size(kReports); ++i) {
    const auto& report = kReports[i];
    // Alternates between the two sending methods. The listener overrides OnReceived alone, so all
    // four reports must reach it there, in the order sent.
    if (i % 2 == 0) {
      remote->OnReceived(report.result, report.source, report.data);
    } else {
      remote->ReportReceived(report.result, report.source, report.data);
    }
  }
  // The calls above only queue messages; the listener runs once the loop does.
  base::RunLoop().RunUntilIdle();
  // Asserted before the comparison loop, which indexes both lists.
  ASSERT_EQ(listener_.received.size(), std::size(kReports));
  for (size_t i = 0; i < std::size(kReports); ++i) {
    EXPECT_EQ(listener_.received[i], kReports[i]) << i;
  }
}

TEST_F(UDPSocketListenerTest, ReportsCarryTheirFieldsAtTheirOffsets) {
  RawPipePeer peer;
  UDPSocketListenerRemote remote(peer.Open(), executor_.GetTaskRunner());
  remote->OnReceived(-102, std::nullopt, std::nullopt);
  remote->OnReceived(0, Loopback(9), ByteBufferRecord{});

  // Messages are read in the order sent, so the failure report comes first.
  std::optional<lumo::Message> failure = peer.Read();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->name(), UDPSocketListener::kOnReceivedName);
  EXPECT_EQ(failure->flags(), 0u);
  // The 32 bytes are an 8-byte header, the result at 8, padding at 12 and two pointers at 16 and
  // 24.
  EXPECT_EQ(ParamsU32(*failure, 0), 32u);
  EXPECT_EQ(ParamsU32(*failure, 8), static_cast<uint32_t>(-102));
  EXPECT_EQ(ParamsU32(*failure, 12), 0u);
  // Absent source and data are written as zero pointers.
  EXPECT_EQ(ParamsU64(*failure, 16), 0u);
  EXPECT_EQ(ParamsU64(*failure, 24), 0u);

  std::optional<lumo::Message> empty = peer.Read();
  ASSERT_TRUE(empty.has_value());
  const uint64_t source = ParamsTarget(*empty, 16);
  // Unlike the first report, a zero-length datagram has a buffer record, and that record points to
  // an array of no elements.
  ASSERT_NE(source, 0u);
  EXPECT_EQ(ParamsU32(*empty, source), 24u);
  // The port is 16 bits wide, so reading 32 bits as 9 also shows that the padding after it is
  // zero.
  EXPECT_EQ(ParamsU32(*empty, source + 16), 9u);
  const uint64_t buffer = ParamsTarget(*empty, 24);
  ASSERT_NE(buffer, 0u);
  EXPECT_EQ(ParamsU32(*empty, buffer), 16u);
  const uint64_t bytes = ParamsTarget(*empty, buffer + 8);
  ASSERT_NE(bytes, 0u);
  EXPECT_EQ(ParamsU32(*empty, bytes), 8u);  // header {8, 0}
  EXPECT_EQ(ParamsU32(*empty, bytes + 4), 0u);
}

TEST_F(UDPSocketListenerTest, ReceiverRefusesBrokenReports) {
  // Where a patch lands: the params, or a record they point to.
  enum Base { kParams, kBuffer, kSource, kAddressBytes };
  // In the last row the patch writes size 11 and count 3, a consistent header of 8 + 3 bytes. The
  // validator therefore accepts it, and the read fails because no address has that length.
  const struct {
    const char* name;
    Base base;
    size_t offset;  // from the base; patches of width 0 change nothing
    uint64_t value;
    int width;
    std::string log_line;     // empty when the report passes validation
    std::string bad_message;  // what a failed read reports
  } cases[] = {
      {"as sent", kParams, 0, 0, 0, "", ""},
      {"source null", kParams, 16, 0, 8, "", ""},
      {"data null", kParams, 24, 0, 8, "", ""},
      {"buffer without its bytes", kBuffer, 8, 0, 8, NullField(1),
       ""},
      {"source without its address", kSource, 8, 0, 8,
       NullField(1), ""},
      {"params of 24 bytes", kParams, 0, 24, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER", ""},
      // Valid as an array, but no address has 3 bytes.
      {"an address of 3 bytes", kAddressBytes, 0, (uint64_t{3} << 32) | 11, 8,
       "",
       "Validation failed for network.lumom.UDPSocketListener.0  "
       "[VALIDATION_ERROR_DESERIALIZATION_FAILED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row recorded, since the fixture's listener is shared by all rows.
    listener_ = RecordingListener();
    RawPipePeer peer;
    UDPSocketListenerReceiver receiver(&listener_, peer.Open(),
                                       executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::test::FakeSystemThunks fake;
    lumo::Message message(UDPSocketListener::kOnReceivedName, 0, 0);
    SerializeUDPSocketListenerReportReceivedParams(&message, 0, Loopback(9),
                                                   ByteBufferRecord{{1}});
    // Pointers are followed before the patch is applied, as a row may clear the very pointer that
    // leads to its record.
    const uint64_t source = ParamsTarget(message, 16);
    const uint64_t address = ParamsTarget(message, source + 8);
    // Must stay in the order of the Base enum, which indexes it.
    const uint64_t bases[] = {0, ParamsTarget(message, 24), source,
                              ParamsTarget(message, address + 8)};
    std::memcpy(message.mutable_payload() + bases[c.base] + c.offset, &c.value,
                c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    // No loop is run here, so the checks rely on the report having been handled by the time Write
    // returns.
    if (!c.log_line.empty()) {
      EXPECT_TRUE(listener_.received.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else if (!c.bad_message.empty()) {
      EXPECT_TRUE(listener_.received.empty());
      EXPECT_EQ(fake.bad_messages, std::vector<std::string>{c.bad_message});
    } else {
      // A cleared source or data pointer is a valid report, so it is delivered and the pipe stays
      // open.
      EXPECT_EQ(listener_.received.size(), 1u);
      EXPECT_FALSE(peer.SeesClosure());
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace network::lumom
