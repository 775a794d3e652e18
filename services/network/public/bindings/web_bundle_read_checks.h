#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_WEB_BUNDLE_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_WEB_BUNDLE_READ_CHECKS_H_

// The checks a bundle parser reply passes before its records are read: the
// bundle code's value types refuse what these refuse, so a reply that
// fails them cannot be turned into values and is reported instead.

#include "services/network/public/bindings/web_bundle_parser.lumom.h"

namespace web_package::lumom {

// The key names a point on P-256 and the signature has a DER signature's
// length.
bool IsAcceptedEcdsaP256SignatureInfo(const EcdsaP256SignatureInfoRecord& info);
// Neither the web bundle id nor the attribute bytes are empty.
bool IsAcceptedIntegrityAttributes(const IntegrityAttributesRecord& attributes);

}  // namespace web_package::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_WEB_BUNDLE_READ_CHECKS_H_
