#include "extension_package/package_id.h"

#include "extension_package/crypto.h"

namespace extension_package {

std::string PackageIdFromBytes(std::string_view bytes) {
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    id.push_back(static_cast<char>('a' + (byte >> 4)));
    id.push_back(static_cast<char>('a' + (byte & 0x0f)));
  }
  return id;
}

std::string PackageIdFromPublicKey(std::string_view public_key_der) {
  return PackageIdFromBytes(
      std::string_view(Sha256Digest(public_key_der)).substr(0, kIdBytes));
}

}  // namespace extension_package
