// The network context's transport security, proxy, bound-network and QUIC
// hint rows over a real "NetworkContext" pipe, on the server's own request
// context.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/public_key_hash.h"
#include "net/cert/cert_verifier.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/cert/cert_status_flags.h"
#include "net/http/network/http_network_session.h"
#include "net/http/transport_security/transport_security_state.h"
#include "services/network/public/bindings/proxy_lookup_client.lumom.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_test_support.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "url/scheme_host_port_tuple.h"

namespace network {
namespace {

// Wraps rows of the pipe as plain calls that return a value: each helper sends the message, turns
// the loop until the reply has filled a local, and hands that back. The replies write through
// pointers to those locals, so a helper must not return while a reply may still come; a reply
// missing after the wait is reported as a test failure.
class NetworkContextSecurityTest : public NetworkContextOverServerStackTest {
 protected:
  base::DictValue HstsState(const std::string& domain) {
    // Optional, so that a missing reply differs from an empty dictionary. The reply clones the
    // value because the reference it gets is not kept beyond the callback.
    std::optional<base::DictValue> state;
    (*remote_)->GetHstsState(
        domain, base::BindSingleUse(
                    [](std::optional<base::DictValue>* state,
                       const base::DictValue& value) { *state = base::DictClone(value); },
                    &state));
    bool done = false;
    // The limit of 200 turns makes a lost reply a failed expectation instead of a test that hangs.
    for (int i = 0; i < 200 && !state; ++i) Settle();
    done = state.has_value();
    EXPECT_TRUE(done);
    // An empty dictionary stands in for a missing reply, so the caller's own checks fail rather
    // than read an empty optional.
    return state ? std::move(*state) : base::DictValue();
  }

  // Sorted, so a test can compare the whole key set with a literal list, which must itself be in
  // sorted order. Comparing the whole set also catches keys that should not be there.
  static std::vector<std::string> Keys(const base::DictValue& dict) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict) keys.push_back(std::string(key));
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  bool HstsActive(const std::string& host) {
    // False is a valid answer, so a plain bool could not show whether the reply has come.
    std::optional<bool> active;
    (*remote_)->IsHstsActiveForHost(
        host, false,
        base::BindSingleUse([](std::optional<bool>* active,
                               bool value) { *active = value; },
                            &active));
    for (int i = 0; i < 200 && !active; ++i) Settle();
    EXPECT_TRUE(active.has_value());
    return active.value_or(false);
  }

  // Runs until a row sent before this call has been handled.
  void flushed_settle() {
    // Relies on the pipe delivering messages in order: once ClearBadProxies has replied, the rows
    // sent before it have run. It is meant for rows that have no reply of their own.
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  }

