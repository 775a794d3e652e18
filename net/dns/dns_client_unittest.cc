#include "net/dns/dns_client.h"

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_session.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

IPEndPoint Ep(uint8_t last, uint16_t port = 53) {
  return IPEndPoint(IPAddress(192, 0, 2, last), port);
}

DnsConfig ClassicConfig() {
  DnsConfig config;
  config.nameservers = {Ep(53)};
  return config;
}

DohServerConfig DohServer(const char* server_template,
                          std::vector<DohServerConfig::Endpoints> groups = {}) {
  std::optional<DohServerConfig> server =
      DohServerConfig::FromStrings(server_template, std::move(groups));
  EXPECT_TRUE(server.has_value()) << server_template;
  return *server;
}

std::unique_ptr<DnsClient> MakeClient() {
  return DnsClient::CreateClientForTesting(
      nullptr, base::BindReusable([](int32_t min, int32_t) { return min; }));
}

// The client's sorter and sessions look up the thread's runner.
class DnsClientTest : public testing::Test {
 protected:
  base::MockTimeEnvironment env_;
};

TEST_F(DnsClientTest, ConfigurationChangesAreReportedOnlyWhenTheyChangeSomething) {
  auto client = MakeClient();
  EXPECT_FALSE(client->SetSystemConfig(std::nullopt));
  EXPECT_EQ(client->GetEffectiveConfig(), nullptr);
  EXPECT_EQ(client->GetTransactionFactory(), nullptr);

  EXPECT_TRUE(client->SetSystemConfig(ClassicConfig()));
  ASSERT_NE(client->GetEffectiveConfig(), nullptr);
  EXPECT_EQ(client->GetEffectiveConfig()->nameservers, ClassicConfig().nameservers);
  EXPECT_NE(client->GetTransactionFactory(), nullptr);
  EXPECT_FALSE(client->SetSystemConfig(ClassicConfig()));

  DnsConfigOverrides overrides;
  overrides.attempts = 5;
  EXPECT_TRUE(client->SetConfigOverrides(overrides));
  EXPECT_EQ(client->GetEffectiveConfig()->attempts, 5);
  EXPECT_FALSE(client->SetConfigOverrides(overrides));

  // What was stored is what was given, not the effective configuration the
  // overrides made of it.
  ASSERT_TRUE(client->StoredSystemConfig().has_value());
  EXPECT_EQ(*client->StoredSystemConfig(), ClassicConfig());
  EXPECT_EQ(client->StoredConfigOverrides(), overrides);
  EXPECT_TRUE(client->SetSystemConfig(std::nullopt));
  EXPECT_FALSE(client->StoredSystemConfig().has_value());
  EXPECT_EQ(client->StoredConfigOverrides(), overrides);
}

TEST_F(DnsClientTest, InsecureFallbackCounterAndItsResets) {
  auto client = MakeClient();
  client->SetInsecureEnabled(true, false);
  ASSERT_TRUE(client->SetSystemConfig(ClassicConfig()));
  EXPECT_TRUE(client->CanUseInsecureDnsTransactions());
  for (int i = 0; i < DnsClient::kMaxInsecureFallbackFailures - 1; ++i) {
    client->IncrementInsecureFallbackFailures();
  }
  EXPECT_FALSE(client->FallbackFromInsecureTransactionPreferred());
  client->IncrementInsecureFallbackFailures();
  EXPECT_TRUE(client->FallbackFromInsecureTransactionPreferred());
  // Overrides equal to the stored ones change nothing, the counter included.
  EXPECT_FALSE(client->SetConfigOverrides(DnsConfigOverrides()));
  EXPECT_TRUE(client->FallbackFromInsecureTransactionPreferred());
  client->ClearInsecureFallbackFailures();
  EXPECT_FALSE(client->FallbackFromInsecureTransactionPreferred());

  for (int i = 0; i < DnsClient::kMaxInsecureFallbackFailures; ++i) {
    client->IncrementInsecureFallbackFailures();
  }
  DnsConfig changed = ClassicConfig();
  changed.ndots = 2;
  ASSERT_TRUE(client->SetSystemConfig(changed));
  EXPECT_FALSE(client->FallbackFromInsecureTransactionPreferred());

  client->SetInsecureEnabled(false, false);
  EXPECT_TRUE(client->FallbackFromInsecureTransactionPreferred());
}

TEST_F(DnsClientTest, UnhandledOptionsWithoutDohLeaveNoConfiguration) {
  auto client = MakeClient();
  client->SetInsecureEnabled(true, true);
  DnsConfig config = ClassicConfig();
  config.unhandled_options = true;
  EXPECT_FALSE(client->SetSystemConfig(config));
  EXPECT_EQ(client->GetEffectiveConfig(), nullptr);
  EXPECT_FALSE(client->CanUseSecureDnsTransactions());
  EXPECT_FALSE(client->CanUseInsecureDnsTransactions());
  const base::DictValue value = client->GetDnsConfigAsValueForNetLog();
  EXPECT_TRUE(value.begin() == value.end());
}

