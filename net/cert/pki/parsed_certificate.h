#ifndef NET_CERT_PKI_PARSED_CERTIFICATE_H_
#define NET_CERT_PKI_PARSED_CERTIFICATE_H_

#include <openssl/pool.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/general_names.h"
#include "net/cert/pki/name_constraints.h"
#include "net/cert/pki/parse_certificate.h"
#include "net/cert/pki/signature_algorithm.h"

namespace net::pki {

// A certificate parsed once, with the extensions that validation reads
// parsed as well. Immutable; every view points into the buffer it holds.
class ParsedCertificate {
 public:
  // Fails, with the reasons in `errors`, when the certificate, its TBS,
  // its names or one of the extensions below does not parse. An unknown
  // signature algorithm is not a failure here (see signature_algorithm()).
  static std::shared_ptr<const ParsedCertificate> Create(
      bssl::UniquePtr<CRYPTO_BUFFER> buffer,
      const ParseCertificateOptions& options, CertErrors* errors);
  // Copies the bytes into a buffer of its own.
  static std::shared_ptr<const ParsedCertificate> CreateFromBytes(
      der::Input der, const ParseCertificateOptions& options,
      CertErrors* errors);

  der::Input der_cert() const { return cert_; }
  const CRYPTO_BUFFER* cert_buffer() const { return buffer_.get(); }
  der::Input tbs_certificate_tlv() const { return tbs_certificate_tlv_; }
  der::Input signature_algorithm_tlv() const {
    return signature_algorithm_tlv_;
  }
  // The outer signatureAlgorithm; absent when it is not one this layer
  // verifies.
  std::optional<SignatureAlgorithm> signature_algorithm() const {
    return signature_algorithm_;
  }
  const der::BitString& signature_value() const { return signature_value_; }
  const ParsedTbsCertificate& tbs() const { return tbs_; }

  // Subject and issuer in the form of NormalizeName.
  der::Input normalized_subject() const {
    return der::Input(normalized_subject_);
  }
  der::Input normalized_issuer() const { return der::Input(normalized_issuer_); }

  const std::map<der::Input, ParsedExtension>& extensions() const {
    return extensions_;
  }
  const ParsedExtension* GetExtension(der::Input oid) const;

  const std::optional<ParsedBasicConstraints>& basic_constraints() const {
    return basic_constraints_;
  }
  const std::optional<der::BitString>& key_usage() const { return key_usage_; }
  const std::optional<std::vector<der::Input>>& extended_key_usage() const {
    return extended_key_usage_;
  }
  // Null without a subjectAltName.
  const GeneralNames* subject_alt_names() const {
    return subject_alt_names_.get();
  }
  const NameConstraints* name_constraints() const {
    return name_constraints_.get();
  }
  const std::optional<std::vector<der::Input>>& policy_oids() const {
    return policy_oids_;
  }
  const std::optional<ParsedPolicyConstraints>& policy_constraints() const {
    return policy_constraints_;
  }
  const std::optional<std::vector<ParsedPolicyMapping>>& policy_mappings()
      const {
    return policy_mappings_;
  }
  const std::optional<uint8_t>& inhibit_any_policy() const {
    return inhibit_any_policy_;
  }
  bool has_authority_info_access() const { return has_aia_; }
  const std::vector<std::string_view>& ca_issuers_uris() const {
    return ca_issuers_uris_;
  }
  const std::vector<std::string_view>& ocsp_uris() const { return ocsp_uris_; }
  const std::vector<ParsedDistributionPoint>& crl_distribution_points() const {
    return crl_distribution_points_;
  }
  const std::optional<der::Input>& subject_key_identifier() const {
    return subject_key_identifier_;
  }
  const std::optional<ParsedAuthorityKeyIdentifier>& authority_key_identifier()
      const {
    return authority_key_identifier_;
  }

 private:
  ParsedCertificate() = default;
  [[nodiscard]] bool ParseExtensionsOfInterest(CertErrors* errors);

  bssl::UniquePtr<CRYPTO_BUFFER> buffer_;
  der::Input cert_;
  der::Input tbs_certificate_tlv_;
  der::Input signature_algorithm_tlv_;
  std::optional<SignatureAlgorithm> signature_algorithm_;
  der::BitString signature_value_;
  ParsedTbsCertificate tbs_;
  std::string normalized_subject_;
  std::string normalized_issuer_;
  std::map<der::Input, ParsedExtension> extensions_;
  std::optional<ParsedBasicConstraints> basic_constraints_;
  std::optional<der::BitString> key_usage_;
  std::optional<std::vector<der::Input>> extended_key_usage_;
  std::unique_ptr<GeneralNames> subject_alt_names_;
  std::unique_ptr<NameConstraints> name_constraints_;
  std::optional<std::vector<der::Input>> policy_oids_;
  std::optional<ParsedPolicyConstraints> policy_constraints_;
  std::optional<std::vector<ParsedPolicyMapping>> policy_mappings_;
  std::optional<uint8_t> inhibit_any_policy_;
  bool has_aia_ = false;
  std::vector<std::string_view> ca_issuers_uris_;
  std::vector<std::string_view> ocsp_uris_;
  std::vector<ParsedDistributionPoint> crl_distribution_points_;
  std::optional<der::Input> subject_key_identifier_;
  std::optional<ParsedAuthorityKeyIdentifier> authority_key_identifier_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_PARSED_CERTIFICATE_H_