  // Returns the row's own answer, which tells whether there was anything to delete, not merely
  // that the call finished.
  bool DeleteLearned(const std::string& host) {
    std::optional<bool> deleted;
    (*remote_)->DeleteLearnedSecurityStateForHost(
        host, base::BindSingleUse([](std::optional<bool>* deleted,
                                     bool value) { *deleted = value; },
                                  &deleted));
    for (int i = 0; i < 200 && !deleted; ++i) Settle();
    EXPECT_TRUE(deleted.has_value());
    return deleted.value_or(false);
  }
};

TEST_F(NetworkContextSecurityTest, GetHstsStateKeysOfALearnedEntry) {
  // A fixed time in whole seconds, so that the expiry can be compared exactly below:
  // 4000000000000000 microseconds after the epoch, divided by 1000000, is 4000000000 with no
  // rounding in a double.
  const base::WallTime expiry =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(4000000000);
  bool added = false;
  (*remote_)->AddHsts(
      "example.test", WallTimeToRecord(expiry), /*include_subdomains=*/true,
      base::BindSingleUse([](bool* added) { *added = true; }, &added));
  SettleUntil(added);

  base::DictValue state = HstsState("example.test");
  // The exact list shows that neither the preloaded group nor the learned pins group was written
  // for a host known through AddHsts alone.
  EXPECT_EQ(Keys(state),
            (std::vector<std::string>{
                "dynamic_sts_domain", "dynamic_sts_expiry",
                "dynamic_sts_include_subdomains", "dynamic_sts_observed",
                "dynamic_upgrade_mode", "result"}));
  EXPECT_EQ(base::DictFindBool(state, "result"), true);
  EXPECT_EQ(base::DictFindBool(state, "dynamic_sts_include_subdomains"), true);
  EXPECT_EQ(base::DictFindDouble(state, "dynamic_sts_expiry"), 4000000000.0);
  EXPECT_EQ(base::DictFindInt(state, "dynamic_upgrade_mode"), 0);
  ASSERT_TRUE(base::DictFindString(state, "dynamic_sts_domain"));
  EXPECT_EQ(*base::DictFindString(state, "dynamic_sts_domain"), "example.test");

  // Nothing known, and a name that is not ASCII.
  EXPECT_EQ(Keys(HstsState("unknown.test")),
            (std::vector<std::string>{"result"}));
  EXPECT_EQ(base::DictFindBool(HstsState("unknown.test"), "result"), false);
  // The name holds two bytes above 0x7f, so the ASCII check answers before any lookup and "result"
  // is left out.
  base::DictValue error = HstsState("b\xc3\xbc.test");
  EXPECT_EQ(Keys(error), (std::vector<std::string>{"error"}));
  EXPECT_EQ(*base::DictFindString(error, "error"), "non-ASCII domain name");
}

TEST_F(NetworkContextSecurityTest, LearnedEntriesUpgradeUntilDeleted) {
  bool added = false;
  (*remote_)->AddHsts(
      "example.test",
      WallTimeToRecord(base::WallClockNow() + base::TimeDelta::FromDays(1)),
      /*include_subdomains=*/false,
      base::BindSingleUse([](bool* added) { *added = true; }, &added));
  SettleUntil(added);
  EXPECT_TRUE(HstsActive("example.test"));
  // The entry was added without subdomains, so it must not reach a name below its host.
  EXPECT_FALSE(HstsActive("sub.example.test"));
  EXPECT_FALSE(HstsActive("other.test"));
  EXPECT_TRUE(DeleteLearned("example.test"));
  EXPECT_FALSE(HstsActive("example.test"));
  // The first delete took the entry away, so the second finds nothing and says so.
  EXPECT_FALSE(DeleteLearned("example.test"));
}

// Needs no context or pipe, as the conversion is a free function. The last case starts 2 above the
// 64-bit minimum; the epoch is far larger than 2, so the subtraction would overflow and the guard
// has to answer with minus infinity.
TEST(HstsTimeValueTest, SecondsSinceTheUnixEpochWithInfiniteEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  // An unset time gives 0 by its own branch, while the epoch further down gives 0 by subtraction.
  EXPECT_EQ(HstsTimeValue(base::WallTime()), 0);
  EXPECT_EQ(HstsTimeValue(base::WallTime::Max()), inf);
  EXPECT_EQ(HstsTimeValue(base::WallTime::Min()), -inf);
  EXPECT_EQ(HstsTimeValue(base::WallTime::UnixEpoch()), 0);
  EXPECT_EQ(HstsTimeValue(base::WallTime::UnixEpoch() +
                          base::TimeDelta::FromMicroseconds(1500000)),
            1.5);
  // Before 1970: negative seconds.
  EXPECT_DOUBLE_EQ(HstsTimeValue(base::WallTime::FromMicroseconds(1)),
                   (1 - 11644473600000000.0) / 1000000);
  // So far below 1601 that taking the epoch off leaves the 64-bit range.
  EXPECT_EQ(HstsTimeValue(base::WallTime::FromMicroseconds(
                std::numeric_limits<int64_t>::min() + 2)),
            -inf);
}

TEST_F(NetworkContextSecurityTest, QuicHintsSkipInvalidHostsAndLogThem) {
  // One hint for each path: a host that is neither a DNS name nor an address, a valid name with
  // the scheme "http", and an IPv6 literal, which passes as an address.
  std::vector<lumom::SchemeHostPortRecord> hints = {
      {"https", "bad host", 443},
      {"http", "example.test", 8443},
      {"https", "[::1]", 4433},
  };
  // Capture has to start before the hints are sent and end after they have been handled, or the
  // error line would fall outside it.
  testing::internal::CaptureStderr();
  (*remote_)->AddQuicHints(hints, lumom::EmptyKeyMarker{});
  bool flushed = false;
  // A row with a reply after the hints: the hints have been handled.
  (*remote_)->ClearBadProxies(
      base::BindSingleUse([](bool* flushed) { *flushed = true; }, &flushed));
  SettleUntil(flushed);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Invalid QUIC hint host: bad host"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Invalid QUIC hint host: example.test"), std::string::npos);
  EXPECT_EQ(log.find("Invalid QUIC hint host: [::1]"), std::string::npos);

  // Read directly from the request context that the network context works on, since no row reports
  // the stored hints back.
  net::HttpServerProperties* properties =
      request_context()->http_server_properties();
  for (const auto& [host, port] :
       std::vector<std::pair<std::string, uint16_t>>{{"example.test", 8443},
                                                     {"[::1]", 4433}}) {
    SCOPED_TRACE(host);
    // The scheme is "https" for both servers, including the one hinted as "http", which shows that
    // the hint's scheme was replaced. Here the host is checked for canonical form, so a wrong
    // spelling in the test fails at the assertion below and not as an empty lookup.
    const url::SchemeHostPortTuple server(
        "https", host, port, url::SchemeHostPortTuple::kCheckCanonicalization);
    ASSERT_TRUE(server.IsValid());
    // The default key matches the empty key marker sent with the hints; hints stored under another
    // key might not be found here.
    net::AlternativeServiceInfoVector infos =
        properties->GetAlternativeServiceInfos(server,
                                               net::NetworkAnonymizationKey());
    // Asserted, because the first element is read next.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].protocol(), net::NextProto::kProtoQUIC);
    EXPECT_EQ(infos[0].alternative_service().port, port);
    EXPECT_TRUE(infos[0].expiration().IsMax());
  }
}

