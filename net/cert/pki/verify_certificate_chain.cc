/*
 * Walks a certificate path from the last certificate down to the target, applying the path
 * validation steps of RFC 5280 and recording problems instead of stopping at the first one.
 * VerifyCertificateChain rejects an empty list, then hands the path to a single-use PathVerifier.
 * Its Run takes the first key, name and limits from the last certificate, then for each one below
 * checks it against that state before replacing the state with the certificate's own values.
 * Policies are gathered in a PolicyGraph along the way and are evaluated only in WrapUp, after the
 * target has added its level. The order of these steps matters, because a certificate must be
 * judged by what its issuers allow and not by its own extensions.
 */
#include "net/cert/pki/verify_certificate_chain.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parse_certificate.h"
#include "net/cert/pki/verify_signed_data.h"

namespace net::pki {

namespace {

using der::Input;

// The certificate-transparency precertificate poison (RFC 6962 3.1).
constexpr uint8_t kCtPoisonOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0xd6,
                                    0x79, 0x02, 0x04, 0x03};

bool Contains(const std::vector<Input>& oids, Input oid) {
  return std::find(oids.begin(), oids.end(), oid) != oids.end();
}

// The valid policy tree of RFC 5280 6.1.2, kept as a graph of levels
// (a node may have several parents) so that mappings cannot make it grow
// exponentially. A level is the state after the certificate at that depth.
class PolicyGraph {
 public:
  // Level 0 stands for the state before any certificate: one anyPolicy node that expects
  // anyPolicy. A first certificate asserting policy A finds no node expecting A and so hangs its
  // node under this one.
  PolicyGraph() {
    levels_.push_back({Node{Input(kAnyPolicyOid), {Input(kAnyPolicyOid)}, {}}});
  }

  // Null is represented by having no levels at all. It is final: AddLevel and ApplyMappings return
  // at once on a null graph, so a later certificate cannot bring policies back.
  bool is_null() const { return levels_.empty(); }
  void SetNull() { levels_.clear(); }

  // RFC 5280 6.1.3 (d): a certificate's policies become the next level.
  void AddLevel(const std::vector<Input>& policies, bool any_policy_allowed) {
    if (is_null()) return;
    const Level& previous = levels_.back();
    Level next;
    for (const Input& policy : policies) {
      if (policy == Input(kAnyPolicyOid)) continue;
      std::vector<size_t> parents;
      for (size_t i = 0; i < previous.size(); ++i) {
        if (previous[i].expected.contains(policy)) parents.push_back(i);
      }
      // The anyPolicy node adopts a policy only when no node expects it by name. After a mapping
      // of A to B, a B in the next certificate therefore belongs under A and not also under
      // anyPolicy.
      if (parents.empty()) {
        if (const auto any = FindIn(previous, Input(kAnyPolicyOid))) {
          parents.push_back(*any);
        }
      }
      if (!parents.empty()) next.push_back(Node{policy, {policy}, parents});
    }
    // Nodes before this index come from policies the certificate names; those after it are created
    // by expanding its anyPolicy.
    const size_t explicit_count = next.size();
    // An allowed anyPolicy carries on every expected policy the certificate did not name. The
    // anyPolicy node of the previous level expects itself, so this is also how an anyPolicy node
    // reaches the new level.
    if (any_policy_allowed && Contains(policies, Input(kAnyPolicyOid))) {
      for (size_t i = 0; i < previous.size(); ++i) {
        for (const Input& expected : previous[i].expected) {
          const auto found = FindIn(next, expected);
          if (!found) {
            next.push_back(Node{expected, {expected}, {i}});
          } else if (*found >= explicit_count) {
            next[*found].parents.push_back(i);
          }
        }
      }
    }
    // The push may reallocate levels_ and leave the reference `previous` dangling, so it must not
    // be used from here on.
    levels_.push_back(std::move(next));
    if (levels_.back().empty()) SetNull();
  }

