/*
 * Pins down how addresses, URLs and responses map to an address space, and how a load's checker
 * turns that space into a result that allows or blocks. The plain mapping is tested first, then
 * the checker's decisions, and last the permission answers and what they write to the net log.
 * Overrides are set through a free function and so outlive a test, which is why the fixture sets
 * them anew around every one. A checker remembers the space it last saw, so the order of calls on
 * one checker is part of what is tested, and table-driven tests build a new checker per row.
 */
#include "services/network/loader/local_network_access.h"

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"

namespace network {
namespace {

// A text that does not parse fails the test without stopping it: the fatal ASSERT macros return
// without a value and cannot be used in a function that returns one.
net::IPAddress Address(std::string_view text) {
  net::IPAddress address;
  EXPECT_TRUE(net::ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

// The port matters for overrides, which can name one; the built-in table looks at the address
// alone.
net::IPEndPoint Endpoint(std::string_view address, uint16_t port = 80) {
  return net::IPEndPoint(Address(address), port);
}

// Setting the overrides in the constructor replaces what the command-line switch would give, so
// results do not depend on how the test binary was started. The destructor does it again, so that
// a test which installs its own overrides does not leave them to the next.
class LocalNetworkAccessTest : public testing::Test {
 protected:
  LocalNetworkAccessTest() { SetAddressSpaceOverridesForTesting(""); }
  ~LocalNetworkAccessTest() override { SetAddressSpaceOverridesForTesting(""); }
};

TEST_F(LocalNetworkAccessTest, BuiltInClassification) {
  using S = IPAddressSpace;
  struct Case {
    std::string_view address;
    S space;
  } cases[] = {
      {"10.1.2.3", S::kLocal},       {"172.31.255.255", S::kLocal},
      {"192.168.0.1", S::kLocal},    {"169.254.1.1", S::kLocal},
      {"100.64.0.1", S::kLocal},     {"fd00::1", S::kLocal},
      {"fe80::1", S::kLocal},        {"0.1.2.3", S::kLocal},
      {"2001:db8::5", S::kLocal},    {"127.0.0.1", S::kLoopback},
      {"127.200.0.1", S::kLoopback}, {"::1", S::kLoopback},
      {"0.0.0.0", S::kLoopback},     {"::", S::kLoopback},
      {"172.32.0.1", S::kPublic},    {"8.8.8.8", S::kPublic},
      {"::ffff:192.168.0.1", S::kLocal}, {"2606:4700::1", S::kPublic},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyEndpoint(Address(c.address), 80), c.space) << c.address;
  // An empty address belongs to no range and must come out as unknown, not fall through to public
  // as an unlisted address does.
  EXPECT_EQ(ClassifyEndpoint(net::IPAddress(), 80), S::kUnknown);
  EXPECT_EQ(IPAddressSpaceName(S::kLoopback), "loopback");
}

TEST_F(LocalNetworkAccessTest, OverridesByEndpointPortAndPrefix) {
  // Entries are split at commas, with spaces around them ignored. Port 0 stands for any port, a
  // prefix entry carries no port, and "private" is accepted as another word for local. Three
  // entries are dropped: an unknown space name, a plain address with neither port nor prefix, and
  // an empty one. The bracketed IPv6 entry comes last to show that a dropped entry does not end
  // the parsing.
  SetAddressSpaceOverridesForTesting(
      "8.8.8.8:443=local, 9.9.9.9:0=loopback,1.2.3.0/24=private, "
      "4.4.4.4:80=elsewhere, 5.5.5.5=local, ,[2606::1]:8080=local");
  using S = IPAddressSpace;
  EXPECT_EQ(ClassifyEndpoint(Address("8.8.8.8"), 443), S::kLocal);
  // The override names port 443, so the same address on port 80 keeps its built-in space.
  EXPECT_EQ(ClassifyEndpoint(Address("8.8.8.8"), 80), S::kPublic);
  EXPECT_EQ(ClassifyEndpoint(Address("9.9.9.9"), 1234), S::kLoopback);
  EXPECT_EQ(ClassifyEndpoint(Address("1.2.3.77"), 1), S::kLocal);
  EXPECT_EQ(ClassifyEndpoint(Address("1.2.4.1"), 1), S::kPublic);
  EXPECT_EQ(ClassifyEndpoint(Address("4.4.4.4"), 80), S::kPublic);
  EXPECT_EQ(ClassifyEndpoint(Address("5.5.5.5"), 80), S::kPublic);
  EXPECT_EQ(ClassifyEndpoint(Address("2606::1"), 8080), S::kLocal);
}

TEST_F(LocalNetworkAccessTest, TargetSpaceOfURLs) {
  using S = IPAddressSpace;
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://printer.local/")),
            S::kLocal);
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://localhost:9222/")),
            S::kLoopback);
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://a.localhost/")),
            S::kLoopback);
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://192.168.1.1/")),
            S::kLocal);
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://[::1]:9222/")),
            S::kLoopback);
  // An ordinary host name tells nothing about its address before it is resolved, so there is no
  // value at all, which is different from a value of kUnknown.
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://example.com/")),
            std::nullopt);
  SetAddressSpaceOverridesForTesting("127.0.0.1:9222=public");
  EXPECT_EQ(TargetSpaceFromURL(url::CanonicalURL("http://localhost:9222/")),
            S::kPublic);
}

