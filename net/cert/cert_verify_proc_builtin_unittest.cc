/*
 * Tests the built-in verification procedure by two routes: through the whole verifier chain with a
 * thread pool and a run loop, and by direct synchronous calls. A VerifySetup names test
 * certificates and policies, a helper turns it into a root store, instance parameters and a
 * procedure, and the Outcome is compared with expected errors and status bits. The larger part of
 * the cases sits in one table of rows, run through the chain. The other tests use small fakes for
 * Certificate Transparency, MTC anchors and net log observation. Histograms are shared by the
 * whole process, so tests that read them compare against counts taken beforehand.
 */
#include "net/cert/cert_verify_proc_builtin.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/functional/bind.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/ct_policy.h"
#include "net/cert/ev_root_ca_metadata.h"
#include "net/cert/internal/mtc_anchor.h"
#include "net/cert/internal/system_trust_store.h"
#include "net/cert/pki/trust_store_in_memory.h"
#include "net/cert/verify_test_chains.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/sourced_net_log.h"

namespace net {
namespace {

using test::ChainOf;
using test::ParsedChainCert;
using test::UtcDate;

// Everything one verification is built from.
struct VerifySetup {
  // Names of test certificates, the server's own certificate first. The root is deliberately not
  // sent: it has to come from a trust store, so a default setup succeeds only because of
  // additional_anchors below.
  std::vector<std::string> chain = {"leaf", "int"};
  // The name the certificate is checked against. Rows that use a leaf issued for another name,
  // such as the intranet and .local ones, must change this too, or they would fail on the name
  // instead of on what they test.
  std::string host = "www.example.org";
  std::string ocsp;  // a file of the chains directory
  // CertVerifyProcFlags values, the procedure's own numbering. VerifyWithBuiltin passes them on
  // unchanged, while VerifyThroughChain has to split them between the verifier's configuration and
  // the request.
  int flags = 0;
  // Anchors trusted through the instance parameters. They count as private roots:
  // is_issued_by_known_root stays false, and the validity limits and constraint sets that apply to
  // known roots do not apply to them.
  std::vector<std::string> additional_anchors = {"root"};
  // Roots of the root-store data set, with their constraint sets.
  std::vector<std::pair<std::string, std::vector<RootCertConstraints>>>
      known_roots;
  // Key hashes the CRL set treats as revoked. The list after it marks interception keys, which by
  // themselves only add a status bit; a key on both lists turns the result into
  // ERR_CERT_KNOWN_INTERCEPTION_BLOCKED.
  std::vector<std::string> blocked_spkis;
  std::vector<std::string> interception_spkis;
  // The wall time of the verification, or the real current time when absent. This field, ocsp,
  // qwac_list, ev_row_root and the three bool switches are read by VerifyThroughChain only;
  // VerifyWithBuiltin ignores them.
  std::optional<base::WallTime> now;
  bool self_signed_local_network = false;
  bool every_reading_past_deadline = false;
  // A test row of the EV table: this root is EV-enabled for 2.23.140.1.1.
  std::optional<std::string> ev_row_root;
  // The "VerifyQWACs" branch, and the QWAC list of the root-store data set.
  bool verify_qwacs = false;
  // These certificates go into the data set's additional_certs and not into its anchors, so a name
  // listed here gives no trust for server authentication.
  std::vector<std::string> qwac_list;
  // CT switched on, and a per-host exception (VerifyWithBuiltin only).
  const CTVerifier* ct_verifier = nullptr;
  // Both CT pointers are borrowed, so the objects must live until the verification has returned.
  // Null leaves the environment's pointer null, which the tests use as CT switched off.
  const CTPolicyEnforcer* ct_policy_enforcer = nullptr;
  std::shared_ptr<const RequireCTDelegate> require_ct_delegate;
};

// What a verification produced. The error starts as ERR_FAILED so that a callback that never
// delivered an answer cannot pass for OK.
struct Outcome {
  int error = ERR_FAILED;
  CertVerifyResult result;
};

// Thread pool and network thread for verifications through the chain.
class VerifierEnvironment : public testing::Test {
 protected:
  // The thread pool has to exist before a verifier is asked for anything, because the
  // multi-threaded verifier runs the procedure on pool workers and answers on the test's own
  // thread.
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("CertVerifierTest");
  }
  // Flushing first lets workers finish what a test left behind, such as a verification whose
  // handle was dropped. Only then is the instance removed, so no task is still running when the
  // pool goes.
  void TearDown() override {
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  // A member and not a local of SetUp, so it exists before SetUp runs and outlasts TearDown. Run
  // loops in the tests depend on it to receive the completion callbacks.
  base::ThreadTaskExecutor executor_;
};

// Runs the setup through the default chain: caching over coalescing over
// the multi-threaded verifier over the built-in procedure.
EVRootCAMetadata::Fingerprint FingerprintOf(const std::string& name);

// Builds a fresh chain for each call, so no cached result carries over from an earlier one. It
// blocks until the answer is there, whether Verify returns it at once or through the callback, and
// the caller sees the same Outcome in both cases. The calling test needs the VerifierEnvironment
// fixture for the pool and the executor.
Outcome VerifyThroughChain(const VerifySetup& setup,
                           const SourcedNetLog& net_log = SourcedNetLog::Unbound()) {
  RootStoreData data;
  data.version = 7;
  // Each name becomes an anchor with its constraint sets. An empty list of sets leaves the root
  // unconstrained; with several sets, satisfying one of them is enough.
  for (const auto& [name, constraints] : setup.known_roots) {
    RootStoreAnchor anchor;
    anchor.certificate = ParsedChainCert(name);
    anchor.constraints = constraints;
    data.anchors.push_back(std::move(anchor));
  }
  for (const std::string& name : setup.qwac_list)
    data.additional_certs.push_back(ParsedChainCert(name));
  // Held in an optional at function scope because the row is registered only while the object
  // lives. Inside the if statement it would be gone before the verification starts.
  std::optional<ScopedTestEVPolicy> ev_row;
  if (setup.ev_row_root)
    ev_row.emplace(FingerprintOf(*setup.ev_row_root), "2.23.140.1.1");
  CertVerifyProcInstanceParams instance;
  for (const std::string& name : setup.additional_anchors)
    instance.additional_trust_anchors.push_back(ParsedChainCert(name));

  // Both clocks are lent to the environment by address. They are declared before the verifier and
  // so destroyed after it, which keeps the pointers valid for as long as the verifier can read
  // them.
  test::FakeWallClock wall_clock(setup.now.value_or(base::WallClockNow()));
  // With a step of 61 seconds consecutive readings are more than a minute apart, so the procedure
  // finds its deadline reached without the test having to wait. A zero step keeps the time still,
  // and no other row can run into the deadline.
  test::SteppingMonotonicClock monotonic_clock(
      setup.every_reading_past_deadline ? base::TimeDelta::FromSeconds(61)
                                        : base::TimeDelta());
  // The two switches reach the procedure the way they do in the program:
  // through the features the default environment reads.
  std::optional<CertVerifyProcImplParams> made;
  {
    // The features are read while the default environment is being constructed, so both overrides
    // must be in force at the emplace below. They end with this block, and later changes to the
    // features have no effect on the parameters already made.
    base::ScopedFeatureStateForTesting qwacs("VerifyQWACs", setup.verify_qwacs);
    base::ScopedFeatureStateForTesting local_network(
        "SelfSignedLocalNetworkInterstitial", setup.self_signed_local_network);
    // The optional exists for this line: the parameters must be constructed inside the scope of
    // the overrides but are needed after it.
    made.emplace();
  }
  CertVerifyProcImplParams& impl = *made;
  // Guards the mechanism itself. If the environment stopped reading these features, rows that
  // expect a switch to be off would still pass and hide it.
  EXPECT_EQ(impl.environment.verify_qwacs, setup.verify_qwacs);
  EXPECT_EQ(impl.environment.self_signed_local_network_interstitial,
            setup.self_signed_local_network);
  impl.crl_set = CRLSet::ForTesting(setup.blocked_spkis, setup.interception_spkis);
  impl.root_store_data = std::move(data);
  // The clocks are set after construction, since the environment's defaults would otherwise stay
  // in place and the dated rows would depend on the day the test is run.
  impl.environment.wall_clock = &wall_clock;
  impl.environment.monotonic_clock = &monotonic_clock;
  std::unique_ptr<CertVerifier> verifier = MakeVerifierChain(impl, instance);

  CertVerifierConfig config;
  // The two revocation switches belong to the verifier's configuration and not to a single
  // request. They are taken out of the procedure's flags here and passed through SetConfig before
  // the first Verify call.
  config.rev_checking_enabled =
      setup.flags & CertVerifyProcFlags::VERIFY_REV_CHECKING_ENABLED;
  config.rev_checking_required_local_anchors =
      setup.flags & CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
  verifier->SetConfig(config);
  // The shift drops the two lowest bits and moves the others to the request's numbering: a
  // procedure flag of value 4 becomes request flag 1. VERIFY_DISABLE_NETWORK_FETCHES reaches the
  // procedure this way, which the row with fetches disabled depends on.
  const int request_flags = setup.flags >> 2;

  Outcome outcome;
  // ChainFile gives the contents of the stapled response. Without a file name the request carries
  // an empty string, which stands for no stapled response.
  const std::string ocsp =
      setup.ocsp.empty() ? std::string() : test::ChainFile(setup.ocsp);
  base::RunLoop run_loop;
  // Destroying the handle cancels the request, so it must outlive the run loop below. As a later
  // local it is also destroyed before the verifier.
  std::unique_ptr<CertVerifierRequest> request;
  const int rv = verifier->Verify(
      CertVerifyRequestParams(ChainOf(setup.chain), setup.host, request_flags,
                              ocsp, ""),
      &outcome.result,
      base::BindSingleUse(
          [](Outcome* out, base::RunLoop* loop, int error) {
            // Stores the answer before stopping the loop. Only the error travels through the
            // callback; the verifier writes the certificate result through the pointer given to
            // Verify, so outcome must stay in place until then.
            out->error = error;
            loop->Quit();
          },
          &outcome, &run_loop),
      &request, net_log);
  // A verification that is still pending answers through the callback, which ends the loop. In the
  // other case the callback is not what delivers the answer, so running the loop would wait for a
  // Quit that may never come, and the return value is taken instead.
  if (rv == ERR_IO_PENDING) {
    run_loop.Run();
  } else {
    outcome.error = rv;
  }
  return outcome;
}

// Calls the procedure directly on the current thread, with no cache, no coalescing and no thread
// pool. It therefore works in plain tests without a fixture. It is also the helper that honours
// the CT fields, while the wall clock is the environment's default.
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
  instance.require_ct_delegate = setup.require_ct_delegate;
  BuiltinVerifyEnvironment environment;
  environment.ct_verifier = setup.ct_verifier;
  environment.ct_policy_enforcer = setup.ct_policy_enforcer;
  // The null second argument means there is no platform trust store, so trust can come only from
  // known_roots and additional_anchors. The absent tracker makes the procedure work with system
  // time alone.
  auto proc = CreateCertVerifyProcBuiltin(
      CRLSet::ForTesting(setup.blocked_spkis, setup.interception_spkis),
      CreateSystemTrustStore(TrustStoreVellum::Create(std::move(data)),
                             nullptr),
      instance, std::nullopt, environment);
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

// The two bounds treat equality differently. With the leaf's notBefore equal to the bound, the
// maximum is satisfied and the minimum is not. A bound passed as nullopt is not checked.
RootCertConstraints NotBefore(std::optional<base::WallTime> max,
                              std::optional<base::WallTime> min_exclusive) {
  RootCertConstraints constraints;
  constraints.leaf_not_before_max = max;
  constraints.leaf_not_before_min_exclusive = min_exclusive;
  return constraints;
}

// A null pointer leaves that side open. The minimum is inclusive and the maximum exclusive, so a
// program of exactly the given version satisfies the first and fails the second.
RootCertConstraints Versions(const char* min, const char* max_exclusive) {
  RootCertConstraints constraints;
  if (min) constraints.min_version.emplace(min);
  if (max_exclusive) constraints.max_version_exclusive.emplace(max_exclusive);
  return constraints;
}

// The fingerprint file begins with 64 hexadecimal digits, which make the 32 bytes of a SHA-256
// hash. The substr cuts off whatever follows them, such as a line end, before the conversion.
EVRootCAMetadata::Fingerprint FingerprintOf(const std::string& name) {
  EVRootCAMetadata::Fingerprint fingerprint{};
  EXPECT_TRUE(base::HexToBytes(
      test::ChainFile(name + ".sha256-fingerprint").substr(0, 64), fingerprint));
  return fingerprint;
}

// Turns the test root from a private anchor into a publicly trusted one. Clearing the additional
// anchors matters, since a root found there is exempt from the policies for known roots. Call it
// before touching known_roots[0], because it replaces the list and creates that element.
void KnownRootOnly(VerifySetup& s) {
  s.additional_anchors.clear();
  s.known_roots = {{"root", {}}};
}

// One case of the table. The net error must match exactly, while the status is checked through two
// masks, so bits that neither mask names are left open. A mask of 0 checks nothing.
struct Row {
  const char* name;
  // Changes a default VerifySetup, so a row states only how it differs from the valid chain of
  // leaf, intermediate and private root.
  std::function<void(VerifySetup&)> configure;
  int error;
  CertStatus must_have = 0;
  CertStatus must_lack = 0;
};

// Rows often come in pairs that differ in a single input, such as a switch, the kind of root or
// one second, so that a changed result can be traced to that input. When adding one, keep the name
// distinct after punctuation is replaced, since it becomes the test's name.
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
       // A stapled response is evaluated even when revocation checking is not enabled. The mask of
       // forbidden bits proves that the revocation came from the staple and that checking was not
       // quietly switched on.
       s.chain = {"leaf-revoked", "int"};
       s.ocsp = "leaf-revoked.ocsp";
     },
     ERR_CERT_REVOKED, CERT_STATUS_REVOKED, CERT_STATUS_REV_CHECKING_ENABLED},
    {"stapled GOOD", [](VerifySetup& s) { s.ocsp = "leaf.ocsp"; }, OK, 0,
     CERT_STATUS_ALL_ERRORS},
    {"local anchors required, no revocation pointers",
     [](VerifySetup& s) {
       // The default root is an additional anchor and therefore local, so revocation information
       // is mandatory here. The plain chain names no place to get it from, which is reported
       // differently from a place that cannot be reached.
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
     },
     ERR_CERT_NO_REVOCATION_MECHANISM,
     CERT_STATUS_NO_REVOCATION_MECHANISM | CERT_STATUS_REV_CHECKING_ENABLED},
    {"local anchors required, OCSP pointer nobody can fetch",
     [](VerifySetup& s) {
       // The certificates do name a responder, so a mechanism exists and only the fetch fails.
       // That is why the error is UNABLE_TO_CHECK_REVOCATION and not NO_REVOCATION_MECHANISM.
       s.chain = {"leaf-with-ocsp", "int-ocsp"};
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
     },
     ERR_CERT_UNABLE_TO_CHECK_REVOCATION,
     CERT_STATUS_UNABLE_TO_CHECK_REVOCATION},
    {"local anchors required, CRL pointer nobody can fetch",
     [](VerifySetup& s) {
       s.chain = {"leaf-crl", "int-crl"};
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
     },
     ERR_CERT_UNABLE_TO_CHECK_REVOCATION,
     CERT_STATUS_UNABLE_TO_CHECK_REVOCATION},
    {"local anchors required, only https pointers, which do not count",
     [](VerifySetup& s) {
       // Certificates whose only pointers are https ones end like certificates without any
       // pointer, not like those whose fetch failed.
       s.chain = {"leaf-https-pointers", "int-https"};
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
     },
     ERR_CERT_NO_REVOCATION_MECHANISM, CERT_STATUS_NO_REVOCATION_MECHANISM},
    {"rev checking enabled, known root, OCSP pointers tolerated",
     [](VerifySetup& s) {
       // This flag makes checking a best effort: the fetch fails just as in the rows above, yet
       // the path stands and only REV_CHECKING_ENABLED is reported.
       KnownRootOnly(s);
       s.chain = {"leaf-with-ocsp", "int-ocsp"};
       s.flags = CertVerifyProcFlags::VERIFY_REV_CHECKING_ENABLED;
     },
     OK, CERT_STATUS_REV_CHECKING_ENABLED, CERT_STATUS_ALL_ERRORS},
    {"default flags, OCSP pointers, no revocation checking",
     [](VerifySetup& s) { s.chain = {"leaf-with-ocsp", "int-ocsp"}; }, OK, 0,
     CERT_STATUS_ALL_ERRORS | CERT_STATUS_REV_CHECKING_ENABLED},
    {"local anchors required, but fetches disabled",
     [](VerifySetup& s) {
       // Disabling fetches wins over the requirement. The status bit for revocation checking must
       // be absent as well, so the result does not claim a check that was not made.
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
       // The same leaf key is on both lists. The interception error takes precedence as the net
       // error, but the status keeps REVOKED beside it, and the bit changes from DETECTED to
       // BLOCKED.
       s.interception_spkis = {test::SpkiHashOf("leaf")};
       s.blocked_spkis = {test::SpkiHashOf("leaf")};
     },
     ERR_CERT_KNOWN_INTERCEPTION_BLOCKED,
     CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED | CERT_STATUS_REVOKED},
    {"EV policy without an EV row",
     [](VerifySetup& s) { s.chain = {"leaf-ev", "int"}; }, OK, 0,
     CERT_STATUS_IS_EV | CERT_STATUS_ALL_ERRORS},
    {"EV policy with an EV row for the root",
     [](VerifySetup& s) {
       s.chain = {"leaf-ev", "int"};
       s.ev_row_root = "root";
     },
     OK, CERT_STATUS_IS_EV, CERT_STATUS_ALL_ERRORS},
    {"EV policy with an EV row for another root",
     [](VerifySetup& s) {
       // The chain ends in "root" while the EV row names "other-root". The certificate remains
       // valid and loses only its EV standing.
       s.chain = {"leaf-ev", "int"};
       s.ev_row_root = "other-root";
     },
     OK, 0, CERT_STATUS_IS_EV | CERT_STATUS_ALL_ERRORS},
    {"one-QWAC, VerifyQWACs off",
     [](VerifySetup& s) {
       s.chain = {"leaf-1qwac", "int"};
       s.qwac_list = {"root"};
     },
     OK, 0, CERT_STATUS_IS_QWAC | CERT_STATUS_ALL_ERRORS},
    {"one-QWAC, VerifyQWACs on",
     [](VerifySetup& s) {
       // Identical to the row above except for the switch, which proves that IS_QWAC depends on
       // the feature and not merely on the leaf and the list.
       s.chain = {"leaf-1qwac", "int"};
       s.qwac_list = {"root"};
       s.verify_qwacs = true;
     },
     OK, CERT_STATUS_IS_QWAC, CERT_STATUS_ALL_ERRORS},
    {"unsent intermediate on the QWAC list, VerifyQWACs off",
     [](VerifySetup& s) {
       // The intermediate is not sent by the server, so the path has a gap between leaf and root.
       // With the switch off, its presence on the QWAC list does not help to close the gap.
       s.chain = {"leaf"};
       s.qwac_list = {"int"};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"unsent intermediate on the QWAC list, VerifyQWACs on",
     [](VerifySetup& s) {
       // With the switch on, listed certificates also serve as candidates for path building, so
       // the gap closes. The intermediate gains no trust from that: the path still has to end in
       // the additional anchor "root".
       s.chain = {"leaf"};
       s.qwac_list = {"int"};
       s.verify_qwacs = true;
     },
     OK, 0, CERT_STATUS_IS_QWAC | CERT_STATUS_ALL_ERRORS},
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
       // The first set excludes the host's name and the second admits it. Sets are alternatives,
       // so one satisfied set carries the path.
       KnownRootOnly(s);
       s.known_roots[0].second = {DnsNames({"other.org"}),
                                  DnsNames({"example.org"})};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"root constraint: minimum version is ours",
     [](VerifySetup& s) {
       // Minimum and maximum rows use the same version number, the program's own. This one passes
       // because the minimum includes it, the next one fails because the maximum does not.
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
    // "leaf-398-days" has notBefore 2026-03-14 00:00:00.
    {"root constraint: leaf notBefore at the maximum",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-398-days", "int"};
       // Any moment inside the leaf's 398 days will do. The four notBefore rows share it, so their
       // outcomes differ only through the bound.
       s.now = UtcDate(2026, 6, 1);
       s.known_roots[0].second = {NotBefore(UtcDate(2026, 3, 14), std::nullopt)};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"root constraint: leaf notBefore after the maximum",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-398-days", "int"};
       s.now = UtcDate(2026, 6, 1);
       // One second below the leaf's notBefore is enough to break an inclusive maximum, since the
       // comparison is made in whole seconds.
       s.known_roots[0].second = {NotBefore(
           UtcDate(2026, 3, 14) - base::TimeDelta::FromSeconds(1), std::nullopt)};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"root constraint: leaf notBefore at the exclusive minimum",
     [](VerifySetup& s) {
       // The minimum is exclusive, so a leaf issued at that very second is still refused. The next
       // row lowers the bound by one second and passes.
       KnownRootOnly(s);
       s.chain = {"leaf-398-days", "int"};
       s.now = UtcDate(2026, 6, 1);
       s.known_roots[0].second = {NotBefore(std::nullopt, UtcDate(2026, 3, 14))};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"root constraint: leaf notBefore after the exclusive minimum",
     [](VerifySetup& s) {
       KnownRootOnly(s);
       s.chain = {"leaf-398-days", "int"};
       s.now = UtcDate(2026, 6, 1);
       s.known_roots[0].second = {NotBefore(
           std::nullopt, UtcDate(2026, 3, 14) - base::TimeDelta::FromSeconds(1))};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"root constraint: a bound that no GeneralizedTime can hold",
     [](VerifySetup& s) {
       // A bound that cannot be encoded makes the set fail. Although every leaf is older than this
       // maximum, the path is refused and the bound is not ignored.
       KnownRootOnly(s);
       s.known_roots[0].second = {NotBefore(base::WallTime::Max(), std::nullopt)};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"database anchor, exempt from the root's constraints",
     [](VerifySetup& s) {
       // The known root's only set excludes the host, so trust through the root store alone would
       // fail. The path passes because the platform's database trusts the same root, and local
       // trust is exempt from those sets.
       s.chain = {"leaf-nss"};
       s.additional_anchors.clear();
       s.known_roots = {{"nss-root", {DnsNames({"other.org"})}}};
     },
     OK, 0, CERT_STATUS_ALL_ERRORS},
    {"database distrust wins over an additional anchor",
     [](VerifySetup& s) {
       // Two sources disagree about one root: the instance parameters trust it and the platform's
       // database distrusts it. Distrust from either place has to prevail, or an additional anchor
       // could revive a root the user rejected.
       s.chain = {"leaf-nss-distrusted"};
       s.additional_anchors = {"nss-distrusted-root"};
     },
     ERR_CERT_AUTHORITY_INVALID, CERT_STATUS_AUTHORITY_INVALID},
    {"root constraint: an additional anchor is exempt",
     [](VerifySetup& s) {
       // The default additional anchor is kept, so "root" is trusted twice. Its presence among the
       // additional anchors lifts the constraint that would reject this host.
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
       // Issued one day after the leaf of the row above, which may run for 398 days. From 15 March
       // 2026 a much shorter limit holds, and 201 days already exceeds it. The clock stands inside
       // the validity, so the length is the only objection.
       KnownRootOnly(s);
       s.chain = {"leaf-201-days", "int"};
       s.now = UtcDate(2026, 6, 1);
     },
     ERR_CERT_VALIDITY_TOO_LONG, CERT_STATUS_VALIDITY_TOO_LONG},
    {"201 days from 2026-03-15 on a private root",
     [](VerifySetup& s) {
       // The same leaf at the same time, but under the additional anchor. Limits on the length of
       // validity are a rule for publicly trusted roots only.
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
       // 47 days from 15 March 2029 end on 1 May, so on 1 June the leaf is past its notAfter. The
       // row above reads the clock on 1 April, inside the period.
       s.chain = {"leaf-47-days", "int"};
       s.now = UtcDate(2029, 6, 1);
     },
     ERR_CERT_DATE_INVALID, CERT_STATUS_DATE_INVALID},
    {"intranet name under a known root",
     [](VerifySetup& s) {
       // A name like "intranet" can exist in many networks, so a public root may not vouch for it.
       // The row after it repeats the request under the private root, where the name is accepted.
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
       // The lone certificate has no issuer to be found, so AUTHORITY_INVALID remains in the
       // status. The more specific error is chosen for the interstitial on top of it.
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

// Combines the thread pool fixture with a parameter, so SetUp and TearDown run around each row and
// no pool is shared between rows.
class DefaultChainTableTest : public VerifierEnvironment,
                              public testing::WithParamInterface<Row> {};

TEST_P(DefaultChainTableTest, Verifies) {
  // An empty directory means the test certificates could not be generated. Stopping here gives one
  // clear reason instead of a failure of every expectation below.
  ASSERT_FALSE(test::VerifyChainsDir().empty()) << "openssl failed";
  const Row& row = GetParam();
  VerifySetup setup;
  row.configure(setup);
  const Outcome outcome = VerifyThroughChain(setup);
  EXPECT_EQ(outcome.error, row.error) << NetErrorToName(outcome.error);
  // Comparing with the mask demands all of its bits, not just one of them. The check for forbidden
  // bits below fails as soon as a single one is set.
  EXPECT_EQ(outcome.result.cert_status & row.must_have, row.must_have)
      << std::hex << outcome.result.cert_status;
  EXPECT_EQ(outcome.result.cert_status & row.must_lack, 0u)
      << std::hex << outcome.result.cert_status;
}

// Without a CT verifier or policy of its own the procedure verifies no
// timestamp. The null policy would call every chain not built in time, but
// it has CT disabled, so it is never asked and the result keeps "details
// not available".
TEST_F(VerifierEnvironment, NullCtLeavesNoTimestampsAndIsNeverAsked) {
  ASSERT_FALSE(test::VerifyChainsDir().empty()) << "openssl failed";
  const NullCTPolicyEnforcer enforcer;
  EXPECT_FALSE(enforcer.IsCtEnabled());
  EXPECT_EQ(enforcer.GetLogDisqualificationTime("log"), std::nullopt);
  // The chain here is made with default parameters and without CT objects from the test, so the
  // result shows what the defaults do.
  const Outcome outcome = VerifyThroughChain(VerifySetup());
  ASSERT_EQ(outcome.error, OK) << NetErrorToName(outcome.error);
  ASSERT_TRUE(outcome.result.verified_cert);
  // Asked directly, the null policy gives this verdict. The expectation that follows finds a
  // different value in the verification's result, which proves that the procedure did not ask.
  EXPECT_EQ(enforcer.CheckCompliance(*outcome.result.verified_cert, {},
                                     base::WallTime(), SourcedNetLog::Unbound()),
            CT_POLICY_BUILD_NOT_TIMELY);
  EXPECT_EQ(outcome.result.ct_policy_compliance,
            CT_POLICY_COMPLIANCE_DETAILS_NOT_AVAILABLE);
  EXPECT_TRUE(outcome.result.scts.empty());
  // The list starts with one entry on purpose: an empty list afterwards then proves that the null
  // verifier clears its output and does not just leave it alone.
  SignedCertificateTimestampAndStatusList scts(1);
  NullCTVerifier().Verify(*outcome.result.verified_cert, {}, {},
                          base::WallTime(), &scts, SourcedNetLog::Unbound());
  EXPECT_TRUE(scts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefaultChainTableTest, testing::ValuesIn(kRows),
    [](const testing::TestParamInfo<Row>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "stapled GOOD" becomes
      // "stapled_GOOD". The cast is needed because isalnum is undefined for negative char values.
      for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// The whole chain: neither a destroyed handle nor a destroyed chain ever
// sees its callback, though the workers finish their verifications.
TEST_F(VerifierEnvironment, NoCallbackAfterTheChainOrHandleIsGone) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
  std::unique_ptr<CertVerifier> verifier =
      MakeVerifierChain(CertVerifyProcImplParams(), instance);
  int runs = 0;
  // A callback can be run only once and is consumed by Verify, so each request gets a new one from
  // this lambda. All of them add to the same counter.
  auto count = [&runs] {
    return base::BindSingleUse([](int* r, int) { ++*r; }, &runs);
  };
  CertVerifyResult results[3];
  std::unique_ptr<CertVerifierRequest> requests[3];
  const CertVerifyRequestParams params(ChainOf({"leaf", "int"}),
                                       "www.example.org", 0, "", "");
  ASSERT_EQ(verifier->Verify(params, &results[0], count(), &requests[0],
                             SourcedNetLog::Unbound()),
            ERR_IO_PENDING);
  // Dropping the handle cancels the request while its verification may already be running on a
  // worker. The worker is not stopped; only its answer must be discarded.
  requests[0].reset();
  // The order matters: the flush lets the worker finish and post its reply, then the idle run
  // gives that reply the chance to arrive. Without both steps the counter would be 0 simply
  // because nothing had happened yet.
  base::ThreadPool::Get()->FlushForTesting();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 0);
  // The caller may free its result once the handle is gone, so the late answer must not have been
  // written into it.
  EXPECT_FALSE(results[0].verified_cert);

  // Two requests joined in one job, then the chain goes; the handles
  // outlive it.
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(verifier->Verify(params, &results[i], count(), &requests[i],
                               SourcedNetLog::Unbound()),
              ERR_IO_PENDING);
  }
  // The chain is destroyed while two requests still hold handles. Both must stay silent
  // afterwards, although the worker completes their shared job.
  verifier.reset();
  base::ThreadPool::Get()->FlushForTesting();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 0);
  // Releasing the handles last checks that their destructors cope with a chain that no longer
  // exists.
  requests[1].reset();
  requests[2].reset();
}

// Reads the current count of one sample, with 0 for a sample that was never recorded. The
// histogram belongs to the process, so callers compare two readings.
int64_t OneQwacCount(int64_t sample) {
  const auto samples =
      base::GetHistogramSamplesForTesting("Net.CertVerifier.Qwac.1Qwac");
  const auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// The one-QWAC check after a successful verification, with
// the "VerifyQWACs" branch taken through the procedure's environment.
TEST_F(VerifierEnvironment, OneQwacCheckRecordsWhatTheLeafIs) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // The samples grade how far the leaf gets: 0 without markers, 1 with an incomplete set of them,
  // 2 when the markers are right but the root is not listed, and 3 for a full one-QWAC. Only the
  // last sets the status bit.
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    std::vector<std::string> qwac_list;
    int64_t sample;
    bool is_qwac;
  } cases[] = {
      {"no QWAC markers", {"leaf", "int"}, {"root"}, 0, false},
      {"QCP-w alone", {"leaf-1qwac-inconsistent", "int"}, {"root"}, 1, false},
      {"one-QWAC, its root not on the list",
       {"leaf-1qwac", "int"}, {"other-root"}, 2, false},
      {"one-QWAC", {"leaf-1qwac", "int"}, {"root"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t before[4];
    // A fresh baseline for each case, because the cases before it and other tests have already
    // added to the same histogram.
    for (int i = 0; i < 4; ++i) before[i] = OneQwacCount(i);
    VerifySetup setup;
    setup.chain = c.chain;
    setup.qwac_list = c.qwac_list;
    setup.verify_qwacs = true;
    const Outcome outcome = VerifyThroughChain(setup);
    // The verification itself is unchanged: only IS_QWAC may be added.
    EXPECT_EQ(outcome.error, OK);
    EXPECT_EQ((outcome.result.cert_status & CERT_STATUS_IS_QWAC) != 0,
              c.is_qwac);
    // Checks all four samples and not just the expected one, so a verification that records twice
    // or in a second place is caught as well.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(OneQwacCount(i), before[i] + (i == c.sample ? 1 : 0)) << i;
  }

  // With the branch off nothing is recorded.
  int64_t before[4];
  // A leaf that would give sample 3 is used, so unchanged counts can only be due to the switch.
  for (int i = 0; i < 4; ++i) before[i] = OneQwacCount(i);
  VerifySetup off;
  off.chain = {"leaf-1qwac", "int"};
  off.qwac_list = {"root"};
  EXPECT_EQ(VerifyThroughChain(off).error, OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(OneQwacCount(i), before[i]) << i;
}

// A failed path verification never reaches the one-QWAC check; and the
// QWAC list gives no trust for server authentication.
TEST_F(VerifierEnvironment, OneQwacCheckRunsOnlyAfterSuccess) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  int64_t before[4];
  for (int i = 0; i < 4; ++i) before[i] = OneQwacCount(i);
  VerifySetup setup;
  setup.chain = {"leaf-1qwac", "int"};
  setup.qwac_list = {"root"};
  // The root remains on the QWAC list but is trusted nowhere else. If the list gave trust for
  // server authentication, the verification would succeed here.
  setup.additional_anchors.clear();
  setup.verify_qwacs = true;
  const Outcome outcome = VerifyThroughChain(setup);
  EXPECT_EQ(outcome.error, ERR_CERT_AUTHORITY_INVALID);
  EXPECT_FALSE(outcome.result.cert_status & CERT_STATUS_IS_QWAC);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(OneQwacCount(i), before[i]) << i;
}

// Records entries delivered from any thread.
class LockedNetLogRecorder : public NetLogObserverBase {
 public:
  // The entry is only lent for the duration of the call, so its parameters are cloned. The lock is
  // needed because verifications on pool workers log from their own threads.
  void OnAddEntry(const NetLogEntry& entry) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({entry.type, entry.phase, base::DictClone(entry.params)});
  }
  struct Entry {
    NetLogEventType type;
    NetLogEventPhase phase;
    base::DictValue params;
  };
  // Hands over the entries and leaves the recorder to be discarded. Callers remove the observer
  // first, so that nothing is added after the list has been taken.
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(entries_);
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The QWAC attempt is logged like the others, marked "is_qwac_attempt".
TEST(BuiltinVerifyTest, OneQwacAttemptIsLogged) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  RootStoreData data;
  // "root" is entered twice for two purposes: here as a QWAC root and below as the anchor for
  // server authentication. The ordinary attempt has to succeed before the QWAC attempt is made.
  data.additional_certs.push_back(ParsedChainCert("root"));
  CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
  BuiltinVerifyEnvironment environment;
  // Set directly on the environment, without the feature override, because the procedure is
  // created here without the chain's parameters.
  environment.verify_qwacs = true;
  auto proc = CreateCertVerifyProcBuiltin(
      CRLSet::Empty(),
      CreateSystemTrustStore(TrustStoreVellum::Create(std::move(data)),
                             nullptr),
      instance, std::nullopt, environment);
  NetLog net_log;
  LockedNetLogRecorder recorder;
  net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  CertVerifyResult result;
  EXPECT_EQ(proc->Verify(ChainOf({"leaf-1qwac", "int"}), "www.example.org",
                         "", "", 0, &result,
                         SourcedNetLog::Make(&net_log,
                                             NetLogSourceType::CERT_VERIFIER_JOB)),
            OK);
  net_log.RemoveObserver(&recorder);
  EXPECT_TRUE(result.cert_status & CERT_STATUS_IS_QWAC);
  int qwac_begins = 0, plain_begins = 0, ends = 0;
  for (const auto& entry : recorder.Take()) {
    if (entry.type != NetLogEventType::CERT_VERIFY_PROC_PATH_BUILD_ATTEMPT)
      continue;
    // An end entry does not say which attempt it closes, so ends are only counted together, and
    // each of them must report a valid path.
    if (entry.phase == NetLogEventPhase::END) {
      ++ends;
      EXPECT_EQ(base::DictFindBool(entry.params, "has_valid_path"), true);
    } else if (base::DictFindBool(entry.params, "is_qwac_attempt")) {
      // Begin entries are told apart by the presence of the "is_qwac_attempt" key. The ordinary
      // attempt must therefore be logged without it.
      ++qwac_begins;
    } else {
      ++plain_begins;
    }
  }
  EXPECT_EQ(plain_begins, 1);  // the DV attempt
  EXPECT_EQ(qwac_begins, 1);
  EXPECT_EQ(ends, 2);
}

// The network time a verification's tracker gives, if it has one.
enum class NetworkTime { kNoTracker, kFarFuture, kNull };

// Verifies leaf and intermediate under the test root with `network_time`
// and returns the path-build attempt entries logged; `*rv` is Verify's
// answer.
std::vector<LockedNetLogRecorder::Entry> VerifyWithNetworkTime(
    NetworkTime network_time, int* rv) {
  // Both clocks stand still, so the tracker's stored readings and the procedure's later ones
  // agree, and the time derived from the tracker is exactly the one put in.
  test::FakeWallClock wall_clock(base::WallClockNow());
  test::SteppingMonotonicClock monotonic_clock{base::TimeDelta()};
  BuiltinVerifyEnvironment environment;
  environment.wall_clock = &wall_clock;
  environment.monotonic_clock = &monotonic_clock;
  std::optional<NetworkTimeTracker> tracker;
  if (network_time != NetworkTime::kNoTracker) {
    // Pairs the present readings of both clocks with the network time for that moment. Two hundred
    // times 365 days ahead is far beyond the leaf's notAfter; the null case passes an unset time,
    // for the test of how it is logged.
    tracker = NetworkTimeTracker{
        wall_clock.Now(), monotonic_clock.Now(),
        network_time == NetworkTime::kNull
            ? base::WallTime()
            : wall_clock.Now() + base::TimeDelta::FromDays(365 * 200),
        {}};
  }
  CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
  auto proc = CreateCertVerifyProcBuiltin(
      CRLSet::Empty(),
      CreateSystemTrustStore(TrustStoreVellum::Create(RootStoreData()),
                             nullptr),
      instance, tracker, environment);
  NetLog net_log;
  LockedNetLogRecorder recorder;
  net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  CertVerifyResult result;
  *rv = proc->Verify(
      ChainOf({"leaf", "int"}), "www.example.org", "", "", 0, &result,
      SourcedNetLog::Make(&net_log, NetLogSourceType::CERT_VERIFIER_JOB));
  // The recorder is a local that dies before net_log does, so the observer has to be unregistered.
  // It also closes the list before Take.
  net_log.RemoveObserver(&recorder);
  std::vector<LockedNetLogRecorder::Entry> attempts;
  // Entries are moved out of the temporary list, hence the non-const reference. Begin and end
  // entries are both kept, in the order they were logged.
  for (auto& entry : recorder.Take()) {
    if (entry.type == NetLogEventType::CERT_VERIFY_PROC_PATH_BUILD_ATTEMPT)
      attempts.push_back(std::move(entry));
  }
  return attempts;
}

// A network time that puts the leaf past its notAfter fails the network-time
// attempt; a system-time attempt of the same type is added and verifies.
// Without a tracker the one attempt uses system time.
TEST(BuiltinVerifyTest, ExpiredUnderNetworkTimeRetriesWithSystemTime) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  struct Case {
    const char* name;
    bool with_tracker;
    std::vector<bool> network_time_attempts;  // in begin order
    std::vector<bool> valid;                  // in end order
  };
  // The vectors read as a sequence. With the tracker the network-time attempt runs first and
  // fails, then the system-time attempt succeeds; without it there is a single system-time
  // attempt.
  const Case cases[] = {
      {"no tracker", false, {false}, {true}},
      {"network time past notAfter", true, {true, false}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rv = ERR_FAILED;
    const std::vector<LockedNetLogRecorder::Entry> attempts =
        VerifyWithNetworkTime(c.with_tracker ? NetworkTime::kFarFuture
                                             : NetworkTime::kNoTracker,
                              &rv);
    // The retry decides the answer: a wrong network time alone must not make a valid certificate
    // fail.
    EXPECT_EQ(rv, OK);
    std::vector<bool> network_time_attempts;
    std::vector<bool> valid;
    bool network_time_value_seen = false;
    for (const auto& entry : attempts) {
      if (entry.phase == NetLogEventPhase::BEGIN) {
        // A missing key counts as a network-time attempt. Both cases expect a false somewhere, so
        // the comparison fails if the key is not logged for a system-time attempt.
        network_time_attempts.push_back(
            base::DictFindBool(entry.params, "is_network_time_attempt")
                .value_or(true));
        if (base::DictFind(entry.params, "network_time_value"))
          network_time_value_seen = true;
      } else {
        // A missing key counts as an invalid path, so an incomplete entry cannot satisfy an
        // expectation of true.
        valid.push_back(
            base::DictFindBool(entry.params, "has_valid_path").value_or(false));
      }
    }
    EXPECT_EQ(network_time_attempts, c.network_time_attempts);
    EXPECT_EQ(valid, c.valid);
    // The value is logged exactly when there is a tracker. System-time attempts have no network
    // time to report.
    EXPECT_EQ(network_time_value_seen, c.with_tracker);
  }
}

// A network time that is the null time is logged as 0, not as the
// milliseconds from 1970 back to the null time's year.
TEST(CertVerifyProcBuiltinTest, ANullNetworkTimeIsLoggedAsZero) {
  // Verify's answer is collected only because the helper wants a place for it. This test is about
  // the log and makes no claim on the outcome.
  int rv = ERR_FAILED;
  std::vector<double> values;
  for (const auto& entry : VerifyWithNetworkTime(NetworkTime::kNull, &rv)) {
    if (entry.phase != NetLogEventPhase::BEGIN) continue;
    if (std::optional<double> value =
            base::DictFindDouble(entry.params, "network_time_value")) {
      values.push_back(*value);
    }
  }
  // Compares the whole list, so exactly one begin entry may carry a network time. A later attempt
  // with system time adds nothing to it.
  EXPECT_EQ(values, std::vector<double>{0});
}

// The root store's version line names the MTC metadata's update time once
// metadata was supplied, even for a version-less store and whatever the
// "VerifyMTCs" feature says (it stands for the compiled-in anchors only).
TEST(BuiltinVerifyTest, RootStoreVersionLineCarriesTheMtcUpdateTime) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  for (bool verify_mtcs : {false, true}) {
    SCOPED_TRACE(verify_mtcs);
    MtcMetadata metadata;
    metadata.update_time = 1767000000;
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
    // The switch is passed to Create directly, so this test does not depend on the state of the
    // feature in the process.
    auto proc = CreateCertVerifyProcBuiltin(
        CRLSet::Empty(),
        CreateSystemTrustStore(
            TrustStoreVellum::Create(RootStoreData(), metadata, verify_mtcs),
            nullptr),
        instance, std::nullopt);
    NetLog net_log;
    LockedNetLogRecorder recorder;
    net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
    CertVerifyResult result;
    EXPECT_EQ(proc->Verify(ChainOf({"leaf", "int"}), "www.example.org", "", "",
                           0, &result,
                           SourcedNetLog::Make(
                               &net_log, NetLogSourceType::CERT_VERIFIER_JOB)),
              OK);
    net_log.RemoveObserver(&recorder);
    int lines = 0;
    for (const auto& entry : recorder.Take()) {
      if (entry.type !=
          NetLogEventType::CERT_VERIFY_PROC_VELLUM_ROOT_STORE_VERSION) {
        continue;
      }
      ++lines;
      // A default RootStoreData has no version of its own. The line is written nevertheless, with
      // 0 as the major version, because the metadata gives it something to report.
      EXPECT_EQ(base::DictFindInt(entry.params, "version_major"), 0);
      EXPECT_EQ(base::DictFindInt(entry.params, "mtc_metadata_update_time"),
                1767000000);
    }
    // Ensures that the line was logged at all; without it the loop could find nothing and the
    // checks inside would never run.
    EXPECT_EQ(lines, 1);
  }
}

TEST(BuiltinVerifyTest, GeneralizedTimeConversions) {
  pki::der::GeneralizedTime encoded;
  // One microsecond short of the next second. Rounding to the nearest would give second 1, so the
  // 0 below proves that the fraction is cut off.
  ASSERT_TRUE(EncodeTimeAsGeneralizedTime(
      UtcDate(2026, 3, 14) + base::TimeDelta::FromMicroseconds(999999),
      &encoded));
  EXPECT_EQ(encoded.year, 2026);
  EXPECT_EQ(encoded.seconds, 0);  // whole seconds, rounded down
  base::WallTime back;
  ASSERT_TRUE(GeneralizedTimeToTime(encoded, &back));
  EXPECT_EQ(back, UtcDate(2026, 3, 14));
  // Before 1970 the rounding goes toward negative infinity too.
  ASSERT_TRUE(EncodeTimeAsGeneralizedTime(
      base::WallTime::UnixEpoch() - base::TimeDelta::FromMicroseconds(1),
      &encoded));
  // One microsecond before 1970 is second -1 when rounded down, which is 23:59:59 on 31 December
  // 1969. Plain integer division would round toward zero and give 1970.
  EXPECT_EQ(encoded.year, 1969);
  EXPECT_EQ(encoded.seconds, 59);
  ASSERT_TRUE(GeneralizedTimeToTime(encoded, &back));
  // The way back yields the whole second, so a round trip can lose up to a second but never moves
  // a time forward.
  EXPECT_EQ(back, base::WallTime::UnixEpoch() - base::TimeDelta::FromSeconds(1));
  // The extremes of WallTime lie outside the years a GeneralizedTime can express. The function
  // reports that instead of clamping, and callers must check its result.
  EXPECT_FALSE(EncodeTimeAsGeneralizedTime(base::WallTime::Max(), &encoded));
  EXPECT_FALSE(EncodeTimeAsGeneralizedTime(base::WallTime::Min(), &encoded));
}

TEST(BuiltinVerifyTest, EVPolicyWithEVRowSetsIsEV) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // Registered by the test itself, because VerifyWithBuiltin does not look at ev_row_root. The row
  // must be in place before the verification starts.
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

// An enforcer with CT switched on that judges every chain alike.
class EnabledCTPolicyEnforcer : public CTPolicyEnforcer {
 public:
  // The compliance value is returned for each chain without looking at its timestamps. Tests can
  // therefore choose the policy's verdict and the timestamps independently of each other.
  explicit EnabledCTPolicyEnforcer(uint32_t compliance,
                                   std::string disqualified_log = "")
      : compliance_(compliance), disqualified_log_(disqualified_log) {}
  uint32_t CheckCompliance(const X509Certificate&,
                           const SignedCertificateTimestampAndStatusList&,
                           base::WallTime, const SourcedNetLog&) const override {
    return compliance_;
  }
  // The one disqualified log was disqualified long ago.
  std::optional<base::WallTime> GetLogDisqualificationTime(
      std::string_view log_id) const override {
    if (log_id != disqualified_log_) return std::nullopt;
    return base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(1);
  }
  // This answer is what brings the CT code of the procedure into play. With CT disabled the policy
  // would not be consulted and SCT conditions in root constraints would not be evaluated.
  bool IsCtEnabled() const override { return true; }

 private:
  const uint32_t compliance_;
  const std::string disqualified_log_;
};

// Hands out fixed timestamps for every chain.
class FixedCTVerifier : public CTVerifier {
 public:
  // The list is copied into the output on each call, replacing what was there, so one verifier can
  // serve several candidate paths with the same timestamps.
  explicit FixedCTVerifier(SignedCertificateTimestampAndStatusList scts)
      : scts_(std::move(scts)) {}
  void Verify(const X509Certificate&, std::string_view, std::string_view,
              base::WallTime, SignedCertificateTimestampAndStatusList* output,
              const SourcedNetLog&) const override {
    *output = scts_;
  }

 private:
  const SignedCertificateTimestampAndStatusList scts_;
};

// Makes a timestamp with just the two fields the constraints look at. Nothing is signed: the
// status says what a verifier would have found, so an unverified timestamp is simply one with
// another status.
SignedCertificateTimestampAndStatus Sct(const std::string& log_id,
                                        base::WallTime timestamp,
                                        int32_t status = SCT_STATUS_OK) {
  SignedCertificateTimestampFields fields;
  fields.log_id = log_id;
  fields.timestamp = timestamp;
  return {SignedCertificateTimestamp::Create(std::move(fields)), status};
}

// With CT switched on, a known root's SCT conditions are evaluated over
// the path's valid timestamps: verified, from a log not disqualified.
TEST(BuiltinVerifyTest, RootConstraintSctConditionsWithCtOn) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  const base::WallTime t = UtcDate(2026, 3, 14);
  const base::TimeDelta day = base::TimeDelta::FromDays(1);
  // The two conditions are not opposites. sct_not_after needs at least one valid timestamp at or
  // before the bound; sct_all_after needs every valid timestamp to be later than it. Both fail
  // when there is no valid timestamp.
  RootCertConstraints not_after;
  not_after.sct_not_after = t;
  RootCertConstraints all_after;
  all_after.sct_all_after = t;
  const struct {
    const char* name;
    const RootCertConstraints* set;
    SignedCertificateTimestampAndStatusList scts;
    int error;
  } kCases[] = {
      {"one SCT at the bound", &not_after, {Sct("log-1", t)}, OK},
      {"every SCT later", &not_after, {Sct("log-1", t + day)},
       ERR_CERT_AUTHORITY_INVALID},
      {"early SCT unverified", &not_after,
       {Sct("log-1", t - day, SCT_STATUS_INVALID_SIGNATURE),
        Sct("log-2", t + day)},
       ERR_CERT_AUTHORITY_INVALID},
      {"early SCT from a disqualified log", &not_after,
       {Sct("gone", t - day)}, ERR_CERT_AUTHORITY_INVALID},
      {"no SCT", &not_after, {}, ERR_CERT_AUTHORITY_INVALID},
      {"all after", &all_after, {Sct("log-1", t + day), Sct("log-2", t + day)},
       OK},
      {"one at the bound", &all_after,
       {Sct("log-1", t + day), Sct("log-2", t)}, ERR_CERT_AUTHORITY_INVALID},
      {"none for all-after", &all_after, {}, ERR_CERT_AUTHORITY_INVALID},
      {"disqualified one left out", &all_after,
       {Sct("log-1", t + day), Sct("gone", t)}, OK},
  };
  // The verdict is always compliant, so a failure in the loop can only come from the root's
  // constraint. Timestamps from the log "gone" are disregarded, which helps all_after and hurts
  // not_after.
  EnabledCTPolicyEnforcer enforcer(CT_POLICY_COMPLIES_VIA_SCTS, "gone");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FixedCTVerifier verifier(c.scts);
    VerifySetup setup;
    // Constraint sets apply only to a root trusted through the root store, so the additional
    // anchor has to go first. The next line needs the element this call creates.
    KnownRootOnly(setup);
    setup.known_roots[0].second = {*c.set};
    setup.ct_verifier = &verifier;
    setup.ct_policy_enforcer = &enforcer;
    EXPECT_EQ(VerifyWithBuiltin(setup).error, c.error);
  }
  // CT off: neither set fails, even with no SCT at all.
  for (const RootCertConstraints* set : {&not_after, &all_after}) {
    // No verifier and no enforcer are set. A client without CT cannot judge timestamps, so the
    // conditions are passed over and do not lock out the root.
    VerifySetup off;
    KnownRootOnly(off);
    off.known_roots[0].second = {*set};
    EXPECT_EQ(VerifyWithBuiltin(off).error, OK);
  }
}

// Gives the same requirement level for each host and remembers what it was asked. Tests can thus
// check whether it was consulted at all, and with which name and how many key hashes.
class FixedRequireCTDelegate : public RequireCTDelegate {
 public:
  explicit FixedRequireCTDelegate(CTRequirementLevel level) : level_(level) {}
  CTRequirementLevel IsCTRequiredForHost(
      std::string_view hostname, const X509Certificate&,
      const std::vector<PublicKeyHash>& hashes) const override {
    // The interface is const and may be used from several threads, so the record is kept in
    // mutable members behind a mutex. The readers below take the same lock and return copies.
    std::lock_guard<std::mutex> lock(mutex_);
    asked_hosts_.emplace_back(hostname);
    last_hash_count_ = hashes.size();
    return level_;
  }
  std::vector<std::string> asked_hosts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_hosts_;
  }
  size_t last_hash_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_hash_count_;
  }

 private:
  const CTRequirementLevel level_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_hosts_;
  mutable size_t last_hash_count_ = 0;
};

// With CT switched on: below a known root, the delegate's exception
// overrides the requirement, and without one the timestamps decide; below
// a private root nothing is required and the delegate is not asked.
TEST(BuiltinVerifyTest, RequireCTDelegateOverridesTheRequirement) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  using Level = RequireCTDelegate::CTRequirementLevel;
  // Each case fixes the policy's verdict and the delegate's answer, then names the error and the
  // requirement status they must lead to. The error changes only where the requirement applies and
  // is not met.
  const struct {
    const char* name;
    uint32_t compliance;
    std::optional<Level> level;  // no delegate when absent
    bool known_root;
    int error;
    uint32_t status;
  } kCases[] = {
      {"too few timestamps, no delegate", CT_POLICY_NOT_ENOUGH_SCTS,
       std::nullopt, true, ERR_CERTIFICATE_TRANSPARENCY_REQUIRED,
       CT_REQUIREMENTS_NOT_MET},
      {"too few timestamps, no exception", CT_POLICY_NOT_ENOUGH_SCTS,
       Level::kDefault, true, ERR_CERTIFICATE_TRANSPARENCY_REQUIRED,
       CT_REQUIREMENTS_NOT_MET},
      {"too few timestamps, host excepted", CT_POLICY_NOT_ENOUGH_SCTS,
       Level::kNotRequired, true, OK, CT_REQUIREMENT_OVERRIDDEN},
      {"too few timestamps, every name excepted", CT_POLICY_NOT_DIVERSE_SCTS,
       Level::kNotRequiredAcrossNames, true, OK,
       CT_REQUIREMENT_OVERRIDDEN_APPLIES_ACROSS_NAMES},
      {"compliant, no exception", CT_POLICY_COMPLIES_VIA_SCTS, Level::kDefault,
       true, OK, CT_REQUIREMENTS_MET},
      {"private root", CT_POLICY_NOT_ENOUGH_SCTS, Level::kNotRequired, false,
       OK, CT_NOT_REQUIRED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EnabledCTPolicyEnforcer enforcer(c.compliance);
    std::shared_ptr<FixedRequireCTDelegate> delegate;
    // Without a level the pointer stays null, which is a case of its own: no delegate must lead to
    // the same result as one that answers kDefault.
    if (c.level) delegate = std::make_shared<FixedRequireCTDelegate>(*c.level);
    VerifySetup setup;
    // Otherwise the default additional anchor stays, and the root counts as private.
    if (c.known_root) KnownRootOnly(setup);
    setup.ct_policy_enforcer = &enforcer;
    setup.require_ct_delegate = delegate;
    const Outcome outcome = VerifyWithBuiltin(setup);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.result.ct_requirement_status, c.status);
    // The policy's own verdict is reported unchanged even where an exception overrides it or
    // nothing is required. Only ct_requirement_status reflects the decision.
    EXPECT_EQ(outcome.result.ct_policy_compliance, c.compliance);
    if (!delegate) continue;
    if (c.known_root) {
      // An assertion rather than an expectation, because front() on an empty list is undefined.
      ASSERT_FALSE(delegate->asked_hosts().empty());
      EXPECT_EQ(delegate->asked_hosts().front(), setup.host);
      // The hashes must cover the built path including the root, although the server sent only two
      // certificates. An exception tied to the root's key could not match otherwise.
      EXPECT_EQ(delegate->last_hash_count(), 3u);  // leaf, int, root
    } else {
      EXPECT_TRUE(delegate->asked_hosts().empty());
    }
  }
}