  // RFC 5280 6.1.4 (b), on the level of the certificate that maps.
  void ApplyMappings(const std::vector<ParsedPolicyMapping>& mappings,
                     bool mapping_allowed) {
    if (is_null()) return;
    // Mappings are grouped by issuer policy because the expected set is replaced as a whole below.
    // With A to B and A to C, node A must end up expecting {B, C}; applied one at a time, the
    // second would overwrite the first.
    std::map<Input, std::set<Input>> by_issuer_policy;
    for (const ParsedPolicyMapping& mapping : mappings) {
      by_issuer_policy[mapping.issuer_domain_policy].insert(
          mapping.subject_domain_policy);
    }
    Level& level = levels_.back();
    for (const auto& [issuer_policy, subject_policies] : by_issuer_policy) {
      const auto found = FindIn(level, issuer_policy);
      if (!mapping_allowed) {
        // Erasing shifts the indices of later nodes, which is harmless only because no level below
        // exists yet to refer to them as parents. The next certificate's AddLevel must therefore
        // come after this call.
        if (found) level.erase(level.begin() + *found);
      } else if (found) {
        // The node keeps its own policy and changes only what it expects, so the graph still
        // remembers the issuer's name for a policy that the certificates below know by another.
        level[*found].expected = subject_policies;
      } else if (const auto any = FindIn(level, Input(kAnyPolicyOid))) {
        level.push_back(
            Node{issuer_policy, subject_policies, level[*any].parents});
      }
    }
    if (level.empty()) SetNull();
  }

  // RFC 5280 6.1.5 (g): the policies of the anchor's domain that the path
  // allows, narrowed to the caller's set.
  std::set<Input> UserConstrainedPolicies(
      const std::set<Input>& user_initial_policy_set) const {
    std::set<Input> result;
    if (is_null()) return result;
    // Liveness needs a last level to start from, hence the null test before this call.
    const std::vector<std::vector<bool>> alive = AliveNodes();
    std::set<Input> authority;
    // A policy belongs to the anchor's domain when its node hangs directly under anyPolicy. If the
    // first certificate asserts A and maps it to B, and the next asserts B, node B has parent A,
    // so the result names A and not B. Depth starts at 1 because level 0 has no parents.
    for (size_t depth = 1; depth < levels_.size(); ++depth) {
      for (size_t i = 0; i < levels_[depth].size(); ++i) {
        const Node& node = levels_[depth][i];
        if (!alive[depth][i] || node.policy == Input(kAnyPolicyOid)) continue;
        for (size_t parent : node.parents) {
          if (levels_[depth - 1][parent].policy == Input(kAnyPolicyOid)) {
            authority.insert(node.policy);
          }
        }
      }
    }
    // An anyPolicy node on the last level means that the path places no limit on policies, so each
    // policy the caller asked for is granted even if no certificate names it.
    const bool any_leaf =
        FindIn(levels_.back(), Input(kAnyPolicyOid)).has_value();
    // A caller that accepts any policy gets what the path itself establishes, with anyPolicy added
    // when that survives to the last level.
    if (user_initial_policy_set.contains(Input(kAnyPolicyOid))) {
      result = authority;
      if (any_leaf) result.insert(Input(kAnyPolicyOid));
      return result;
    }
    for (const Input& policy : user_initial_policy_set) {
      if (any_leaf || authority.contains(policy)) result.insert(policy);
    }
    return result;
  }

 private:
  struct Node {
    Input policy;
    std::set<Input> expected;
    std::vector<size_t> parents;  // indices into the level above
  };
  using Level = std::vector<Node>;

  static std::optional<size_t> FindIn(const Level& level, Input policy) {
    for (size_t i = 0; i < level.size(); ++i) {
      if (level[i].policy == policy) return i;
    }
    return std::nullopt;
  }

