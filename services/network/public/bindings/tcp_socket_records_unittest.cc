#include "services/network/public/bindings/tcp_socket_records.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/tcp_socket_read_checks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Write;
using test::Written;
using test::kEnum;
using test::kNull;

class TcpSocketRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

IPEndPointRecord Endpoint(uint8_t last, uint16_t port) {
  return IPEndPointRecord{IPAddressRecord{{127, 0, 0, last}}, port};
}

AddressListRecord TwoAddresses() {
  return AddressListRecord{{Endpoint(1, 80), Endpoint(2, 8080)},
                           {"alias.test"}};
}

TEST_F(TcpSocketRecordsTest, FieldsLandAtTheirOffsets) {
  auto options = Write(
      TcpConnectOptions{500000, -5, true, TcpKeepAliveOptions{true, 0xABCD}},
      &SerializeTcpConnectOptions);
  EXPECT_EQ(options->U32(0), 32u);
  EXPECT_EQ(options->U32(8), 500000u);
  EXPECT_EQ(options->U32(12), static_cast<uint32_t>(-5));
  EXPECT_EQ(options->U32(16), 1u);
  const uint64_t keep_alive = options->Target(24);
  EXPECT_EQ(options->U32(keep_alive), 16u);
  EXPECT_EQ(options->U32(keep_alive + 8), 0xABCD0001u);  // bit 0, then 10

  auto tls =
      Write(TlsUpgradeOptions{1, 1, false, true}, &SerializeTlsUpgradeOptions);
  EXPECT_EQ(tls->U32(0), 24u);
  EXPECT_EQ(tls->U32(8), 1u);
  EXPECT_EQ(tls->U32(12), 1u);
  EXPECT_EQ(tls->U32(16), 2u);  // bit 1 only

  auto list = Write(TwoAddresses(), &SerializeAddressListRecord);
  EXPECT_EQ(list->U32(0), 24u);
  const uint64_t endpoints = list->Target(8);
  EXPECT_EQ(list->U32(endpoints + 4), 2u);
  EXPECT_EQ(list->U32(list->Target(endpoints + 16) + 16), 8080u);
  EXPECT_EQ(list->U32(list->Target(16) + 4), 1u);

  auto bare = Write(TcpConnectOptions{}, &SerializeTcpConnectOptions);
  EXPECT_EQ(bare->U64(24), 0u);
}

TEST_F(TcpSocketRecordsTest, RecordsReadBackEqual) {
  const TcpConnectOptions options[] = {
      {},
      {131072, 0, true, TcpKeepAliveOptions{false, 0xFFFF}},
  };
  for (const TcpConnectOptions& value : options) {
    auto w = Write(value, &SerializeTcpConnectOptions);
    EXPECT_EQ(Check(w->Tail(), &ValidateTcpConnectOptions), "");
    TcpConnectOptions back{7, 7, false, TcpKeepAliveOptions{}};
    ASSERT_TRUE(ReadTcpConnectOptions(w->data(), &w->message, &back));
    EXPECT_EQ(back, value);
  }
  const TlsUpgradeOptions versions[] = {
      {0, 0, false, false}, {0, 1, true, false}, {1, 1, true, true}};
  for (const TlsUpgradeOptions& value : versions) {
    auto w = Write(value, &SerializeTlsUpgradeOptions);
    EXPECT_EQ(Check(w->Tail(), &ValidateTlsUpgradeOptions), "");
    TlsUpgradeOptions back;
    ASSERT_TRUE(ReadTlsUpgradeOptions(w->data(), &w->message, &back));
    EXPECT_EQ(back, value);
  }
  auto list = Write(TwoAddresses(), &SerializeAddressListRecord);
  EXPECT_EQ(Check(list->Tail(), &ValidateAddressListRecord), "");
  AddressListRecord back;
  ASSERT_TRUE(ReadAddressListRecord(list->data(), &list->message, &back));
  EXPECT_EQ(back, TwoAddresses());
}

// Each version alone is valid, so {1, 0} passes validation and the reader
// copies it as sent: the upgrade answers with its handshake's failure
// rather than closing the pipe.
TEST_F(TcpSocketRecordsTest, AnInvertedVersionRangeIsReadAsSent) {
  const TlsUpgradeOptions inverted{1, 0, true, false};
  auto w = Write(inverted, &SerializeTlsUpgradeOptions);
  EXPECT_EQ(Check(w->Tail(), &ValidateTlsUpgradeOptions), "");
  TlsUpgradeOptions back;
  ASSERT_TRUE(ReadTlsUpgradeOptions(w->data(), &w->message, &back));
  EXPECT_EQ(back, inverted);
}

TEST(TlsVersionTest, ProtocolVersionNumbers) {
  EXPECT_EQ(TlsProtocolVersion(static_cast<int32_t>(TlsVersion::kTls12)),
            0x0303);
  EXPECT_EQ(TlsProtocolVersion(static_cast<int32_t>(TlsVersion::kTls13)),
            0x0304);
  EXPECT_EQ(TlsProtocolVersion(2), 0);
  EXPECT_EQ(TlsProtocolVersion(-1), 0);
}

TEST_F(TcpSocketRecordsTest, ValidatorsRefuseBrokenRecords) {
  using Validator = test::Validator;
  auto tls = [] {
    return Write(TlsUpgradeOptions{0, 1, false, false},
                 &SerializeTlsUpgradeOptions);
  };
  auto list = [] { return Write(TwoAddresses(), &SerializeAddressListRecord); };
  auto options = [] {
    return Write(TcpConnectOptions{1, 2, true, TcpKeepAliveOptions{true, 3}},
                 &SerializeTcpConnectOptions);
  };
  const struct {
    const char* name;
    std::unique_ptr<Written> (*write)();
    Validator validate;
    // From the record; 1000 and up from the target of the pointer at 8.
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"maximum 2", +tls, &ValidateTlsUpgradeOptions, 12, 2, 4, kEnum},
      {"minimum 2", +tls, &ValidateTlsUpgradeOptions, 8, 2, 4, kEnum},
      {"minimum -1", +tls, &ValidateTlsUpgradeOptions, 8, 0xFFFFFFFF, 4, kEnum},
      {"flags beyond bit 1", +tls, &ValidateTlsUpgradeOptions, 16, 0xFF, 4, ""},
      {"no endpoints", +list, &ValidateAddressListRecord, 8, 0, 8,
       std::string(kNull) + " (null field 1)"},
      {"no aliases", +list, &ValidateAddressListRecord, 16, 0, 8,
       std::string(kNull) + " (null field 2)"},
      {"a null endpoint", +list, &ValidateAddressListRecord, 1008, 0, 8,
       std::string(kNull) +
           " (null in array expecting valid pointers: array size - 2; index - "
           "0)"},
      {"keep-alive null", +options, &ValidateTcpConnectOptions, 24, 0, 8, ""},
      {"sizes unchecked", +options, &ValidateTcpConnectOptions, 8,
       0x80000000FFFFFFFF, 8, ""},
      {"options of 24 bytes", +options, &ValidateTcpConnectOptions, 0, 24, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.write();
    std::vector<uint64_t> bytes = w->Tail();
    size_t offset = c.offset;
    if (offset >= 1000) offset = w->Target(8) + (offset - 1000);
    if (c.width == 8) {
      SetWord(&bytes, offset, c.value);
    } else {
      SetU32(&bytes, offset, static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(Check(bytes, c.validate), c.want);
  }
}

}  // namespace
}  // namespace network::lumom
