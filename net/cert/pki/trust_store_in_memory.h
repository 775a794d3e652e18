#ifndef NET_CERT_PKI_TRUST_STORE_IN_MEMORY_H_
#define NET_CERT_PKI_TRUST_STORE_IN_MEMORY_H_

#include <map>
#include <set>
#include <string>

#include "net/cert/pki/trust_store.h"

namespace net::pki {

// A trust store filled by its owner: anchors, trusted leaves, distrusted
// certificates and keys, and certificates that are only issuers.
class TrustStoreInMemory : public TrustStore {
 public:
  bool IsEmpty() const { return entries_.empty() && distrusted_spkis_.empty(); }
  void Clear();

  void AddTrustAnchor(std::shared_ptr<const ParsedCertificate> cert) {
    AddCertificate(std::move(cert), CertificateTrust::ForTrustAnchor());
  }
  // An anchor whose validity period counts.
  void AddTrustAnchorWithExpiration(
      std::shared_ptr<const ParsedCertificate> cert) {
    AddCertificate(std::move(cert),
                   CertificateTrust::ForTrustAnchor().WithEnforceAnchorExpiry());
  }
  // An anchor whose validity and extensions count as a CA's would.
  void AddTrustAnchorWithConstraints(
      std::shared_ptr<const ParsedCertificate> cert) {
    AddCertificate(std::move(cert), CertificateTrust::ForTrustAnchor()
                                        .WithEnforceAnchorExpiry()
                                        .WithEnforceAnchorConstraints());
  }
  void AddTrustedLeaf(std::shared_ptr<const ParsedCertificate> cert) {
    AddCertificate(std::move(cert), CertificateTrust::ForTrustedLeaf());
  }
  void AddDistrustedCertificate(std::shared_ptr<const ParsedCertificate> cert) {
    AddCertificate(std::move(cert), CertificateTrust::ForDistrusted());
  }
  // Every certificate with this SubjectPublicKeyInfo (the whole TLV) is
  // distrusted, whichever store or source offers it.
  void AddDistrustedSpki(std::string spki_tlv) {
    distrusted_spkis_.insert(std::move(spki_tlv));
  }
  void AddCertificateWithUnspecifiedTrust(
      std::shared_ptr<const ParsedCertificate> cert) {
    AddCertificate(std::move(cert), CertificateTrust::ForUnspecified());
  }
  // The certificate with `trust`; the same certificate added twice keeps
  // the first trust.
  void AddCertificate(std::shared_ptr<const ParsedCertificate> cert,
                      const CertificateTrust& trust);

  // Whether the certificate (byte for byte) is in the store.
  bool Contains(const ParsedCertificate* cert) const;

  void SyncGetIssuersOf(const ParsedCertificate* cert,
                        ParsedCertificateList* issuers) override;
  CertificateTrust GetTrust(const ParsedCertificate* cert) override;

 private:
  struct Entry {
    std::shared_ptr<const ParsedCertificate> cert;
    CertificateTrust trust;
  };
  const Entry* Find(const ParsedCertificate* cert) const;

  std::multimap<std::string, Entry> entries_;  // by normalised subject
  std::set<std::string> distrusted_spkis_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_TRUST_STORE_IN_MEMORY_H_