// Keeps every report in arrival order, with the error and the list at the same index in the two
// vectors, so a second report would show as a second element.
class RecordingProxyLookupClient : public lumom::ProxyLookupClient {
 public:
  void OnProxyLookupComplete(
      int32_t net_error,
      const std::optional<lumom::ProxyListRecord>& proxy_info) override {
    results.push_back(net_error);
    lists.push_back(proxy_info);
  }
  std::vector<int32_t> results;
  std::vector<std::optional<lumom::ProxyListRecord>> lists;
};

TEST_F(NetworkContextSecurityTest, ProxyLookupsReportADirectListOnce) {
  // Declared before the receiver that points to it, so it is destroyed after the receiver.
  RecordingProxyLookupClient client;
  lumo::ScopedHandle ours, theirs;
  // One end stays here behind the receiver and the other travels with the call, so the lookup
  // reports over a real pipe.
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  lumom::ProxyLookupClientReceiver receiver(
      &client, std::move(ours), base::GetCurrentSequencedTaskRunner());
  (*remote_)->ResolveProxyForUrl({"http://any.test/path"}, lumom::EmptyKeyMarker{},
                                 lumo::PendingRemoteHandle(std::move(theirs), 0));
  for (int i = 0; i < 200 && client.results.empty(); ++i) Settle();
  // Comparing the whole vector checks both the error code and that a single report has arrived so
  // far.
  ASSERT_EQ(client.results, std::vector<int32_t>{0});
  ASSERT_TRUE(client.lists[0]);
  ASSERT_EQ(client.lists[0]->proxies.size(), 1u);
  // No hops: a direct connection.
  ASSERT_TRUE(client.lists[0]->proxies[0].proxy_servers);
  EXPECT_TRUE(client.lists[0]->proxies[0].proxy_servers->empty());
  // Gives the end of the lookup time to reach the context, which then drops it from the map.
  Settle();
  EXPECT_EQ(context_->proxy_lookup_count(), 0u);

  // A lookup whose client is already gone leaves the set at once.
  lumo::ScopedHandle gone_ours, gone_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(gone_ours, gone_theirs), LUMO_RESULT_OK);
  // Closed before the call is sent, so the lookup starts with nobody to report to. It must still
  // be dropped, or it would stay in the map as long as the context lives.
  gone_ours.reset();
  (*remote_)->ResolveProxyForUrl({"http://any.test/"}, lumom::EmptyKeyMarker{},
                                 lumo::PendingRemoteHandle(std::move(gone_theirs), 0));
  Settle();
  EXPECT_EQ(context_->proxy_lookup_count(), 0u);
}