  // A node counts only while some chain of children reaches the last level
  // (the pruning of 6.1.3 (d)(3), done once at the end).
  std::vector<std::vector<bool>> AliveNodes() const {
    std::vector<std::vector<bool>> alive(levels_.size());
    for (size_t depth = 0; depth < levels_.size(); ++depth) {
      alive[depth].assign(levels_[depth].size(), depth + 1 == levels_.size());
    }
    // Going from the deepest level up means that a level's marks are complete before they are
    // passed on. If A and B are on level 1 and level 2 holds only a child of A, then A is marked
    // and B stays dead.
    for (size_t depth = levels_.size() - 1; depth > 0; --depth) {
      for (size_t i = 0; i < levels_[depth].size(); ++i) {
        if (!alive[depth][i]) continue;
        for (size_t parent : levels_[depth][i].parents) {
          alive[depth - 1][parent] = true;
        }
      }
    }
    return alive;
  }

  // Index 0 is the initial state, and each AddLevel that does not end in null appends one level.
  // Parent indices refer to positions in the level just before, so nodes of a level must not be
  // moved once another level follows it.
  std::vector<Level> levels_;
};

// The extensions that may be critical without causing an error. Adding an OID here makes
// CheckCriticalExtensions accept it on any certificate, so it belongs here only if ignoring its
// content would be harmless or its content is enforced.
bool IsKnownExtension(Input oid) {
  static constexpr Input kKnown[] = {
      Input(kBasicConstraintsOid),    Input(kKeyUsageOid),
      Input(kExtKeyUsageOid),         Input(kSubjectAltNameOid),
      Input(kNameConstraintsOid),     Input(kCertificatePoliciesOid),
      Input(kPolicyMappingsOid),      Input(kPolicyConstraintsOid),
      Input(kInhibitAnyPolicyOid),    Input(kSubjectKeyIdentifierOid),
      Input(kAuthorityKeyIdentifierOid), Input(kAuthorityInfoAccessOid),
      Input(kCrlDistributionPointsOid),
  };
  return std::find(std::begin(kKnown), std::end(kKnown), oid) !=
         std::end(kKnown);
}

// A non-critical extension passes whether known or not. The poison exception is offered for the
// target alone: the calls for the root and the intermediates pass false.
void CheckCriticalExtensions(const ParsedCertificate& cert,
                             bool accept_ct_poison, CertErrors* errors) {
  for (const auto& [oid, extension] : cert.extensions()) {
    if (!extension.critical || IsKnownExtension(oid)) continue;
    if (accept_ct_poison && oid == Input(kCtPoisonOid)) continue;
    errors->AddError(cert_errors::kUnconsumedCriticalExtension,
                     "oid: " + der::OidToText(oid));
  }
}

// Both ends of the period are inclusive: a time equal to notBefore or to notAfter passes.
void CheckValidity(const ParsedCertificate& cert,
                   const der::GeneralizedTime& time, CertErrors* errors) {
  if (time < cert.tbs().validity_not_before) {
    errors->AddError(cert_errors::kValidityFailedNotBefore);
  }
  if (cert.tbs().validity_not_after < time) {
    errors->AddError(cert_errors::kValidityFailedNotAfter);
  }
}

// One purpose together with the errors to report for it. `lacks` is for an extended key usage with
// neither the purpose nor anyExtendedKeyUsage, `lacks_but_any` for one that offers just the latter
// where that is not enough.
struct PurposeOids {
  Input oid;
  CertErrorId lacks;
  CertErrorId lacks_but_any;
  bool strict;
  bool server;
};

// No value means that there is no purpose to enforce, and CheckKeyPurpose then skips the key usage
// test as well.
std::optional<PurposeOids> OidsFor(KeyPurpose purpose) {
  switch (purpose) {
    case KeyPurpose::ANY_EKU:
      return std::nullopt;
    case KeyPurpose::SERVER_AUTH:
    case KeyPurpose::SERVER_AUTH_STRICT:
      return PurposeOids{Input(kServerAuthOid), cert_errors::kEkuLacksServerAuth,
                         cert_errors::kEkuLacksServerAuthButHasAnyEKU,
                         purpose == KeyPurpose::SERVER_AUTH_STRICT, true};
    case KeyPurpose::CLIENT_AUTH:
    case KeyPurpose::CLIENT_AUTH_STRICT:
      return PurposeOids{Input(kClientAuthOid), cert_errors::kEkuLacksClientAuth,
                         cert_errors::kEkuLacksClientAuthButHasAnyEKU,
                         purpose == KeyPurpose::CLIENT_AUTH_STRICT, false};
  }
  return std::nullopt;
}

// A CA's extended key usage, when it has one, restricts what the
// certificates below it may be used for; the target's must name the
// purpose.
void CheckKeyPurpose(const ParsedCertificate& cert, bool is_target,
                     KeyPurpose purpose, CertErrors* errors) {
  const std::optional<PurposeOids> oids = OidsFor(purpose);
  if (!oids) return;
  // A certificate without the extension is unrestricted, so absence is no error, for the target
  // either.
  if (const auto& eku = cert.extended_key_usage()) {
    if (!Contains(*eku, oids->oid)) {
      if (!Contains(*eku, Input(kAnyEkuOid))) {
        errors->AddError(oids->lacks);
      } else if (is_target && oids->strict) {
        errors->AddError(oids->lacks_but_any);
      }
    }
  }
  // One of the three bits is enough, as different key exchanges use the key differently. A target
  // with no key usage extension is not restricted.
  if (is_target && oids->server && cert.key_usage()) {
    const der::BitString& usage = *cert.key_usage();
    if (!usage.AssertsBit(KEY_USAGE_BIT_DIGITAL_SIGNATURE) &&
        !usage.AssertsBit(KEY_USAGE_BIT_KEY_ENCIPHERMENT) &&
        !usage.AssertsBit(KEY_USAGE_BIT_KEY_AGREEMENT)) {
      errors->AddError(cert_errors::kKeyUsageIncorrectForServerAuth);
    }
  }
}

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// The state variables of RFC 5280 6.1.2 and the steps that update them.
class PathVerifier {
 public:
  PathVerifier(const ParsedCertificateList& certs,
               VerifyCertificateChainDelegate* delegate,
               const der::GeneralizedTime& time, KeyPurpose purpose,
               CertPathErrors* errors)
      : certs_(certs),
        delegate_(delegate),
        time_(time),
        purpose_(purpose),
        errors_(errors) {}