TEST_F(LocalNetworkAccessTest, ResponseSpace) {
  const url::CanonicalURL url("http://x.test/");
  ResponseTransport transport{0, Endpoint("192.168.0.1"), std::nullopt};
  EXPECT_EQ(ResponseAddressSpace(url, transport, false),
            IPAddressSpace::kLocal);
  // The treat-as-public flag wins over the endpoint, which alone would give local.
  EXPECT_EQ(ResponseAddressSpace(url, transport, true),
            IPAddressSpace::kPublic);
  // Without a transport the URL decides: an http URL gives unknown, while a file URL counts as
  // loopback.
  EXPECT_EQ(ResponseAddressSpace(url, std::nullopt, false),
            IPAddressSpace::kUnknown);
  EXPECT_EQ(ResponseAddressSpace(url::CanonicalURL("file:///x"), std::nullopt,
                                 false),
            IPAddressSpace::kLoopback);
  transport.explicit_space = IPAddressSpace::kPublic;
  EXPECT_EQ(ResponseAddressSpace(url, transport, false),
            IPAddressSpace::kPublic);
}

TEST_F(LocalNetworkAccessTest, CheckerDecisions) {
  using R = LocalNetworkAccessResult;
  using P = LocalNetworkRequestPolicy;
  using S = IPAddressSpace;
  const url::CanonicalURL url("http://target.test/");
  struct Case {
    std::string_view label;
    std::optional<ClientAddressState> client;
    // 0x100 is LocalNetworkAccessChecker::kBlockLocalOption.
    uint32_t options;
    // kUnknown means that the request demands no particular space.
    S required;
    std::string_view endpoint;
    R result;
  } cases[] = {
      {"public client, block", ClientAddressState{S::kPublic, P::Block}, 0,
       S::kUnknown, "192.168.1.1", R::kBlockedByPolicyBlock},
      {"public client, warn", ClientAddressState{S::kPublic, P::Warn}, 0,
       S::kUnknown, "192.168.1.1", R::kAllowedByPolicyWarn},
      {"local client to loopback", ClientAddressState{S::kLocal, P::Block},
       0, S::kUnknown, "127.0.0.1", R::kAllowedNoLessPublic},
      {"allow policy", ClientAddressState{S::kPublic, P::Allow}, 0,
       S::kUnknown, "127.0.0.1", R::kAllowedByPolicyAllow},
      {"unknown client counts as public",
       ClientAddressState{S::kUnknown, P::LocalNetworkPermission}, 0,
       S::kUnknown, "10.0.0.1", R::kLNAPermissionRequired},
      {"local-network warn", ClientAddressState{S::kPublic, P::LocalNetworkWarn},
       0, S::kUnknown, "10.0.0.1", R::kLNAAllowedByPolicyWarn},
      {"required space mismatch", ClientAddressState{S::kPublic, P::Block}, 0,
       S::kLocal, "8.8.8.8", R::kBlockedByRequiredIpAddressSpaceMismatch},
      {"load option without client state", std::nullopt, 0x100, S::kUnknown,
       "127.0.0.1", R::kBlockedByLoadOption},
      {"no client state", std::nullopt, 0, S::kUnknown, "127.0.0.1",
       R::kAllowedMissingClientSecurityState},
  };
  for (const Case& c : cases) {
    // A new checker per row is needed: a reused one would remember the previous row's space and
    // could report an inconsistency instead of the decision under test.
    LocalNetworkAccessChecker checker(url, std::nullopt, c.client, c.required,
                                      c.options);
    EXPECT_EQ(checker.Check(Endpoint(c.endpoint)), c.result) << c.label;
  }
  EXPECT_EQ(LocalNetworkAccessResultName(R::kBlockedByPolicyBlock),
            "insecure-local-network");
  using K = LocalNetworkErrorKind;
  EXPECT_EQ(LocalNetworkAccessErrorKind(R::kBlockedByLoadOption),
            K::InsecureLocalNetwork);
  EXPECT_EQ(LocalNetworkAccessErrorKind(R::kBlockedByPolicyBlock),
            K::InsecureLocalNetwork);
  EXPECT_EQ(LocalNetworkAccessErrorKind(R::kBlockedByInconsistentIpAddressSpace),
            K::InvalidLocalNetworkAccess);
  EXPECT_EQ(
      LocalNetworkAccessErrorKind(R::kBlockedByRequiredIpAddressSpaceMismatch),
      K::InvalidLocalNetworkAccess);
  // A result that waits for permission has an error kind too, since the connection may not be used
  // until the answer is in. Results that allow, even with a warning, have none.
  EXPECT_EQ(LocalNetworkAccessErrorKind(R::kLNAPermissionRequired),
            K::LocalNetworkAccessPermissionRequired);
  EXPECT_EQ(static_cast<int32_t>(K::LocalNetworkAccessPermissionRequired), 24);
  EXPECT_EQ(LocalNetworkAccessErrorKind(R::kAllowedNoLessPublic), std::nullopt);
  EXPECT_EQ(LocalNetworkAccessErrorKind(R::kAllowedByPolicyWarn), std::nullopt);
}

