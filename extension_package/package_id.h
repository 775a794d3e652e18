// Package and extension ids: hexadecimal text written with the letters "a"
// to "p" in place of the digits 0 to 15, so that an id is a valid host name.

#ifndef EXTENSION_PACKAGE_PACKAGE_ID_H_
#define EXTENSION_PACKAGE_PACKAGE_ID_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace extension_package {

// Number of digest bytes that make a key's id (32 letters).
inline constexpr size_t kIdBytes = 16;

// Two letters per byte, high half first.
std::string PackageIdFromBytes(std::string_view bytes);

// The id of a DER public key: the first 16 bytes of its SHA-256.
std::string PackageIdFromPublicKey(std::string_view public_key_der);

}  // namespace extension_package

#endif  // EXTENSION_PACKAGE_PACKAGE_ID_H_