  void Run(const CertificateTrust& last_cert_trust,
           InitialExplicitPolicy initial_explicit_policy,
           const std::set<Input>& user_initial_policy_set,
           InitialPolicyMappingInhibit initial_policy_mapping_inhibit,
           InitialAnyPolicyInhibit initial_any_policy_inhibit,
           std::set<Input>* user_constrained_policy_set) {
    // The path must not be empty, or this subtraction would wrap; VerifyCertificateChain returns
    // before constructing the verifier in that case.
    const size_t last = certs_.size() - 1;
    // Distrust settles the outcome, so nothing else is examined and this is the one error
    // reported.
    if (last_cert_trust.IsDistrusted()) {
      errors_->GetErrorsForCert(last)->AddError(
          cert_errors::kDistrustedByTrustStore);
      return;
    }
    // A directly trusted leaf needs no issuer, so the path steps and the policy processing are
    // skipped and the caller's policy set stays empty. Trust in a leaf counts only when it is the
    // whole path.
    if (last == 0 && last_cert_trust.IsTrustLeaf()) {
      VerifyTrustedLeaf(last_cert_trust);
      return;
    }
    // n of RFC 5280: the certificates below the anchor.
    const size_t n = last;
    // Zero means that the requirement is in force now; a larger value is how many more
    // certificates may pass first. With three certificates n is 2 and the counter starts at 3: a
    // CA that is not self-issued takes it to 2 and WrapUp to 1, so it does not reach zero unless a
    // certificate lowers it.
    explicit_policy_ =
        initial_explicit_policy == InitialExplicitPolicy::kTrue ? 0 : n + 1;
    policy_mapping_ =
        initial_policy_mapping_inhibit == InitialPolicyMappingInhibit::kTrue
            ? 0
            : n + 1;
    inhibit_any_policy_ =
        initial_any_policy_inhibit == InitialAnyPolicyInhibit::kTrue ? 0
                                                                     : n + 1;
    max_path_length_ = n;
    ProcessRoot(*certs_[last], last_cert_trust);
    // Runs from just below the last certificate down to the target: with three certificates i is
    // 1, then 0. PrepareForNext is skipped for the target, which issues nothing here and need not
    // be a CA.
    for (size_t i = last; i-- > 0;) {
      BasicProcessing(i);
      if (i != 0) PrepareForNext(i);
    }
    WrapUp(user_initial_policy_set, user_constrained_policy_set);
  }

