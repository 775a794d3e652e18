#ifndef NET_CERT_PKI_CERT_ERRORS_H_
#define NET_CERT_PKI_CERT_ERRORS_H_

#include <string>
#include <vector>

namespace net::pki {

// An error identifier is the address of its text: one constant per error
// (see common_cert_errors.h), compared by identity, printed as the text.
using CertErrorId = const char*;

enum class CertErrorSeverity { kHigh, kWarning };

struct CertError {
  CertErrorSeverity severity;
  CertErrorId id;
  // Preformatted details ("name: value" lines); may be empty.
  std::string params;

  // "ERROR: " or "WARNING: " with the text, then the details indented.
  std::string ToDebugString() const;
};

// The errors and warnings found on one certificate or one path.
class CertErrors {
 public:
  void Add(CertErrorSeverity severity, CertErrorId id, std::string params = {});
  void AddError(CertErrorId id, std::string params = {}) {
    Add(CertErrorSeverity::kHigh, id, std::move(params));
  }
  void AddWarning(CertErrorId id, std::string params = {}) {
    Add(CertErrorSeverity::kWarning, id, std::move(params));
  }

  bool ContainsError(CertErrorId id) const;
  bool ContainsAnyErrorWithSeverity(CertErrorSeverity severity) const;
  bool empty() const { return errors_.empty(); }
  const std::vector<CertError>& errors() const { return errors_; }
  std::string ToDebugString() const;

 private:
  std::vector<CertError> errors_;
};

// The errors of a candidate path: one list per certificate (target first)
// and one for errors of the path as a whole.
class CertPathErrors {
 public:
  CertErrors* GetErrorsForCert(size_t cert_index);
  const CertErrors* GetErrorsForCert(size_t cert_index) const;
  CertErrors* GetOtherErrors() { return &other_errors_; }

  bool ContainsError(CertErrorId id) const;
  bool ContainsHighSeverityErrors() const;
  // Each certificate's errors under "----- Certificate i=N -----", then the
  // path's own under "----- Other errors (not certificate specific) -----".
  std::string ToDebugString() const;

 private:
  std::vector<CertErrors> cert_errors_;
  CertErrors other_errors_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_CERT_ERRORS_H_