// The system store as the PKI layer's MTC lookup would make it: the path
// to "root" ends in the trust of the MTC anchor `log_id`, which no platform
// store gives (so the root's constraint sets apply). Everything else is the
// real store over `root_store`.
class MtcAnchoredSystemTrustStore : public SystemTrustStore {
 public:
  // Trust and knowledge are kept apart: anchors_ decides where a path may end, while real_ answers
  // questions about versions, constraints and MTC anchors from the root store given here.
  MtcAnchoredSystemTrustStore(std::unique_ptr<TrustStoreVellum> root_store,
                              std::string_view log_id)
      : real_(CreateSystemTrustStore(std::move(root_store), nullptr)) {
    pki::CertificateTrust trust = pki::CertificateTrust::ForTrustAnchor();
    trust.mtc_anchor_id = log_id;
    anchors_.AddCertificate(ParsedChainCert("root"), trust);
  }

  // Only the in-memory store is offered for path building, so a path can end in "root" with the
  // MTC trust and nowhere else.
  pki::TrustStore* GetTrustStore() override { return &anchors_; }
  bool IsKnownRoot(const pki::ParsedCertificate* cert) const override {
    return real_->IsKnownRoot(cert);
  }
  pki::TrustStore* GetPlatformTrustStore() override { return nullptr; }
  // Local trust would exempt the path from the anchor's constraint sets, and the bounds on the
  // index could not be tested.
  bool IsLocallyTrustedRoot(const pki::ParsedCertificate*) override {
    return false;
  }
  int64_t GetVersion() const override { return real_->GetVersion(); }
  std::optional<int64_t> GetMtcMetadataUpdateTime() const override {
    return real_->GetMtcMetadataUpdateTime();
  }
  bool IsKnownMtcAnchor(std::string_view log_id) const override {
    return real_->IsKnownMtcAnchor(log_id);
  }
  std::span<const RootCertConstraints> GetConstraintsForPath(
      const pki::CertPathBuilderResultPath& path) const override {
    return real_->GetConstraintsForPath(path);
  }
  const MtcAnchorInfo* GetMtcAnchorInfo(
      std::string_view log_id) const override {
    return real_->GetMtcAnchorInfo(log_id);
  }
  std::optional<int32_t> GetTrustAnchorHistogramId(
      const pki::CertPathBuilderResultPath& path) const override {
    return real_->GetTrustAnchorHistogramId(path);
  }
  pki::TrustStore* GetQwacTrustStore() override {
    return real_->GetQwacTrustStore();
  }

