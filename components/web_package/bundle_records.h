// What the web bundle parser answers with: a bundle's metadata, one
// response's head and payload location, a signed bundle's integrity block,
// or a parse error.

#ifndef COMPONENTS_WEB_PACKAGE_BUNDLE_RECORDS_H_
#define COMPONENTS_WEB_PACKAGE_BUNDLE_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "components/web_package/signed_web_bundles/signature_types.h"
#include "url/canonical_url.h"

namespace web_package {

enum class BundleFormatVersion : int32_t { kB1 = 0, kB2 = 1 };

struct BundleResponseLocation {
  // Absolute in the data source.
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const BundleResponseLocation&) const = default;
};

// Orders URLs by their text.
struct UrlTextLess {
  bool operator()(const url::CanonicalURL& a,
                  const url::CanonicalURL& b) const {
    return a.spec() < b.spec();
  }
};

struct BundleMetadata {
  BundleFormatVersion version = BundleFormatVersion::kB2;
  std::optional<url::CanonicalURL> primary_url;
  std::map<url::CanonicalURL, BundleResponseLocation, UrlTextLess> requests;
};

struct BundleResponse {
  int32_t response_code = 0;
  std::map<std::string, std::string> response_headers;
  uint64_t payload_offset = 0;
  uint64_t payload_length = 0;
};

enum class BundleParseErrorKind : int32_t {
  kInternalError = 0,
  kFormatError = 1,
  kVersionError = 2,
};

struct BundleParseError {
  BundleParseErrorKind kind = BundleParseErrorKind::kFormatError;
  std::string message;
};

struct SignatureInfoUnknown {};
struct SignatureInfoEd25519 {
  Ed25519PublicKey public_key;
  Ed25519Signature signature;
};
struct SignatureInfoEcdsaP256Sha256 {
  EcdsaP256PublicKey public_key;
  EcdsaP256Sha256Signature signature;
};
// Tags 0, 1 and 2 in this order.
using SignatureInfo = std::variant<SignatureInfoUnknown, SignatureInfoEd25519,
                                   SignatureInfoEcdsaP256Sha256>;

struct BundleSignatureStackEntry {
  // The entry's attribute map, written again in canonical form.
  std::vector<uint8_t> attributes_cbor;
  SignatureInfo signature_info;
};

struct BundleIntegrityBlockAttributes {
  std::string web_bundle_id;
  std::vector<uint8_t> cbor;
};

struct BundleIntegrityBlock {
  // Bytes the block occupies: where the bundle proper starts.
  uint64_t size = 0;
  std::vector<BundleSignatureStackEntry> signature_stack;
  BundleIntegrityBlockAttributes attributes;
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_BUNDLE_RECORDS_H_
