#ifndef NET_CERT_PKI_PATH_BUILDER_H_
#define NET_CERT_PKI_PATH_BUILDER_H_

#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/cert_issuer_source.h"
#include "net/cert/pki/trust_store.h"
#include "net/cert/pki/verify_certificate_chain.h"

namespace net::pki {

class CertPathBuilder;

// What the caller keeps with a candidate path (its own checks' results);
// owned by the path.
class CertPathBuilderDelegateData {
 public:
  virtual ~CertPathBuilderDelegateData() = default;
};

// One candidate path the builder found, valid or not.
struct CertPathBuilderResultPath {
  // Valid when neither validation nor the delegate added a high-severity
  // error.
  bool IsValid() const { return !errors.ContainsHighSeverityErrors(); }
  // The last certificate when the path ends in a trust anchor or is a
  // trusted leaf; null otherwise.
  const ParsedCertificate* GetTrustedCert() const;

  // Target first.
  ParsedCertificateList certs;
  CertificateTrust last_cert_trust;
  CertPathErrors errors;
  std::set<der::Input> user_constrained_policy_set;
  std::unique_ptr<CertPathBuilderDelegateData> delegate_data;
};

// The caller's hooks into path building.
class CertPathBuilderDelegate : public VerifyCertificateChainDelegate {
 public:
  // Called for every candidate path after validation, valid or not; may
  // add errors (making the path invalid) and attach delegate data.
  virtual void CheckPathAfterVerification(const CertPathBuilder& builder,
                                          CertPathBuilderResultPath* path) = 0;
  // Asked before each issuer is tried; true ends the search.
  virtual bool IsDeadlineExpired() = 0;
  virtual bool IsDebugLogEnabled() = 0;
  virtual void DebugLog(std::string_view message) = 0;
};

// Searches for a path from a target certificate to a trust anchor, depth
// first over the issuers the trust store and the issuer sources offer,
// validating each complete candidate. It stops at the first valid path
// (unless told to explore all) or when a limit is reached, and reports
// every candidate it validated.
class CertPathBuilder {
 public:
  struct Result {
    bool HasValidPath() const;
    // Whether any candidate carries the error.
    bool AnyPathContainsError(CertErrorId id) const;
    // The first valid path; null when there is none.
    const CertPathBuilderResultPath* GetBestValidPath() const;
    // The best path found, valid or not; null when none was found.
    const CertPathBuilderResultPath* GetBestPathPossiblyInvalid() const;

    std::vector<std::unique_ptr<CertPathBuilderResultPath>> paths;
    // Index into `paths` of the best one; meaningless when it is empty.
    size_t best_result_index = 0;
    uint32_t iteration_count = 0;
    uint32_t max_depth_seen = 0;
    bool exceeded_iteration_limit = false;
    bool exceeded_deadline = false;
  };

  // The store, the delegate and the target must outlive Run(). The policy
  // inputs are those of VerifyCertificateChain.
  CertPathBuilder(std::shared_ptr<const ParsedCertificate> target,
                  TrustStore* trust_store, CertPathBuilderDelegate* delegate,
                  const der::GeneralizedTime& time, KeyPurpose key_purpose,
                  InitialExplicitPolicy initial_explicit_policy,
                  const std::set<der::Input>& user_initial_policy_set,
                  InitialPolicyMappingInhibit initial_policy_mapping_inhibit,
                  InitialAnyPolicyInhibit initial_any_policy_inhibit);
  CertPathBuilder(const CertPathBuilder&) = delete;
  CertPathBuilder& operator=(const CertPathBuilder&) = delete;

  // Sources are asked in the order added, after the trust store. The
  // source must outlive Run().
  void AddCertIssuerSource(CertIssuerSource* source) {
    issuer_sources_.push_back(source);
  }
  // At most this many issuers are tried; 0 means no limit.
  void SetIterationLimit(uint32_t limit) { iteration_limit_ = limit; }
  // Paths hold at most this many certificates; 0 means no limit.
  void SetDepthLimit(uint32_t limit) { depth_limit_ = limit; }
  // Go on after a valid path, until every path has been tried (or a
  // limit is reached).
  void SetExploreAllPaths(bool explore_all) { explore_all_ = explore_all; }

  // Runs the search once.
  [[nodiscard]] Result Run();

 private:
  class Search;
  friend class Search;

  std::shared_ptr<const ParsedCertificate> target_;
  TrustStore* trust_store_;
  CertPathBuilderDelegate* delegate_;
  der::GeneralizedTime time_;
  KeyPurpose key_purpose_;
  InitialExplicitPolicy initial_explicit_policy_;
  std::set<der::Input> user_initial_policy_set_;
  InitialPolicyMappingInhibit initial_policy_mapping_inhibit_;
  InitialAnyPolicyInhibit initial_any_policy_inhibit_;
  std::vector<CertIssuerSource*> issuer_sources_;
  uint32_t iteration_limit_ = 0;
  uint32_t depth_limit_ = 0;
  bool explore_all_ = false;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_PATH_BUILDER_H_
