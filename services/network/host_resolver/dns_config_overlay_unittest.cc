#include "services/network/host_resolver/dns_config_overlay.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace network {
namespace {

class DnsConfigOverlayTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// `overlay` written, carried in a message and read back into `out`.
bool ThroughMessage(const DnsConfigOverlay& overlay, DnsConfigOverlay* out) {
  lumo::Message message(1, 0, 0);
  const lumom::ResolverSettingsOverride written = WriteDnsConfigOverlay(overlay);
  const size_t at = lumom::SerializeResolverSettingsOverride(written, &message);
  lumom::ResolverSettingsOverride read;
  if (!lumom::ReadResolverSettingsOverride(message.data() + at, &message, &read))
    return false;
  return ReadDnsConfigOverlay(read, out);
}

DnsConfigOverlay Full() {
  DnsConfigOverlay overlay;
  overlay.nameservers = std::vector<net::IPEndPoint>{
      net::IPEndPoint(net::IPAddress::IPv4Localhost(), 53),
      net::IPEndPoint(net::IPAddress::IPv6Localhost(), 5353)};
  overlay.search = std::vector<std::string>{"corp.test", "lab.test"};
  overlay.append_to_multi_label_name = false;
  overlay.ndots = 3;
  overlay.timeout = base::TimeDelta::FromMilliseconds(1500);
  overlay.attempts = 0;
  overlay.rotate = true;
  overlay.use_local_ipv6 = false;
  std::optional<net::DohServerConfig> server = net::DohServerConfig::FromStrings(
      "https://doh.test/dns-query{?dns}",
      {{net::IPAddress(127, 0, 0, 2)}, {}});
  EXPECT_TRUE(server);
  overlay.doh_config = net::DohConfig({*server});
  overlay.secure_dns_mode = net::SecureDnsMode::kOff;
  overlay.allow_dns_over_https_upgrade = true;
  overlay.fallback_doh_nameservers = std::vector<net::IPEndPoint>{};
  overlay.clear_hosts = true;
  return overlay;
}

// Every member the message carries comes back as written; an empty overlay
// comes back empty; the DNS-over-TLS members and `doh_attempts` do not
// travel.
TEST_F(DnsConfigOverlayTest, OverlaysRoundTripThroughTheMessage) {
  DnsConfigOverlay back;
  ASSERT_TRUE(ThroughMessage(DnsConfigOverlay(), &back));
  EXPECT_EQ(back, DnsConfigOverlay());

  const DnsConfigOverlay full = Full();
  DnsConfigOverlay full_back;
  ASSERT_TRUE(ThroughMessage(full, &full_back));
  EXPECT_EQ(full_back, full);

  DnsConfigOverlay with_tls = full;
  with_tls.dns_over_tls_active = true;
  with_tls.dns_over_tls_hostname = "dot.test";
  with_tls.doh_attempts = 4;
  DnsConfigOverlay tls_back;
  ASSERT_TRUE(ThroughMessage(with_tls, &tls_back));
  EXPECT_FALSE(tls_back.dns_over_tls_active);
  EXPECT_FALSE(tls_back.dns_over_tls_hostname);
  EXPECT_FALSE(tls_back.doh_attempts);
  EXPECT_EQ(tls_back, full);
}

// What each count reads back as: `ndots` stops at the bounds of its byte, so
// a large count arrives as 127 (never as its low bits, which could read as
// another count); `attempts` travels whole. -1 reads as absent and a count
// below it is written as it is, so the reader refuses it.
TEST_F(DnsConfigOverlayTest, CountsReadBackOrAreRefused) {
  const struct {
    std::optional<int32_t> written;
    bool read;
    std::optional<int32_t> ndots;
    std::optional<int32_t> attempts;
  } cases[] = {{0, true, 0, 0},
               {127, true, 127, 127},
               {128, true, 127, 128},
               {300, true, 127, 300},
               {INT32_MAX, true, 127, INT32_MAX},
               {-1, true, std::nullopt, std::nullopt},
               {-2, false, std::nullopt, std::nullopt},
               {-5, false, std::nullopt, std::nullopt},
               {-200, false, std::nullopt, std::nullopt},
               {INT32_MIN, false, std::nullopt, std::nullopt},
               {std::nullopt, true, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written ? std::to_string(*c.written) : "absent");
    for (const bool in_ndots : {true, false}) {
      SCOPED_TRACE(in_ndots ? "ndots" : "attempts");
      DnsConfigOverlay overlay;
      (in_ndots ? overlay.ndots : overlay.attempts) = c.written;
      DnsConfigOverlay back;
      ASSERT_EQ(ThroughMessage(overlay, &back), c.read);
      if (!c.read) continue;
      EXPECT_EQ(in_ndots ? back.ndots : back.attempts,
                in_ndots ? c.ndots : c.attempts);
      EXPECT_FALSE(in_ndots ? back.attempts : back.ndots);
    }
  }
}

// Reading into an overlay that already holds values: absent counts leave
// them, absent lists, times and configurations empty them, the members the
// message lacks stay; modes 0..2 arrive as present modes.
TEST_F(DnsConfigOverlayTest, ReadingReplacesOnlyWhatTheMessageCarries) {
  DnsConfigOverlay out = Full();
  out.dns_over_tls_active = true;
  lumom::ResolverSettingsOverride record;
  ASSERT_TRUE(ReadDnsConfigOverlay(record, &out));
  EXPECT_EQ(out.ndots, 3);
  EXPECT_EQ(out.attempts, 0);
  EXPECT_FALSE(out.nameservers);
  EXPECT_FALSE(out.search);
  EXPECT_FALSE(out.timeout);
  EXPECT_FALSE(out.doh_config);
  EXPECT_FALSE(out.secure_dns_mode);
  EXPECT_FALSE(out.rotate);
  EXPECT_FALSE(out.clear_hosts);
  EXPECT_EQ(out.dns_over_tls_active, true);

  for (int32_t mode : {0, 1, 2}) {
    record.secure_dns_mode = mode;
    DnsConfigOverlay with_mode;
    ASSERT_TRUE(ReadDnsConfigOverlay(record, &with_mode));
    EXPECT_EQ(with_mode.secure_dns_mode, static_cast<net::SecureDnsMode>(mode));
  }
}

// A server whose template the stack refuses, or an address of a length no
// family has, fails the whole read.
TEST_F(DnsConfigOverlayTest, RefusedServersAndAddressesFailTheRead) {
  lumom::ResolverSettingsOverride refused;
  refused.doh_config = lumom::DohServerListRecord{
      {lumom::DohServerRecord{"https://good.test/dns-query{?dns}", {}},
       lumom::DohServerRecord{"ftp://bad.test/dns-query{?dns}", {}}}};
  DnsConfigOverlay out;
  EXPECT_FALSE(ReadDnsConfigOverlay(refused, &out));

  lumom::ResolverSettingsOverride odd_address;
  odd_address.nameservers = std::vector<lumom::IPEndPointRecord>{
      lumom::IPEndPointRecord{lumom::IPAddressRecord{{1, 2, 3, 4, 5}}, 53}};
  EXPECT_FALSE(ReadDnsConfigOverlay(odd_address, &out));

  for (size_t size : {0u, 4u, 16u}) {
    net::IPAddress address;
    EXPECT_TRUE(ReadIPAddress(
        lumom::IPAddressRecord{std::vector<uint8_t>(size, 1)}, &address))
        << size;
    EXPECT_EQ(address.size(), size);
  }
}

}  // namespace
}  // namespace network