// With "LocalNetworkAccessChecks" off the required space is not checked and
// loopback is less public than local; on (the default) it is the reverse.
TEST_F(LocalNetworkAccessTest, TheChecksFeatureChangesTwoDecisions) {
  using R = LocalNetworkAccessResult;
  using P = LocalNetworkRequestPolicy;
  using S = IPAddressSpace;
  const url::CanonicalURL url("http://target.test/");
  struct Case {
    bool enabled;
    S client;
    S required;
    std::string_view endpoint;
    R result;
  } cases[] = {
      {true, S::kLocal, S::kUnknown, "127.0.0.1", R::kAllowedNoLessPublic},
      {false, S::kLocal, S::kUnknown, "127.0.0.1", R::kBlockedByPolicyBlock},
      {false, S::kLoopback, S::kUnknown, "10.0.0.1", R::kAllowedNoLessPublic},
      {false, S::kPublic, S::kUnknown, "10.0.0.1", R::kBlockedByPolicyBlock},
      {true, S::kPublic, S::kLocal, "8.8.8.8",
       R::kBlockedByRequiredIpAddressSpaceMismatch},
      {false, S::kPublic, S::kLocal, "8.8.8.8", R::kAllowedNoLessPublic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.endpoint);
    // Created before the checker, so that the state holds for its construction as well as for its
    // check.
    base::ScopedFeatureStateForTesting feature("LocalNetworkAccessChecks",
                                               c.enabled);
    LocalNetworkAccessChecker checker(url, std::nullopt,
                                      ClientAddressState{c.client, P::Block},
                                      c.required, 0);
    EXPECT_EQ(checker.Check(Endpoint(c.endpoint)), c.result);
  }
}