TEST_F(DnsClientTest, AutomaticModeUpgradesAProvidersNameServer) {
  // 192.0.2.8 is a classic address of the "Cloudflare" row of the table.
  DnsConfig config;
  config.nameservers = {Ep(8)};
  config.allow_dns_over_https_upgrade = true;
  config.secure_dns_mode = SecureDnsMode::kAutomatic;

  auto client = MakeClient();
  ASSERT_TRUE(client->SetSystemConfig(config));
  const DnsConfig* effective = client->GetEffectiveConfig();
  ASSERT_NE(effective, nullptr);
  ASSERT_EQ(effective->doh_config.servers().size(), 1u);
  EXPECT_EQ(effective->doh_config.servers()[0].server_template(),
            "https://cloudflare.doh.example/dns-query{?dns}");
  EXPECT_TRUE(client->CanUseSecureDnsTransactions());

  config.secure_dns_mode = SecureDnsMode::kSecure;
  ASSERT_TRUE(client->SetSystemConfig(config));
  EXPECT_TRUE(client->GetEffectiveConfig()->doh_config.empty());
  EXPECT_FALSE(client->CanUseSecureDnsTransactions());
}

TEST_F(DnsClientTest, PresetAddressesOfTheMatchingDohServer) {
  DnsConfig config;
  config.doh_config = DohConfig(
      {DohServer("https://other.test/dns{?dns}", {{IPAddress(192, 0, 2, 99)}}),
       DohServer("https://doh.test/dns-query{?dns}",
                 {{IPAddress(192, 0, 2, 1), IPAddress(192, 0, 2, 2)},
                  {IPAddress(192, 0, 2, 3), IPAddress(192, 0, 2, 4)}}),
       DohServer("https://bare.test/dns{?dns}")});
  auto client = MakeClient();
  EXPECT_FALSE(client->GetPresetAddrs(url::SchemeHostPortTuple(
                   "https", "doh.test", 443,
                   url::SchemeHostPortTuple::kCheckCanonicalization)));
  ASSERT_TRUE(client->SetSystemConfig(config));

  auto preset = client->GetPresetAddrs(url::SchemeHostPortTuple(
      "https", "doh.test", 443, url::SchemeHostPortTuple::kCheckCanonicalization));
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(*preset, (std::vector<IPEndPoint>{Ep(1, 443), Ep(2, 443),
                                              Ep(3, 443), Ep(4, 443)}));
  auto bare = client->GetPresetAddrs(url::SchemeHostPortTuple(
      "https", "bare.test", 443, url::SchemeHostPortTuple::kCheckCanonicalization));
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->empty());
  EXPECT_FALSE(client->GetPresetAddrs(url::SchemeHostPortTuple(
      "https", "doh.test", 8443, url::SchemeHostPortTuple::kCheckCanonicalization)));
}

TEST_F(DnsClientTest, SecureFallbackFollowsTheContextsAvailableServers) {
  auto client = MakeClient();
  ResolveContext context;
  EXPECT_TRUE(client->FallbackFromSecureTransactionPreferred(&context));

  DnsConfig config;
  config.doh_config = DohConfig({DohServer("https://doh.test/dns-query{?dns}")});
  ASSERT_TRUE(client->SetSystemConfig(config));
  DnsSession* session = client->GetCurrentSession();
  context.InvalidateCachesAndPerSessionData(session, false);
  EXPECT_TRUE(client->FallbackFromSecureTransactionPreferred(&context));
  context.RecordServerSuccess(0, /*is_doh_server=*/true, session);
  EXPECT_FALSE(client->FallbackFromSecureTransactionPreferred(&context));

  // A fresh session for the same configuration makes the statistics stale.
  client->ReplaceCurrentSession();
  EXPECT_NE(client->GetCurrentSession(), session);
  EXPECT_EQ(client->GetEffectiveConfig()->doh_config, config.doh_config);
  EXPECT_TRUE(client->FallbackFromSecureTransactionPreferred(&context));
}

TEST_F(DnsClientTest, LogValueCarriesTheTransactionKinds) {
  auto client = MakeClient();
  client->SetInsecureEnabled(true, false);
  ASSERT_TRUE(client->SetSystemConfig(ClassicConfig()));
  const base::DictValue value = client->GetDnsConfigAsValueForNetLog();
  EXPECT_EQ(base::DictFindBool(value, "can_use_insecure_dns_transactions"), true);
  EXPECT_EQ(base::DictFindBool(value, "can_use_secure_dns_transactions"), false);
  EXPECT_NE(base::DictFind(value, "nameservers"), nullptr);
}

}  // namespace
}  // namespace net