 private:
  std::unique_ptr<SystemTrustStore> real_;
  pki::TrustStoreInMemory anchors_;
};

// A path whose trust carries an MTC anchor of supplied root-store data:
// once the metadata describes its log, the anchor's revoked ranges decide
// the leaf's revocation by its index and its constraint sets bound that
// index, whether the "VerifyMTCs" feature is on or off; without metadata
// the anchor is never loaded and nothing revokes or bounds the leaf.
TEST(BuiltinVerifyTest, MtcAnchoredPathIsCheckedAgainstTheRevokedRanges) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  static constexpr std::string_view kLog = "log-a";
  // The index is derived from the serial number of the ordinary test leaf, so the cases are
  // expressed relative to it and hold for whatever serial the generated certificate has.
  const std::optional<uint64_t> index =
      MtcIndexFromSerial(ParsedChainCert("leaf")->tbs().serial_number);
  ASSERT_TRUE(index);
  // Several cases use the index minus one. At 0 the unsigned subtraction would wrap to the largest
  // value, and the bound would admit everything.
  ASSERT_GT(*index, 0u);
  const struct {
    const char* name;
    // The first number is the exclusive end and the second the inclusive start. With index 5, {6,
    // 5} covers exactly 5, {5, 0} covers 0 to 4 and {15, 6} begins just above it. {0, 0} is empty.
    MtcRevokedRange range;
    std::optional<uint64_t> index_max;
    bool verify_mtcs;
    bool with_metadata;
    int error;
  } kCases[] = {
      {"index in a revoked range", {*index + 1, *index}, {}, true, true,
       ERR_CERT_REVOKED},
      {"range ends at the index", {*index, 0}, {}, true, true, OK},
      {"range starts above the index", {*index + 10, *index + 1}, {}, true,
       true, OK},
      {"index at its bound", {0, 0}, *index, true, true, OK},
      {"index above its bound", {0, 0}, *index - 1, true, true,
       ERR_CERT_AUTHORITY_INVALID},
      {"feature off, revoked", {*index + 1, *index}, {}, false, true,
       ERR_CERT_REVOKED},
      {"feature off, above its bound", {0, 0}, *index - 1, false, true,
       ERR_CERT_AUTHORITY_INVALID},
      {"no metadata", {*index + 1, *index}, *index - 1, true, false, OK},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Must be set before the store is created, since Create reads the feature here. The following
    // assertion makes sure that the override took hold.
    base::ScopedFeatureStateForTesting feature("VerifyMTCs", c.verify_mtcs);
    ASSERT_EQ(VerifyMtcsEnabled(), c.verify_mtcs);
    RootStoreData data;
    RootStoreMtcAnchor& anchor = data.mtc_anchors.emplace_back();
    anchor.log_id = std::string(kLog);
    // The constraint set is added only when a bound is wanted. An anchor without sets is not
    // restricted.
    if (c.index_max) anchor.constraints.emplace_back().index_max = c.index_max;
    std::optional<MtcMetadata> metadata;
    if (c.with_metadata) {
      metadata.emplace().logs[std::string(kLog)].revoked_ranges = {c.range};
    }
    // The store reads the feature itself.
    std::unique_ptr<TrustStoreVellum> store =
        TrustStoreVellum::Create(std::move(data), metadata);
    // Whether the anchor was loaded depends on the metadata and not on the feature. This is
    // checked before verifying, so a wrong outcome later can be told from a store that was loaded
    // wrongly.
    EXPECT_EQ(store->HoldsMTCAnchor(kLog), c.with_metadata);
    auto proc = CreateCertVerifyProcBuiltin(
        CRLSet::ForTesting({}, {}),
        std::make_unique<MtcAnchoredSystemTrustStore>(std::move(store), kLog),
        CertVerifyProcInstanceParams(), std::nullopt);
    CertVerifyResult result;
    EXPECT_EQ(proc->Verify(ChainOf({"leaf", "int"}), "www.example.org", "",
                           "", 0, &result, SourcedNetLog::Unbound()),
              c.error);
    // Separates the two kinds of failure: a revoked index sets REVOKED, while an index above its
    // bound breaks a constraint and must not look like a revocation.
    EXPECT_EQ(static_cast<bool>(result.cert_status & CERT_STATUS_REVOKED),
              c.error == ERR_CERT_REVOKED);
    // The known-root answer of an MTC-anchored path is the anchor's.
    if (c.error == OK) {
      // Without metadata the anchor is unknown to the root store, so the path passes through the
      // trust set in the test store but is not reported as publicly trusted.
      EXPECT_EQ(result.is_issued_by_known_root, c.with_metadata);
    }
  }
}