TEST_F(NetworkContextSecurityTest, BoundNetworkAndProxyRowsReply) {
  std::optional<int64_t> network;
  (*remote_)->GetBoundNetwork(base::BindSingleUse(
      [](std::optional<int64_t>* network, int64_t value) { *network = value; },
      &network));
  bool reloaded = false;
  (*remote_)->ForceReloadProxyConfig(
      base::BindSingleUse([](bool* reloaded) { *reloaded = true; }, &reloaded));
  // Optional, so the comparison with 0 below fails both when no reply came and when some anchors
  // are named.
  std::optional<size_t> anchors;
  (*remote_)->GetTrustAnchorIds(base::BindSingleUse(
      [](std::optional<size_t>* anchors,
         const std::vector<std::vector<uint8_t>>& ids) { *anchors = ids.size(); },
      &anchors));
  bool pinned = false;
  (*remote_)->EnableStaticKeyPinning(
      base::BindSingleUse([](bool* pinned) { *pinned = true; }, &pinned));
  // Waits for the last of the four rows only. They were sent on one pipe and are answered in
  // order, so the earlier replies have arrived by then.
  SettleUntil(pinned);
  ASSERT_TRUE(network.has_value());
  // Written as a plain number because this is the value a client sees in the reply.
  EXPECT_EQ(*network, -1);
  EXPECT_TRUE(reloaded);
  // The server's default TLS configuration names no trust anchors.
  EXPECT_EQ(anchors, 0u);

  // A context bound to one network names its handle.
  request_context()->set_bound_network(42);
  // Clears the earlier -1; with it still in place the wait below would end at once and the old
  // answer would be checked.
  network.reset();
  (*remote_)->GetBoundNetwork(base::BindSingleUse(
      [](std::optional<int64_t>* network, int64_t value) { *network = value; },
      &network));
  for (int i = 0; i < 100 && !network; ++i) Settle();
  // Undone before the assertion, which leaves the test on failure, so the request context does not
  // stay bound to 42.
  request_context()->set_bound_network(net::kInvalidNetworkHandle);
  ASSERT_TRUE(network.has_value());
  EXPECT_EQ(*network, 42);
}

// Loads a DER file from the TLS test data as the leaf of a record. A missing file yields an empty
// leaf and a failed expectation naming the file, but the record is still returned.
lumom::X509CertificateRecord CertificateRecord(const std::string& der_name) {
  std::ifstream file(net::test::TlsTestFile(der_name), std::ios::binary);
  lumom::X509CertificateRecord record;
  // The empty braces make a default iterator, which marks the end of the stream, so the whole file
  // is read.
  record.leaf_der.assign(std::istreambuf_iterator<char>(file), {});
  EXPECT_FALSE(record.leaf_der.empty()) << der_name;
  return record;
}