 private:
  CertErrors* ErrorsOf(size_t index) {
    return errors_->GetErrorsForCert(index);
  }

  void VerifyTrustedLeaf(const CertificateTrust& trust) {
    const ParsedCertificate& leaf = *certs_[0];
    CertErrors* errors = ErrorsOf(0);
    if (trust.require_leaf_selfsigned &&
        !VerifyCertificateIsSelfSigned(leaf, errors)) {
      errors->AddError(cert_errors::kVerifySignedDataFailed);
    }
    CheckValidity(leaf, time_, errors);
    CheckKeyPurpose(leaf, /*is_target=*/true, purpose_, errors);
    CheckCriticalExtensions(leaf, delegate_->AcceptPreCertificates(), errors);
  }

  // The anchor (or the untrusted last certificate) supplies the first
  // working key and name; with enforced constraints it also limits the
  // path as a CA's extensions would.
  void ProcessRoot(const ParsedCertificate& root,
                   const CertificateTrust& trust) {
    const size_t index = certs_.size() - 1;
    CertErrors* errors = ErrorsOf(index);
    bool enforce_expiry = trust.enforce_anchor_expiry;
    bool enforce_constraints = trust.enforce_anchor_constraints;
    if (!trust.IsTrustAnchor()) {
      // Not an anchor: the path is invalid; its faults are reported all
      // the same, so that the best of several failed paths can be told.
      errors->AddError(cert_errors::kCertIsNotTrustAnchor);
      enforce_expiry = enforce_constraints = true;
    }
    if (enforce_expiry) CheckValidity(root, time_, errors);
    if (enforce_constraints) {
      if (const auto& bc = root.basic_constraints()) {
        if (!bc->is_ca) {
          errors->AddError(cert_errors::kBasicConstraintsIndicatesNotCa);
        }
        // The anchor's own limit applies to the CAs below it. For target, intermediate and anchor
        // the value starts at 2; a path length of 0 in the anchor makes it 0, and an intermediate
        // that is not self-issued then violates it.
        if (bc->path_len) {
          max_path_length_ = std::min<size_t>(max_path_length_, *bc->path_len);
        }
      } else if (trust.require_anchor_basic_constraints) {
        errors->AddError(cert_errors::kMissingBasicConstraints);
      }
      if (root.key_usage() &&
          !root.key_usage()->AssertsBit(KEY_USAGE_BIT_KEY_CERT_SIGN)) {
        errors->AddError(cert_errors::kKeyCertSignBitNotSet);
      }
      if (root.name_constraints()) {
        name_constraints_.push_back(root.name_constraints());
      }
      // When the path is this one certificate, WrapUp examines it as the target, and testing it
      // here as a CA too could report the same fault twice.
      if (certs_.size() > 1) {
        CheckKeyPurpose(root, /*is_target=*/false, purpose_, errors);
      }
      CheckCriticalExtensions(root, false, errors);
    }
    // Done whether or not constraints are enforced, since the certificate below needs this key and
    // name for its signature and issuer checks.
    SetWorkingKey(root, errors);
    working_issuer_name_ = root.normalized_subject();
  }

