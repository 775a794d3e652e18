#include "net/cert/internal/trust_store_vellum.h"

#include "base/command_line.h"
#include "gtest/gtest.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/verify_test_chains.h"

namespace net {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'B');

std::array<uint8_t, 32> Bytes(uint8_t value) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(value);
  return bytes;
}

TEST(TrustStoreVellumTest, ParseConstraintsSwitch) {
  const auto overrides = TrustStoreVellum::ParseConstraintsSwitch(
      kHashA + "," + kHashB + ":SctNotAfter=100,minversion=1.2,dns=a.test,"
      "dns=B.test,bogus=1,maxversionexclusive=x + " + kHashA +
      ":dns=c.test + nothex:dns=d.test + nocolon");
  ASSERT_EQ(overrides.size(), 2u);
  const auto& a = overrides.at(Bytes(0xaa));
  ASSERT_EQ(a.size(), 2u);  // one set per entry, in switch order
  EXPECT_EQ(a[0].sct_not_after,
            base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(100));
  ASSERT_TRUE(a[0].min_version);
  EXPECT_EQ(a[0].min_version->components(), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(a[0].max_version_exclusive);  // invalid, skipped
  EXPECT_EQ(a[0].permitted_dns_names,
            (std::vector<std::string>{"a.test", "B.test"}));
  EXPECT_EQ(a[1].permitted_dns_names, std::vector<std::string>{"c.test"});
  EXPECT_EQ(overrides.at(Bytes(0xbb)).size(), 1u);
}

TEST(TrustStoreVellumTest, SwitchReplacesTheRootsSets) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  auto root = test::ParsedChainCert("root");
  ASSERT_TRUE(root);
  RootStoreAnchor anchor;
  anchor.certificate = root;
  RootCertConstraints compiled;
  compiled.permitted_dns_names = {"compiled.test"};
  anchor.constraints = {compiled};
  anchor.histogram_id = 9;
  RootStoreData data;
  data.anchors.push_back(anchor);

  auto without = TrustStoreVellum::Create(data);
  ASSERT_EQ(without->ConstraintsForRoot(root.get()).size(), 1u);

  std::string hex;
  for (uint8_t byte : crypto::Sha256Digest(root->der_cert().span())) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  base::ScopedCommandLineForTesting command_line;
  base::CommandLineAppendSwitchValue(command_line.line(), "test-vrs-constraints",
                                     hex + ":bogus=1");
  auto with = TrustStoreVellum::Create(data);
  const auto sets = with->ConstraintsForRoot(root.get());
  ASSERT_EQ(sets.size(), 1u);  // one empty set in place of the compiled one
  EXPECT_TRUE(sets[0].permitted_dns_names.empty());
  // The metric's identifier never comes from the switch.
  EXPECT_EQ(with->GetHistogramId({root}), 9);
}

}  // namespace
}  // namespace net
