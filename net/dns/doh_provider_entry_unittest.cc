/*
 * Checks template validation, the JSON form and equality of the server configurations, the
 * built-in provider table row by row, and the process exit on a broken row. The table test repeats
 * the expected ids, switches and display fields by position, so a change to the table has to be
 * made here as well.
 */
#include "net/dns/doh_provider_entry.h"

#include <set>
#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Each case goes through FromStrings(). The accepted ones cover a query variable, an upper-case
// scheme, no variable at all and a variable in the path; the refused ones cover other schemes, a
// variable in the host, an unclosed brace and text that is no URL.
TEST(DohServerConfigTest, TemplateValidation) {
  struct Case {
    const char* server_template;
    bool valid;
    // Compared only for valid cases; in the refused ones it is just a filler.
    bool use_post;
  } const kCases[] = {
      {"https://dns.example/dns-query{?dns}", true, false},
      {"HTTPS://dns.example/dns-query{?dns}", true, false},
      {"https://dns.example/dns-query", true, true},
      {"https://dns.example/{dns}", true, false},
      {"http://dns.example/dns-query{?dns}", false, false},
      {"wss://dns.example/dns-query{?dns}", false, false},
      {"https://{dns}.example/dns-query", false, false},
      {"https://dns{dns}.example/", false, false},
      {"https://dns.example/dns-query{?dns", false, false},
      {"", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : kCases) {
    std::optional<DohServerConfig> config =
        DohServerConfig::FromStrings(c.server_template);
    // ASSERT ends the whole test at the first mismatch, so later cases are not reached then.
    ASSERT_EQ(config.has_value(), c.valid) << c.server_template;
    if (config) {
      EXPECT_EQ(config->use_post(), c.use_post) << c.server_template;
      EXPECT_EQ(config->server_template(), c.server_template);
    }
  }
}

std::string Json(const base::DictValue& value) {
  // A failed write yields "?", which matches none of the expected texts and so fails the
  // comparison instead of dereferencing an empty optional.
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, value).value_or("?");
}