  // Leaves one of three states for the next VerifySignature: a usable key; no key after a parse
  // failure, which makes the next signature fail; or no key with working_key_rejected_ set, which
  // skips that check. Both members are reset first so that nothing of the previous issuer's key
  // survives a failure.
  void SetWorkingKey(const ParsedCertificate& cert, CertErrors* errors) {
    working_key_.reset();
    working_key_rejected_ = false;
    bssl::UniquePtr<EVP_PKEY> key;
    if (!ParsePublicKey(cert.tbs().spki_tlv, &key)) {
      errors->AddError(cert_errors::kFailedParsingSpki);
      return;
    }
    if (!delegate_->IsPublicKeyAcceptable(key.get(), errors)) {
      errors->AddError(cert_errors::kUnacceptablePublicKey);
      working_key_rejected_ = true;
      return;
    }
    working_key_ = std::move(key);
  }

  // RFC 5280 6.1.3.
  void BasicProcessing(size_t index) {
    const ParsedCertificate& cert = *certs_[index];
    CertErrors* errors = ErrorsOf(index);
    const bool is_target = index == 0;
    // Must precede SetWorkingKey at the end of this method: until then the working key is the
    // issuer's, and afterwards it is this certificate's own.
    VerifySignature(cert, errors);
    CheckValidity(cert, time_, errors);
    if (cert.normalized_issuer() != working_issuer_name_) {
      errors->AddError(cert_errors::kSubjectDoesNotMatchIssuer);
    }
    // Self-issued CAs, such as those made for a key rollover, are exempt from name constraints,
    // but a target is not, even if self-issued. A certificate's own constraints are added later in
    // PrepareForNext, so they bind those below it and not itself.
    if (!IsSelfIssued(cert) || is_target) {
      for (const NameConstraints* constraints : name_constraints_) {
        constraints->IsPermittedCert(cert.normalized_subject(),
                                     cert.subject_alt_names(), errors);
      }
    }
    if (cert.policy_oids()) {
      // Once the counter is at zero, anyPolicy no longer counts, except in a self-issued
      // certificate that is not the target.
      policies_.AddLevel(*cert.policy_oids(),
                         inhibit_any_policy_ > 0 ||
                             (!is_target && IsSelfIssued(cert)));
    } else {
      // A certificate without policies ends the policy graph for the rest of the path. That is an
      // error only if an explicit policy is required, now or by the time WrapUp runs.
      policies_.SetNull();
    }
    if (explicit_policy_ == 0 && policies_.is_null()) ReportNoValidPolicy();
    // The target's key passes through here too, although it verifies no further signature, so that
    // the delegate can refuse it.
    SetWorkingKey(cert, errors);
  }

  void VerifySignature(const ParsedCertificate& cert, CertErrors* errors) {
    // The algorithm is stated both outside and inside the signed part, and the two encodings must
    // be identical. A mismatch is recorded and checking goes on.
    if (cert.signature_algorithm_tlv() !=
        cert.tbs().signature_algorithm_tlv) {
      errors->AddError(cert_errors::kSignatureAlgorithmMismatch);
    }
    const std::optional<SignatureAlgorithm> algorithm =
        cert.signature_algorithm();
    if (!algorithm ||
        !delegate_->IsSignatureAlgorithmAcceptable(*algorithm, errors)) {
      errors->AddError(cert_errors::kUnacceptableSignatureAlgorithm);
      return;
    }
    // Under a key the delegate refused, the signature is not checked: the
    // issuer already carries the error, and reporting a signature failure
    // as well would blame the wrong certificate.
    if (working_key_rejected_) return;
    if (!working_key_ ||
        !VerifySignedData(*algorithm, cert.tbs_certificate_tlv(),
                          cert.signature_value(), working_key_.get())) {
      errors->AddError(cert_errors::kVerifySignedDataFailed);
    }
  }