TEST_F(LocalNetworkAccessTest, ASecondSpaceInOneLoadIsInconsistent) {
  const url::CanonicalURL url("http://target.test/");
  LocalNetworkAccessChecker checker(
      url, std::nullopt,
      ClientAddressState{IPAddressSpace::kLocal, LocalNetworkRequestPolicy::Block},
      IPAddressSpace::kUnknown, 0);
  EXPECT_EQ(checker.Check(Endpoint("8.8.8.8")),
            LocalNetworkAccessResult::kAllowedNoLessPublic);
  EXPECT_EQ(checker.last_checked_space(), IPAddressSpace::kPublic);
  EXPECT_EQ(checker.Check(Endpoint("10.0.0.1")),
            LocalNetworkAccessResult::kBlockedByInconsistentIpAddressSpace);
  checker.ResetForRedirect(url::CanonicalURL("http://other.test/"));
  EXPECT_EQ(checker.last_checked_space(), std::nullopt);
  EXPECT_EQ(checker.Check(Endpoint("10.0.0.1")),
            LocalNetworkAccessResult::kAllowedNoLessPublic);
  // A proxied transport hides the endpoint's space.
  checker.ResetForRetry();
  // Type 1 is a proxied transport. The retry reset before it clears the local space recorded by
  // the previous check, so this check starts with no space to compare against.
  EXPECT_EQ(checker.Check(ResponseTransport{1, Endpoint("10.0.0.1"),
                                            std::nullopt}),
            LocalNetworkAccessResult::kAllowedNoLessPublic);
  // The optional holds kUnknown and is not empty: a check took place, but it learned no space.
  EXPECT_EQ(checker.last_checked_space(), IPAddressSpace::kUnknown);
}

TEST_F(LocalNetworkAccessTest, TrustworthySameOriginIsAllowed) {
  const url::CanonicalURL url("https://a.test/");
  // A public client with the Block policy would be refused 10.0.0.1. The initiator is built from
  // the target URL itself, so the two are same-origin, and https makes the URL potentially
  // trustworthy; both together lift the block.
  LocalNetworkAccessChecker checker(
      url, url::SecurityOrigin(url),
      ClientAddressState{IPAddressSpace::kPublic, LocalNetworkRequestPolicy::Block},
      IPAddressSpace::kUnknown, 0);
  EXPECT_EQ(checker.Check(Endpoint("10.0.0.1")),
            LocalNetworkAccessResult::kAllowedPotentiallyTrustworthySameOrigin);
}

TEST_F(LocalNetworkAccessTest, TheUrlFieldsFollowRedirects) {
  const url::SecurityOrigin initiator(url::CanonicalURL("https://a.test/"));
  // The scheme, the local literal and the same-origin flag are worked out from the URL at
  // construction and again at each redirect. The block option comes from the load and does not
  // depend on the URL.
  LocalNetworkAccessChecker checker(url::CanonicalURL("http://10.1.2.3:81/"),
                                    initiator, std::nullopt,
                                    IPAddressSpace::kUnknown, 0x100);
  EXPECT_TRUE(checker.block_local_by_option());
  EXPECT_TRUE(checker.url_is_http());
  EXPECT_EQ(checker.url_local_ip(), Address("10.1.2.3"));
  EXPECT_FALSE(checker.trustworthy_same_origin());

  // The initiator is kept across the redirect. The new URL differs from it in path alone, which is
  // no part of an origin, so the flag turns true.
  checker.ResetForRedirect(url::CanonicalURL("https://a.test/next"));
  EXPECT_FALSE(checker.url_is_http());
  EXPECT_EQ(checker.url_local_ip(), std::nullopt);
  EXPECT_TRUE(checker.trustworthy_same_origin());

  // A public or loopback literal is no local address.
  checker.ResetForRedirect(url::CanonicalURL("http://127.0.0.1/"));
  EXPECT_EQ(checker.url_local_ip(), std::nullopt);
  // URL canonicalization lowers the scheme's case, so "HTTP" still counts as exactly "http". The
  // brackets of an IPv6 host do not keep it from being read as a literal.
  checker.ResetForRedirect(url::CanonicalURL("HTTP://[fd00::1]/"));
  EXPECT_TRUE(checker.url_is_http());
  EXPECT_TRUE(checker.url_local_ip().has_value());
}

TEST_F(LocalNetworkAccessTest, TransportAndAnswerNames) {
  const char* transports[] = {"direct", "proxied", "cached", "cachedFromProxy",
                              "unknown"};
  // The index is the type itself, and the loop runs one past the last known type to reach
  // "unknown".
  for (int32_t type = 0; type <= 4; ++type)
    EXPECT_EQ(TransportTypeName(type), transports[type]) << type;
  // A negative value needs its own test: a bounds test on the upper end alone would let it index
  // before the start of a name table.
  EXPECT_EQ(TransportTypeName(-1), "unknown");
  const char* answers[] = {"granted", "denied", "retryDueToCache", "unknown"};
  for (int32_t answer = 0; answer <= 3; ++answer)
    EXPECT_EQ(LocalNetworkPermissionAnswerName(answer), answers[answer]);
  EXPECT_EQ(LocalNetworkPermissionAnswerName(-1), "unknown");
}