// Counts the chains it is asked about; finds no timestamps in any.
class CountingCTVerifier : public CTVerifier {
 public:
  void Verify(const X509Certificate&, std::string_view, std::string_view,
              base::WallTime, SignedCertificateTimestampAndStatusList* output,
              const SourcedNetLog&) const override {
    // Clearing the output tells the procedure that no timestamps were found. The count is atomic
    // and mutable because the interface is const and does not promise a single calling thread.
    output->clear();
    ++calls_;
  }
  int calls() const { return calls_.load(); }

 private:
  mutable std::atomic<int> calls_{0};
};

// A path to an MTC anchor gets no CT processing at all, not even the
// verification of its timestamps; a path to a root does.
TEST(BuiltinVerifyTest, MtcAnchoredPathSkipsTheCtVerifier) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  for (bool mtc_anchored : {false, true}) {
    SCOPED_TRACE(mtc_anchored);
    CountingCTVerifier verifier;
    BuiltinVerifyEnvironment environment;
    environment.ct_verifier = &verifier;
    std::unique_ptr<TrustStoreVellum> store =
        TrustStoreVellum::Create(RootStoreData());
    CertVerifyProcInstanceParams instance;
    std::unique_ptr<SystemTrustStore> system;
    // Both variants verify the same chain to the same root and differ only in whether its trust
    // carries an MTC anchor. The difference in calls is thus due to the anchor alone.
    if (mtc_anchored) {
      system = std::make_unique<MtcAnchoredSystemTrustStore>(std::move(store),
                                                             "log-a");
    } else {
      instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
      system = CreateSystemTrustStore(std::move(store), nullptr);
    }
    auto proc = CreateCertVerifyProcBuiltin(CRLSet::Empty(), std::move(system),
                                            instance, std::nullopt,
                                            environment);
    CertVerifyResult result;
    EXPECT_EQ(proc->Verify(ChainOf({"leaf", "int"}), "www.example.org", "",
                           "", 0, &result, SourcedNetLog::Unbound()),
              OK);
    // The ordinary path must give exactly one call, which also proves that the counting verifier
    // is connected; otherwise the 0 for the MTC path would say nothing.
    EXPECT_EQ(verifier.calls(), mtc_anchored ? 0 : 1);
  }
}