TEST(DohServerConfigTest, ValueFormAndEquality) {
  auto get = DohServerConfig::FromStrings("https://a.example/q{?dns}");
  ASSERT_TRUE(get);
  EXPECT_EQ(Json(get->ToValue()), R"({"template":"https://a.example/q{?dns}"})");

  // FromStrings() keeps the given address order, so the IPv4 address is expected first in the
  // "ips" list below. Sorting happens only for table rows.
  DohServerConfig::Endpoints group = {IPAddress(192, 0, 2, 1),
                                      IPAddress::IPv6Localhost()};
  auto with_ips =
      DohServerConfig::FromStrings("https://a.example/q{?dns}", {group});
  ASSERT_TRUE(with_ips);
  // "endpoints" is expected before "template" although ToValue() sets "template" first: the
  // written order of the keys is not the order of insertion.
  EXPECT_EQ(Json(with_ips->ToValue()),
            R"({"endpoints":[{"ips":["192.0.2.1","::1"]}],)"
            R"("template":"https://a.example/q{?dns}"})");
  // Same template, but one side has an address group and the other has none.
  EXPECT_FALSE(*get == *with_ips);
  auto post = DohServerConfig::FromStrings("https://a.example/q");
  ASSERT_TRUE(post);
  // These differ in the template text alone, which is also what makes one use GET and the other
  // POST.
  EXPECT_FALSE(*get == *post);

  DohConfig a({*get, *with_ips});
  DohConfig reversed({*with_ips, *get});
  EXPECT_TRUE(a == DohConfig({*get, *with_ips}));
  // The same two servers in the other order make a different configuration, since the list
  // expresses preference.
  EXPECT_FALSE(a == reversed);
  EXPECT_EQ(Json(DohConfig({*post}).ToValue()),
            R"({"servers":[{"template":"https://a.example/q"}]})");
}

TEST(DohProviderEntryTest, TableRows) {
  struct Expected {
    const char* provider;
    const char* feature;
    bool feature_on;
    bool has_ui;
    bool display_globally;
    std::set<std::string> countries;
  };
  // 27 country codes. They are compared as a set, so their order here and in the table does not
  // matter.
  const std::set<std::string> kEu = {
      "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI",
      "FR", "DE", "GR", "HU", "IE", "IT", "LV", "LT", "LU",
      "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE"};
  // Must stay in table order, because the loop below pairs the two lists by index.
  const Expected kRows[] = {
      {"CleanBrowsingAdult", "DohProviderCleanBrowsingAdult", true, false,
       false, {}},
      {"CleanBrowsingFamily", "DohProviderCleanBrowsingFamily", true, true,
       true, {}},
      {"CleanBrowsingSecure", "DohProviderCleanBrowsingSecure", true, false,
       false, {}},
      {"Cloudflare", "DohProviderCloudflare", true, true, true, {}},
      {"CloudflareFamily", "DohProviderCloudflareFamily", false, false, false,
       {}},
      {"CloudflareSecurity", "DohProviderCloudflareSecurity", false, false,
       false, {}},
      {"Comcast", "DohProviderComcast", true, false, false, {}},
      {"Cox", "DohProviderCox", true, false, false, {}},
      {"Cznic", "DohProviderCznic", true, true, false, {"CZ"}},
      {"DNS4EU", "DohProviderDns4eu", true, true, false, kEu},
      {"Dnssb", "DohProviderDnssb", true, true, false, {"EE", "DE"}},
      {"Talvio", "DohProviderTalvio", true, true, true, {}},
      {"TalvioDns64", "DohProviderTalvioDns64", true, false, false, {}},
      {"Iij", "DohProviderIij", true, true, false, {"JP"}},
      {"Levonet", "DohProviderLevonet", true, false, false, {}},
      {"NextDns", "DohProviderNextDns", true, true, false, {"US"}},
      {"OpenDNS", "DohProviderOpenDNS", true, true, true, {}},
      {"OpenDNSFamily", "DohProviderOpenDNSFamily", true, false, false, {}},
      {"Quad9Cdn", "DohProviderQuad9Cdn", true, false, false, {}},
      {"Quad9Insecure", "DohProviderQuad9Insecure", true, false, false, {}},
      {"Quad9Secure", "DohProviderQuad9Secure", false, true, true, {}},
      {"Quickline", "DohProviderQuickline", true, false, false, {}},
      {"Spectrum1", "DohProviderSpectrum1", true, false, false, {}},
      {"Spectrum2", "DohProviderSpectrum2", true, false, false, {}},
  };
  const DohProviderEntry::List& list = DohProviderEntry::GetList();
  // Has to be an ASSERT: with a longer table the loop would read past the end of `kRows`.
  ASSERT_EQ(list.size(), std::size(kRows));
  for (size_t i = 0; i < list.size(); ++i) {
    const DohProviderEntry& entry = *list[i];
    const Expected& row = kRows[i];
    EXPECT_EQ(entry.provider, row.provider);
    EXPECT_STREQ(entry.feature.name, row.feature);
    // Looks at the compiled-in default and not at IsDohProviderEnabled(), so a forced switch state
    // does not affect the result.
    EXPECT_EQ(entry.feature.default_state == base::FEATURE_ENABLED_BY_DEFAULT,
              row.feature_on)
        << row.provider;
    // A UI name and a privacy policy come together: a row has both or neither.
    EXPECT_EQ(!entry.ui_name.empty(), row.has_ui) << row.provider;
    EXPECT_EQ(!entry.privacy_policy.empty(), row.has_ui) << row.provider;
    EXPECT_EQ(entry.display_globally, row.display_globally) << row.provider;
    EXPECT_EQ(entry.display_countries, row.countries) << row.provider;
    // Each stored template validates again on its own.
    EXPECT_TRUE(DohServerConfig::FromStrings(
        entry.doh_server_config.server_template()))
        << row.provider;
    // These three rows list no classic name server addresses; the others must list at least one
    // and at most four.
    const bool no_classic = entry.provider == "DNS4EU" ||
                            entry.provider == "Iij" ||
                            entry.provider == "NextDns";
    EXPECT_EQ(entry.ip_addresses.empty(), no_classic) << row.provider;
    EXPECT_LE(entry.ip_addresses.size(), 4u);
    EXPECT_LE(entry.dns_over_tls_hostnames.size(), 3u);
    const bool has_doh_ips =
        entry.provider == "DNS4EU" || entry.provider == "Levonet";
    // ASSERT protects the access to endpoints()[0] below from an empty vector.
    ASSERT_EQ(entry.doh_server_config.endpoints().size(), has_doh_ips ? 1u : 0u)
        << row.provider;
    if (has_doh_ips) {
      const auto& group = entry.doh_server_config.endpoints()[0];
      EXPECT_EQ(group.size(), 4u);
      EXPECT_TRUE(std::is_sorted(group.begin(), group.end()));
    }
  }
  // Repeated calls must return the same list object and the same entries, because callers may hold
  // on to their addresses.
  EXPECT_EQ(&DohProviderEntry::GetList(), &list);
  EXPECT_EQ(DohProviderEntry::GetList()[3], list[3]);
}

TEST(DohProviderEntryDeathTest, InvalidRowStopsTheProcess) {
  // Static, since the row carries its address and an entry keeps a reference to it.
  static constinit const base::Feature kFeature{
      "DohProviderBroken", base::FEATURE_ENABLED_BY_DEFAULT};
  DohProviderEntry::Row row{"Broken", &kFeature, {}, {},
                            "http://broken.example/{?dns}", {}, "", "",
                            false, {}};
  // The statement runs in a child process, so the test itself carries on. The "http" scheme fails
  // validation, and the second argument is a pattern searched for in the child's error output.
  EXPECT_DEATH(DohProviderEntry entry(row), "invalid template");
  // The template is repaired first, which leaves the address as the one remaining reason to stop.
  // 300 does not fit an IPv4 octet, whose largest value is 255.
  row.dns_over_https_template = "https://broken.example/{?dns}";
  row.ip_addresses = {"192.0.2.300"};
  EXPECT_DEATH(DohProviderEntry entry(row), "192.0.2.300");
}

}  // namespace
}  // namespace net
