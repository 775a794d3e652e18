/*
 * Runs the path builder over prepared certificate cases and checks which paths it reports, which
 * one it ranks best and which errors it attaches. Each test makes a Fixture, which loads a case,
 * feeds its intermediates to an issuer source and, unless told not to, its roots to the trust
 * store; the test may then change the store or the delegate before it calls Run(). A parameterized
 * suite compares the verdicts with those of outside verifiers, and the single tests cover search
 * order, limits, delegate hooks, trust settings, time and policies.
 */
#include "net/cert/pki/path_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/cert/pki/cert_issuer_source_static.h"
#include "net/cert/pki/chain_test_util.h"
#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parse_certificate.h"
#include "net/cert/pki/simple_path_builder_delegate.h"
#include "net/cert/pki/trust_store_in_memory.h"

namespace net::pki {
namespace {

using test::LoadChainCert;

constexpr uint8_t kPolicy1[] = {0x2b, 0x06, 0x01, 0x04, 0x01,
                                0x86, 0x8d, 0x1f, 0x01};  // 1.3.6.1.4.1.99999.1
// Differs from kPolicy1 in the last byte alone, so the two are distinct policies under the same
// parent.
constexpr uint8_t kPolicy2[] = {0x2b, 0x06, 0x01, 0x04, 0x01,
                                0x86, 0x8d, 0x1f, 0x02};

// Gives a time relative to the moment at which the chains are meant to be verified: 0 is that
// moment and negative values lie before it.
der::GeneralizedTime TimeAt(int64_t seconds_since_verify_time) {
  der::GeneralizedTime time;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so do not compile
  // in a function that returns one.
  EXPECT_TRUE(der::PosixTimeToGeneralizedTime(
      test::ChainsVerifyTime() + seconds_since_verify_time, &time));
  return time;
}

// One builder over a case of make_chains.sh, with the roots as plain
// anchors unless the test fills the store itself.
struct Fixture {
  // Reads the case first, since the certificate names come from it. Pass add_roots as false when
  // the test needs other trust for a root than that of a plain anchor.
  explicit Fixture(const std::string& case_name, bool add_roots = true)
      : chain(test::ReadChainCase(case_name)) {
    // Intermediates go only into the issuer source, so the store holds no trust setting for them
    // unless a test adds one.
    for (const std::string& name : chain.intermediates) {
      intermediates.AddCert(LoadChainCert(name));
    }
    if (add_roots) {
      for (const std::string& name : chain.roots) {
        store.AddTrustAnchor(LoadChainCert(name));
      }
    }
  }

  // Builds a new CertPathBuilder on each call, because a builder runs its search only once; a test
  // can therefore call this repeatedly with different inputs. The defaults accept any policy,
  // require none, judge at the verification time, set no iteration limit and stop at the first
  // valid path.
  CertPathBuilder::Result Run(
      CertPathBuilderDelegate* with_delegate = nullptr,
      std::set<der::Input> policies = {der::Input(kAnyPolicyOid)},
      InitialExplicitPolicy explicit_policy = InitialExplicitPolicy::kFalse,
      int64_t time_offset = 0, uint32_t iteration_limit = 0,
      bool explore_all = false) {
    CertPathBuilder builder(LoadChainCert(chain.target), &store,
                            with_delegate ? with_delegate : &delegate,
                            TimeAt(time_offset), KeyPurpose::SERVER_AUTH,
                            explicit_policy, policies,
                            InitialPolicyMappingInhibit::kFalse,
                            InitialAnyPolicyInhibit::kFalse);
    // The store, this source and the default delegate are members of the fixture, so they outlive
    // the search as the builder requires.
    builder.AddCertIssuerSource(&intermediates);
    builder.SetIterationLimit(iteration_limit);
    builder.SetExploreAllPaths(explore_all);
    return builder.Run();
  }

