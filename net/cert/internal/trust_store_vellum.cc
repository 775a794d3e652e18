#include "net/cert/internal/trust_store_vellum.h"

#include <utility>

#include "net/cert/internal/compiled_root_store.h"

namespace net {

std::unique_ptr<TrustStoreVellum> TrustStoreVellum::Create(
    std::optional<RootStoreData> data) {
  RootStoreData loaded = data ? std::move(*data) : LoadCompiledRootStore();
  std::unique_ptr<TrustStoreVellum> store(new TrustStoreVellum());
  for (RootStoreAnchor& anchor : loaded.anchors) {
    const std::string der(anchor.certificate->der_cert().AsStringView());
    if (anchor.histogram_id || !anchor.constraints.empty()) {
      store->constraints_[der] = {anchor.histogram_id,
                                  std::move(anchor.constraints)};
    }
    store->anchors_.AddCertificate(
        anchor.certificate,
        pki::CertificateTrust::ForTrustAnchor()
            .WithEnforceAnchorExpiry(anchor.enforce_anchor_expiry)
            .WithEnforceAnchorConstraints(anchor.enforce_anchor_constraints));
  }
  // The qualified list is what qualified certificates chain to, so its
  // certificates are anchors there (and only there: the store is never
  // part of the trust used for server authentication).
  for (auto& cert : loaded.additional_certs) {
    store->qwac_store_.AddTrustAnchor(cert);
  }
  store->version_ = loaded.version;
  return store;
}

TrustStoreVellum::~TrustStoreVellum() = default;

void TrustStoreVellum::SyncGetIssuersOf(const pki::ParsedCertificate* cert,
                                        pki::ParsedCertificateList* issuers) {
  anchors_.SyncGetIssuersOf(cert, issuers);
}

pki::CertificateTrust TrustStoreVellum::GetTrust(
    const pki::ParsedCertificate* cert) {
  return anchors_.GetTrust(cert);
}

bool TrustStoreVellum::HoldsRoot(const pki::ParsedCertificate* cert) const {
  return anchors_.Contains(cert);
}

std::span<const RootCertConstraints> TrustStoreVellum::ConstraintsForRoot(
    const pki::ParsedCertificate* cert) const {
  auto it = constraints_.find(cert->der_cert().AsStringView());
  if (it == constraints_.end()) return {};
  return it->second.constraints;
}

std::span<const RootCertConstraints> TrustStoreVellum::ConstraintsForChain(
    const pki::ParsedCertificateList& chain) const {
  if (chain.empty()) return {};
  return ConstraintsForRoot(chain.back().get());
}

std::optional<int32_t> TrustStoreVellum::GetHistogramId(
    const pki::ParsedCertificateList& chain) const {
  if (chain.empty()) return std::nullopt;
  auto it = constraints_.find(chain.back()->der_cert().AsStringView());
  if (it == constraints_.end()) return std::nullopt;
  return it->second.histogram_id;
}

}  // namespace net
