/*
 * Collects the findings of certificate checks and prints them. CertErrors is a list in order of
 * arrival; CertPathErrors holds one such list per certificate, grown on demand, and one for the
 * path as a whole. Its queries and its text go through the certificates by index and then the
 * path's own list.
 */
#include "net/cert/pki/cert_errors.h"

namespace net::pki {

namespace {

// "a: 1\nb: 2" becomes two lines, each indented by two spaces and ended by a newline. A final
// newline in the text adds no further line, and empty text adds nothing.
void AppendIndented(const std::string& text, std::string* out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out->append("  ").append(text, start, end - start).append("\n");
    start = end + 1;
  }
}

}  // namespace

std::string CertError::ToDebugString() const {
  std::string out =
      severity == CertErrorSeverity::kHigh ? "ERROR: " : "WARNING: ";
  out.append(id).append("\n");
  AppendIndented(params, &out);
  return out;
}

// Duplicates are kept, so the same id may appear several times with different details.
void CertErrors::Add(CertErrorSeverity severity, CertErrorId id,
                     std::string params) {
  errors_.push_back({severity, id, std::move(params)});
}

// Severity plays no part: an id added as a warning is found too.
bool CertErrors::ContainsError(CertErrorId id) const {
  for (const CertError& error : errors_) {
    if (error.id == id) return true;
  }
  return false;
}

bool CertErrors::ContainsAnyErrorWithSeverity(
    CertErrorSeverity severity) const {
  for (const CertError& error : errors_) {
    if (error.severity == severity) return true;
  }
  return false;
}

std::string CertErrors::ToDebugString() const {
  std::string out;
  for (const CertError& error : errors_) out += error.ToDebugString();
  return out;
}

CertErrors* CertPathErrors::GetErrorsForCert(size_t cert_index) {
  // Index 3 on a list of one grows it to four, with 1 to 3 left empty. Growing may move the
  // elements, so a pointer from an earlier call must not be used after a call with a higher index.
  if (cert_index >= cert_errors_.size()) cert_errors_.resize(cert_index + 1);
  return &cert_errors_[cert_index];
}

// Never grows the list: null means that no list was made for this index, which is not an error.
const CertErrors* CertPathErrors::GetErrorsForCert(size_t cert_index) const {
  return cert_index < cert_errors_.size() ? &cert_errors_[cert_index]
                                          : nullptr;
}

bool CertPathErrors::ContainsError(CertErrorId id) const {
  for (const CertErrors& errors : cert_errors_) {
    if (errors.ContainsError(id)) return true;
  }
  return other_errors_.ContainsError(id);
}

// A path with nothing but warnings gives false.
bool CertPathErrors::ContainsHighSeverityErrors() const {
  for (const CertErrors& errors : cert_errors_) {
    if (errors.ContainsAnyErrorWithSeverity(CertErrorSeverity::kHigh)) {
      return true;
    }
  }
  return other_errors_.ContainsAnyErrorWithSeverity(CertErrorSeverity::kHigh);
}

std::string CertPathErrors::ToDebugString() const {
  std::string out;
  for (size_t i = 0; i < cert_errors_.size(); ++i) {
    // Skipping keeps the numbering: if only the third certificate has errors, its heading says
    // i=2.
    if (cert_errors_[i].empty()) continue;
    out += "----- Certificate i=" + std::to_string(i) + " -----\n";
    out += cert_errors_[i].ToDebugString() + "\n";
  }
  if (!other_errors_.empty()) {
    out += "----- Other errors (not certificate specific) -----\n";
    out += other_errors_.ToDebugString() + "\n";
  }
  return out;
}

}  // namespace net::pki
