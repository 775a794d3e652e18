// The signed header of a VPK3 package: the messages
// vpk_file.VpkFileHeader, vpk_file.AsymmetricKeyProof and
// vpk_file.SignedData, read from their serialised form by the protocol-buffer
// runtime. Fields with other numbers, or of another wire type than expected,
// are ignored.

#ifndef EXTENSION_PACKAGE_VPK3_HEADER_H_
#define EXTENSION_PACKAGE_VPK3_HEADER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace extension_package {

struct AsymmetricKeyProof {
  std::string public_key;  // DER SubjectPublicKeyInfo
  std::string signature;
};

struct VpkFileHeader {
  std::vector<AsymmetricKeyProof> sha256_with_rsa;    // field 2
  std::vector<AsymmetricKeyProof> sha256_with_ecdsa;  // field 3
  std::optional<std::string> contents_record;         // field 4
  std::string signed_header;                          // field 10000
};

struct SignedData {
  std::string package_id;  // field 1, raw bytes
};

// False when `bytes` is not a well-formed message.
[[nodiscard]] bool ParseVpkFileHeader(std::string_view bytes,
                                      VpkFileHeader* header);
[[nodiscard]] bool ParseSignedData(std::string_view bytes, SignedData* data);

}  // namespace extension_package

#endif  // EXTENSION_PACKAGE_VPK3_HEADER_H_
