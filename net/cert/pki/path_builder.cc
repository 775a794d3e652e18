/*
 * Searches depth first from a target certificate towards a trust anchor and verifies the candidate
 * paths it completes. Run hands the work to a Search, whose stack is the current partial path:
 * Enter collects and orders the issuers of a certificate, and Step tries one of them at a time.
 * Finished and dead-end paths go through AddPath, which runs the chain verification and the
 * delegate's check, and then to Record, which keeps them all and tracks the best. The search ends
 * at the first valid path unless all paths are to be explored, or when a limit is hit.
 */
#include "net/cert/pki/path_builder.h"

#include <algorithm>
#include <string>

#include "net/cert/pki/common_cert_errors.h"

namespace net::pki {

namespace {

// Issuers whose subject key identifier matches the child's authority key
// identifier are the likeliest; a stated mismatch is the least likely.
int KeyIdRank(const ParsedCertificate& child, const ParsedCertificate& issuer) {
  const auto& aki = child.authority_key_identifier();
  const auto& ski = issuer.subject_key_identifier();
  // Nothing to compare, so the issuer ranks between a match (0) and a mismatch (2).
  if (!aki || !aki->key_identifier || !ski) return 1;
  return *aki->key_identifier == *ski ? 0 : 2;
}

// Among failed paths, the one that reached an anchor says most about what
// went wrong, then one that ended in distrust.
int FailedPathRank(const CertPathBuilderResultPath& path) {
  if (path.last_cert_trust.IsTrustAnchor()) return 2;
  return path.last_cert_trust.IsDistrusted() ? 1 : 0;
}

}  // namespace

const ParsedCertificate* CertPathBuilderResultPath::GetTrustedCert() const {
  if (certs.empty()) return nullptr;
  // An anchor may end a path of any length, but a trusted leaf counts only when it is the whole
  // path.
  if (last_cert_trust.IsTrustAnchor() ||
      (certs.size() == 1 && last_cert_trust.IsTrustLeaf())) {
    return certs.back().get();
  }
  return nullptr;
}

bool CertPathBuilder::Result::HasValidPath() const {
  return GetBestValidPath() != nullptr;
}

bool CertPathBuilder::Result::AnyPathContainsError(CertErrorId id) const {
  return std::any_of(paths.begin(), paths.end(), [id](const auto& path) {
    return path->errors.ContainsError(id);
  });
}

const CertPathBuilderResultPath* CertPathBuilder::Result::GetBestValidPath()
    const {
  const CertPathBuilderResultPath* best = GetBestPathPossiblyInvalid();
  // Looking at the best path is enough: Record moves the index to the first valid path and leaves
  // it there.
  return best && best->IsValid() ? best : nullptr;
}

const CertPathBuilderResultPath*
CertPathBuilder::Result::GetBestPathPossiblyInvalid() const {
  return paths.empty() ? nullptr : paths[best_result_index].get();
}

CertPathBuilder::CertPathBuilder(
    std::shared_ptr<const ParsedCertificate> target, TrustStore* trust_store,
    CertPathBuilderDelegate* delegate, const der::GeneralizedTime& time,
    KeyPurpose key_purpose, InitialExplicitPolicy initial_explicit_policy,
    const std::set<der::Input>& user_initial_policy_set,
    InitialPolicyMappingInhibit initial_policy_mapping_inhibit,
    InitialAnyPolicyInhibit initial_any_policy_inhibit)
    : target_(std::move(target)),
      trust_store_(trust_store),
      delegate_(delegate),
      time_(time),
      key_purpose_(key_purpose),
      initial_explicit_policy_(initial_explicit_policy),
      user_initial_policy_set_(user_initial_policy_set),
      initial_policy_mapping_inhibit_(initial_policy_mapping_inhibit),
      initial_any_policy_inhibit_(initial_any_policy_inhibit) {}

// One run of the depth-first search. Each frame holds a certificate of the
// current partial path and its issuers, ordered once when it is entered.
class CertPathBuilder::Search {
 public:
  Search(const CertPathBuilder& builder, Result* result)
      : builder_(builder), result_(result) {}

  void Run() {
    const CertificateTrust target_trust =
        builder_.trust_store_->GetTrust(builder_.target_.get());
    // The target's own trust can settle the matter, so it is tried as a path of one before any
    // issuer is looked up.
    if (target_trust.IsDistrusted() || target_trust.IsTrustLeaf() ||
        target_trust.IsTrustAnchor()) {
      AddPath({builder_.target_}, target_trust, nullptr);
      // Distrust ends the run at once. A trusted target whose path of one did not verify can still
      // succeed through its issuers.
      if (target_trust.IsDistrusted() || Done()) return;
    }
    Enter(builder_.target_);
    while (!stack_.empty() && !Done()) {
      if (!Step()) break;
    }
    // A limit is worth reporting only when it may have cost the caller a valid path.
    if (limit_error_ && !result_->HasValidPath()) ReportLimit();
  }