TEST(BuiltinVerifyTest, ResultDescribesTheBuiltPath) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  const char kAnchors[] = "Net.Certificate.TrustAnchor2.Verify";
  // A copy of the counts before the two verifications. The expected additions are made to this
  // copy at the end and compared with the live histogram.
  std::map<int64_t, int64_t> anchors =
      base::GetHistogramSamplesForTesting(kAnchors);
  VerifySetup setup;
  KnownRootOnly(setup);
  Outcome outcome = VerifyWithBuiltin(setup);
  ASSERT_EQ(outcome.error, OK);
  EXPECT_TRUE(outcome.result.is_issued_by_known_root);
  // Leaf, intermediate and the root the path ends in.
  EXPECT_EQ(outcome.result.verified_cert->buffers().size(), 3u);
  // One hash per certificate of the built path, so the root is counted although the server did not
  // send it.
  EXPECT_EQ(outcome.result.public_key_hashes.size(), 3u);
  // No identifier in the data set: 2 stands for "a known root".
  EXPECT_EQ(outcome.result.trust_anchor_histogram_id, 2);
  EXPECT_EQ(outcome.result.ocsp_response_status, kOcspResponseMissing);

  VerifySetup additional;
  outcome = VerifyWithBuiltin(additional);
  ASSERT_EQ(outcome.error, OK);
  EXPECT_FALSE(outcome.result.is_issued_by_known_root);
  // The number 1 stands for an anchor that is not a known root, here the additional one. The known
  // root without an identifier gave 2 above.
  EXPECT_EQ(outcome.result.trust_anchor_histogram_id, 1);
  // Each successful verification counts its anchor's number.
  anchors[2] += 1;
  anchors[1] += 1;
  // Comparing the complete maps also catches a sample recorded under some other number.
  EXPECT_EQ(anchors, base::GetHistogramSamplesForTesting(kAnchors));
}

