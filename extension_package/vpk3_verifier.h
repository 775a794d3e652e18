// Verification of a VPK3 extension package: a fixed header, a signed header
// record and a zip archive. The signatures of every key proof in the header
// are checked over the signed header and the whole archive, which is read
// once in blocks and never held in memory.
//
// Layout (integers little-endian):
//   "Vp24" (full) or "VpOD" (delta) | version 3 (u32) | header size N (u32)
//   | N header bytes (vpk_file.VpkFileHeader) | zip archive

#ifndef EXTENSION_PACKAGE_VPK3_VERIFIER_H_
#define EXTENSION_PACKAGE_VPK3_VERIFIER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace extension_package {

// Which publisher proof the caller requires.
enum class VpkFormat {
  kVpk3 = 0,
  kVpk3WithTestPublisherProof = 1,
  kVpk3WithPublisherProof = 2,
};

enum class [[nodiscard]] VpkVerifyResult{
    kOkFull = 0,
    kOkDelta = 1,
    kErrorFileNotReadable = 2,
    kErrorHeaderInvalid = 3,
    kErrorExpectedHashInvalid = 4,
    kErrorFileHashFailed = 5,
    kErrorSignatureInitializationFailed = 6,
    kErrorSignatureVerificationFailed = 7,
    kErrorRequiredProofMissing = 8,
};

// What a successful verification reports.
struct VpkVerifyOutput {
  std::string public_key;  // base64 of the DER key whose id is the package's
  std::string package_id;  // the declared id, letters "a" to "p"
};

// Verifies the package at `path`. Every entry of `required_key_hashes` must
// be a 32-byte SHA-256 of a key that signs the package; a non-empty
// `required_file_hash` must equal the SHA-256 of the whole file. `*output`
// is written only on kOkFull and kOkDelta; `*contents_record` (optional)
// receives the header's contents record as soon as the header is parsed.
[[nodiscard]] VpkVerifyResult VerifyVpk3(
    const base::FilePath& path, VpkFormat format,
    const std::vector<std::string>& required_key_hashes,
    std::string_view required_file_hash, VpkVerifyOutput* output,
    std::string* contents_record = nullptr);

}  // namespace extension_package

#endif  // EXTENSION_PACKAGE_VPK3_VERIFIER_H_
