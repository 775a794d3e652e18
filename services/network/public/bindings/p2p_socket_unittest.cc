/*
 * Tests the peer-to-peer socket interfaces and their native records. Table-driven checks send
 * messages over pipes, then patch single values in them and compare the error that results. The
 * remaining tests skip the pipes: they serialize a record into a local message, sometimes alter
 * its bytes, and call the Read function directly. Several of them rest on exact byte offsets, so a
 * change to the field order in the native codec has to be matched here.
 */
#include "services/network/public/bindings/p2p_socket.lumom.h"

#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/p2p_socket_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::kReadFailureLine;
using test::kEnum;

// Core thunks are installed before a test body runs, and the executor lives as long as the
// fixture, so the row checks of one test share it.
class P2PSocketBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Runs the three table checks for one interface; `Rows` is the table that describes its
  // messages.
  template <typename Rows>
  void CheckRows() {
    test::CheckProxyWritesTheTableIds<Rows>(executor_);
    test::CheckRowsArriveAndAnswer<Rows>(executor_);
    test::CheckReplyFlagsBothWays<Rows>(executor_);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(P2PSocketBindingsTest, EveryInterfaceTravelsOverPipes) {
  CheckRows<test::P2PSocketManagerRows>();
  CheckRows<test::P2PSocketRows>();
  CheckRows<test::P2PTrustedSocketManagerRows>();
  CheckRows<test::P2PSocketClientRows>();
  CheckRows<test::P2PTrustedSocketManagerClientRows>();
  CheckRows<test::P2PNetworkNotificationClientRows>();
}

// A row names the message to patch, the pointers to follow from its payload, then the offset, new
// value and width in bytes, and last the expected error, empty when the message must still be
// accepted. The short port range follows the pointer at 24 to the wrapper and the one at 8 to its
// byte array, then writes 8 over the 8-byte header: a size of 8 and a count of 0. Socket type 7
// gets the read failure line, not a validation error, since the reader checks that range.
TEST_F(P2PSocketBindingsTest, ManagerRefusals) {
  enum { kNotifications, kHostAddress, kCreate };
  test::CheckPatchedRows<test::P2PSocketManagerRows>(
      executor_, "network.lumom.P2PSocketManager",
      {
          {"family 2 without its presence bit", kHostAddress, {}, 16, 0, 1,
           ""},
          {"family 3 without its presence bit", kHostAddress, {}, 20, 3, 4,
           kEnum},
          {"no host name", kHostAddress, {}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 1)"},
          {"socket type 6", kCreate, {}, 8, 6, 4, ""},
          {"socket type 7", kCreate, {}, 8, 7, 4, kReadFailureLine},
          {"no socket receiver", kCreate, {}, 12, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 8)"},
          {"no socket client", kCreate, {}, 56, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 7)"},
          {"no port range", kCreate, {}, 24, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 3)"},
          // The port range's native bytes emptied: the reader runs short.
          {"a short port range", kCreate, {24, 8}, 0, 8, 8, kReadFailureLine},
          {"no token", kCreate, {}, 48, 0, 8, ""},
          {"no notification client", kNotifications, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
      });
}

// Pairs of rows stand on both sides of a limit: DSCP 56 passes and 57 fails, option 3 passes and 4
// fails. 0xFFFFFFFE is -2 as an int32, one below the lowest DSCP allowed. In offsets such as 8 + 8
// the first 8 skips the array header.
TEST_F(P2PSocketBindingsTest, SocketRefusals) {
  enum { kSend, kSendBatch, kSetOption };
  // The packet info's native bytes: the destination's address length at 0
  // (an empty address), its port at 4, then the DSCP at 8.
  test::CheckPatchedRows<test::P2PSocketRows>(
      executor_, "network.lumom.P2PSocket",
      {
          {"DSCP 56", kSend, {16, 8}, 8 + 8, 56, 4, ""},
          {"DSCP 57", kSend, {16, 8}, 8 + 8, 57, 4, kReadFailureLine},
          {"DSCP -2", kSend, {16, 8}, 8 + 8, 0xFFFFFFFE, 4, kReadFailureLine},
          {"an address of 17 bytes", kSend, {16, 8}, 8 + 0, 17, 4,
           kReadFailureLine},
          {"no packet", kSend, {}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 1)"},
          {"a null packet in a batch", kSendBatch, {8}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "in array expecting valid pointers: array size - 1; index - 0)"},
          {"option 3", kSetOption, {}, 8, 3, 4, ""},
          {"option 4", kSetOption, {}, 8, 4, 4, kReadFailureLine},
      });
}

TEST_F(P2PSocketBindingsTest, NativeRecordsRoundTrip) {
  P2PPacketInfo info;
  info.destination = IPEndPointRecord{IPAddressRecord{{127, 0, 0, 1}}, 3478};
  info.packet_options.dscp = 46;
  info.packet_options.include_ecn = true;
  info.packet_options.packet_id = 12;
  // The packet index of 1 << 40 does not fit in 32 bits, so a codec that narrowed it would fail
  // the comparison.
  info.packet_options.send_time =
      P2PSendTimeRecord{3, {1, 2, 3, 4, 5}, 10, int64_t{1} << 40};
  info.packet_id = 99;
  lumo::Message message(1, 0, 0);
  const size_t at = SerializeP2PPacketInfo(info, &message);
  P2PPacketInfo back;
  ASSERT_TRUE(ReadP2PPacketInfo(message.data() + at, &message, &back));
  EXPECT_EQ(back, info);
  // Its serial payload cut short by 1 to 3 bytes is no payload: refused,
  // not padded back to a changed record.
  uint32_t& count = reinterpret_cast<uint32_t*>(
      const_cast<uint8_t*>(lumo::wire::Target(message.data() + at, 8)))[1];
  // Only the element count of the byte array is lowered; the bytes themselves stay in place. The
  // read must therefore fail because it respects the count, not because data is gone.
  const uint32_t whole = count;
  for (uint32_t cut : {1u, 2u, 3u}) {
    SCOPED_TRACE(cut);
    count = whole - cut;
    P2PPacketInfo short_read;
    EXPECT_FALSE(ReadP2PPacketInfo(message.data() + at, &message, &short_read));
  }
  // `count` refers into the message's own storage. Its last use comes before the next record is
  // appended, which could move that storage.
  count = whole;

  // A peer known by name only: the address has length 0 and the port is 0, and both must survive.
  P2PHostAndIPEndPoint host{"stun.test", IPEndPointRecord{{}, 0}};
  const size_t host_at = SerializeP2PHostAndEndpoint(host, &message);
  P2PHostAndEndpoint host_back;
  ASSERT_TRUE(
      ReadP2PHostAndEndpoint(message.data() + host_at, &message, &host_back));
  EXPECT_EQ(host_back, host);

  // The second entry has an rtc_packet_id of -1, which travels as 0xFFFFFFFF and must come back
  // negative.
  const std::vector<P2PSendPacketMetrics> metrics = {{1, 2, 3}, {4, -1, 6}};
  const size_t list_at = SerializeP2PSendPacketMetricsList(metrics, &message);
  std::vector<P2PSendPacketMetrics> metrics_back;
  ASSERT_TRUE(ReadP2PSendPacketMetricsList(message.data() + list_at, &message,
                                           &metrics_back));
  EXPECT_EQ(metrics_back, metrics);
}

// A destination or host address is empty, IPv4 or IPv6; any other length
// fails the read.
TEST_F(P2PSocketBindingsTest, EndpointAddressesHave0Or4Or16Bytes) {
  // The writer does not check the length, so the bad ones (1, 5 and 15) reach the reader, which
  // has to refuse them. Both records that hold an endpoint are tried.
  for (const size_t length : {0u, 1u, 4u, 5u, 15u, 16u}) {
    SCOPED_TRACE(length);
    const bool reads = length == 0 || length == 4 || length == 16;
    const IPEndPointRecord endpoint{
        IPAddressRecord{std::vector<uint8_t>(length, 7)}, 3478};
    lumo::Message message(1, 0, 0);
    P2PPacketInfo info;
    info.destination = endpoint;
    const size_t at = SerializeP2PPacketInfo(info, &message);
    P2PPacketInfo back;
    EXPECT_EQ(ReadP2PPacketInfo(message.data() + at, &message, &back), reads);
    const size_t host_at = SerializeP2PHostAndEndpoint(
        P2PHostAndIPEndPoint{"stun.test", endpoint}, &message);
    P2PHostAndEndpoint host_back;
    EXPECT_EQ(ReadP2PHostAndEndpoint(message.data() + host_at, &message,
                                     &host_back),
              reads);
  }
}

// The native bytes of a record written at `at`: the wrapper's byte array.
uint8_t* NativeBytes(lumo::Message* message, size_t at, size_t* size) {
  // The pointer at 8 in the wrapper leads to the byte array, whose element count is the payload
  // size. The result points into the message, so a caller can patch the bytes in place, but should
  // not write to the message again while using it.
  uint8_t* array =
      const_cast<uint8_t*>(lumo::wire::Target(message->data() + at, 8));
  *size = reinterpret_cast<const lumo::ArrayHeader*>(array)->num_elements;
  return array + sizeof(lumo::ArrayHeader);
}

// The sizes are 8 + 4 + 8 = 20. The last 64-bit value starts at offset 12, so it is not aligned to
// 8 and no padding stands before it.
TEST_F(P2PSocketBindingsTest, MetricsPickleIsTwentyBytesInFieldOrder) {
  lumo::Message message(1, 0, 0);
  const size_t at =
      SerializeP2PSendPacketMetrics(P2PSendPacketMetrics{1, 2, 3}, &message);
  size_t size = 0;
  const uint8_t* bytes = NativeBytes(&message, at, &size);
  const std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0,
                                         0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), expected);
}

TEST_F(P2PSocketBindingsTest, AnyNonZeroFirstByteOfTheEcnFieldReadsAsTrue) {
  for (const uint8_t first : {uint8_t{1}, uint8_t{0x80}, uint8_t{0xFF}}) {
    lumo::Message message(1, 0, 0);
    const size_t at = SerializeP2PPacketInfo(P2PPacketInfo{}, &message);
    size_t size = 0;
    uint8_t* bytes = NativeBytes(&message, at, &size);
    // An empty address: its length, the port, the DSCP, then the marking.
    ASSERT_GT(size, 16u);
    // Also guards the offset. The default DSCP of -1 fills bytes 8 to 11 with 0xFF, so a zero at
    // 12 shows that the flag starts here.
    ASSERT_EQ(bytes[12], 0);
    bytes[12] = first;
    P2PPacketInfo back;
    ASSERT_TRUE(ReadP2PPacketInfo(message.data() + at, &message, &back));
    EXPECT_TRUE(back.packet_options.include_ecn) << int{first};
  }
}

}  // namespace
}  // namespace network::lumom