 private:
  struct Issuer {
    std::shared_ptr<const ParsedCertificate> cert;
    CertificateTrust trust;
  };
  struct Frame {
    std::shared_ptr<const ParsedCertificate> cert;
    std::vector<Issuer> issuers;
    size_t next = 0;
    bool extended = false;  // some issuer was tried after it
  };

  bool Done() const { return found_valid_ && !builder_.explore_all_; }

  // Tries the next issuer of the deepest certificate; false when a limit
  // stops the search.
  bool Step() {
    Frame& top = stack_.back();
    if (top.next == top.issuers.size()) {
      // Also true when all issuers were skipped as already in the path. If one was tried, the
      // paths through it have been recorded, and this shorter one would add nothing.
      if (!top.extended) {
        AddPath(CurrentPath(), CertificateTrust::ForUnspecified(),
                cert_errors::kNoIssuersFound);
      }
      stack_.pop_back();
      return true;
    }
    if (builder_.delegate_->IsDeadlineExpired()) {
      result_->exceeded_deadline = true;
      limit_error_ = cert_errors::kDeadlineExceeded;
      return false;
    }
    // Zero means no limit. The check comes before the count, so with a limit of 3 three issuers
    // are taken and the next step stops. Issuers skipped as loops count too.
    if (builder_.iteration_limit_ != 0 &&
        result_->iteration_count >= builder_.iteration_limit_) {
      result_->exceeded_iteration_limit = true;
      limit_error_ = cert_errors::kIterationLimitExceeded;
      return false;
    }
    ++result_->iteration_count;
    // The index advances before the search goes deeper, so it resumes with the following issuer on
    // return. Enter can reallocate stack_, so `top` must not be used after it.
    const Issuer issuer = top.issuers[top.next++];
    if (InPath(*issuer.cert)) {
      Log("Skipping an issuer already in the path");
      return true;
    }
    top.extended = true;
    ParsedCertificateList path = CurrentPath();
    path.push_back(issuer.cert);
    // Both kinds of trust end the path here, and verification in AddPath decides whether it is
    // valid.
    if (issuer.trust.IsDistrusted() || issuer.trust.IsTrustAnchor()) {
      AddPath(std::move(path), issuer.trust, nullptr);
      return true;
    }
    // The length includes the target. With a limit of 3, an anchor in third place is still
    // accepted by the check above, while any other certificate there ends the path.
    if (builder_.depth_limit_ != 0 && path.size() >= builder_.depth_limit_) {
      AddPath(std::move(path), CertificateTrust::ForUnspecified(),
              cert_errors::kNoIssuersFoundDepthLimit);
      return true;
    }
    Enter(issuer.cert);
    return true;
  }

  void Enter(std::shared_ptr<const ParsedCertificate> cert) {
    Frame frame;
    // Must come before the move on the next line, which leaves `cert` null.
    frame.issuers = IssuersOf(*cert);
    frame.cert = std::move(cert);
    stack_.push_back(std::move(frame));
    // Counts entered certificates only; an anchor that ends a path is never entered.
    result_->max_depth_seen = std::max<uint32_t>(
        result_->max_depth_seen, static_cast<uint32_t>(stack_.size()));
  }

  // Gathers candidates from the trust store, then from the immediate sources, then from the
  // asynchronous ones, waiting for each in turn. Duplicates keep their first place in that order.
  std::vector<Issuer> IssuersOf(const ParsedCertificate& cert) {
    ParsedCertificateList found;
    builder_.trust_store_->SyncGetIssuersOf(&cert, &found);
    for (CertIssuerSource* source : builder_.issuer_sources_) {
      source->SyncGetIssuersOf(&cert, &found);
    }
    for (CertIssuerSource* source : builder_.issuer_sources_) {
      std::unique_ptr<CertIssuerSource::Request> request;
      source->AsyncGetIssuersOf(&cert, &request);
      while (request) {
        ParsedCertificateList batch;
        request->GetNext(&batch);
        // An empty batch marks the end of a request's results.
        if (batch.empty()) break;
        found.insert(found.end(), batch.begin(), batch.end());
      }
    }
    std::vector<Issuer> issuers;
    for (auto& candidate : found) {
      const bool duplicate = std::any_of(
          issuers.begin(), issuers.end(), [&](const Issuer& seen) {
            // Compares whole encodings, so two certificates for the same name and key both remain
            // candidates here; InPath deals with those.
            return seen.cert->der_cert() == candidate->der_cert();
          });
      if (duplicate) continue;
      // Looked up before the candidate is moved into the list, after which the pointer would be
      // null.
      const CertificateTrust trust =
          builder_.trust_store_->GetTrust(candidate.get());
      issuers.push_back(Issuer{std::move(candidate), trust});
    }
    // Anchors come first whatever their key identifier: an anchor with a mismatch goes before
    // another issuer with a match. The stable sort keeps the order of discovery among equals.
    std::stable_sort(issuers.begin(), issuers.end(),
                     [&](const Issuer& a, const Issuer& b) {
                       const int anchor_a = a.trust.IsTrustAnchor() ? 0 : 1;
                       const int anchor_b = b.trust.IsTrustAnchor() ? 0 : 1;
                       if (anchor_a != anchor_b) return anchor_a < anchor_b;
                       return KeyIdRank(cert, *a.cert) <
                              KeyIdRank(cert, *b.cert);
                     });
    return issuers;
  }