  test::ChainCase chain;
  CertIssuerSourceStatic intermediates;
  TrustStoreInMemory store;
  SimplePathBuilderDelegate delegate{
      1024, SimplePathBuilderDelegate::DigestPolicy::kStrong};
};

// Lists each path's length and errors for failure messages, so that a failed check shows what the
// search tried.
std::string Describe(const CertPathBuilder::Result& result) {
  std::string text;
  for (const auto& path : result.paths) {
    text += "path of " + std::to_string(path->certs.size()) + ":\n" +
            path->errors.ToDebugString();
  }
  return text;
}

// One row of the oracle suite: the case to load and the error its best path must carry. A row with
// a dissenter must also set rule_followed, which is printed if that oracle stops dissenting.
struct OracleCase {
  const char* name;
  CertErrorId expected_error;  // null: the path is valid
  // Where the three oracles do not agree: the one the verifier parts from,
  // and the rule it follows instead.
  std::optional<test::Oracle> dissenter = std::nullopt;
  const char* rule_followed = nullptr;
};

// RFC 5280 6.1.3-6.1.5: a requireExplicitPolicy constraint of 0 demands a
// valid policy tree all the way down. certtool does not process policy
// constraints and passes the leaf; openssl and vfychain reject it, as we do.
constexpr char kExplicitPolicyRule[] =
    "RFC 5280 explicit policy: an empty valid policy tree under "
    "requireExplicitPolicy fails the path";

class ChainOracleTest : public testing::TestWithParam<OracleCase> {};

// Each chain is judged as the outside verifiers judged it, for the reason
// the case was made for; where they disagree, as the row's rule says.
TEST_P(ChainOracleTest, AgreesWithTheOraclesAndNamesTheFault) {
  // An empty ChainsDir() fails the test here, before the fixture tries to read a case.
  ASSERT_FALSE(test::ChainsDir().empty());
  Fixture fixture(GetParam().name);
  const CertPathBuilder::Result result = fixture.Run();
  const bool valid = result.HasValidPath();
  for (test::Oracle oracle : test::kOracles) {
    SCOPED_TRACE(test::OracleName(oracle));
    // Each oracle must have a recorded verdict; without this check a missing one could pass for a
    // rejection or an acceptance.
    ASSERT_TRUE(fixture.chain.OracleJudged(oracle));
    // An empty optional equals no oracle, so rows without a dissenter go to the else branch for
    // every oracle and need full agreement.
    if (GetParam().dissenter == oracle) {
      EXPECT_NE(valid, fixture.chain.OracleAccepts(oracle))
          << "the oracles agree now; drop the row's rule: "
          << GetParam().rule_followed;
    } else {
      EXPECT_EQ(valid, fixture.chain.OracleAccepts(oracle)) << Describe(result);
    }
  }
  // Ties the verdict to the row itself: agreeing with the oracles is not enough when the row
  // expects the opposite result.
  EXPECT_EQ(valid, GetParam().expected_error == nullptr);
  // Even a case that reaches no anchor, such as untrusted-root, must report a path, since the
  // error that explains the failure is kept there.
  const CertPathBuilderResultPath* best = result.GetBestPathPossiblyInvalid();
  ASSERT_NE(best, nullptr);
  if (GetParam().expected_error) {
    EXPECT_TRUE(best->errors.ContainsError(GetParam().expected_error))
        << best->errors.ToDebugString();
  }
}

// The generator below turns each case name into a test name. GoogleTest refuses hyphens there, so
// "wrong-eku" becomes "wrong_eku"; two cases that differ only in hyphen against underscore would
// collide.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainOracleTest,
    testing::Values(
        OracleCase{"ok", nullptr},
        OracleCase{"expired", cert_errors::kValidityFailedNotAfter},
        OracleCase{"wrong-eku", cert_errors::kEkuLacksServerAuth},
        OracleCase{"bad-signature", cert_errors::kVerifySignedDataFailed},
        OracleCase{"path-length", cert_errors::kMaxPathLengthViolated},
        OracleCase{"no-key-cert-sign", cert_errors::kKeyCertSignBitNotSet},
        OracleCase{"name-constraints-ok", nullptr},
        OracleCase{"name-constraints-violated",
                   cert_errors::kNotPermittedByNameConstraints},
        OracleCase{"policy-ok", nullptr},
        OracleCase{"policy-missing", cert_errors::kNoValidPolicy,
                   test::Oracle::kGnutls, kExplicitPolicyRule},
        OracleCase{"policy-other", cert_errors::kNoValidPolicy,
                   test::Oracle::kGnutls, kExplicitPolicyRule},
        OracleCase{"policy-mapped", nullptr},
        OracleCase{"cross-signed", nullptr},
        OracleCase{"untrusted-root", cert_errors::kNoIssuersFound}),
    [](const testing::TestParamInfo<OracleCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// Only root A is trusted here. The branch through root B is tried first and fails, and the search
// must back out of it and go on to the intermediate issued by root A.
TEST(PathBuilderTest, CrossSignedTriesTheSecondIssuerAndReportsBothPaths) {
  Fixture fixture("cross-signed");
  const CertPathBuilder::Result result = fixture.Run();
  ASSERT_EQ(result.paths.size(), 2u) << Describe(result);
  const CertPathBuilderResultPath& first = *result.paths[0];
  EXPECT_FALSE(first.IsValid());
  // Certificates are compared by their DER bytes, not by object identity.
  EXPECT_EQ(first.certs.back()->der_cert(), LoadChainCert("root-b")->der_cert());
  EXPECT_TRUE(first.errors.ContainsError(cert_errors::kNoIssuersFound));
  // The best index moves from the failed path 0 to the valid path 1, so the best path need not be
  // the first one found.
  EXPECT_EQ(result.best_result_index, 1u);
  const CertPathBuilderResultPath* best = result.GetBestValidPath();
  ASSERT_NE(best, nullptr);
  // The target comes first, then the intermediate at index 1 and the anchor last, which is also
  // what GetTrustedCert() returns.
  ASSERT_EQ(best->certs.size(), 3u);
  EXPECT_EQ(best->certs[1]->der_cert(), LoadChainCert("int-x-by-a")->der_cert());
  EXPECT_EQ(best->GetTrustedCert()->der_cert(),
            LoadChainCert("root-a")->der_cert());
}

TEST(PathBuilderTest, ExploreAllPathsFindsEveryValidPath) {
  Fixture fixture("cross-signed");
  // With both roots trusted the first branch already succeeds, so a second path can only appear
  // because explore_all keeps the search going.
  fixture.store.AddTrustAnchor(LoadChainCert("root-b"));
  const CertPathBuilder::Result result =
      fixture.Run(nullptr, {der::Input(kAnyPolicyOid)},
                  InitialExplicitPolicy::kFalse, 0, 0, /*explore_all=*/true);
  ASSERT_EQ(result.paths.size(), 2u) << Describe(result);
  EXPECT_TRUE(result.paths[0]->IsValid());
  EXPECT_TRUE(result.paths[1]->IsValid());
  // Both paths are valid, and the earlier one stays the best.
  EXPECT_EQ(result.best_result_index, 0u);
}

// The whole search takes five issuers, and the branch through root B comes first. A limit of 2 is
// spent on the intermediate issued by root B and on root B itself, so the branch that leads to
// root A is never reached.
TEST(PathBuilderTest, IterationLimitStopsBeforeTheSecondIssuer) {
  Fixture fixture("cross-signed");
  const CertPathBuilder::Result result =
      fixture.Run(nullptr, {der::Input(kAnyPolicyOid)},
                  InitialExplicitPolicy::kFalse, 0, /*iteration_limit=*/2);
  EXPECT_TRUE(result.exceeded_iteration_limit);
  EXPECT_FALSE(result.HasValidPath());
  EXPECT_EQ(result.iteration_count, 2u);
  // The limit is recorded both as a flag on the result and as an error on the reported path.
  EXPECT_TRUE(result.GetBestPathPossiblyInvalid()->errors.ContainsError(
      cert_errors::kIterationLimitExceeded));
}

// A clock that moves on by one at every reading.
struct SteppingClock {
  int64_t now = 0;
  // Returns the value before the step, so the first reading is 0 and the fifth is 4.
  int64_t operator()() { return now++; }
};

TEST(PathBuilderTest, DeadlineIsReadFromTheInjectedClock) {
  struct Case {
    int64_t deadline;
    bool valid;
    bool exceeded;
  };
  // The cross-signed search reads the clock (0, 1, ...) before each of
  // its five issuers (root B offering itself as its own issuer counts);
  // the valid path is reached at the fifth.
  for (const Case& c : {Case{-1, false, true}, Case{3, false, true},
                        Case{4, true, false}}) {
    Fixture fixture("cross-signed");
    // The count is shared, so copies of the callable all advance the same clock.
    auto clock = std::make_shared<SteppingClock>();
    fixture.delegate.SetDeadline(c.deadline, [clock] { return (*clock)(); });
    // A reading equal to the deadline still passes. With deadline 4 the readings 0 to 4 all pass
    // and the fifth issuer completes the valid path; with 3 the fifth reading, 4, is too late;
    // with -1 the first reading, 0, already is.
    const CertPathBuilder::Result result = fixture.Run();
    EXPECT_EQ(result.HasValidPath(), c.valid) << c.deadline;
    EXPECT_EQ(result.exceeded_deadline, c.exceeded) << c.deadline;
    if (c.exceeded) {
      // Holds for deadline -1 too: no issuer has been tried then, yet a path must exist to carry
      // the error.
      EXPECT_TRUE(result.GetBestPathPossiblyInvalid()->errors.ContainsError(
          cert_errors::kDeadlineExceeded));
    }
  }
}

// A delegate that refuses paths to one root and keeps data with each path.
class RecordingDelegate : public SimplePathBuilderDelegate {
 public:
  // Holds the position, counted from 1, at which the delegate saw the path.
  struct Data : CertPathBuilderDelegateData {
    int order = 0;
  };
  // Passes the base class the same settings as the fixture's own delegate, so only the hooks
  // overridden below make a difference.
  explicit RecordingDelegate(der::Input refused_root)
      : SimplePathBuilderDelegate(1024, DigestPolicy::kStrong),
        refused_root_(refused_root) {}

  // Runs for failed paths as well, so the count and the data cover every candidate.
  void CheckPathAfterVerification(const CertPathBuilder&,
                                  CertPathBuilderResultPath* path) override {
    auto data = std::make_unique<Data>();
    data->order = ++checked_;
    path->delegate_data = std::move(data);
    // Adding the error here makes an otherwise valid path invalid, which sends the search on to
    // the next issuer.
    if (path->certs.back()->der_cert() == refused_root_) {
      path->errors.GetOtherErrors()->AddError(cert_errors::kCertIsNotTrustAnchor);
    }
  }
  bool IsDebugLogEnabled() override { return true; }
  // Copies the message into a string, because a string_view does not keep the characters alive
  // after the call.
  void DebugLog(std::string_view message) override {
    log_.emplace_back(message);
  }

  int checked_ = 0;
  std::vector<std::string> log_;

 private:
  der::Input refused_root_;
};

TEST(PathBuilderTest, DelegateChecksEveryPathAndKeepsItsData) {
  Fixture fixture("cross-signed");
  // Root B is trusted as well, so the refusal of the first path comes from the delegate and not
  // from the store.
  fixture.store.AddTrustAnchor(LoadChainCert("root-b"));
  const auto root_b = LoadChainCert("root-b");
  RecordingDelegate delegate(root_b->der_cert());
  const CertPathBuilder::Result result = fixture.Run(&delegate);
  ASSERT_EQ(result.paths.size(), 2u) << Describe(result);
  EXPECT_FALSE(result.paths[0]->IsValid());
  EXPECT_TRUE(result.paths[1]->IsValid());
  EXPECT_EQ(delegate.checked_, 2);
  for (size_t i = 0; i < result.paths.size(); ++i) {
    // The cast is sound because this delegate attaches a Data object to each path it is shown.
    // Order i + 1 at index i proves that paths are reported in the order they were checked.
    const auto* data = static_cast<const RecordingDelegate::Data*>(
        result.paths[i]->delegate_data.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->order, static_cast<int>(i) + 1);
  }
  EXPECT_FALSE(delegate.log_.empty());
}

// The same chain is judged under four trust settings for its root. Only an anchor makes it valid;
// trust as a leaf does not let the root serve as an issuer that ends the path.
TEST(PathBuilderTest, TrustOfTheStoreDecides) {
  struct Case {
    const char* what;
    CertificateTrust trust;
    bool valid;
    CertErrorId error;
  };
  const auto root = LoadChainCert("root");
  for (const Case& c :
       {Case{"anchor", CertificateTrust::ForTrustAnchor(), true, nullptr},
        Case{"distrusted", CertificateTrust::ForDistrusted(), false,
             cert_errors::kDistrustedByTrustStore},
        Case{"unspecified", CertificateTrust::ForUnspecified(), false,
             cert_errors::kNoIssuersFound},
        Case{"leaf only", CertificateTrust::ForTrustedLeaf(), false,
             cert_errors::kNoIssuersFound}}) {
    // The roots are left out so that the setting under test is the only one the store has for this
    // root.
    Fixture fixture("ok", /*add_roots=*/false);
    fixture.store.AddCertificate(root, c.trust);
    const CertPathBuilder::Result result = fixture.Run();
    EXPECT_EQ(result.HasValidPath(), c.valid) << c.what;
    if (c.error) {
      EXPECT_TRUE(result.AnyPathContainsError(c.error))
          << c.what << Describe(result);
    }
  }
}

TEST(PathBuilderTest, DistrustedKeyRefusesTheIntermediate) {
  Fixture fixture("ok");
  // Distrust goes by public key, not by certificate, and it prevails although the root above is
  // still a plain anchor.
  fixture.store.AddDistrustedSpki(LoadChainCert("int")->tbs().spki_tlv.AsString());
  const CertPathBuilder::Result result = fixture.Run();
  EXPECT_FALSE(result.HasValidPath());
  EXPECT_TRUE(result.GetBestPathPossiblyInvalid()->errors.ContainsError(
      cert_errors::kDistrustedByTrustStore));
}

// The case has no trusted root, so the target's own trust is the only way to a valid path. That
// path has one certificate, which is both the target and the trusted one.
TEST(PathBuilderTest, TrustedLeafIsAPathByItself) {
  Fixture fixture("untrusted-root");
  fixture.store.AddTrustedLeaf(LoadChainCert("leaf-x"));
  const CertPathBuilder::Result result = fixture.Run();
  const CertPathBuilderResultPath* best = result.GetBestValidPath();
  ASSERT_NE(best, nullptr) << Describe(result);
  EXPECT_EQ(best->certs.size(), 1u);
  EXPECT_NE(best->GetTrustedCert(), nullptr);
}

TEST(PathBuilderTest, ValidityIsJudgedAtTheGivenTime) {
  Fixture fixture("ok");
  // The certificates were made two days before the verification time.
  const CertPathBuilder::Result early =
      fixture.Run(nullptr, {der::Input(kAnyPolicyOid)},
                  InitialExplicitPolicy::kFalse, -3 * 86400);
  EXPECT_FALSE(early.HasValidPath());
  EXPECT_TRUE(early.GetBestPathPossiblyInvalid()->errors.ContainsError(
      cert_errors::kValidityFailedNotBefore));
  // The same fixture succeeds at offset 0, which shows that time alone caused the failure.
  EXPECT_TRUE(fixture.Run().HasValidPath());
}

// A plain anchor is only a name and a key; with its constraints enforced
// its path length counts.
TEST(PathBuilderTest, AnchorConstraintsCountOnlyWhenEnforced) {
  // The intermediate itself is the anchor and the root is left out, so each path must end at the
  // certificate whose path length is in question.
  for (const bool enforce : {false, true}) {
    Fixture fixture("path-length", /*add_roots=*/false);
    const auto anchor = LoadChainCert("int-pl0");
    if (enforce) {
      fixture.store.AddTrustAnchorWithConstraints(anchor);
    } else {
      fixture.store.AddTrustAnchor(anchor);
    }
    const CertPathBuilder::Result result = fixture.Run();
    EXPECT_EQ(result.HasValidPath(), !enforce) << Describe(result);
    if (enforce) {
      EXPECT_TRUE(result.GetBestPathPossiblyInvalid()->errors.ContainsError(
          cert_errors::kMaxPathLengthViolated));
    }
  }
}

// Checks the policies reported for the best path: those that hold for the chain, cut down to what
// the caller accepts. With {p1, p2} accepted, a chain good for p1 alone reports {p1}; with only
// {p2} accepted nothing is left, and the path fails because a policy is required.
TEST(PathBuilderTest, UserConstrainedPolicySet) {
  struct Case {
    const char* chain;
    std::set<der::Input> initial;
    InitialExplicitPolicy explicit_policy;
    bool valid;
    std::set<der::Input> constrained;
  };
  const der::Input any(kAnyPolicyOid), p1(kPolicy1), p2(kPolicy2);
  const Case cases[] = {
      {"policy-ok", {any}, InitialExplicitPolicy::kFalse, true, {p1}},
      // Mapped policies are reported in the anchor's domain.
      {"policy-mapped", {any}, InitialExplicitPolicy::kFalse, true, {p1}},
      {"policy-ok", {p1, p2}, InitialExplicitPolicy::kFalse, true, {p1}},
      {"policy-ok", {p2}, InitialExplicitPolicy::kTrue, false, {}},
      // No policies anywhere: fine unless the caller requires one.
      {"ok", {any}, InitialExplicitPolicy::kFalse, true, {}},
      {"ok", {any}, InitialExplicitPolicy::kTrue, false, {}},
  };
  for (const Case& c : cases) {
    Fixture fixture(c.chain);
    const CertPathBuilder::Result result =
        fixture.Run(nullptr, c.initial, c.explicit_policy);
    const CertPathBuilderResultPath* best = result.GetBestPathPossiblyInvalid();
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->IsValid(), c.valid) << c.chain << Describe(result);
    // Compared for failed paths too, which must report an empty set.
    EXPECT_EQ(best->user_constrained_policy_set, c.constrained) << c.chain;
  }
}

}  // namespace
}  // namespace net::pki