TEST_F(NetworkContextSecurityTest, ClientCertificatesAreForgottenWhenTheyDiffer) {
  // The test sets and reads the session's certificate cache directly, and goes through the pipe
  // only for the rows that forget entries.
  net::SSLClientContext* tls =
      request_context()->http_network_session()->ssl_client_context();
  const net::HostAndPort server("a.test", 443);
  const net::HostAndPort other_server("b.test", 443);
  // Tells whether the cache has an entry for the server. The entries here are stored with a null
  // key and still count, as the checks below rely on.
  auto cached = [&](const net::HostAndPort& at) {
    net::X509CertificateRef certificate;
    net::SSLPrivateKeyRef key;
    return tls->GetClientCertificate(at, &certificate, &key);
  };
  // The forgetting rows have no reply, so the test has to wait for a later row that has one before
  // it looks at the cache.
  auto flush = [&] {
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  };
  // The same certificate is cached for two servers. That lets the test tell forgetting by server,
  // which must leave the second entry, from forgetting by certificate.
  tls->SetClientCertificate(server, net::test::TlsTestCertificate("client.der"),
                            nullptr);
  tls->SetClientCertificate(other_server,
                            net::test::TlsTestCertificate("client.der"), nullptr);
  // The cached certificate: nothing changes.
  (*remote_)->ForgetClientCertificateIfNeeded({"a.test", 443},
                                              CertificateRecord("client.der"));
  flush();
  EXPECT_TRUE(cached(server));
  // Another certificate, or none: the cached one goes for that server only.
  (*remote_)->ForgetClientCertificateIfNeeded({"a.test", 443},
                                              CertificateRecord("ec-leaf.der"));
  flush();
  EXPECT_FALSE(cached(server));
  EXPECT_TRUE(cached(other_server));
  // Put back because the previous step removed it; the call with no certificate would otherwise
  // have nothing to forget.
  tls->SetClientCertificate(server, net::test::TlsTestCertificate("client.der"),
                            nullptr);
  (*remote_)->ForgetClientCertificateIfNeeded({"a.test", 443}, std::nullopt);
  flush();
  EXPECT_FALSE(cached(server));
  (*remote_)->ForgetMatchingClientCertificate(CertificateRecord("client.der"));
  flush();
  // This entry survived the calls that named the other server, and goes now that the certificate
  // alone is matched.
  EXPECT_FALSE(cached(other_server));
}

TEST_F(NetworkContextSecurityTest, VerificationErrorsComeFromTheVerifier) {
  // A chain to a root this machine does not trust: -202 from the verifier,
  // with the chain as built and no pin bit.
  lumom::X509CertificateRecord chain = CertificateRecord("rsa-leaf.der");
  // The helper fills only the leaf, so its bytes are borrowed here to serve as an intermediate.
  chain.intermediates_der.push_back(CertificateRecord("ca.der").leaf_der);
  std::vector<std::string> answers;
  // Packs a reply into one string: name, error, then four digits for authority invalid, pinned key
  // missing, verified chain present and pins bypassed. "plain -202 1010" thus reads as an
  // untrusted authority, no pin error, a chain returned and no bypass.
  auto full = [&answers](const char* name) {
    return base::BindSingleUse(
        [](std::vector<std::string>* answers, const char* name,
           int32_t net_error, const lumom::CertVerifyResultRecord& result,
           bool pins_bypassed) {
          answers->push_back(
              std::string(name) + " " + std::to_string(net_error) + " " +
              std::to_string((result.cert_status &
                              net::CERT_STATUS_AUTHORITY_INVALID) != 0) +
              std::to_string((result.cert_status &
                              net::CERT_STATUS_PINNED_KEY_MISSING) != 0) +
              std::to_string(result.verified_cert.has_value()) +
              std::to_string(pins_bypassed));
        },
        &answers, name);
  };
  // The basic row replies with the error alone, so its string has no digits.
  auto basic = [&answers](const char* name) {
    return base::BindSingleUse(
        [](std::vector<std::string>* answers, const char* name,
           int32_t net_error) {
          answers->push_back(std::string(name) + " " + std::to_string(net_error));
        },
        &answers, name);
  };
  (*remote_)->VerifyCertificate(chain, {"localhost", 443}, "", "", full("plain"));
  (*remote_)->VerifyCertificateForSignedExchange(chain, {"localhost", 443}, "",
                                                 "", full("exchange"));
  (*remote_)->VerifyCertificateBasic(chain, "localhost", "", "", basic("basic"));
  // The verifier answers from the thread pool.
  for (int i = 0; i < 100 && answers.size() < 3; ++i) {
    // The order matters: the flush lets the verification finish on the pool, and the settling then
    // delivers its reply to this sequence.
    base::ThreadPool::Get()->FlushForTesting();
    Settle();
  }
  // Sorted because the three verifications may finish in any order.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"basic -202", "exchange -202 1010",
                                               "plain -202 1010"}));
}

