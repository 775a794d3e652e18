/*
 * Serializes generated records into messages, hands the struct's bytes and the message to a
 * reader, and compares the reader's answer and the filled value with what went in. Most tests walk
 * a table of named rows, where `reads` is the expected answer and the value is looked at when the
 * read succeeds. Several start `out` with a different value, or reuse it from an earlier read, so
 * that a reader which answers true without writing is caught. Values that a peer could send but a
 * record cannot easily express are patched into the bytes after serializing. The last test needs
 * no message, as it checks a plain mask.
 */
#include "services/network/public/bindings/record_readers.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/cert/cert_test_files.h"
#include "services/network/public/bindings/csp_records.lumom.h"
#include "services/network/public/bindings/first_party_sets.lumom.h"
#include "services/network/public/bindings/load_completion.lumom.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/public/bindings/parsed_headers.lumom.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/tcp_socket_records.lumom.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::Write;

// gtest builds a new fixture object for each test and calls SetUp before its body, so the thunks
// are chosen before the first message is written. A test written with TEST instead of TEST_F would
// skip that step.
class RecordReadersTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// Port 443 is the default for https, so these origins differ in their host alone. The host is
// taken as given and not checked, which lets the tables build subdomains and empty hosts with the
// same helper.
OriginRecord Https(std::string host) {
  return OriginRecord{"https", std::move(host), 443, std::nullopt};
}

