/*
 * Checks the wire form of the UDP socket options: where each field lands, how the optional IPv6
 * flag is packed, and how little the validator looks at. Tests write a record, inspect or patch
 * its bytes, and read it back into an object preset with other values, so that a field the reader
 * skipped would show.
 */
#include "services/network/public/bindings/udp_socket_records.lumom.h"

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::Write;

class UdpSocketRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

TEST_F(UdpSocketRecordsTest, OptionsLandAtTheirOffsetsAndReadBackEqual) {
  // Bits 0 to 3 hold the plain flags, bit 4 says that ipv6_only is present, and bit 5 holds its
  // value. The second row sets bits 0, 2, 3 and 4, which is 0x1D; the third sets 1, 4 and 5, which
  // is 0x32.
  const struct {
    UdpSocketOptions options;
    uint32_t flags;  // the byte at 8
  } cases[] = {
      {{}, 0},
      {{true, false, true, 3, 256, true, -1, 131072, false}, 0x1D},
      {{false, true, false, 0, 1, false, 0, 0, true}, 0x32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    auto w = Write(c.options, &SerializeUdpSocketOptions);
    EXPECT_EQ(w->U32(0), 32u);
    EXPECT_EQ(w->U32(8), c.flags);
    EXPECT_EQ(w->U32(12), c.options.multicast_interface);
    EXPECT_EQ(w->U32(16), c.options.multicast_time_to_live);
    EXPECT_EQ(w->U32(20), static_cast<uint32_t>(c.options.send_buffer_size));
    EXPECT_EQ(w->U32(24), static_cast<uint32_t>(c.options.receive_buffer_size));
    EXPECT_EQ(Check(w->Tail(), &ValidateUdpSocketOptions), "");
    UdpSocketOptions back;
    // Preset so that the read has to overwrite the field.
    back.multicast_time_to_live = 9;
    ASSERT_TRUE(ReadUdpSocketOptions(w->data(), &w->message, &back));
    EXPECT_EQ(back, c.options);
  }
}

TEST_F(UdpSocketRecordsTest, IPv6OnlyIsAbsentUnlessItsPresenceBitIsSet) {
  const struct {
    uint32_t flags;  // the byte at 8
    std::optional<bool> want;
  } cases[] = {
      {0x00, std::nullopt},
      {0x20, std::nullopt},  // a value bit without its presence bit
      {0x10, false},
      {0x30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    auto w = Write(UdpSocketOptions{}, &SerializeUdpSocketOptions);
    std::vector<uint64_t> bytes = w->Tail();
    SetU32(&bytes, 8, c.flags);
    ASSERT_EQ(Check(bytes, &ValidateUdpSocketOptions), "");
    UdpSocketOptions back;
    // Starts from a present value that differs from the expected one in every row, so leaving the
    // field untouched fails.
    back.ipv6_only = !c.want.value_or(false);
    ASSERT_TRUE(ReadUdpSocketOptions(
        reinterpret_cast<const uint8_t*>(bytes.data()), &w->message, &back));
    EXPECT_EQ(back.ipv6_only, c.want);
  }
}

TEST_F(UdpSocketRecordsTest, OnlyTheHeaderIsChecked) {
  auto w = Write(UdpSocketOptions{}, &SerializeUdpSocketOptions);
  std::vector<uint64_t> bytes = w->Tail();
  SetU32(&bytes, 8, 0xFFFFFFFF);  // every flag, and bits no field uses
  SetU32(&bytes, 16, 0xFFFFFFFF);
  EXPECT_EQ(Check(bytes, &ValidateUdpSocketOptions), "");
  // 24 is less than the 32 bytes the record needs.
  SetU32(&bytes, 0, 24);
  EXPECT_EQ(Check(bytes, &ValidateUdpSocketOptions),
            "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER");
}

}  // namespace
}  // namespace network::lumom