// Bytes that make no certificate are a client that misbehaves: the message
// cannot be read, nothing answers it and the pipe closes.
TEST_F(NetworkContextSecurityTest, BytesThatMakeNoCertificateCloseThePipe) {
  lumom::X509CertificateRecord garbage;
  garbage.leaf_der = {1, 2, 3};
  // Each entry sends one row with the unreadable record. The last row has no reply, so it ignores
  // the flag, and for it the closed pipe is the one sign to check.
  const std::function<void(bool*)> calls[] = {
      [&](bool* answered) {
        (*remote_)->VerifyCertificate(
            garbage, {"localhost", 443}, "", "",
            base::BindSingleUse(
                [](bool* answered, int32_t, const lumom::CertVerifyResultRecord&,
                   bool) { *answered = true; },
                answered));
      },
      [&](bool* answered) {
        (*remote_)->VerifyCertificateBasic(
            garbage, "localhost", "", "",
            base::BindSingleUse([](bool* answered, int32_t) { *answered = true; },
                                answered));
      },
      [&](bool*) { (*remote_)->ForgetMatchingClientCertificate(garbage); },
  };
  for (const auto& call : calls) {
    bool closed = false;
    // Set before the call, so that the closing is not missed. The handler is bound to a local of
    // this round, which is why the remote is replaced before the round ends.
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
    bool answered = false;
    call(&answered);
    SettleUntil(closed);
    // Gives a late answer from the pool a chance to arrive before the flag is checked; looking
    // right after the close could miss it.
    base::ThreadPool::Get()->FlushForTesting();
    Settle();
    EXPECT_FALSE(answered);
    // The closed pipe cannot carry the next call, so both ends are dropped and a new context is
    // bound for the next round.
    remote_.reset();
    context_.reset();
    Settle();
    BindContext();
  }
}

// A verifier that accepts every chain at once, as a cached result would
// come back, with the key hashes and the known-root flag the test sets.
class AcceptingVerifier : public net::CertVerifier {
 public:
  // Returns its result directly instead of ERR_IO_PENDING, so the completion callback is not run
  // and no request object is handed out.
  int Verify(const net::CertVerifyRequestParams& params,
             net::CertVerifyResult* verify_result, net::NetCompletionCallback,
             std::unique_ptr<net::CertVerifierRequest>*,
             const net::SourcedNetLog&) override {
    verify_result->verified_cert = params.certificate();
    // A single SHA-256 hash made of 32 copies of key_byte. With 7 it equals the hash pinned in the
    // test below, with 1 it does not, whatever certificate was sent.
    verify_result->public_key_hashes = {net::PublicKeyHash(
        net::PublicKeyHashTag::kSha256, std::vector<uint8_t>(32, key_byte))};
    verify_result->is_issued_by_known_root = known_root;
    return net::OK;
  }
  void Verify2QwacBinding(const std::string&, const std::string&,
                          const net::X509CertificateRef&, QwacCallback callback,
                          const net::SourcedNetLog&) override {
    std::move(callback).Run(nullptr);
  }
  void SetConfig(const net::CertVerifierConfig&) override {}
  void AddObserver(net::CertVerifierObserver*) override {}
  void RemoveObserver(net::CertVerifierObserver*) override {}

  // Read at the time of each Verify call, so a test can change both fields between calls.
  uint8_t key_byte = 1;
  bool known_root = false;
};

// Runs the same pipe and helpers over a request context whose verifier the test controls, so that
// pin handling is the one thing that decides the outcome.
class NetworkContextPinCheckTest : public NetworkContextSecurityTest {
 protected:
  void ConfigureBuilder(net::RequestContextBuilder& builder) override {
    auto verifier = std::make_unique<AcceptingVerifier>();
    // The address is taken before ownership moves to the builder. The pointer does not own the
    // verifier and must not be used once its owner has destroyed it.
    verifier_ = verifier.get();
    builder.set_cert_verifier(std::move(verifier));
  }
  AcceptingVerifier* verifier_ = nullptr;
};