// The reader refuses an origin that would have to be reduced to become a site; it does not reduce
// it. So sub.a.test fails instead of reading as a.test, and port 8443 fails instead of being
// dropped. An opaque origin, the row with a nonce, reads and stays opaque.
TEST_F(RecordReadersTest, SitesMustAlreadyBeInSiteForm) {
  const struct {
    const char* name;
    OriginRecord origin;
    bool reads;
  } cases[] = {
      {"registrable domain", Https("a.test"), true},
      {"subdomain", Https("sub.a.test"), false},
      {"port kept", OriginRecord{"https", "a.test", 8443, std::nullopt}, false},
      {"not an origin", OriginRecord{"https", "", 443, std::nullopt}, false},
      {"opaque", OriginRecord{"https", "a.test", 443, TokenRecord{1, 2}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(SiteRecord{c.origin}, &SerializeSiteRecord);
    net::SchemefulSite site(std::string_view("https://x.test"));
    ASSERT_EQ(ReadSite(w->data(), &w->message, &site), c.reads);
    // An opaque site has no scheme and host to compare, so rows with a nonce are checked through
    // opaque() instead. The expected tuple has no port, since a site is just its scheme and
    // registrable domain.
    if (c.reads && !c.origin.nonce) {
      EXPECT_EQ(site.SerializeTuple(), "https://" + c.origin.host);
    }
    if (c.reads && c.origin.nonce) {
      EXPECT_TRUE(site.opaque());
    }
  }
}

SiteRecord SiteAt(std::string host) { return SiteRecord{Https(std::move(host))}; }

// Builds the expected membership straight from net types, without a message, so that a reader's
// result is compared with a value that did not pass through the code under test.
net::FirstPartySetMember Member(const char* primary,
                                net::FirstPartySiteType type) {
  return net::FirstPartySetMember(
      net::SchemefulSite(std::string_view(primary)), type);
}

TEST_F(RecordReadersTest, FirstPartySetEntriesAndMetadata) {
  const struct {
    const char* name;
    FirstPartySetEntryRecord entry;
    bool reads;
  } entries[] = {
      {"associated member", {SiteAt("primary.test"), 1}, true},
      {"primary not in site form", {SiteAt("sub.primary.test"), 0}, false},
      {"primary not an origin", {SiteAt(""), 2}, false},
  };
  for (const auto& c : entries) {
    SCOPED_TRACE(c.name);
    auto w = Write(c.entry, &SerializeFirstPartySetEntryRecord);
    std::optional<net::FirstPartySetMember> member;
    ASSERT_EQ(ReadFirstPartySetEntry(w->data(), &w->message, &member), c.reads);
    // A single row reads, so the expected member is written here and not in the table: role 1 on
    // the wire becomes kAssociated. Another readable row with a different role would need its own
    // expected value. The dereference relies on the assertion above having stopped the test if the
    // answer was wrong.
    if (c.reads) {
      EXPECT_EQ(*member, Member("https://primary.test",
                                net::FirstPartySiteType::kAssociated));
    }
  }

  // Role 2 on the wire is kService, the value expected of each member further down. The bad entry
  // differs in its primary site, a subdomain, which is what makes the read fail.
  const FirstPartySetEntryRecord good{SiteAt("primary.test"), 2};
  const FirstPartySetEntryRecord bad{SiteAt("sub.primary.test"), 0};
  const struct {
    const char* name;
    FirstPartySetMetadataRecord record;
    bool reads;
    bool frame;
    bool top_frame;
  } metadata[] = {
      {"both absent", {std::nullopt, std::nullopt}, true, false, false},
      {"frame only", {good, std::nullopt}, true, true, false},
      {"both", {good, good}, true, true, true},
      {"bad top frame", {good, bad}, false, false, false},
      {"bad frame", {bad, std::nullopt}, false, false, false},
  };
  for (const auto& c : metadata) {
    SCOPED_TRACE(c.name);
    auto w = Write(c.record, &SerializeFirstPartySetMetadataRecord);
    // The validator has to accept the refused rows too. That shows their failure comes from the
    // reader's own check of the site form and not from a badly laid out struct.
    ASSERT_EQ(Check(w->Tail(), &ValidateFirstPartySetMetadataRecord), "");
    // The frame member is filled beforehand, so the row with both entries absent proves that the
    // reader clears an old member instead of leaving it alone. With a default value here that row
    // would pass even if nothing were written.
    net::FirstPartySetMetadata out(
        Member("https://old.test", net::FirstPartySiteType::kPrimary),
        std::nullopt);
    ASSERT_EQ(ReadFirstPartySetMetadata(w->data(), &w->message, &out), c.reads);
    // After a refusal the contents of `out` are unspecified beyond being destroyable, so nothing
    // about them may be asserted. The member flags of the refused rows are therefore unused.
    if (!c.reads) continue;
    const net::FirstPartySetMember service =
        Member("https://primary.test", net::FirstPartySiteType::kService);
    EXPECT_EQ(out.frame_member, c.frame ? std::optional(service) : std::nullopt);
    EXPECT_EQ(out.top_frame_member,
              c.top_frame ? std::optional(service) : std::nullopt);
  }
}

TEST_F(RecordReadersTest, FirstPartySetsMapsAndFilters) {
  FirstPartySetsConfigRecord config;
  config.entries[SiteAt("member.test")] = {SiteAt("primary.test"), 1};
  config.entries[SiteAt("primary.test")] = {SiteAt("primary.test"), 0};
  config.aliases[SiteAt("alias.test")] = SiteAt("member.test");
  config.aliases[SiteAt("stray.test")] = SiteAt("unknown.test");
  auto w = Write(config, &SerializeFirstPartySetsConfigRecord);
  net::FirstPartySetOverrides overrides;
  ASSERT_TRUE(ReadFirstPartySetsMap(w->data(), &w->message, &overrides));
  EXPECT_EQ(overrides.overrides().size(), 3u) << "the stray alias gives nothing";
  const std::optional<net::FirstPartySetMember>* alias =
      overrides.Find(net::SchemefulSite(std::string_view("https://alias.test")));
  // Find answers with a pointer to an optional, so the pointer has to be checked before it is
  // dereferenced. The expected primary is primary.test and not member.test: the alias takes over
  // the membership of its site, not the site itself.
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(*alias, Member("https://primary.test",
                           net::FirstPartySiteType::kAssociated));

  // Each round copies the good configuration and adds one item with a subdomain where a site
  // belongs: as an entry's key, as an entry's primary, or as an alias. The rest stays readable, so
  // one bad site is shown to fail the whole map. `overrides` still holds the earlier result and is
  // not examined again.
  for (const char* name : {"key", "primary", "alias"}) {
    SCOPED_TRACE(name);
    FirstPartySetsConfigRecord broken = config;
    if (std::string_view(name) == "key")
      broken.entries[SiteAt("sub.member.test")] = {SiteAt("primary.test"), 1};
    if (std::string_view(name) == "primary")
      broken.entries[SiteAt("other.test")] = {SiteAt("sub.primary.test"), 1};
    if (std::string_view(name) == "alias")
      broken.aliases[SiteAt("sub.alias.test")] = SiteAt("member.test");
    auto b = Write(broken, &SerializeFirstPartySetsConfigRecord);
    EXPECT_FALSE(ReadFirstPartySetsMap(b->data(), &b->message, &overrides));
  }

  // The run is optional when there are no entries: an empty filter without one reads, while the
  // same lack beside one entry is refused. The -5 shows that a negative run number is carried
  // through unchanged.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> entries;
    std::optional<int64_t> run;
    bool reads;
  } filters[] = {
      {"entries and the run", {{"a.test", -5}, {"b.test", 9}}, 77, true},
      {"empty without a run", {}, std::nullopt, true},
      {"entries without a run", {{"a.test", -5}}, std::nullopt, false},
      {"site not in site form", {{"sub.a.test", 1}}, 77, false},
  };
  for (const auto& c : filters) {
    SCOPED_TRACE(c.name);
    FirstPartySetsCacheFilterRecord record;
    for (const auto& [host, run] : c.entries) record.filter[SiteAt(host)] = run;
    record.browser_run_id = c.run;
    auto f = Write(record, &SerializeFirstPartySetsCacheFilterRecord);
    net::FirstPartySetClearFilter filter;
    ASSERT_EQ(ReadFirstPartySetsFilter(f->data(), &f->message, &filter), c.reads);
    if (!c.reads) continue;
    // The record's filter is keyed by site, so the sizes agree because no row names the same host
    // twice. A repeated host would collapse into one entry and fail here.
    EXPECT_EQ(filter.entries().size(), c.entries.size());
    EXPECT_EQ(filter.browser_run_id(), c.run);
    // The match pairs the site's own run with the current one, in that order: -5 for a.test, then
    // 77. One readable row has a run; another would have to map a.test to -5 as well for this
    // check to hold.
    if (c.run) {
      EXPECT_EQ(filter.MatchFor(net::SchemefulSite(std::string_view("https://a.test"))),
                net::ClearFilterMatch(-5, 77));
    }
  }
}

// A readable record can still give the null value. a.test with the flag off reads as null, and so
// does an opaque site with the flag off. With the flag on, the opaque site is refused, because the
// two parts contradict each other. The `null` column means nothing for refused rows.
TEST_F(RecordReadersTest, SiteForCookiesFlagMustAgreeWithItsSite) {
  const struct {
    const char* name;
    OriginRecord site;
    bool schemefully_same;
    bool reads;
    bool null;
  } cases[] = {
      {"site, same", Https("a.test"), true, true, false},
      {"site, not same", Https("a.test"), false, true, true},
      {"empty is null", OriginRecord{}, false, true, true},
      {"subdomain", Https("b.a.test"), true, false, false},
      {"opaque, not same",
       OriginRecord{"https", "a.test", 443, TokenRecord{3, 4}}, false, true,
       true},
      {"opaque yet same",
       OriginRecord{"https", "a.test", 443, TokenRecord{3, 4}}, true, false,
       false},
      {"unreadable origin", OriginRecord{"", "a.test", 0, std::nullopt}, true,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(SiteForCookiesRecord{SiteRecord{c.site}, c.schemefully_same},
                   &SerializeSiteForCookiesRecord);
    net::SiteForCookies out;
    ASSERT_EQ(ReadSiteForCookies(w->data(), &w->message, &out), c.reads);
    if (!c.reads) continue;
    EXPECT_EQ(out.IsNull(), c.null);
    // The URL's host is a subdomain of the site in the one row that is not null. x.a.test reduces
    // to a.test under the same https scheme, so it counts as first party although the host names
    // differ.
    if (!c.null) {
      EXPECT_TRUE(out.IsFirstParty(url::CanonicalURL("https://x.a.test/")));
    }
  }
}

// The row sizes sit on and beside the accepted lengths: 0, 4 and 16 bytes read, 3 and 5 do not.
// `text` is null for refused rows, so it may be used only behind the checks on `reads`.
TEST_F(RecordReadersTest, AddressesAndEndpoints) {
  const struct {
    std::vector<uint8_t> bytes;
    bool reads;
    const char* text;
  } cases[] = {
      {{}, true, ""},
      {{127, 0, 0, 1}, true, "127.0.0.1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, "::1"},
      {{1, 2, 3, 4, 5}, false, nullptr},
      {{1, 2, 3}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    auto a = Write(IPAddressRecord{c.bytes}, &SerializeIPAddressRecord);
    // Starts as a four-byte address, so the row without bytes proves that the reader replaces it
    // with the empty address. Starting from an empty one would hide a reader that does nothing.
    net::IPAddress address = net::IPAddress::IPv4Any();
    ASSERT_EQ(ReadIPAddress(a->data(), &a->message, &address), c.reads);
    if (c.reads) {
      EXPECT_EQ(address.empty(), c.bytes.empty());
      if (!c.bytes.empty()) {
        EXPECT_EQ(address.ToString(), c.text);
      }
    }
    // The same bytes go through the endpoint reader, which has to reach the same answer for its
    // nested address. An endpoint with an empty address and port 8080 therefore reads, and the
    // port is kept.
    auto e = Write(IPEndPointRecord{IPAddressRecord{c.bytes}, 8080},
                   &SerializeIPEndPointRecord);
    net::IPEndPoint endpoint;
    ASSERT_EQ(ReadIPEndPoint(e->data(), &e->message, &endpoint), c.reads);
    if (c.reads) {
      EXPECT_EQ(endpoint.port(), 8080);
      EXPECT_EQ(endpoint.address().size(), c.bytes.size());
    }
  }
}

// The two endpoints differ in address and port, so checking the second shows that order is kept
// and each port stays with its address. The nested metadata is compared field by field with the
// record that was written.
TEST_F(RecordReadersTest, ResolvedGroupsCarryEndpointsAndMetadata) {
  EndpointResultRecord record;
  record.ip_endpoints = {IPEndPointRecord{IPAddressRecord{{10, 0, 0, 1}}, 443},
                         IPEndPointRecord{IPAddressRecord{{10, 0, 0, 2}}, 80}};
  record.metadata.supported_protocol_alpns = {"h2", "http/1.1"};
  record.metadata.ech_config_list = {1, 2, 3};
  record.metadata.target_name = "svc.a.test";
  record.metadata.trust_anchor_ids = {{9}, {8, 7}};
  auto w = Write(record, &SerializeEndpointResultRecord);
  net::ResolvedEndpointGroup group;
  ASSERT_TRUE(ReadResolvedEndpointGroup(w->data(), &w->message, &group));
  ASSERT_EQ(group.endpoints.size(), 2u);
  EXPECT_EQ(group.endpoints[1].ToString(), "10.0.0.2:80");
  EXPECT_EQ(group.metadata.supported_protocol_alpns,
            record.metadata.supported_protocol_alpns);
  EXPECT_EQ(group.metadata.ech_config_list, record.metadata.ech_config_list);
  EXPECT_EQ(group.metadata.target_name, "svc.a.test");
  EXPECT_EQ(group.metadata.trust_anchor_ids, record.metadata.trust_anchor_ids);

  // A record left at its defaults must read as default metadata: absent lists come out empty and
  // are not an error.
  auto m = Write(EndpointMetadataRecord{}, &SerializeEndpointMetadataRecord);
  net::EndpointMetadata metadata;
  ASSERT_TRUE(ReadEndpointMetadata(m->data(), &m->message, &metadata));
  EXPECT_EQ(metadata, net::EndpointMetadata());

  // Cuts the second address to three bytes while the first stays good. One unreadable endpoint has
  // to fail the whole group; skipping it would hand the caller a shorter list without a sign that
  // anything was lost.
  record.ip_endpoints[1].address.address_bytes = {10, 0, 0};
  auto bad = Write(record, &SerializeEndpointResultRecord);
  EXPECT_FALSE(ReadResolvedEndpointGroup(bad->data(), &bad->message, &group));
}

TEST_F(RecordReadersTest, EndpointListsAndTheirAliases) {
  AddressListRecord record;
  record.endpoints = {IPEndPointRecord{IPAddressRecord{{10, 0, 0, 1}}, 443}};
  record.dns_aliases = {"alias.a.test", "a.test"};
  auto w = Write(record, &SerializeAddressListRecord);
  net::EndpointList list;
  ASSERT_TRUE(ReadEndpointList(w->data(), &w->message, &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ToString(), "10.0.0.1:443");
  EXPECT_EQ(list.aliases(), record.dns_aliases);

  // `list` still holds two aliases from the read above, so this read also proves that old aliases
  // are cleared when the message carries none.
  record.dns_aliases.clear();
  auto none = Write(record, &SerializeAddressListRecord);
  ASSERT_TRUE(ReadEndpointList(none->data(), &none->message, &list));
  EXPECT_TRUE(list.aliases().empty());

  // The two-byte address comes after a good endpoint, so the reader has to look past the first
  // element to find it.
  record.endpoints.push_back(IPEndPointRecord{IPAddressRecord{{1, 2}}, 1});
  auto bad = Write(record, &SerializeAddressListRecord);
  EXPECT_FALSE(ReadEndpointList(bad->data(), &bad->message, &list));
}

// The negative code shows that the sign survives the trip through the message, as net error codes
// are below zero.
TEST_F(RecordReadersTest, CodeAndBytes) {
  auto w = Write(CodeAndBytesRecord{-3, {1, 2, 3}}, &SerializeCodeAndBytesRecord);
  CodeAndBytes out;
  ASSERT_TRUE(ReadCodeAndBytes(w->data(), &w->message, &out));
  EXPECT_EQ(out.code, -3);
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(RecordReadersTest, HostPortPairs) {
  auto w = Write(HostPortRecord{"a.test", 81}, &SerializeHostPortRecord);
  net::HostAndPort out;
  ASSERT_TRUE(ReadHostPortPair(w->data(), &w->message, &out));
  EXPECT_EQ(out, net::HostAndPort("a.test", 81));
  auto empty = Write(HostPortRecord{"", 0}, &SerializeHostPortRecord);
  // Filled with another host and port so that the empty record has to overwrite both. The result
  // must equal a default pair, which means an empty host and port 0.
  out = net::HostAndPort("b.test", 1);
  ASSERT_TRUE(ReadHostPortPair(empty->data(), &empty->message, &out));
  EXPECT_EQ(out, net::HostAndPort());
}

// In-memory scheme bits.
constexpr uint32_t kDirect = 1, kHttp = 4, kHttps = 32, kQuic = 64;

// Takes the scheme as its in-memory bit and the host as an optional, without checking that they
// fit together. The tables below rely on this to build hops that break the rule as well as hops
// that keep it.
ProxyServerRecord Hop(uint32_t scheme, std::optional<HostPortRecord> host) {
  return ProxyServerRecord{scheme, std::move(host)};
}

// The rule is tested from both sides: a direct hop with a host is refused just like an http hop
// without one. For a hop that reads, the scheme must come back as the same in-memory bit, and the
// direct hop must report an empty host.
TEST_F(RecordReadersTest, ProxyServersNeedAHostUnlessDirect) {
  const struct {
    const char* name;
    ProxyServerRecord server;
    bool reads;
  } cases[] = {
      {"direct", Hop(kDirect, std::nullopt), true},
      {"direct with a host", Hop(kDirect, HostPortRecord{"p.test", 8}), false},
      {"http", Hop(kHttp, HostPortRecord{"p.test", 8}), true},
      {"http without a host", Hop(kHttp, std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The generated read check already holds the wire to this rule; the
    // reader holds the in-memory conversion to it too.
    auto w = Write(c.server, &SerializeProxyServerRecord);
    std::optional<net::ProxyEndpoint> out;
    ASSERT_EQ(ReadProxyServer(w->data(), &w->message, &out), c.reads);
    if (c.reads) {
      EXPECT_EQ(static_cast<uint32_t>(out->scheme()), c.server.scheme);
      EXPECT_EQ(out->host_and_port().host(),
                c.server.host_port ? c.server.host_port->host : "");
    }
  }
}

// An absent list and an empty list differ: the first reads as an invalid chain, the second as the
// valid direct chain of length 0. A direct hop inside a list is refused. Two https hops fail under
// id -1 but read under id 3, while a quic hop after an https one fails even under id 3, so the id
// does not excuse a bad order.
TEST_F(RecordReadersTest, ProxyChainsMustBeValid) {
  const HostPortRecord proxy{"p.test", 443};
  const struct {
    const char* name;
    std::optional<std::vector<ProxyServerRecord>> servers;
    int32_t chain_id;
    bool reads;
    bool valid;
    size_t length;
  } cases[] = {
      {"absent list", std::nullopt, -1, true, false, 0},
      {"direct", std::vector<ProxyServerRecord>{}, -1, true, true, 0},
      {"one https hop", std::vector{Hop(kHttps, proxy)}, -1, true, true, 1},
      {"two hops without protection",
       std::vector{Hop(kHttps, proxy), Hop(kHttps, proxy)}, -1, false, false,
       0},
      {"two hops under protection",
       std::vector{Hop(kHttps, proxy), Hop(kHttps, proxy)}, 3, true, true, 2},
      {"a lone direct hop", std::vector{Hop(kDirect, std::nullopt)}, -1, false,
       false, 0},
      {"quic after https", std::vector{Hop(kHttps, proxy), Hop(kQuic, proxy)},
       3, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(ProxyChainRecord{c.servers, c.chain_id},
                   &SerializeProxyChainRecord);
    // Starts as a valid chain, so the absent list must actively turn it into an invalid one. Left
    // at the default, that row could not tell a reader that writes from one that does nothing.
    net::ProxyChain out = net::ProxyChain::Direct();
    ASSERT_EQ(ReadProxyChain(w->data(), &w->message, &out), c.reads);
    if (!c.reads) continue;
    EXPECT_EQ(out.IsValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(out.length(), c.length);
      EXPECT_EQ(out.ip_protection_chain_id(), c.chain_id);
    }
  }
}

// Of the four combinations just one is refused, the flag set beside error 0. An error without the
// flag still reads.
TEST_F(RecordReadersTest, ResolutionErrorFlagNeedsAnError) {
  const struct {
    int32_t error;
    bool secure;
    bool reads;
  } cases[] = {
      {0, false, true}, {-105, true, true}, {-105, false, true}, {0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SCOPED_TRACE(c.secure);
    auto w = Write(ResolveErrorInfoRecord{c.error, c.secure},
                   &SerializeResolveErrorInfoRecord);
    net::ResolutionErrorInfo out;
    ASSERT_EQ(ReadResolutionErrorInfo(w->data(), &w->message, &out), c.reads);
    if (c.reads) {
      EXPECT_EQ(out, net::ResolutionErrorInfo(c.error, c.secure));
    }
  }
}

TEST_F(RecordReadersTest, AuthCredentialsAndChallenges) {
  AuthCredentialsRecord credentials;
  // Four UTF-16 units make three characters: u, U+00E9 and a surrogate pair. The pair 0xD83D
  // 0xDE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, so both halves must be copied in order.
  credentials.username.units = {u'u', 0x00E9, 0xD83D, 0xDE00};
  credentials.password.units = {};
  auto c = Write(credentials, &SerializeAuthCredentialsRecord);
  std::optional<net::UserCredentials> user;
  ASSERT_TRUE(ReadAuthCredentials(c->data(), &c->message, &user));
  EXPECT_EQ(user->username(), u"u\u00e9\U0001F600");
  EXPECT_EQ(user->password(), u"");

  AuthChallengeRecord challenge;
  challenge.is_proxy = true;
  challenge.challenger = SchemeHostPortRecord{"https", "a.test", 443};
  challenge.scheme = "basic";
  challenge.realm = "r";
  challenge.challenge = "Basic realm=\"r\"";
  challenge.path = "/p";
  auto w = Write(challenge, &SerializeAuthChallengeRecord);
  net::AuthChallengeDetails details;
  ASSERT_TRUE(ReadAuthChallengeRecord(w->data(), &w->message, &details));
  EXPECT_TRUE(details.is_proxy);
  // The port was sent as 443 but is missing from the text, because serializing leaves out the
  // default port of the scheme.
  EXPECT_EQ(details.challenger.Serialize(), "https://a.test");
  EXPECT_EQ(details.scheme, "basic");
  EXPECT_EQ(details.realm, "r");
  EXPECT_EQ(details.challenge, "Basic realm=\"r\"");
  EXPECT_EQ(details.path, "/p");

  // The rest of the challenge stays as it was when it read, so the challenger alone causes each
  // failure: nothing filled in, a scheme and port without a host, and a host that is not in its
  // canonical lower case.
  for (const SchemeHostPortRecord& bad :
       {SchemeHostPortRecord{"", "", 0}, SchemeHostPortRecord{"https", "", 443},
        SchemeHostPortRecord{"https", "A.TEST", 443}}) {
    SCOPED_TRACE(bad.host);
    challenge.challenger = bad;
    auto b = Write(challenge, &SerializeAuthChallengeRecord);
    EXPECT_FALSE(ReadAuthChallengeRecord(b->data(), &b->message, &details));
  }
}

// Serializes a full 32 bytes in each round and then changes the count in the message. Writing 32
// over 32 changes nothing and serves as the control, which shows that the patch hits the intended
// place without breaking a good message.
TEST_F(RecordReadersTest, HashValuesAreExactly32Bytes) {
  for (uint32_t count : {32u, 31u, 0u}) {
    SCOPED_TRACE(count);
    auto w = Write(HashValueRecord{std::vector<uint8_t>(32, 0xAB)},
                   &SerializeHashValueRecord);
    // A peer's shorter array: the element count of the array header, which
    // follows its byte size, says fewer bytes.
    uint8_t* array = const_cast<uint8_t*>(w->data()) + w->Target(8);
    std::memcpy(array + 4, &count, sizeof count);
    std::optional<net::PublicKeyHash> out;
    ASSERT_EQ(ReadHashValue(w->data(), &w->message, &out), count == 32);
    if (count == 32) {
      EXPECT_EQ(std::vector<uint8_t>(out->Bytes().begin(), out->Bytes().end()),
                std::vector<uint8_t>(32, 0xAB));
    }
  }
}

TEST_F(RecordReadersTest, CertificatesNeedAParsableChain) {
  const std::vector<uint8_t> leaf = net::test::ReadTestBytes("leaf.der");
  const std::vector<uint8_t> intermediate =
      net::test::ReadTestBytes("intermediate.der");
  // An unreadable test file would otherwise show up further down as a refused certificate, which
  // looks like a fault in the reader.
  ASSERT_FALSE(leaf.empty());
  auto w = Write(X509CertificateRecord{leaf, {intermediate}},
                 &SerializeX509CertificateRecord);
  net::X509CertificateRef out;
  ASSERT_TRUE(ReadX509Certificate(w->data(), &w->message, &out));
  ASSERT_TRUE(out);
  // A second reference keeps the certificate alive while the loop puts it back into `out` before
  // each failing read. The reader drops the reference in `out`, not this one, so the next round
  // can start from a held certificate again.
  const net::X509CertificateRef held = out;

  // First a record with no leaf at all, then one whose five bytes do not make a certificate.
  // Neither may leave the caller with the old certificate, which could be mistaken for the one in
  // the message.
  for (const X509CertificateRecord& bad :
       {X509CertificateRecord{{}, {}},
        X509CertificateRecord{{0x30, 0x03, 0x01, 0x01, 0x00}, {}}}) {
    auto b = Write(bad, &SerializeX509CertificateRecord);
    out = held;
    EXPECT_FALSE(ReadX509Certificate(b->data(), &b->message, &out));
    // The certificate held before does not survive a failed read.
    EXPECT_FALSE(out);
  }
}

// A timestamp with its parts filled in, shared by the tests for timestamps, TLS state and verify
// results. They compare against literals such as "log" and 1700000000000000, so a change here has
// to be repeated there. The version keeps its default, which must read as 0, the one version the
// reader accepts.
SignedCertificateTimestampRecord Timestamp() {
  SignedCertificateTimestampRecord sct;
  sct.log_id = std::string(32, 'L');
  sct.timestamp = TimeRecord{1700000000000000};
  sct.extensions = "ext";
  sct.signature = DigitallySignedRecord{4, 3, "sig"};
  sct.origin = 1;
  sct.log_description = "log";
  return sct;
}

TEST_F(RecordReadersTest, TimestampsCarryEveryPart) {
  auto w = Write(Timestamp(), &SerializeSignedCertificateTimestampRecord);
  net::SignedCertificateTimestampRef sct;
  ASSERT_TRUE(ReadSignedCertificateTimestamp(w->data(), &w->message, &sct));
  ASSERT_TRUE(sct);
  EXPECT_EQ(sct->version, 0);
  EXPECT_EQ(sct->log_id, std::string(32, 'L'));
  EXPECT_EQ(sct->timestamp.ToMicroseconds(), 1700000000000000);
  EXPECT_EQ(sct->extensions, "ext");
  EXPECT_EQ(sct->hash_algorithm, 4);
  EXPECT_EQ(sct->signature_algorithm, 3);
  EXPECT_EQ(sct->signature_data, "sig");
  EXPECT_EQ(sct->origin, 1);
  EXPECT_EQ(sct->log_text, "log");

  // Reads the signature record by itself into the fields that a whole timestamp also has. Its
  // values differ from those in Timestamp(), and 0 as signature algorithm is passed on as an
  // ordinary value.
  auto d = Write(DigitallySignedRecord{6, 0, "s2"},
                 &SerializeDigitallySignedRecord);
  net::SignedCertificateTimestampFields fields;
  ASSERT_TRUE(ReadDigitallySigned(d->data(), &d->message, &fields));
  EXPECT_EQ(fields.hash_algorithm, 6);
  EXPECT_EQ(fields.signature_algorithm, 0);
  EXPECT_EQ(fields.signature_data, "s2");

  // In-memory status 4 (invalid signature) stays 4.
  auto a = Write(SCTAndStatusRecord{Timestamp(), 4}, &SerializeSCTAndStatusRecord);
  net::SignedCertificateTimestampAndStatus with_status;
  ASSERT_TRUE(ReadSctAndStatus(a->data(), &a->message, &with_status));
  EXPECT_EQ(with_status.status, net::SCT_STATUS_INVALID_SIGNATURE);
  EXPECT_EQ(with_status.sct->log_text, "log");
}

// Numbers on the wire turn into named values: handshake type 2 is kFull, status 1 is
// kNotEnoughScts and timestamp status 3 is SCT_STATUS_OK. The pin bypass flag is not set in the
// record and must come out false beside neighbours that are true, which would expose flags read
// from the wrong bit.
TEST_F(RecordReadersTest, TlsStateReadsWholeOrNotAtAll) {
  const X509CertificateRecord chain{net::test::ReadTestBytes("leaf.der"),
                                    {net::test::ReadTestBytes("intermediate.der")}};
  SSLInfoRecord record;
  record.cert = chain;
  record.cert_status = 1u << 4;
  record.key_exchange_group = 29;
  record.peer_signature_algorithm = 0x0804;
  record.connection_status = 0x301301;
  record.is_issued_by_known_root = true;
  record.early_data_accepted = true;
  record.handshake_type = 2;
  record.status = 1;
  record.public_key_hashes = {HashValueRecord{std::vector<uint8_t>(32, 7)}};
  record.scts = {SCTAndStatusRecord{Timestamp(), 3}};
  auto w = Write(record, &SerializeSSLInfoRecord);
  net::SSLInfo info;
  // Puts a certificate where the message has none, so the release of the old one can be observed.
  // The assertion after it matters: if building this certificate failed, the later check for an
  // empty member would pass without proving anything.
  info.unverified_cert = net::X509Certificate::CreateFromDERCertChain(
      std::vector<std::span<const uint8_t>>{chain.leaf_der});
  ASSERT_TRUE(info.unverified_cert);
  ASSERT_TRUE(ReadSSLInfo(w->data(), &w->message, &info));
  EXPECT_TRUE(info.cert);
  // An absent unverified certificate releases the one held before.
  EXPECT_FALSE(info.unverified_cert);
  EXPECT_EQ(info.cert_status, 1u << 4);
  EXPECT_EQ(info.key_exchange_group, 29);
  EXPECT_EQ(info.peer_signature_algorithm, 0x0804);
  EXPECT_EQ(info.connection_status, 0x301301u);
  EXPECT_TRUE(info.is_issued_by_known_root);
  EXPECT_FALSE(info.pkp_bypassed);
  EXPECT_TRUE(info.early_data_accepted);
  EXPECT_EQ(info.handshake_type, net::SSLHandshakeType::kFull);
  EXPECT_EQ(info.ct_policy_compliance, net::CtPolicyCompliance::kNotEnoughScts);
  ASSERT_EQ(info.public_key_hashes.size(), 1u);
  EXPECT_EQ(info.public_key_hashes[0].Bytes()[31], 7);
  ASSERT_EQ(info.signed_certificate_timestamps.size(), 1u);
  EXPECT_EQ(info.signed_certificate_timestamps[0].status, net::SCT_STATUS_OK);

  // The main certificate is still good here. The optional one is now present but cannot be parsed,
  // and that has to fail the whole read instead of being treated as absent.
  record.unverified_cert = X509CertificateRecord{{1, 2, 3}, {}};
  auto bad = Write(record, &SerializeSSLInfoRecord);
  EXPECT_FALSE(ReadSSLInfo(bad->data(), &bad->message, &info));

  // Some record names do not say where their value goes: `flag` becomes is_issued_by_known_root,
  // `status_a` the policy compliance, `status_b` the requirement status and `optional_value` the
  // histogram id. The revocation pair is the response status, then the revocation status.
  // Different numbers in these places make a swap visible.
  CertVerifyResultRecord result;
  result.verified_cert = chain;
  result.cert_status = 5;
  result.public_key_hashes = {HashValueRecord{std::vector<uint8_t>(32, 1)},
                              HashValueRecord{std::vector<uint8_t>(32, 2)}};
  result.flag = true;
  result.revocation = RevocationStatusRecord{9, 2};
  result.scts = {SCTAndStatusRecord{Timestamp(), 5}};
  result.status_a = 3;
  result.status_b = 4;
  result.optional_value = 12;
  auto r = Write(result, &SerializeCertVerifyResultRecord);
  net::CertVerifyResult verified;
  ASSERT_TRUE(ReadCertVerifyResult(r->data(), &r->message, &verified));
  EXPECT_TRUE(verified.verified_cert);
  EXPECT_EQ(verified.cert_status, 5u);
  EXPECT_EQ(verified.public_key_hashes.size(), 2u);
  EXPECT_TRUE(verified.is_issued_by_known_root);
  EXPECT_EQ(verified.ocsp_response_status, 9u);
  EXPECT_EQ(verified.ocsp_revocation_status, 2u);
  ASSERT_EQ(verified.scts.size(), 1u);
  EXPECT_EQ(verified.scts[0].status, net::SCT_STATUS_INVALID_TIMESTAMP);
  EXPECT_EQ(verified.ct_policy_compliance, 3u);
  EXPECT_EQ(verified.ct_requirement_status, 4u);
  EXPECT_EQ(verified.trust_anchor_histogram_id, 12);

  // The chain record is there but has no leaf, so no certificate can be built. The remaining
  // fields are the ones that read a moment ago.
  result.verified_cert = X509CertificateRecord{{}, {}};
  auto no_chain = Write(result, &SerializeCertVerifyResultRecord);
  EXPECT_FALSE(ReadCertVerifyResult(no_chain->data(), &no_chain->message,
                                    &verified));
}

TEST_F(RecordReadersTest, ResponseHeadersTextParsesTheRawBlock) {
  // The length has to be given because the block contains NULs; without it the string would end
  // after the status line. It is 22 bytes of status line, a NUL, 24 bytes of header and two
  // closing NULs, 49 in total. Any change to the text needs a new count.
  const std::string raw("HTTP/1.1 404 Not Found\0Content-Type: text/plain\0\0",
                        49);
  auto w = Write(ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(),
                                                            raw.end())},
                 &SerializeResponseHeadersRecord);
  std::shared_ptr<net::HttpResponseHeaders> headers;
  ASSERT_TRUE(ReadResponseHeadersText(w->data(), &w->message, &headers));
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->response_code(), 404);
  // The block spells the name Content-Type and the lookup uses lower case, so the check also
  // covers matching without regard to case.
  EXPECT_TRUE(headers->Locate(0, "content-type").has_value());

  // Written back, the block reads to the same headers.
  auto again = Write(ResponseHeadersTextRecord(*headers),
                     &SerializeResponseHeadersRecord);
  std::shared_ptr<net::HttpResponseHeaders> back;
  ASSERT_TRUE(ReadResponseHeadersText(again->data(), &again->message, &back));
  EXPECT_EQ(back->raw_headers(), headers->raw_headers());
}

TEST_F(RecordReadersTest, PolicyRecordsOfTheParsedHeaders) {
  const OpenerPolicyRecord opener{3, "e", 1, std::nullopt, 4};
  auto o = Write(opener, &SerializeOpenerPolicyRecord);
  network::CrossOriginOpenerPolicy read;
  ASSERT_TRUE(ReadCrossOriginOpenerPolicy(o->data(), &o->message, &read));
  EXPECT_EQ(read.value,
            network::CrossOriginOpenerPolicyValue(3));
  EXPECT_EQ(read.reporting_endpoint, "e");
  EXPECT_EQ(read.report_only_value, network::CrossOriginOpenerPolicyValue(1));
  EXPECT_EQ(read.report_only_reporting_endpoint, std::nullopt);
  EXPECT_EQ(read.soap_by_default_value,
            network::CrossOriginOpenerPolicyValue(4));
  // Each of the three values out of range, as a peer could write it.
  for (size_t offset : {8u, 12u, 32u}) {
    // 5 lies just above 4, which was read successfully before, and -1 catches a check that has an
    // upper bound alone. The record is serialized anew in each round, so one value is wrong at a
    // time and a failure points at its offset.
    for (int32_t value : {5, -1}) {
      SCOPED_TRACE(offset);
      SCOPED_TRACE(value);
      auto w = Write(opener, &SerializeOpenerPolicyRecord);
      std::memcpy(const_cast<uint8_t*>(w->data()) + offset, &value,
                  sizeof value);
      network::CrossOriginOpenerPolicy policy;
      EXPECT_FALSE(ReadCrossOriginOpenerPolicy(w->data(), &w->message, &policy));
    }
  }

  auto e = Write(EmbedderPolicyRecord{2, "a", 1, "b"},
                 &SerializeEmbedderPolicyRecord);
  network::CrossOriginEmbedderPolicy embedder;
  ASSERT_TRUE(ReadEmbedderOrIsolationPolicy(e->data(), &e->message, &embedder));
  EXPECT_EQ(embedder.value,
            network::CrossOriginEmbedderPolicyValue::kCredentialless);
  EXPECT_EQ(embedder.reporting_endpoint, "a");
  EXPECT_EQ(embedder.report_only_value,
            network::CrossOriginEmbedderPolicyValue::kRequireCorp);
  EXPECT_EQ(embedder.report_only_reporting_endpoint, "b");
  // The same message is read again into the other policy type; the type of `out` selects the
  // overload. The wire value 2 that was kCredentialless above is kIsolateAndCredentialless here.
  network::DocumentIsolationPolicy isolation;
  ASSERT_TRUE(ReadEmbedderOrIsolationPolicy(e->data(), &e->message, &isolation));
  EXPECT_EQ(isolation.value,
            network::DocumentIsolationPolicyValue::kIsolateAndCredentialless);
  auto bad = Write(EmbedderPolicyRecord{}, &SerializeEmbedderPolicyRecord);
  // 3 is one above the largest value read so far. It goes into a record that is otherwise at its
  // defaults, so the word at offset 12 alone causes the refusal.
  const int32_t three = 3;
  std::memcpy(const_cast<uint8_t*>(bad->data()) + 12, &three, sizeof three);
  EXPECT_FALSE(
      ReadEmbedderOrIsolationPolicy(bad->data(), &bad->message, &isolation));

  IntegrityPolicyRecord integrity{{0}, {0}, {"r1", "r2"}, {"bad token"}};
  auto i = Write(integrity, &SerializeIntegrityPolicyRecord);
  network::IntegrityPolicy policy;
  ASSERT_TRUE(ReadIntegrityPolicy(i->data(), &i->message, &policy));
  EXPECT_EQ(policy.blocked_destinations.size(), 1u);
  EXPECT_EQ(policy.sources.size(), 1u);
  EXPECT_EQ(policy.endpoints, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(policy.parsing_errors, std::vector<std::string>{"bad token"});
  // `policy` still holds the lists of the previous read. Equality with a default policy shows that
  // absent lists empty the old ones instead of leaving them in place.
  auto empty = Write(IntegrityPolicyRecord{}, &SerializeIntegrityPolicyRecord);
  ASSERT_TRUE(ReadIntegrityPolicy(empty->data(), &empty->message, &policy));
  EXPECT_EQ(policy, network::IntegrityPolicy());
  auto unknown = Write(integrity, &SerializeIntegrityPolicyRecord);
  // The one source becomes 1, which names none: the array of 32-bit values
  // at 16 holds it after its 8-byte header.
  const uint32_t one = 1;
  std::memcpy(const_cast<uint8_t*>(unknown->data()) + unknown->Target(16) + 8,
              &one, sizeof one);
  EXPECT_FALSE(ReadIntegrityPolicy(unknown->data(), &unknown->message, &policy));
}

// Each wire instant gets its own value, t1 being 1000 and t10 being 1009, and the connect timing
// runs from 21 to 26. A member filled from a neighbour's place would be off by a visible amount.
TEST_F(RecordReadersTest, LoadTimingTakesEachInstantFromItsPlace) {
  LoadTimingRecord record;
  record.socket_reused = true;
  record.socket_log_id = 77;
  TimeRecord* const instants[] = {&record.t1, &record.t2, &record.t3,
                                  &record.t4, &record.t5, &record.t6,
                                  &record.t7, &record.t8, &record.t9,
                                  &record.t10};
  for (int i = 0; i < 10; ++i) instants[i]->microseconds = 1000 + i;
  record.connect_timing = ConnectTimingRecord{{21}, {22}, {23}, {24}, {25}, {26}};
  // An instant without a member in the result. Its presence must not fail the read, and there is
  // nothing to compare it with afterwards.
  record.t11 = TimeRecord{99};
  auto w = Write(record, &SerializeLoadTimingRecord);
  net::LoadTimingRecord timing;
  ASSERT_TRUE(ReadLoadTiming(w->data(), &w->message, &timing));
  EXPECT_TRUE(timing.socket_reused);
  EXPECT_EQ(timing.socket_log_id, 77u);
  // Turns a time back into the microseconds since its origin, the unit the record was filled with.
  // The generic parameter lets one lambda serve whatever time types the members have.
  const auto us = [](auto time) { return time.SinceOrigin().InMicroseconds(); };
  // The first two names are easy to mix up: request_start_time comes from t1 and request_start
  // from t2.
  EXPECT_EQ(us(timing.request_start_time), 1000);
  EXPECT_EQ(us(timing.request_start), 1001);
  EXPECT_EQ(us(timing.proxy_resolve_start), 1002);
  EXPECT_EQ(us(timing.proxy_resolve_end), 1003);
  EXPECT_EQ(us(timing.send_start), 1004);
  EXPECT_EQ(us(timing.send_end), 1005);
  EXPECT_EQ(us(timing.receive_headers_start), 1006);
  EXPECT_EQ(us(timing.receive_non_informational_headers_start), 1007);
  EXPECT_EQ(us(timing.receive_headers_end), 1008);
  EXPECT_EQ(us(timing.first_early_hints_time), 1009);
  EXPECT_EQ(us(timing.connect_timing.dns_start), 21);
  EXPECT_EQ(us(timing.connect_timing.dns_end), 22);
  EXPECT_EQ(us(timing.connect_timing.connect_start), 23);
  EXPECT_EQ(us(timing.connect_timing.connect_end), 24);
  EXPECT_EQ(us(timing.connect_timing.tls_start), 25);
  EXPECT_EQ(us(timing.connect_timing.tls_end), 26);
}

TEST_F(RecordReadersTest, FlagSet11KeepsTheLowElevenBits) {
  EXPECT_EQ(ReadFlagSet11(0), 0);
  EXPECT_EQ(ReadFlagSet11(0x7FF), 0x7FF);
  EXPECT_EQ(ReadFlagSet11(0xFFFFFFFFFFFFF800ull), 0);
  EXPECT_EQ(ReadFlagSet11(0x801), 1);
}

}  // namespace
}  // namespace network::lumom
