#ifndef NET_CERT_PKI_NAME_CONSTRAINTS_H_
#define NET_CERT_PKI_NAME_CONSTRAINTS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/general_names.h"
#include "net/cert/pki/input.h"

namespace net::pki {

// The parsed nameConstraints extension: the bases of its permitted and
// excluded subtrees (iPAddress bases as address and mask).
class NameConstraints {
 public:
  // Fails when neither subtree list is present, a list is empty, or a
  // subtree states a minimum or maximum (RFC 5280 4.2.1.10 fixes them).
  static std::unique_ptr<NameConstraints> Create(der::Input extension_value,
                                                 bool is_critical,
                                                 CertErrors* errors);

  // Constraints with only permitted subtrees, built by the caller rather
  // than parsed (for example from a trust anchor's configured names). The
  // forms in use must be marked in present_name_types, as parsing does.
  static std::unique_ptr<NameConstraints> CreateFromPermittedSubtrees(
      GeneralNames permitted_subtrees, CertErrors* errors);

  // Checks whether a certificate with this normalised subject (RDNSequence
  // content, as ParsedCertificate keeps it) and these subjectAltNames (may
  // be null) lies within the constraints. Every violation is added to
  // `errors` as a high-severity error; an unparsable subject is one too.
  void IsPermittedCert(der::Input normalized_subject,
                       const GeneralNames* subject_alt_names,
                       CertErrors* errors) const;

  // The per-form checks: permitted by some permitted subtree of the form
  // (or the form has none) and excluded by none. A wildcard DNS name is
  // excluded when any host it stands for would be.
  bool IsPermittedDNSName(std::string_view name) const;
  bool IsPermittedIP(der::Input address) const;
  bool IsPermittedDirectoryName(der::Input normalized_name) const;
  bool IsPermittedRfc822Name(std::string_view mailbox) const;

  const GeneralNames& permitted_subtrees() const { return permitted_; }
  const GeneralNames& excluded_subtrees() const { return excluded_; }
  bool is_critical() const { return is_critical_; }

 private:
  [[nodiscard]] bool NormalizeDirectoryNames(CertErrors* errors);

  GeneralNames permitted_;
  GeneralNames excluded_;
  bool is_critical_ = false;
  // The directoryName bases in the form of NormalizeName, so that they
  // compare with normalised subjects byte for byte.
  std::vector<std::string> normalized_permitted_directory_names_;
  std::vector<std::string> normalized_excluded_directory_names_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_NAME_CONSTRAINTS_H_
