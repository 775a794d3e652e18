/*
 * Verifies a package in one forward pass over the file. The fixed prefix and the header are read
 * and parsed first, then ScanProofs matches the keys against the caller's requirements and
 * prepares one verifier per proof. The archive is then streamed through those verifiers and the
 * file digest together. What the scan finds about keys counts only once every verifier has
 * accepted its signature, so the output is written last.
 */
#include "extension_package/vpk3_verifier.h"

#include <cstdint>
#include <set>
#include <span>

#include "base/base64.h"
#include "base/check_op.h"
#include "base/files/file.h"
#include "extension_package/crypto.h"
#include "extension_package/package_id.h"
#include "extension_package/vpk3_header.h"

namespace extension_package {
namespace {

constexpr std::string_view kFullMagic = "Vp24";
constexpr std::string_view kDeltaMagic = "VpOD";
constexpr uint32_t kVersion = 3;
constexpr uint32_t kMaxHeaderSize = 2147483646;  // 2^31 - 2
constexpr size_t kPrefixSize = 12;               // magic, version, size
constexpr size_t kBlockSize = 4096;
// "VPK3 SignedData" and its terminating zero byte.
constexpr std::string_view kSignatureContext{"VPK3 SignedData\0", 16};

// SHA-256 of the maker's publisher key and of its test publisher key.
constexpr uint8_t kPublisherKeyHash[kSha256Length] = {
    0x0f, 0x76, 0xc1, 0xdf, 0xbf, 0x49, 0xae, 0xa3, 0x9e, 0x70, 0x3b,
    0x14, 0x8c, 0x7a, 0x9c, 0xac, 0xe4, 0xdd, 0x3f, 0xa6, 0xd5, 0x97,
    0xa9, 0xf0, 0xc1, 0x98, 0xea, 0xc1, 0xaf, 0x20, 0x56, 0x63};
constexpr uint8_t kTestPublisherKeyHash[kSha256Length] = {
    0x42, 0xb7, 0x08, 0x40, 0x84, 0x44, 0xad, 0x59, 0xfa, 0xd2, 0x7f,
    0x9c, 0x5e, 0xca, 0x6f, 0x3a, 0x6a, 0x9a, 0x81, 0x3f, 0xdb, 0x8c,
    0x46, 0xfe, 0xa6, 0xa3, 0xc1, 0x6e, 0x77, 0xcd, 0x31, 0x71};

// Lets a raw digest be compared with the std::string that Sha256Digest returns. The view does not
// own the bytes, so the array must outlive it.
std::string_view AsText(const uint8_t (&bytes)[kSha256Length]) {
  return std::string_view(reinterpret_cast<const char*>(bytes),
                          kSha256Length);
}

// Reads exactly `size` bytes; everything read also goes to `file_hash`.
bool ReadExactly(base::File& file, size_t size, Sha256Hash& file_hash,
                 std::string* out) {
  // The whole buffer is allocated before the read, so the caller must have bounded `size`.
  out->assign(size, '\0');
  if (size == 0) return true;
  if (!file.ReadAtCurrentPosExactly(std::span<uint8_t>(
          reinterpret_cast<uint8_t*>(out->data()), out->size()))) {
    return false;
  }
  // A failed read leaves the digest without these bytes; callers give up at that point.
  file_hash.Update(*out);
  return true;
}

uint32_t LittleEndian32(std::string_view bytes) {
  // `bytes` must hold at least four bytes. The cast to uint8_t comes first because char may be
  // signed, and 0x80 would then widen to 0xffffff80 and spoil the upper bytes.
  return uint32_t{static_cast<uint8_t>(bytes[0])} |
         uint32_t{static_cast<uint8_t>(bytes[1])} << 8 |
         uint32_t{static_cast<uint8_t>(bytes[2])} << 16 |
         uint32_t{static_cast<uint8_t>(bytes[3])} << 24;
}

// A header holding the end record of a zip archive (or the zip64 locator)
// could make the archive behind it read differently from what was signed.
bool ContainsZipEndRecord(std::string_view header) {
  // Zip readers find an archive through its end record, so the search covers the raw header bytes,
  // including fields the parser ignores.
  return header.find("PK\x05\x06") != std::string_view::npos ||
         header.find("PK\x06\x07") != std::string_view::npos;
}

// Builds what is signed ahead of the archive: context, length, signed header. The length fixes
// where the header stops and the archive starts. An 18-byte signed header gives 16 context bytes,
// 12 00 00 00, then the 18 bytes, 38 in all.
std::string SignedDataPrefix(const std::string& signed_header) {
  std::string prefix(kSignatureContext);
  const auto length = static_cast<uint32_t>(signed_header.size());
  for (int shift = 0; shift < 32; shift += 8) {
    prefix.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  prefix.append(signed_header);
  return prefix;
}

// What the walk over the key proofs found.
struct ProofScan {
  std::string public_key;  // the key whose id is the declared id
  bool publisher_seen = false;
  // One per proof, already fed the signed prefix and waiting for the archive bytes.
  std::vector<SignatureVerifier> verifiers;
};

// Walks the RSA proofs, then the ECDSA ones. kOkFull here means only that every verifier could be
// set up; no signature has been checked yet.
VpkVerifyResult ScanProofs(const VpkFileHeader& header,
                           const std::string& declared_id, VpkFormat format,
                           std::set<std::string>* required_key_hashes,
                           ProofScan* scan) {
  const std::string prefix = SignedDataPrefix(header.signed_header);
  const struct {
    const std::vector<AsymmetricKeyProof>& proofs;
    SignatureVerifier::Algorithm algorithm;
  } groups[] = {
      {header.sha256_with_rsa, SignatureVerifier::Algorithm::kRsaPkcs1Sha256},
      {header.sha256_with_ecdsa, SignatureVerifier::Algorithm::kEcdsaSha256},
  };
  for (const auto& group : groups) {
    for (const AsymmetricKeyProof& proof : group.proofs) {
      const std::string key_hash = Sha256Digest(proof.public_key);
      // A key's id is the start of its SHA-256 written in letters. A declared id of another length
      // is not rejected as such, but it can never equal this string.
      if (PackageIdFromBytes(std::string_view(key_hash).substr(0, kIdBytes)) ==
          declared_id) {
        scan->public_key = proof.public_key;
      }
      // What remains in the set after the walk is what the package lacks. Erasing a hash that is
      // not there does nothing, so extra keys are allowed.
      required_key_hashes->erase(key_hash);
      // Once set, the flag stays set, so a later proof by another key cannot clear it. The test
      // key counts for just one format.
      if (!scan->publisher_seen) {
        scan->publisher_seen =
            key_hash == AsText(kPublisherKeyHash) ||
            (format == VpkFormat::kVpk3WithTestPublisherProof &&
             key_hash == AsText(kTestPublisherKeyHash));
      }
      SignatureVerifier verifier;
      // One unusable proof fails the package, even if no requirement depends on that key.
      if (!verifier.VerifyInit(group.algorithm, proof.signature,
                               proof.public_key)) {
        return VpkVerifyResult::kErrorSignatureInitializationFailed;
      }
      verifier.VerifyUpdate(prefix);
      scan->verifiers.push_back(std::move(verifier));
    }
  }
  return VpkVerifyResult::kOkFull;
}

}  // namespace

VpkVerifyResult VerifyVpk3(const base::FilePath& path, VpkFormat format,
                           const std::vector<std::string>& required_key_hashes,
                           std::string_view required_file_hash,
                           VpkVerifyOutput* output,
                           std::string* contents_record) {
  base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_READ);
  if (!base::FileIsValid(file)) return VpkVerifyResult::kErrorFileNotReadable;
  const int64_t file_length = file.GetLength();
  if (file_length < 0) return VpkVerifyResult::kErrorFileNotReadable;
  Sha256Hash file_hash;