// A publicly trusted chain records each key's size by position and kind in
// a histogram whose listed sizes have buckets of their own; a chain under
// an additional anchor records nothing.
TEST(BuiltinVerifyTest, KnownRootChainRecordsItsKeySizes) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // The test chain's keys are 2048-bit RSA keys, issued in the BR period.
  const char* const kNames[] = {"CertificateType2.BR.Leaf.RSA",
                                "CertificateType2.BR.Intermediate.RSA",
                                "CertificateType2.BR.Root.RSA"};
  std::map<std::string, std::map<int64_t, int64_t>> before;
  for (const char* name : kNames)
    before[name] = base::GetHistogramSamplesForTesting(name);

  // The private chain goes first, so that its check can compare with the untouched counts.
  VerifySetup additional;
  ASSERT_EQ(VerifyWithBuiltin(additional).error, OK);
  for (const char* name : kNames)
    EXPECT_EQ(before[name], base::GetHistogramSamplesForTesting(name)) << name;

  VerifySetup known;
  KnownRootOnly(known);
  ASSERT_EQ(VerifyWithBuiltin(known).error, OK);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    std::map<int64_t, int64_t> expected = before[name];
    // Each of the three histograms gains one sample of 2048, since the path has exactly one
    // certificate in each position.
    expected[2048] += 1;
    EXPECT_EQ(expected, base::GetHistogramSamplesForTesting(name));
    auto* histogram = static_cast<base::Histogram*>(
        base::StatisticsRecorder::Find(base::Md5NameHash(name), name));
    // The histogram is created when it is first recorded to, which the verification above has
    // done. The assertion stops the test before a null pointer is used.
    ASSERT_NE(histogram, nullptr);
    ASSERT_EQ(histogram->Type(), base::CUSTOM_HISTOGRAM);
    // 0, then v and v + 1 for each of the nine RSA sizes, then the top.
    EXPECT_EQ(histogram->BucketCount(), 19u);
  }
}

