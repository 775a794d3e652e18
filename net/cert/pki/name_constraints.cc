#include "net/cert/pki/name_constraints.h"

#include <optional>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parser.h"

namespace net::pki {

namespace {

// GeneralSubtrees ::= SEQUENCE SIZE (1..MAX) OF GeneralSubtree, where only
// the base is allowed: minimum takes its default 0 and maximum is absent.
bool ParseSubtrees(der::Input value, GeneralNames* out, CertErrors* errors) {
  der::Parser subtrees(value);
  if (!subtrees.HasMore()) return false;
  while (subtrees.HasMore()) {
    der::Parser subtree;
    der::Input base;
    if (!subtrees.ReadSequence(&subtree) || !subtree.ReadRawTLV(&base) ||
        subtree.HasMore() ||
        !ParseGeneralName(base, GeneralNameIpAddressForm::kAddressAndMask, out,
                          errors)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<NameConstraints> NameConstraints::Create(
    der::Input extension_value, bool is_critical, CertErrors* errors) {
  auto constraints = std::make_unique<NameConstraints>();
  constraints->is_critical_ = is_critical;
  der::Parser outer(extension_value);
  der::Parser sequence;
  std::optional<der::Input> permitted, excluded;
  bool ok = outer.ReadSequence(&sequence) && !outer.HasMore() &&
            sequence.ReadOptionalTag(der::ContextSpecificConstructed(0),
                                     &permitted) &&
            sequence.ReadOptionalTag(der::ContextSpecificConstructed(1),
                                     &excluded) &&
            !sequence.HasMore() && (permitted || excluded);
  ok = ok && (!permitted ||
              ParseSubtrees(*permitted, &constraints->permitted_, errors));
  ok = ok && (!excluded ||
              ParseSubtrees(*excluded, &constraints->excluded_, errors));
  if (!ok) {
    errors->AddError(cert_errors::kFailedParsingNameConstraints);
    return nullptr;
  }
  return constraints;
}

}  // namespace net::pki
