// TrustStoreVellum: the program's own root store. The trust anchors the
// built-in verifier trusts for server authentication, the constraint sets
// that apply to paths ending in some of them, the identifier of each root
// in the trust-anchor metric, the certificates of the qualified-website
// trust list, and the version of the data. Immutable after creation.

#ifndef NET_CERT_INTERNAL_TRUST_STORE_VELLUM_H_
#define NET_CERT_INTERNAL_TRUST_STORE_VELLUM_H_

#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "base/version.h"
#include "net/cert/internal/mtc_anchor.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/trust_store_in_memory.h"

namespace net {

// One constraint set of a root: a path ending in the root must satisfy
// every present condition of at least one of the root's sets.
struct RootCertConstraints {
  std::optional<base::WallTime> sct_not_after;
  std::optional<base::WallTime> sct_all_after;
  std::optional<base::DottedVersion> min_version;
  std::optional<base::DottedVersion> max_version_exclusive;
  std::vector<std::string> permitted_dns_names;
  std::optional<base::WallTime> leaf_not_before_max;
  std::optional<base::WallTime> leaf_not_before_min_exclusive;
  // Paths to an MTC anchor only: bounds on the leaf's index.
  std::optional<uint64_t> index_max;
  std::optional<uint64_t> index_min_exclusive;
};

struct RootStoreAnchor {
  std::shared_ptr<const pki::ParsedCertificate> certificate;
  std::vector<RootCertConstraints> constraints;
  bool enforce_anchor_expiry = false;
  bool enforce_anchor_constraints = false;
  std::optional<int32_t> histogram_id;
};

// An MTC anchor of the data: the log it stands for, by identifier.
struct RootStoreMtcAnchor {
  std::string log_id;
  std::vector<RootCertConstraints> constraints;
  std::optional<int32_t> histogram_id;
};

// What the verifier keeps of an MTC anchor that was loaded.
struct MtcAnchorInfo {
  std::optional<int32_t> histogram_id;
  std::vector<MtcRevokedRange> revoked_ranges;  // sorted by upper bound
  std::vector<RootCertConstraints> constraints;
};

// Supplied by the creator; an MTC anchor is loaded only when its log is
// described here.
struct MtcMetadata {
  int64_t update_time = 0;
  struct Log {
    std::vector<MtcRevokedRange> revoked_ranges;
  };
  std::map<std::string, Log, std::less<>> logs;
};

// A whole data set, in place of the compiled one.
struct RootStoreData {
  std::vector<RootStoreAnchor> anchors;
  std::vector<RootStoreMtcAnchor> mtc_anchors;
  // The qualified-website trust list; never trusted for path building.
  std::vector<std::shared_ptr<const pki::ParsedCertificate>> additional_certs;
  int64_t version = 0;
};

class TrustStoreVellum : public pki::TrustStore {
 public:
  // Constraint sets by the SHA-256 of a root's DER, from the test switch.
  using ConstraintOverrides =
      std::map<std::array<uint8_t, 32>, std::vector<RootCertConstraints>>;

  // The value of "test-vrs-constraints": entries separated by "+", each
  // "HASH,HASH:name=value,name=value". Bad pieces are logged and skipped.
  static ConstraintOverrides ParseConstraintsSwitch(std::string_view value);

  // From `data`, or from the compiled-in data when there is none. The
  // compiled-in MTC anchors are read only with `verify_mtcs`; those of
  // `data` always. Either kind is loaded only when `mtc_metadata`
  // describes its log, and the metadata's update time is kept whenever
  // metadata is given.
  static std::unique_ptr<TrustStoreVellum> Create(
      std::optional<RootStoreData> data,
      std::optional<MtcMetadata> mtc_metadata = std::nullopt,
      bool verify_mtcs = VerifyMtcsEnabled());

  TrustStoreVellum(const TrustStoreVellum&) = delete;
  TrustStoreVellum& operator=(const TrustStoreVellum&) = delete;
  ~TrustStoreVellum() override;

  void SyncGetIssuersOf(const pki::ParsedCertificate* cert,
                        pki::ParsedCertificateList* issuers) override;
  pki::CertificateTrust GetTrust(const pki::ParsedCertificate* cert) override;

  bool HoldsRoot(const pki::ParsedCertificate* cert) const;
  // The sets of the root (possibly none).
  std::span<const RootCertConstraints> ConstraintsForRoot(
      const pki::ParsedCertificate* cert) const;
  // By the chain's last certificate.
  std::span<const RootCertConstraints> ConstraintsForChain(
      const pki::ParsedCertificateList& chain) const;
  std::optional<int32_t> GetHistogramId(
      const pki::ParsedCertificateList& chain) const;
  int64_t version() const { return version_; }
  bool HoldsMTCAnchor(std::string_view log_id) const;
  // None for an anchor that was not loaded, or that has nothing to check.
  const MtcAnchorInfo* FindMTCAnchorInfo(std::string_view log_id) const;
  std::optional<int64_t> mtc_metadata_update_time() const {
    return mtc_metadata_update_time_;
  }
  pki::TrustStoreInMemory* qwac_store() { return &qwac_store_; }

 private:
  struct RootInfo {
    std::optional<int32_t> histogram_id;
    std::vector<RootCertConstraints> constraints;
  };

  TrustStoreVellum() = default;
  void LoadMtcAnchors(const RootStoreData& data, const MtcMetadata& metadata);

  pki::TrustStoreInMemory anchors_;
  ConstraintOverrides overrides_;
  // Keyed by the root's DER.
  std::map<std::string, RootInfo, std::less<>> constraints_;
  pki::TrustStoreInMemory qwac_store_;
  int64_t version_ = 0;
  std::set<std::string, std::less<>> mtc_log_ids_;
  std::map<std::string, MtcAnchorInfo, std::less<>> mtc_map_;
  std::optional<int64_t> mtc_metadata_update_time_;
};

}  // namespace net

#endif  // NET_CERT_INTERNAL_TRUST_STORE_VELLUM_H_
