// The identifier of a signed bundle: lower-case unpadded base32 text whose
// decoded bytes end in a three-byte suffix naming the identifier's type.

#ifndef COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_SIGNED_WEB_BUNDLE_ID_H_
#define COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_SIGNED_WEB_BUNDLE_ID_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/web_package/signed_web_bundles/value_or_error.h"

namespace web_package {

enum class SignedWebBundleIdType : int {
  kProxyMode = 0,
  kEd25519 = 1,
  kEcdsaP256 = 2,
};

class SignedWebBundleId {
 public:
  static constexpr size_t kEd25519EncodedLength = 56;
  static constexpr size_t kEcdsaP256EncodedLength = 58;

  static ValueOrError<SignedWebBundleId> Create(std::string_view text);

  SignedWebBundleIdType type() const { return type_; }
  // The text exactly as given.
  const std::string& id() const { return id_; }

 private:
  SignedWebBundleId(SignedWebBundleIdType type, std::string_view id);
  SignedWebBundleIdType type_;
  std::string id_;
};

// Decodes upper-case RFC 4648 base32 text; what follows a "=" is ignored,
// leftover bits are dropped unchecked, and any other character gives an
// empty result.
std::vector<uint8_t> Base32Decode(std::string_view text);

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_SIGNED_WEB_BUNDLE_ID_H_
