/*
 * Puts the root store and an optional platform store behind one interface. The constructor wires
 * both into a collection used for path building and puts the platform store alone into a second
 * one, so that a question about local trust never sees the roots. Questions about a finished path
 * look first at the MTC anchor identifier in the trust of its last certificate, and turn to the
 * path's certificates when that is empty.
 */
#include "net/cert/internal/system_trust_store.h"

#include <utility>

namespace net {
namespace {

class SystemTrustStoreImpl : public SystemTrustStore {
 public:
  SystemTrustStoreImpl(std::unique_ptr<TrustStoreVellum> root_store,
                       std::unique_ptr<pki::TrustStore> platform_store)
      : root_store_(std::move(root_store)),
        platform_store_(std::move(platform_store)) {
    // The collections get raw pointers, while the members keep ownership. Without a platform
    // store, platform_ stays empty and path building sees the roots alone.
    if (platform_store_) {
      path_building_.AddTrustStore(platform_store_.get());
      platform_.AddTrustStore(platform_store_.get());
    }
    path_building_.AddTrustStore(root_store_.get());
  }

  pki::TrustStore* GetTrustStore() override { return &path_building_; }
  bool IsKnownRoot(const pki::ParsedCertificate* cert) const override {
    return root_store_->HoldsRoot(cert);
  }
  pki::TrustStore* GetPlatformTrustStore() override {
    return platform_store_.get();
  }
  bool IsLocallyTrustedRoot(const pki::ParsedCertificate* cert) override {
    return platform_store_ && platform_.GetTrust(cert).IsTrustAnchor();
  }
  int64_t GetVersion() const override { return root_store_->version(); }
  std::optional<int64_t> GetMtcMetadataUpdateTime() const override {
    return root_store_->mtc_metadata_update_time();
  }
  bool IsKnownMtcAnchor(std::string_view log_id) const override {
    return root_store_->HoldsMTCAnchor(log_id);
  }
  std::span<const RootCertConstraints> GetConstraintsForPath(
      const pki::CertPathBuilderResultPath& path) const override {
    const std::string_view mtc = path.last_cert_trust.mtc_anchor_id;
    if (!mtc.empty()) {
      const MtcAnchorInfo* info = root_store_->FindMTCAnchorInfo(mtc);
      // An MTC path is never judged by its certificates: when no info is kept for the log, the
      // answer is an empty span. A non-empty span points into the root store, so it must not
      // outlive this object.
      return info ? std::span<const RootCertConstraints>(info->constraints)
                  : std::span<const RootCertConstraints>();
    }
    return root_store_->ConstraintsForChain(path.certs);
  }
  const MtcAnchorInfo* GetMtcAnchorInfo(
      std::string_view log_id) const override {
    return root_store_->FindMTCAnchorInfo(log_id);
  }
  std::optional<int32_t> GetTrustAnchorHistogramId(
      const pki::CertPathBuilderResultPath& path) const override {
    const std::string_view mtc = path.last_cert_trust.mtc_anchor_id;
    if (!mtc.empty()) {
      const MtcAnchorInfo* info = root_store_->FindMTCAnchorInfo(mtc);
      // Empty both when no info is kept and when the info has no identifier.
      return info ? info->histogram_id : std::nullopt;
    }
    return root_store_->GetHistogramId(path.certs);
  }
  pki::TrustStore* GetQwacTrustStore() override {
    return root_store_->qwac_store();
  }

 private:
  // The stores are declared before the collections that point to them: members are destroyed in
  // reverse order, so the collections go first.
  std::unique_ptr<TrustStoreVellum> root_store_;
  std::unique_ptr<pki::TrustStore> platform_store_;
  pki::TrustStoreCollection path_building_;
  pki::TrustStoreCollection platform_;
};

}  // namespace

std::unique_ptr<SystemTrustStore> CreateSystemTrustStore(
    std::unique_ptr<TrustStoreVellum> root_store,
    std::unique_ptr<pki::TrustStore> platform_store) {
  return std::make_unique<SystemTrustStoreImpl>(std::move(root_store),
                                                std::move(platform_store));
}

}  // namespace net