TEST(BuiltinVerifyTest, UnparsableLeafIsInvalid) {
  const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  const std::span<const uint8_t> ders[] = {garbage};
  // The certificate object itself refuses such a leaf, so the procedure
  // is handed a parsable one with an unparsable intermediate instead:
  // the intermediate is only left out of path building.
  EXPECT_FALSE(X509Certificate::CreateFromDERCertChain(ders));
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // The string owns the bytes that the span below only views, so it must stay alive until the
  // certificate has been created.
  std::string leaf = test::ChainFile("leaf.der");
  const std::span<const uint8_t> chain[] = {
      {reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size()}, garbage};
  auto cert = X509Certificate::CreateFromDERCertChain(chain);
  ASSERT_TRUE(cert);
  // The empty instance parameters and root store leave no anchor. The expected error therefore
  // says that the leaf has no trusted issuer, and not that the chain is malformed: one bad extra
  // certificate must not turn the result into ERR_CERT_INVALID.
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

namespace net {
namespace {

// The "trust" of each CERT_VERIFY_PROC_ADDITIONAL_CERT entry that making a
// verifier with `instance` logs, in order ("" where an entry has none).
std::vector<std::string> LoggedAdditionalCertTrusts(
    const CertVerifyProcInstanceParams& instance) {
  // The additions are logged while the procedure is being created, before any request with its own
  // log exists. They go to the process-wide log, so the observer has to be attached before the
  // call and removed right after it.
  LockedNetLogRecorder recorder;
  NetLog::Get()->AddObserver(&recorder, NetLogCaptureMode::kDefault);
  auto proc = CreateCertVerifyProcBuiltin(
      CRLSet::Empty(),
      CreateSystemTrustStore(TrustStoreVellum::Create(RootStoreData()),
                             nullptr),
      instance, std::nullopt, BuiltinVerifyEnvironment());
  NetLog::Get()->RemoveObserver(&recorder);
  std::vector<std::string> trusts;
  for (const auto& entry : recorder.Take()) {
    // Other entries can reach the process-wide log in the meantime, so only those about additional
    // certificates are kept.
    if (entry.type != NetLogEventType::CERT_VERIFY_PROC_ADDITIONAL_CERT)
      continue;
    const std::string* trust = base::DictFindString(entry.params, "trust");
    trusts.push_back(trust ? *trust : "");
  }
  return trusts;
}

// Each kind of additional certificate is put into the additional trust store
// with its own trust, and the trust given is what the creation log shows.
TEST(BuiltinVerifyTest, AdditionalCertificatesGetTheTrustOfTheirKind) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // Wraps a certificate without adding constraints. The trust shown in the log then comes from the
  // list it was put in, not from its contents.
  auto with_constraints = [](const std::string& name) {
    CertificateWithConstraints entry;
    entry.certificate = ParsedChainCert(name);
    return entry;
  };
  CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
  instance.additional_trust_anchors_with_enforced_constraints.push_back(
      ParsedChainCert("other-root"));
  instance.additional_trust_anchors_with_constraints.push_back(
      with_constraints("nss-root"));
  instance.additional_trust_leafs.push_back(with_constraints("leaf"));
  instance.additional_trust_anchors_and_leafs.push_back(
      with_constraints("qwac-root"));
  instance.additional_untrusted_authorities.push_back(ParsedChainCert("int"));
  instance.additional_distrusted_spkis.push_back("\x30\x03\x02\x01\x00");

  const std::vector<std::string> trusts = LoggedAdditionalCertTrusts(instance);
  // The order is that of the procedure's creation and not of the lines above: the distrusted key
  // was added last and is logged first, while the untrusted authority closes the list. Anchors
  // whose constraints are enforced must also have basic constraints.
  const std::vector<std::string> expected = {
      "DISTRUSTED",
      "TRUSTED_ANCHOR+enforce_anchor_constraints+require_anchor_basic_constraints",
      "TRUSTED_LEAF",
      "TRUSTED_ANCHOR_OR_LEAF+enforce_anchor_constraints+require_anchor_basic_constraints",
      "TRUSTED_ANCHOR+enforce_anchor_constraints+require_anchor_basic_constraints",
      "TRUSTED_ANCHOR",
      "UNSPECIFIED",
  };
  EXPECT_EQ(trusts, expected);
}

// A trust leaf that is already an additional anchor adds nothing and logs
// nothing.
TEST(BuiltinVerifyTest, TrustLeafAlreadyHeldIsSkipped) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  CertVerifyProcInstanceParams instance;
  // The same certificate is given as an anchor and as a trusted leaf. Anchors with constraints are
  // added before leaves, so the anchor's trust is the one that stays and the second entry is
  // dropped.
  instance.additional_trust_anchors_with_constraints.push_back(
      {ParsedChainCert("leaf"), {}, {}});
  instance.additional_trust_leafs.push_back({ParsedChainCert("leaf"), {}, {}});
  EXPECT_EQ(LoggedAdditionalCertTrusts(instance), (std::vector<std::string>{
                        "TRUSTED_ANCHOR+enforce_anchor_constraints+"
                        "require_anchor_basic_constraints"}));
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// The factory hands the MTC metadata of its parameters to the root store.
TEST(BuiltinVerifyTest, FactoryLoadsTheRootStoreWithTheMtcMetadata) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // Switched on before the factory runs, since the root store is created inside it.
  base::ScopedFeatureStateForTesting mtcs("VerifyMTCs", true);
  CertVerifyProcImplParams impl;
  impl.crl_set = CRLSet::Empty();
  impl.root_store_data = RootStoreData();
  // The metadata travels apart from the root store data. Only the update time is filled in, which
  // is enough to recognise it in the log below.
  impl.root_store_extra.emplace();
  impl.root_store_extra->update_time = 1767000000;
  CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ParsedChainCert("root"));
  // Goes through the factory instead of assembling the store by hand as the test of the version
  // line does. What is under test is that root_store_extra is passed along.
  auto proc = BuiltinCertVerifyProcFactory().CreateCertVerifyProc(impl, instance);

  NetLog net_log;
  LockedNetLogRecorder recorder;
  net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  CertVerifyResult result;
  EXPECT_EQ(proc->Verify(ChainOf({"leaf", "int"}), "www.example.org", "", "",
                         0, &result,
                         SourcedNetLog::Make(&net_log,
                                             NetLogSourceType::CERT_VERIFIER_JOB)),
            OK);
  net_log.RemoveObserver(&recorder);
  int lines = 0;
  for (const auto& entry : recorder.Take()) {
    if (entry.type != NetLogEventType::CERT_VERIFY_PROC_VELLUM_ROOT_STORE_VERSION)
      continue;
    ++lines;
    EXPECT_EQ(base::DictFindInt(entry.params, "mtc_metadata_update_time"),
              1767000000);
  }
  // The line must appear exactly once. If the factory dropped the metadata, the time would be
  // missing from it and the check in the loop would fail.
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace net
