// SystemTrustStore: how the built-in verifier sees system trust. It joins
// the compiled-in root store with the user's certificate database for path
// building, and answers what only the root store knows: whether a root is
// one of ours, which constraints apply to it, the data's version, and the
// qualified-website trust list.

#ifndef NET_CERT_INTERNAL_SYSTEM_TRUST_STORE_H_
#define NET_CERT_INTERNAL_SYSTEM_TRUST_STORE_H_

#include <memory>
#include <optional>
#include <span>

#include "net/cert/internal/trust_store_vellum.h"
#include "net/cert/pki/path_builder.h"
#include "net/cert/pki/trust_store_collection.h"

namespace net {

class SystemTrustStore {
 public:
  virtual ~SystemTrustStore() = default;

  // Trust for path building: the platform store first, then the roots.
  virtual pki::TrustStore* GetTrustStore() = 0;
  virtual bool IsKnownRoot(const pki::ParsedCertificate* cert) const = 0;
  // Null for the variant without a platform store.
  virtual pki::TrustStore* GetPlatformTrustStore() = 0;
  // The platform store trusts the certificate as an anchor.
  virtual bool IsLocallyTrustedRoot(const pki::ParsedCertificate* cert) = 0;
  virtual int64_t GetVersion() const = 0;
  // Known only once MTC metadata was supplied.
  virtual std::optional<int64_t> GetMtcMetadataUpdateTime() const = 0;
  virtual bool IsKnownMtcAnchor(std::string_view log_id) const = 0;
  // By the MTC anchor of the path's trust when it carries one, else by the
  // path's last certificate.
  virtual std::span<const RootCertConstraints> GetConstraintsForPath(
      const pki::CertPathBuilderResultPath& path) const = 0;
  // None when the anchor was not loaded or has nothing to check.
  virtual const MtcAnchorInfo* GetMtcAnchorInfo(
      std::string_view log_id) const = 0;
  virtual std::optional<int32_t> GetTrustAnchorHistogramId(
      const pki::CertPathBuilderResultPath& path) const = 0;
  virtual pki::TrustStore* GetQwacTrustStore() = 0;
};

// Over `root_store` and, when not null, `platform_store` (owned).
std::unique_ptr<SystemTrustStore> CreateSystemTrustStore(
    std::unique_ptr<TrustStoreVellum> root_store,
    std::unique_ptr<pki::TrustStore> platform_store);

}  // namespace net

#endif  // NET_CERT_INTERNAL_SYSTEM_TRUST_STORE_H_