  // A certificate with the same subject and key as one already in the
  // path would only loop, whichever of its versions it is.
  bool InPath(const ParsedCertificate& cert) const {
    // The deepest certificate is on the stack as well, so a self-signed one is not taken as its
    // own issuer.
    return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& frame) {
      return frame.cert->normalized_subject() == cert.normalized_subject() &&
             frame.cert->tbs().spki_tlv == cert.tbs().spki_tlv;
    });
  }

  // Runs from the target at the front to the deepest certificate at the back.
  ParsedCertificateList CurrentPath() const {
    ParsedCertificateList path;
    for (const Frame& frame : stack_) path.push_back(frame.cert);
    return path;
  }

  // The order matters: errors from verification, from the search and from the delegate must all be
  // in place before Record asks whether the path is valid.
  void AddPath(ParsedCertificateList certs, const CertificateTrust& trust,
               CertErrorId last_cert_error) {
    auto path = std::make_unique<CertPathBuilderResultPath>();
    path->certs = std::move(certs);
    path->last_cert_trust = trust;
    VerifyCertificateChain(
        path->certs, trust, builder_.delegate_, builder_.time_,
        builder_.key_purpose_, builder_.initial_explicit_policy_,
        builder_.user_initial_policy_set_,
        builder_.initial_policy_mapping_inhibit_,
        builder_.initial_any_policy_inhibit_,
        &path->user_constrained_policy_set, &path->errors);
    if (last_cert_error) {
      path->errors.GetErrorsForCert(path->certs.size() - 1)
          ->AddError(last_cert_error);
    }
    builder_.delegate_->CheckPathAfterVerification(builder_, path.get());
    if (builder_.delegate_->IsDebugLogEnabled()) {
      Log(std::string(path->IsValid() ? "Valid" : "Invalid") + " path of " +
          std::to_string(path->certs.size()) + " certificates\n" +
          path->errors.ToDebugString());
    }
    Record(std::move(path));
  }

  void Record(std::unique_ptr<CertPathBuilderResultPath> path) {
    const bool valid = path->IsValid();
    result_->paths.push_back(std::move(path));
    const size_t index = result_->paths.size() - 1;
    // With all paths explored, later ones are still stored, but the first valid one remains the
    // best.
    if (found_valid_) return;
    if (valid) {
      found_valid_ = true;
      result_->best_result_index = index;
    } else if (index == 0 ||
               FailedPathRank(*result_->paths[index]) >
                   FailedPathRank(
                       *result_->paths[result_->best_result_index])) {
      // Only a strictly higher rank replaces the best, so the earliest of equal failures stays.
      // The first path is taken without a comparison, as there is none to compare with.
      result_->best_result_index = index;
    }
  }

  // A search cut short: the partial path is reported with the reason, and
  // the best failed path carries it too, since a longer search might have
  // found a valid one.
  void ReportLimit() {
    // The stack cannot be empty here: the step that hit the limit was working on its last frame
    // and left it in place.
    AddPath(CurrentPath(), CertificateTrust::ForUnspecified(), nullptr);
    result_->paths.back()->errors.GetOtherErrors()->AddError(limit_error_);
    CertErrors* best = result_->paths[result_->best_result_index]
                           ->errors.GetOtherErrors();
    // The best path may be the partial one just added, which has the error already, so the check
    // avoids adding it twice.
    if (!best->ContainsError(limit_error_)) best->AddError(limit_error_);
  }

  void Log(const std::string& message) {
    if (builder_.delegate_->IsDebugLogEnabled()) {
      builder_.delegate_->DebugLog(message);
    }
  }

  const CertPathBuilder& builder_;
  Result* result_;
  std::vector<Frame> stack_;
  bool found_valid_ = false;
  // Null until a limit stops the search; Run takes that as the sign to report one.
  CertErrorId limit_error_ = nullptr;
};

CertPathBuilder::Result CertPathBuilder::Run() {
  Result result;
  // All search state lives in this temporary and in `result`, so nothing carries over from one run
  // to the next.
  Search(*this, &result).Run();
  return result;
}

}  // namespace net::pki