// A host pinned to the key 0x07...: a chain with that key passes, another
// key violates the pins unless the chain ends at a locally added root,
// which bypasses them and says so.
TEST_F(NetworkContextPinCheckTest, PinOutcomesShapeTheReply) {
  net::TransportSecurityState::PinEntry pins;
  // Set a day ahead, so that the pins are current while the test runs.
  pins.expiry = base::WallClockNow() + base::TimeDelta::FromDays(1);
  pins.accepted_hashes.push_back({});
  pins.accepted_hashes.back().fill(7);
  // Placed straight into the state, as AddHsts stores HSTS entries and not pins.
  request_context_->transport_security_state()->PutLearnedPinsForTesting(
      "pinned.test", pins);
  // The last three fields are the expected reply. With key 1 against the pinned 7, a known root
  // gives the error and the pin bit, while an unknown root gives OK with the bypass flag. The
  // unpinned host has nothing to bypass, so its flag stays false under the same key and root.
  struct Case {
    const char* host;
    uint8_t key_byte;
    bool known_root;
    bool signed_exchange;
    int32_t net_error;
    bool pin_bit;
    bool bypassed;
  } const cases[] = {
      {"pinned.test", 7, false, false, net::OK, false, false},
      {"pinned.test", 1, true, false, net::ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN,
       true, false},
      {"pinned.test", 1, true, true, net::ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN,
       true, false},
      {"pinned.test", 1, false, false, net::OK, false, true},
      {"pinned.test", 1, false, true, net::OK, false, true},
      {"unpinned.test", 1, false, false, net::OK, false, false},
  };
  // It has to be a readable certificate, or the message would be refused and the pipe closed. Its
  // own key plays no part, since the verifier makes up the hash.
  const lumom::X509CertificateRecord chain = CertificateRecord("rsa-leaf.der");
  for (const Case& c : cases) {
    // The cast to int matters: a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << c.host << " " << int{c.key_byte} << " "
                                    << c.known_root << c.signed_exchange);
    // Both fields are set before the call is sent, because the verifier reads them when the
    // message is handled.
    verifier_->key_byte = c.key_byte;
    verifier_->known_root = c.known_root;
    // The error starts at 1, which matches no expected value, since OK is 0 and net errors are
    // negative. A reply that did not arrive therefore cannot pass as a success.
    struct Reply {
      int32_t net_error = 1;
      uint32_t cert_status = 0;
      bool bypassed = false;
    } reply;
    bool done = false;
    auto record = base::BindSingleUse(
        [](Reply* reply, bool* done, int32_t net_error,
           const lumom::CertVerifyResultRecord& result, bool bypassed) {
          *reply = {net_error, result.cert_status, bypassed};
          *done = true;
        },
        &reply, &done);
    // Both rows take the same kind of callback. It can be used once, and just one branch moves it.
    if (c.signed_exchange) {
      (*remote_)->VerifyCertificateForSignedExchange(chain, {c.host, 443}, "",
                                                     "", std::move(record));
    } else {
      (*remote_)->VerifyCertificate(chain, {c.host, 443}, "", "",
                                    std::move(record));
    }
    SettleUntil(done);
    EXPECT_EQ(reply.net_error, c.net_error);
    EXPECT_EQ((reply.cert_status & net::CERT_STATUS_PINNED_KEY_MISSING) != 0,
              c.pin_bit);
    EXPECT_EQ(reply.bypassed, c.bypassed);
  }
}

TEST_F(NetworkContextSecurityTest, IntegerAndStringListsAreReplacedWhole) {
  lumom::KeyedStringMapRecord lists;
  // Two entries, so the size checked below shows that the whole map arrived.
  lists.values = {{0, "zero"}, {1, "one"}};
  (*remote_)->SetIntegerAndStringLists(lists);
  // Setting the lists has no reply, so the test waits for a later row before it looks at the
  // context.
  flushed_settle();
  ASSERT_TRUE(context_->integer_and_string_lists());
  EXPECT_EQ(context_->integer_and_string_lists()->values.size(), 2u);
  (*remote_)->SetIntegerAndStringLists(std::nullopt);
  flushed_settle();
  // Sending no lists clears the stored ones; it is not taken to mean "leave as is".
  EXPECT_FALSE(context_->integer_and_string_lists());
}

}  // namespace
}  // namespace network
