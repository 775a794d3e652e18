#include "net/cert/cert_verify_proc_builtin.h"

#include <functional>
#include <optional>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/ev_root_ca_metadata.h"
#include "net/cert/verify_test_chains.h"
#include "net/log/sourced_net_log.h"

namespace net {
namespace {

using test::ChainOf;
using test::ParsedChainCert;
using test::UtcDate;

// Everything one verification is built from.
struct VerifySetup {
  std::vector<std::string> chain = {"leaf", "int"};
  std::string host = "www.example.org";
  std::string ocsp;  // a file of the chains directory
  int flags = 0;
  std::vector<std::string> additional_anchors = {"root"};
  // Roots of the root-store data set, with their constraint sets.
  std::vector<std::pair<std::string, std::vector<RootCertConstraints>>>
      known_roots;
  std::vector<std::string> blocked_spkis;
  std::vector<std::string> interception_spkis;
  std::optional<base::WallTime> now;
  bool self_signed_local_network = false;
  bool every_reading_past_deadline = false;
};

struct Outcome {
  int error = ERR_FAILED;
  CertVerifyResult result;
};

// Thread pool and network thread for verifications through the chain.
class VerifierEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("CertVerifierTest");
  }
  void TearDown() override {
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  base::ThreadTaskExecutor executor_;
};

// Runs the setup through the default chain: caching over coalescing over
// the multi-threaded verifier over the built-in procedure.
Outcome VerifyThroughChain(const VerifySetup& setup) {
  RootStoreData data;
  data.version = 7;
  for (const auto& [name, constraints] : setup.known_roots) {
    RootStoreAnchor anchor;
    anchor.certificate = ParsedChainCert(name);
    anchor.constraints = constraints;
    data.anchors.push_back(std::move(anchor));
  }
  CertVerifyProcInstanceParams instance;
  for (const std::string& name : setup.additional_anchors)
    instance.additional_trust_anchors.push_back(ParsedChainCert(name));

  test::FakeWallClock wall_clock(setup.now.value_or(base::WallClockNow()));
  test::SteppingMonotonicClock monotonic_clock(
      setup.every_reading_past_deadline ? base::TimeDelta::FromSeconds(61)
                                        : base::TimeDelta());
  CertVerifyProcImplParams impl;
  impl.crl_set = CRLSet::ForTesting(setup.blocked_spkis, setup.interception_spkis);
  impl.root_store_data = std::move(data);
  impl.environment.self_signed_local_network_interstitial =
      setup.self_signed_local_network;
  impl.environment.wall_clock = &wall_clock;
  impl.environment.monotonic_clock = &monotonic_clock;
  std::unique_ptr<CertVerifier> verifier = MakeVerifierChain(impl, instance);

  CertVerifierConfig config;
  config.rev_checking_enabled =
      setup.flags & CertVerifyProcFlags::VERIFY_REV_CHECKING_ENABLED;
  config.rev_checking_required_local_anchors =
      setup.flags & CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
  verifier->SetConfig(config);
  const int request_flags = setup.flags >> 2;

  Outcome outcome;
  const std::string ocsp =
      setup.ocsp.empty() ? std::string() : test::ChainFile(setup.ocsp);
  base::RunLoop run_loop;
  std::unique_ptr<CertVerifierRequest> request;
  const int rv = verifier->Verify(
      CertVerifyRequestParams(ChainOf(setup.chain), setup.host, request_flags,
                              ocsp, ""),
      &outcome.result,
      base::BindSingleUse(
          [](Outcome* out, base::RunLoop* loop, int error) {
            out->error = error;
            loop->Quit();
          },
          &outcome, &run_loop),
      &request, SourcedNetLog::Unbound());
  if (rv == ERR_IO_PENDING) {
    run_loop.Run();
  } else {
    outcome.error = rv;
  }
  return outcome;
}

Outcome VerifyWithBuiltin(const VerifySetup& setup) {
  RootStoreData data;
  data.version = 7;
  for (const auto& [name, constraints] : setup.known_roots) {
    RootStoreAnchor anchor;
    anchor.certificate = ParsedChainCert(name);
    anchor.constraints = constraints;
    data.anchors.push_back(std::move(anchor));
  }
  CertVerifyProcInstanceParams instance;
  for (const std::string& name : setup.additional_anchors)
    instance.additional_trust_anchors.push_back(ParsedChainCert(name));
  auto proc = CreateCertVerifyProcBuiltin(
      CRLSet::ForTesting(setup.blocked_spkis, setup.interception_spkis),
      CreateSystemTrustStore(TrustStoreVellum::Create(std::move(data)),
                             nullptr),
      instance, std::nullopt);
  Outcome outcome;
  outcome.error = proc->Verify(ChainOf(setup.chain), setup.host, "", "",
                               setup.flags, &outcome.result,
                               SourcedNetLog::Unbound());
  return outcome;
}

RootCertConstraints DnsNames(std::vector<std::string> names) {
  RootCertConstraints constraints;
  constraints.permitted_dns_names = std::move(names);
  return constraints;
}

RootCertConstraints Versions(const char* min, const char* max_exclusive) {
  RootCertConstraints constraints;
  if (min) constraints.min_version.emplace(min);
  if (max_exclusive) constraints.max_version_exclusive.emplace(max_exclusive);
  return constraints;
}

EVRootCAMetadata::Fingerprint FingerprintOf(const std::string& name) {
  EVRootCAMetadata::Fingerprint fingerprint{};
  EXPECT_TRUE(base::HexToBytes(
      test::ChainFile(name + ".sha256-fingerprint").substr(0, 64), fingerprint));
  return fingerprint;
}

void KnownRootOnly(VerifySetup& s) {
  s.additional_anchors.clear();
  s.known_roots = {{"root", {}}};
}

struct Row {
  const char* name;
  std::function<void(VerifySetup&)> configure;
  int error;
  CertStatus must_have = 0;
  CertStatus must_lack = 0;
};

const Row kRows[] = {
    {"valid", [](VerifySetup&) {}, OK, 0, CERT_STATUS_ALL_ERRORS},
    {"unknown root", [](VerifySetup& s) { s.additional_anchors.clear(); },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"SHA-1 intermediate",
     [](VerifySetup& s) { s.chain = {"leaf-sha1-int", "int-sha1"}; },
     ERR_CERT_INVALID, CERT_STATUS_INVALID},
    {"outer and TBS algorithms differ",
     [](VerifySetup& s) { s.chain = {"leaf-mismatched-algorithms", "int"}; },
     ERR_CERT_INVALID, CERT_STATUS_INVALID},
    {"wrong host", [](VerifySetup& s) { s.host = "other.example.org"; },
     ERR_CERT_COMMON_NAME_INVALID, CERT_STATUS_COMMON_NAME_INVALID},
    {"stapled REVOKED with flags 0",
     [](VerifySetup& s) {
       s.chain = {"leaf-revoked", "int"};
       s.ocsp = "leaf-revoked.ocsp";
     },
     ERR_CERT_REVOKED, CERT_STATUS_REVOKED, CERT_STATUS_REV_CHECKING_ENABLED},
    {"stapled GOOD", [](VerifySetup& s) { s.ocsp = "leaf.ocsp"; }, OK, 0,
     CERT_STATUS_ALL_ERRORS},
    {"local anchors required, no revocation pointers",
     [](VerifySetup& s) {
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
     },
     ERR_CERT_NO_REVOCATION_MECHANISM,
     CERT_STATUS_NO_REVOCATION_MECHANISM | CERT_STATUS_REV_CHECKING_ENABLED},
    {"local anchors required, OCSP pointer nobody can fetch",
     [](VerifySetup& s) {
       s.chain = {"leaf-with-ocsp", "int-ocsp"};
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
     },
     ERR_CERT_UNABLE_TO_CHECK_REVOCATION,
     CERT_STATUS_UNABLE_TO_CHECK_REVOCATION},
    {"local anchors required, but fetches disabled",
     [](VerifySetup& s) {
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS |
                 CertVerifyProcFlags::VERIFY_DISABLE_NETWORK_FETCHES;
     },
     OK, 0, CERT_STATUS_ALL_ERRORS | CERT_STATUS_REV_CHECKING_ENABLED},
    {"CRL set blocks the intermediate's key",
     [](VerifySetup& s) { s.blocked_spkis = {test::SpkiHashOf("int")}; },
     ERR_CERT_REVOKED, CERT_STATUS_REVOKED},
    {"interception key",
     [](VerifySetup& s) { s.interception_spkis = {test::SpkiHashOf("leaf")}; }, OK,
     CERT_STATUS_KNOWN_INTERCEPTION_DETECTED, CERT_STATUS_ALL_ERRORS},
    {"interception key, revoked",
     [](VerifySetup& s) {
       s.interception_spkis = {test::SpkiHashOf("leaf")};
       s.blocked_spkis = {test::SpkiHashOf("leaf")};
     },
     ERR_CERT_KNOWN_INTERCEPTION_BLOCKED,
     CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED | CERT_STATUS_REVOKED},
    {"EV policy without an EV row",
     [](VerifySetup& s) { s.chain = {"leaf-ev", "int"}; }, OK, 0,
     CERT_STATUS_IS_EV | CERT_STATUS_ALL_ERRORS},
    {"root constraint: names within", 
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.known_roots[0].second = {DnsNames({"example.org"})};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"root constraint: names outside",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.known_roots[0].second = {DnsNames({"other.org"})};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"root constraint: second set satisfied",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.known_roots[0].second = {DnsNames({"other.org"}),
                                  DnsNames({"example.org"})};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"root constraint: minimum version is ours",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.known_roots[0].second = {Versions("150.0.7847.0", nullptr)};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"root constraint: exclusive maximum is ours",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.known_roots[0].second = {Versions(nullptr, "150.0.7847.0")};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"database anchor, exempt from the root's constraints",
     [](VerifySetup& s) {
       s.chain = {"leaf-nss"};
       s.additional_anchors.clear();
       s.known_roots = {{"nss-root", {DnsNames({"other.org"})}}};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"database distrust wins over an additional anchor",
     [](VerifySetup& s) {
       s.chain = {"leaf-nss-distrusted"};
       s.additional_anchors = {"nss-distrusted-root"};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"root constraint: an additional anchor is exempt",
     [](VerifySetup& s) {
       s.known_roots = {{"root", {DnsNames({"other.org"})}}};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"398 days from 2026-03-14 on a known root",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-398-days", "int"};
       s.now = UtcDate(2026, 6, 1);
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"201 days from 2026-03-15 on a known root",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-201-days", "int"};
       s.now = UtcDate(2026, 6, 1);
     },
     ERR_CERT_VALIDITY_TOO_LONG, CERT_STATUS_VALIDITY_TOO_LONG},
    {"201 days from 2026-03-15 on a private root",
     [](VerifySetup& s) {
       s.chain = {"leaf-201-days", "int"};
       s.now = UtcDate(2026, 6, 1);
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"47 days from 2029-03-15 on a known root",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-47-days", "int"};
       s.now = UtcDate(2029, 4, 1);
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"expired",
     [](VerifySetup& s) {
       s.chain = {"leaf-47-days", "int"};
       s.now = UtcDate(2029, 6, 1);
     },
     ERR_CERT_DATE_INVALID, CERT_STATUS_DATE_INVALID},
    {"intranet name under a known root",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-intranet", "int"};
       s.host = "intranet";
       s.now = UtcDate(2025, 9, 1);
     },
     ERR_CERT_NON_UNIQUE_NAME, CERT_STATUS_NON_UNIQUE_NAME},
    {"intranet name under a private root",
     [](VerifySetup& s) {
       s.chain = {"leaf-intranet", "int"};
       s.host = "intranet";
       s.now = UtcDate(2025, 9, 1);
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"768-bit RSA intermediate",
     [](VerifySetup& s) { s.chain = {"leaf-weak-int", "int-weak"}; },
     ERR_CERT_WEAK_KEY, CERT_STATUS_WEAK_KEY},
    {"deadline reached",
     [](VerifySetup& s) { s.every_reading_past_deadline = true; },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"self-signed .local leaf, interstitial enabled",
     [](VerifySetup& s) {
       s.chain = {"self-signed-local"};
       s.host = "printer.local";
       s.self_signed_local_network = true;
     },
     ERR_CERT_SELF_SIGNED_LOCAL_NETWORK,
     CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK | CERT_STATUS_AUTHORITY_INVALID},
    {"self-signed .local leaf, interstitial disabled",
     [](VerifySetup& s) {
       s.chain = {"self-signed-local"};
       s.host = "printer.local";
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID,
     CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK},
};

class DefaultChainTableTest : public VerifierEnvironment,
                              public testing::WithParamInterface<Row> {};

TEST_P(DefaultChainTableTest, Verifies) {
  ASSERT_FALSE(test::VerifyChainsDir().empty()) << "openssl failed";
  const Row& row = GetParam();
  VerifySetup setup;
  row.configure(setup);
  const Outcome outcome = VerifyThroughChain(setup);
  EXPECT_EQ(outcome.error, row.error) << NetErrorToName(outcome.error);
  EXPECT_EQ(outcome.result.cert_status & row.must_have, row.must_have)
      << std::hex << outcome.result.cert_status;
  EXPECT_EQ(outcome.result.cert_status & row.must_lack, 0u)
      << std::hex << outcome.result.cert_status;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefaultChainTableTest, testing::ValuesIn(kRows),
    [](const testing::TestParamInfo<Row>& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(BuiltinVerifyTest, EVPolicyWithEVRowSetsIsEV) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  ScopedTestEVPolicy ev(FingerprintOf("root"), "2.23.140.1.1");
  VerifySetup setup;
  setup.chain = {"leaf-ev", "int"};
  Outcome outcome = VerifyWithBuiltin(setup);
  EXPECT_EQ(outcome.error, OK);
  EXPECT_TRUE(outcome.result.cert_status & CERT_STATUS_IS_EV);

  // The row names one root only: the same leaf under another root's row
  // falls back to domain validation.
  ScopedTestEVPolicy other(FingerprintOf("other-root"), "2.23.140.1.1");
  VerifySetup plain;
  plain.chain = {"leaf", "int"};
  outcome = VerifyWithBuiltin(plain);
  EXPECT_EQ(outcome.error, OK);
  EXPECT_FALSE(outcome.result.cert_status & CERT_STATUS_IS_EV);
}

TEST(BuiltinVerifyTest, ResultDescribesTheBuiltPath) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  VerifySetup setup;
  KnownRootOnly(setup);
  Outcome outcome = VerifyWithBuiltin(setup);
  ASSERT_EQ(outcome.error, OK);
  EXPECT_TRUE(outcome.result.is_issued_by_known_root);
  // Leaf, intermediate and the root the path ends in.
  EXPECT_EQ(outcome.result.verified_cert->buffers().size(), 3u);
  EXPECT_EQ(outcome.result.public_key_hashes.size(), 3u);
  // No identifier in the data set: 2 stands for "a known root".
  EXPECT_EQ(outcome.result.trust_anchor_histogram_id, 2);
  EXPECT_EQ(outcome.result.ocsp_response_status, kOcspResponseMissing);

  VerifySetup additional;
  outcome = VerifyWithBuiltin(additional);
  ASSERT_EQ(outcome.error, OK);
  EXPECT_FALSE(outcome.result.is_issued_by_known_root);
  EXPECT_EQ(outcome.result.trust_anchor_histogram_id, 1);
}

TEST(BuiltinVerifyTest, UnparsableLeafIsInvalid) {
  const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  const std::span<const uint8_t> ders[] = {garbage};
  // The certificate object itself refuses such a leaf, so the procedure
  // is handed a parsable one with an unparsable intermediate instead:
  // the intermediate is only left out of path building.
  EXPECT_FALSE(X509Certificate::CreateFromDERCertChain(ders));
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  std::string leaf = test::ChainFile("leaf.der");
  const std::span<const uint8_t> chain[] = {
      {reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size()}, garbage};
  auto cert = X509Certificate::CreateFromDERCertChain(chain);
  ASSERT_TRUE(cert);
  auto proc = CreateCertVerifyProcBuiltin(
      CRLSet::Empty(),
      CreateSystemTrustStore(TrustStoreVellum::Create(RootStoreData()),
                             nullptr),
      {}, std::nullopt);
  CertVerifyResult result;
  EXPECT_EQ(proc->Verify(cert, "www.example.org", "", "", 0, &result,
                         SourcedNetLog::Unbound()),
            ERR_CERT_AUTHORITY_INVALID);
}

}  // namespace
}  // namespace net