  std::string bytes;
  if (!ReadExactly(file, 4, file_hash, &bytes) ||
      (bytes != kFullMagic && bytes != kDeltaMagic)) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }
  // Saved now because `bytes` is reused for the version and the size.
  const bool is_delta = bytes == kDeltaMagic;
  if (!ReadExactly(file, 4, file_hash, &bytes) ||
      LittleEndian32(bytes) != kVersion) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }
  if (!ReadExactly(file, 4, file_hash, &bytes)) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }
  const uint32_t header_size = LittleEndian32(bytes);
  // The size is checked against the file before anything is allocated for
  // it, so a few bytes cannot make us reserve two gigabytes.
  const uint64_t rest_of_file =
      file_length > static_cast<int64_t>(kPrefixSize)
          ? static_cast<uint64_t>(file_length) - kPrefixSize
          : 0;
  // The first test keeps the size within an int, the second within the file. A 100-byte file
  // leaves 88 bytes after the prefix, so a size of 89 is refused.
  if (header_size > kMaxHeaderSize || header_size > rest_of_file) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }
  std::string header_bytes;
  if (!ReadExactly(file, header_size, file_hash, &header_bytes) ||
      ContainsZipEndRecord(header_bytes)) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }

  VpkFileHeader header;
  if (!ParseVpkFileHeader(header_bytes, &header)) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }
  // `header` holds its own copies, so the raw bytes, possibly very many, are released before the
  // archive is read.
  header_bytes.clear();
  header_bytes.shrink_to_fit();
  // Written before any signature is checked and left in place if a later step fails, so the caller
  // must look at the result first. Without a record in the header the string keeps its old value.
  if (contents_record && header.contents_record) {
    *contents_record = *header.contents_record;
  }
  SignedData signed_data;
  if (!ParseSignedData(header.signed_header, &signed_data)) {
    return VpkVerifyResult::kErrorHeaderInvalid;
  }
  const std::string declared_id = PackageIdFromBytes(signed_data.package_id);

  std::set<std::string> missing_key_hashes;
  for (const std::string& hash : required_key_hashes) {
    // A hash of the wrong length is a mistake in the calling code, not in the package, so it stops
    // the program instead of returning an error.
    CHECK_EQ(hash.size(), kSha256Length);
    missing_key_hashes.insert(hash);
  }
  ProofScan scan;
  const VpkVerifyResult scanned = ScanProofs(header, declared_id, format,
                                             &missing_key_hashes, &scan);
  if (scanned != VpkVerifyResult::kOkFull) return scanned;
  const bool needs_publisher = format != VpkFormat::kVpk3;
  // An empty public_key means no proof matched the declared id. A package without proofs ends here
  // too, so the loops below have at least one verifier.
  if (scan.public_key.empty() || !missing_key_hashes.empty() ||
      (needs_publisher && !scan.publisher_seen)) {
    return VpkVerifyResult::kErrorRequiredProofMissing;
  }

  // The archive: read once, each block fed to the digest and every check.
  std::string block(kBlockSize, '\0');
  for (;;) {
    const std::optional<size_t> read = file.ReadAtCurrentPosChecked(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(block.data()),
                           block.size()));
    // No value means a read error, while zero means the end of the file. After an error the
    // signatures cannot be completed, hence this result.
    if (!read) return VpkVerifyResult::kErrorSignatureVerificationFailed;
    if (*read == 0) break;
    // The view is cut to the bytes just read; the rest of the block still holds older data. With
    // full reads, a 10000-byte archive comes as 4096, 4096 and 1808.
    const std::string_view chunk(block.data(), *read);
    file_hash.Update(chunk);
    for (SignatureVerifier& verifier : scan.verifiers) {
      verifier.VerifyUpdate(chunk);
    }
  }
  for (SignatureVerifier& verifier : scan.verifiers) {
    if (!verifier.VerifyFinal()) {
      return VpkVerifyResult::kErrorSignatureVerificationFailed;
    }
  }

  // Runs after the signatures, so a bad signature is reported ahead of a wrong or badly sized
  // expected hash. By now the digest covers the prefix, the header and the archive, which is the
  // whole file.
  if (!required_file_hash.empty()) {
    if (required_file_hash.size() != kSha256Length) {
      return VpkVerifyResult::kErrorExpectedHashInvalid;
    }
    if (!ConstantTimeEquals(file_hash.Finish(), required_file_hash)) {
      return VpkVerifyResult::kErrorFileHashFailed;
    }
  }

  output->public_key = base::EncodeBase64(scan.public_key);
  output->package_id = declared_id;
  return is_delta ? VpkVerifyResult::kOkDelta : VpkVerifyResult::kOkFull;
}

}  // namespace extension_package
