// Builds signed extension packages for tests with the openssl and zip
// programs: keys are made and data signed by openssl, the header records
// are written here.

#ifndef EXTENSION_PACKAGE_VPK3_PACKAGE_FOR_TESTING_H_
#define EXTENSION_PACKAGE_VPK3_PACKAGE_FOR_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/process/run_tool_for_testing.h"

namespace extension_package {

using base::RunToolForTesting;

// A key pair kept as a PEM file, with its public half in DER.
struct TestSigningKey {
  base::FilePath private_key_pem;
  std::string public_key_der;
};

// Reads the public half of the key at `pem` (which must exist).
[[nodiscard]] inline bool LoadTestSigningKey(const base::FilePath& pem,
                                             const base::FilePath& work_dir,
                                             TestSigningKey* key) {
  const base::FilePath der =
      work_dir.Append(pem.BaseName().value() + ".pub.der");
  key->private_key_pem = pem;
  return RunToolForTesting({"openssl", "pkey", "-in", pem.value(), "-pubout",
                            "-outform", "DER", "-out", der.value()},
                           work_dir) == 0 &&
         base::ReadFileToString(der, &key->public_key_der);
}

// A new RSA 2048 or P-256 key in `work_dir`.
[[nodiscard]] inline bool MakeTestSigningKey(const base::FilePath& work_dir,
                                             const std::string& name,
                                             bool ecdsa, TestSigningKey* key) {
  const base::FilePath pem = work_dir.Append(name + ".pem");
  std::vector<std::string> argv = {"openssl", "genpkey", "-quiet", "-out",
                                   pem.value()};
  if (ecdsa) {
    argv.insert(argv.end(), {"-algorithm", "EC", "-pkeyopt",
                             "ec_paramgen_curve:P-256"});
  } else {
    argv.insert(argv.end(),
                {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
  }
  return RunToolForTesting(argv, work_dir) == 0 &&
         LoadTestSigningKey(pem, work_dir, key);
}

// The SHA-256 signature of `data` by `key` (PKCS #1 v1.5 for RSA, DER
// ECDSA for EC keys).
[[nodiscard]] inline bool SignForTesting(const TestSigningKey& key,
                                         std::string_view data,
                                         const base::FilePath& work_dir,
                                         std::string* signature) {
  const base::FilePath input = work_dir.Append("to_sign.bin");
  const base::FilePath output = work_dir.Append("signature.bin");
  return base::WriteFile(input, data) &&
         RunToolForTesting({"openssl", "dgst", "-sha256", "-sign",
                            key.private_key_pem.value(), "-out",
                            output.value(), input.value()},
                           work_dir) == 0 &&
         base::ReadFileToString(output, signature);
}

// Protocol-buffer encoding of the few shapes the header uses.
inline std::string EncodeVarintForTesting(uint64_t value) {
  std::string out;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
  return out;
}

inline std::string BytesFieldForTesting(uint32_t number,
                                        std::string_view bytes) {
  return EncodeVarintForTesting(uint64_t{number} << 3 | 2) +
         EncodeVarintForTesting(bytes.size()) + std::string(bytes);
}

inline std::string LittleEndian32ForTesting(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  return out;
}

// What goes into a test package.
struct TestPackageContents {
  std::string magic = "Vp24";
  uint32_t version = 3;
  std::vector<const TestSigningKey*> rsa_keys;
  std::vector<const TestSigningKey*> ecdsa_keys;
  std::string package_id;  // raw bytes of the declared id
  std::string archive;     // the zip bytes
  std::string extra_header_fields;
};

// The bytes of a package whose every proof signs the signed header and the
// archive; empty on failure.
inline std::string BuildTestPackage(const TestPackageContents& contents,
                                    const base::FilePath& work_dir) {
  const std::string signed_header = BytesFieldForTesting(1, contents.package_id);
  const std::string signed_data =
      std::string("VPK3 SignedData\0", 16) +
      LittleEndian32ForTesting(static_cast<uint32_t>(signed_header.size())) +
      signed_header + contents.archive;
  std::string header;
  const struct {
    uint32_t field;
    const std::vector<const TestSigningKey*>& keys;
  } groups[] = {{2, contents.rsa_keys}, {3, contents.ecdsa_keys}};
  for (const auto& group : groups) {
    for (const TestSigningKey* key : group.keys) {
      std::string signature;
      if (!SignForTesting(*key, signed_data, work_dir, &signature)) return {};
      header += BytesFieldForTesting(
          group.field, BytesFieldForTesting(1, key->public_key_der) +
                           BytesFieldForTesting(2, signature));
    }
  }
  header += contents.extra_header_fields;
  header += BytesFieldForTesting(10000, signed_header);
  return contents.magic + LittleEndian32ForTesting(contents.version) +
         LittleEndian32ForTesting(static_cast<uint32_t>(header.size())) +
         header + contents.archive;
}

}  // namespace extension_package

#endif  // EXTENSION_PACKAGE_VPK3_PACKAGE_FOR_TESTING_H_