// Keeps "space transport result" of each permission entry.
class AnswerEntries : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type !=
        net::NetLogEventType::LOCAL_NETWORK_ACCESS_PERMISSION_REQUESTED)
      return;
    std::string text;
    // The order of the names fixes the order of the words in the text, for example "public local
    // direct granted".
    for (const char* name :
         {"client_address_space", "address_space", "transport_type", "result"}) {
      const std::string* value = base::DictFindString(entry.params, name);
      // A missing parameter becomes "-", so the other words keep their places and the gap shows up
      // in the comparison.
      text += (text.empty() ? "" : " ") + (value ? *value : std::string("-"));
    }
    entries.push_back(text);
  }
  std::vector<std::string> entries;
};

// Granted lets the connection go on; a retry past the cache forgets the
// space the check saw, so that the network's connection is checked afresh;
// anything else blocks. Each answer is logged with its question and the
// client's space.
TEST_F(LocalNetworkAccessTest, PermissionAnswersBecomeConnectionResults) {
  net::NetLog net_log;
  AnswerEntries entries;
  net_log.AddObserver(&entries, net::NetLogCaptureMode::kDefault);
  const net::SourcedNetLog log =
      net::SourcedNetLog::Make(&net_log, net::NetLogSourceType::URL_REQUEST);
  // Answer 5 is outside the enum and must block just as a denial does, with "unknown" as its
  // logged name. Answer 2 is paired with transport 2, a cached entry, because it asks for a retry
  // past the cache.
  struct Case {
    int32_t answer;
    int32_t transport;
    int result;
    bool space_kept;
    const char* logged;
  } cases[] = {
      {0, 0, net::OK, true, "public local direct granted"},
      {1, 0, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, true,
       "public local direct denied"},
      {2, 2, net::ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY,
       false, "public local cached retryDueToCache"},
      {5, 3, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, true,
       "public local cachedFromProxy unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    entries.entries.clear();
    LocalNetworkAccessChecker checker(
        url::CanonicalURL("http://printer.test/"), std::nullopt,
        ClientAddressState{IPAddressSpace::kPublic,
                           LocalNetworkRequestPolicy::LocalNetworkPermission},
        IPAddressSpace::kUnknown, 0);
    // This check must come first: it records the local space, without which the test below could
    // not tell a kept space from a forgotten one.
    ASSERT_EQ(checker.Check(Endpoint("192.168.1.5")),
              LocalNetworkAccessResult::kLNAPermissionRequired);
    EXPECT_EQ(ApplyLocalNetworkPermissionAnswer(
                  checker, &log, IPAddressSpace::kLocal, c.transport, c.answer),
              c.result);
    EXPECT_EQ(checker.last_checked_space().has_value(), c.space_kept);
    EXPECT_EQ(entries.entries, (std::vector<std::string>{c.logged}));
  }
  // Without a log the answer still decides.
  LocalNetworkAccessChecker checker(url::CanonicalURL("http://printer.test/"),
                                    std::nullopt, std::nullopt,
                                    IPAddressSpace::kUnknown, 0);
  // This checker has no client state and has run no check, so the result rests on the answer
  // alone.
  EXPECT_EQ(ApplyLocalNetworkPermissionAnswer(checker, nullptr,
                                              IPAddressSpace::kLocal, 0, 0),
            net::OK);
  // Locals are destroyed in reverse order, so the observer goes before the log and has to be
  // removed while both still exist.
  net_log.RemoveObserver(&entries);
}

TEST_F(LocalNetworkAccessTest, CheckParamsNameBothSpacesAndTheResult) {
  // The two spaces have the same type and could be swapped unnoticed, so they are given different
  // values. The key for the target here is "resource_address_space", unlike the "address_space" of
  // the permission entries.
  const base::DictValue params = LocalNetworkCheckParams(
      IPAddressSpace::kPublic, IPAddressSpace::kLoopback,
      LocalNetworkAccessResult::kBlockedByPolicyBlock);
  EXPECT_EQ(*base::DictFindString(params, "client_address_space"), "public");
  EXPECT_EQ(*base::DictFindString(params, "resource_address_space"),
            "loopback");
  EXPECT_EQ(*base::DictFindString(params, "result"), "insecure-local-network");
}

}  // namespace
}  // namespace network
