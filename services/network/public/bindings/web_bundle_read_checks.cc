/*
 * Accepts a record only if the bundle value types can be built from its key and signature bytes,
 * or if its id and attribute bytes are non-empty; the values built for the check are discarded.
 */
#include "services/network/public/bindings/web_bundle_read_checks.h"

#include "components/web_package/signed_web_bundles/signature_types.h"

namespace web_package::lumom {

bool IsAcceptedEcdsaP256SignatureInfo(
    const EcdsaP256SignatureInfoRecord& info) {
  return web_package::EcdsaP256PublicKey::Create(info.public_key.bytes)
             .has_value() &&
         web_package::EcdsaP256Sha256Signature::Create(info.signature.bytes)
             .has_value();
}

bool IsAcceptedIntegrityAttributes(
    const IntegrityAttributesRecord& attributes) {
  return !attributes.web_bundle_id.empty() && !attributes.cbor.empty();
}

}  // namespace web_package::lumom
