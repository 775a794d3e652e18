#ifndef NET_CERT_PKI_NAME_CONSTRAINTS_H_
#define NET_CERT_PKI_NAME_CONSTRAINTS_H_

#include <memory>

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

  const GeneralNames& permitted_subtrees() const { return permitted_; }
  const GeneralNames& excluded_subtrees() const { return excluded_; }
  bool is_critical() const { return is_critical_; }

 private:
  GeneralNames permitted_;
  GeneralNames excluded_;
  bool is_critical_ = false;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_NAME_CONSTRAINTS_H_