  // RFC 5280 6.1.4, for every certificate but the target.
  void PrepareForNext(size_t index) {
    const ParsedCertificate& cert = *certs_[index];
    CertErrors* errors = ErrorsOf(index);
    if (const auto& mappings = cert.policy_mappings()) {
      bool maps_any = false;
      for (const ParsedPolicyMapping& mapping : *mappings) {
        maps_any = maps_any ||
                   mapping.issuer_domain_policy == Input(kAnyPolicyOid) ||
                   mapping.subject_domain_policy == Input(kAnyPolicyOid);
      }
      // Mapping to or from anyPolicy is forbidden. The whole list is then left unapplied, as the
      // error already fails the path.
      if (maps_any) {
        errors->AddError(cert_errors::kPolicyMappingAnyPolicy);
      } else {
        // Reads the counter before this certificate's own policy constraints lower it, so an
        // inhibitPolicyMapping here restricts the CAs below and not this one.
        policies_.ApplyMappings(*mappings, policy_mapping_ > 0);
      }
    }
    working_issuer_name_ = cert.normalized_subject();
    if (cert.name_constraints()) {
      name_constraints_.push_back(cert.name_constraints());
    }
    const bool self_issued = IsSelfIssued(cert);
    // The decrement must come before the limits read next. A requireExplicitPolicy of 1 has to
    // leave the counter at 1 or less for the next certificate; with the order reversed, this
    // certificate would use up the count itself.
    if (!self_issued) {
      for (size_t* counter :
           {&explicit_policy_, &policy_mapping_, &inhibit_any_policy_}) {
        if (*counter > 0) --*counter;
      }
    }
    if (const auto& constraints = cert.policy_constraints()) {
      // Limits are combined by minimum, so a CA can tighten what its issuers set but cannot loosen
      // it: a counter at 0 stays 0 even if this certificate says 5.
      if (constraints->require_explicit_policy) {
        explicit_policy_ = std::min<size_t>(
            explicit_policy_, *constraints->require_explicit_policy);
      }
      if (constraints->inhibit_policy_mapping) {
        policy_mapping_ = std::min<size_t>(
            policy_mapping_, *constraints->inhibit_policy_mapping);
      }
    }
    if (cert.inhibit_any_policy()) {
      inhibit_any_policy_ =
          std::min<size_t>(inhibit_any_policy_, *cert.inhibit_any_policy());
    }
    if (!cert.basic_constraints()) {
      errors->AddError(cert_errors::kMissingBasicConstraints);
    } else if (!cert.basic_constraints()->is_ca) {
      errors->AddError(cert_errors::kBasicConstraintsIndicatesNotCa);
    }
    // Self-issued certificates do not use up path length. The limit from above is tested and spent
    // before this CA's own is applied: with 2 left and a path length of 0 here, the value goes to
    // 1 and then to 0, so the target may follow but another CA that is not self-issued may not.
    if (!self_issued) {
      if (max_path_length_ == 0) {
        errors->AddError(cert_errors::kMaxPathLengthViolated);
      } else {
        --max_path_length_;
      }
    }
    if (cert.basic_constraints() && cert.basic_constraints()->path_len) {
      max_path_length_ = std::min<size_t>(max_path_length_,
                                          *cert.basic_constraints()->path_len);
    }
    if (cert.key_usage() &&
        !cert.key_usage()->AssertsBit(KEY_USAGE_BIT_KEY_CERT_SIGN)) {
      errors->AddError(cert_errors::kKeyCertSignBitNotSet);
    }
    CheckKeyPurpose(cert, /*is_target=*/false, purpose_, errors);
    CheckCriticalExtensions(cert, false, errors);
  }

  // RFC 5280 6.1.5, on the target.
  void WrapUp(const std::set<Input>& user_initial_policy_set,
              std::set<Input>* user_constrained_policy_set) {
    const ParsedCertificate& target = *certs_[0];
    CertErrors* errors = ErrorsOf(0);
    // The target uses up one step as well, so a counter of 1 becomes a requirement that holds for
    // the target.
    if (explicit_policy_ > 0) --explicit_policy_;
    if (const auto& constraints = target.policy_constraints()) {
      // Only an explicit 0 has effect on the target. The field is optional, and an absent value
      // does not compare equal to 0.
      if (constraints->require_explicit_policy == 0) explicit_policy_ = 0;
    }
    CheckKeyPurpose(target, /*is_target=*/true, purpose_, errors);
    CheckCriticalExtensions(target, delegate_->AcceptPreCertificates(),
                            errors);
    std::set<Input> constrained =
        policies_.UserConstrainedPolicies(user_initial_policy_set);
    // A graph that is not null can still give an empty set, when the path's policies and the
    // caller's have none in common. That too is a failure when an explicit policy is required.
    if (explicit_policy_ == 0 && constrained.empty()) ReportNoValidPolicy();
    if (user_constrained_policy_set) {
      *user_constrained_policy_set = std::move(constrained);
    }
  }

  // Can be reached for several certificates and again from WrapUp, so the error is added once for
  // the whole path.
  void ReportNoValidPolicy() {
    if (!errors_->GetOtherErrors()->ContainsError(cert_errors::kNoValidPolicy)) {
      errors_->GetOtherErrors()->AddError(cert_errors::kNoValidPolicy);
    }
  }

  const ParsedCertificateList& certs_;
  VerifyCertificateChainDelegate* delegate_;
  const der::GeneralizedTime time_;
  const KeyPurpose purpose_;
  CertPathErrors* errors_;

  bssl::UniquePtr<EVP_PKEY> working_key_;
  bool working_key_rejected_ = false;
  Input working_issuer_name_;
  // Constraints collected from the CAs so far, not owned. They accumulate and none is removed, so
  // a name must satisfy every one of them.
  std::vector<const NameConstraints*> name_constraints_;
  PolicyGraph policies_;
  size_t explicit_policy_ = kUnlimited;
  size_t policy_mapping_ = kUnlimited;
  size_t inhibit_any_policy_ = kUnlimited;
  size_t max_path_length_ = kUnlimited;
};

}  // namespace

bool IsSelfIssued(const ParsedCertificate& cert) {
  return cert.normalized_subject() == cert.normalized_issuer();
}

// Reports failures as warnings, so that the caller decides whether not being self-signed matters.
// The names are compared first, which spares the signature check for a certificate issued by
// another.
bool VerifyCertificateIsSelfSigned(const ParsedCertificate& cert,
                                   CertErrors* errors) {
  if (!IsSelfIssued(cert)) {
    errors->AddWarning(cert_errors::kSubjectDoesNotMatchIssuer);
    return false;
  }
  const std::optional<SignatureAlgorithm> algorithm = cert.signature_algorithm();
  if (!algorithm) {
    errors->AddWarning(cert_errors::kUnacceptableSignatureAlgorithm);
    return false;
  }
  if (!VerifySignedData(*algorithm, cert.tbs_certificate_tlv(),
                        cert.signature_value(), cert.tbs().spki_tlv)) {
    errors->AddWarning(cert_errors::kVerifySignedDataFailed);
    return false;
  }
  return true;
}

void VerifyCertificateChain(
    const ParsedCertificateList& certs, const CertificateTrust& last_cert_trust,
    VerifyCertificateChainDelegate* delegate, const der::GeneralizedTime& time,
    KeyPurpose required_key_purpose,
    InitialExplicitPolicy initial_explicit_policy,
    const std::set<der::Input>& user_initial_policy_set,
    InitialPolicyMappingInhibit initial_policy_mapping_inhibit,
    InitialAnyPolicyInhibit initial_any_policy_inhibit,
    std::set<der::Input>* user_constrained_policy_set, CertPathErrors* errors) {
  // Cleared before any return, so a path that ends early does not leave the caller with the
  // policies of an earlier call.
  if (user_constrained_policy_set) user_constrained_policy_set->clear();
  if (certs.empty()) {
    errors->GetOtherErrors()->AddError(cert_errors::kChainIsEmpty);
    return;
  }
  PathVerifier(certs, delegate, time, required_key_purpose, errors)
      .Run(last_cert_trust, initial_explicit_policy, user_initial_policy_set,
           initial_policy_mapping_inhibit, initial_any_policy_inhibit,
           user_constrained_policy_set);
}

}  // namespace net::pki
