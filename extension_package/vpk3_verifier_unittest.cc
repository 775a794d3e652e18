/*
 * Runs the verifier on packages that are really signed, built in a temporary directory with the
 * openssl and zip programs. The fixture makes one RSA key and one archive per test; a test adjusts
 * the contents from SignedByRsa, turns them into bytes with Build and passes them to Verify. Most
 * failure cases change one thing in a package that would otherwise pass, so the result code shows
 * which check stopped it.
 */
#include "extension_package/vpk3_verifier.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "extension_package/crypto.h"
#include "extension_package/package_id.h"
#include "extension_package/vpk3_package_for_testing.h"
#include "gtest/gtest.h"

namespace extension_package {
namespace {

using R = VpkVerifyResult;

// Gives raw bytes, as the signed header stores them; the verifier turns them into letters.
std::string DeclaredIdOf(const TestSigningKey& key) {
  return Sha256Digest(key.public_key_der).substr(0, kIdBytes);
}

class Vpk3VerifierTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ASSERT_TRUE(MakeTestSigningKey(temp_.GetPath(), "rsa", false, &rsa_));
    const base::FilePath source = temp_.GetPath().Append("src");
    ASSERT_TRUE(base::CreateDirectory(source));
    ASSERT_TRUE(base::WriteFile(source.Append("manifest.json"),
                                std::string(R"({"name": "t"})")));
    // Big enough that the archive spans several read blocks.
    ASSERT_TRUE(base::WriteFile(source.Append("data.bin"),
                                std::string(10000, 'd')));
    // The -0 option stores files uncompressed. Deflate would shrink the 10000 equal bytes to a
    // fraction of one 4096-byte read block.
    const base::FilePath zip = temp_.GetPath().Append("a.zip");
    ASSERT_EQ(0, RunToolForTesting({"zip", "-q", "-0", zip.value(),
                                    "manifest.json", "data.bin"},
                                   source));
    ASSERT_TRUE(base::ReadFileToString(zip, &archive_));
  }

  TestPackageContents SignedByRsa() {
    TestPackageContents contents;
    // Holds a pointer to the fixture's key, so the contents must not outlive the fixture.
    contents.rsa_keys = {&rsa_};
    contents.package_id = DeclaredIdOf(rsa_);
    contents.archive = archive_;
    return contents;
  }

  // Writes `bytes` as a package file and verifies it.
  R Verify(const std::string& bytes, VpkFormat format = VpkFormat::kVpk3,
           std::vector<std::string> key_hashes = {},
           std::string file_hash = {}) {
    const base::FilePath path = temp_.GetPath().Append("p.vpk");
    EXPECT_TRUE(base::WriteFile(path, bytes));
    // Cleared so that a value from an earlier call cannot pass for output of this one.
    // contents_record_ is not cleared and keeps its text between calls.
    output_ = VpkVerifyOutput();
    return VerifyVpk3(path, format, key_hashes, file_hash, &output_,
                      &contents_record_);
  }

  std::string Build(const TestPackageContents& contents) {
    std::string bytes = BuildTestPackage(contents, temp_.GetPath());
    // BuildTestPackage reports a failed signing as an empty string, which would otherwise show up
    // later as a puzzling header error.
    EXPECT_FALSE(bytes.empty());
    return bytes;
  }

  base::ScopedTempDir temp_;
  TestSigningKey rsa_;
  std::string archive_;
  VpkVerifyOutput output_;
  std::string contents_record_;
};

TEST_F(Vpk3VerifierTest, SignedPackageReportsKeyAndId) {
  TestPackageContents contents = SignedByRsa();
  contents.extra_header_fields = BytesFieldForTesting(4, "record");
  const std::string package = Build(contents);
  ASSERT_EQ(R::kOkFull, Verify(package));
  EXPECT_EQ(base::EncodeBase64(rsa_.public_key_der), output_.public_key);
  EXPECT_EQ(PackageIdFromPublicKey(rsa_.public_key_der), output_.package_id);
  // Two letters per byte, so 32 letters stand for 16 bytes of the key's digest.
  EXPECT_EQ(32u, output_.package_id.size());
  EXPECT_EQ("record", contents_record_);

  // The magic is not part of the signed data; it only selects which success code is returned.
  contents.magic = "VpOD";
  EXPECT_EQ(R::kOkDelta, Verify(Build(contents)));
}

TEST_F(Vpk3VerifierTest, RequiredHashes) {
  const std::string package = Build(SignedByRsa());
  const std::string file_hash = Sha256Digest(package);
  const std::string key_hash = Sha256Digest(rsa_.public_key_der);
  EXPECT_EQ(R::kOkFull, Verify(package, VpkFormat::kVpk3, {key_hash},
                               file_hash));
  // The package itself is valid, but no proof carries a key with this hash, so the entry stays in
  // the missing set.
  EXPECT_EQ(R::kErrorRequiredProofMissing,
            Verify(package, VpkFormat::kVpk3, {Sha256Digest("other key")}));
  // Dropping one byte leaves 31, which is refused for its length before any comparison.
  EXPECT_EQ(R::kErrorExpectedHashInvalid,
            Verify(package, VpkFormat::kVpk3, {}, file_hash.substr(1)));
  std::string wrong_hash = file_hash;
  // Flips one bit in the last of the 32 bytes, so a comparison that stopped early would miss it.
  wrong_hash[31] ^= 1;
  EXPECT_EQ(R::kErrorFileHashFailed,
            Verify(package, VpkFormat::kVpk3, {}, wrong_hash));
  // Verify cleared output_ before the failing call, so a key found here could only come from that
  // call. The hash is compared after the signatures pass, which makes this the latest point of
  // failure.
  EXPECT_TRUE(output_.public_key.empty()) << "written on failure";
}

TEST_F(Vpk3VerifierTest, EcdsaProofCanCarryTheId) {
  TestSigningKey ec;
  ASSERT_TRUE(MakeTestSigningKey(temp_.GetPath(), "ec", true, &ec));
  TestPackageContents contents = SignedByRsa();
  contents.ecdsa_keys = {&ec};
  // The id now belongs to the EC key. The RSA proof stays in the package and must still verify,
  // but the key reported is the one that matches the id.
  contents.package_id = DeclaredIdOf(ec);
  ASSERT_EQ(R::kOkFull, Verify(Build(contents)));
  EXPECT_EQ(base::EncodeBase64(ec.public_key_der), output_.public_key);
}

TEST_F(Vpk3VerifierTest, ChangedBytesFailTheSignature) {
  const std::string package = Build(SignedByRsa());
  // A byte inside the stored data.bin, the first byte of the archive and
  // its last (in the final, partial read block).
  for (const size_t offset : {package.size() - 1000,
                              package.size() - archive_.size(),
                              package.size() - 1}) {
    std::string changed = package;
    // All three offsets lie behind the header, so parsing and the key scan still succeed and the
    // change is noticed by the signature check alone.
    changed[offset] ^= 0x01;
    EXPECT_EQ(R::kErrorSignatureVerificationFailed, Verify(changed))
        << offset;
  }
}

TEST_F(Vpk3VerifierTest, KeyNotMatchingTheDeclaredIdIsMissingProof) {
  TestPackageContents contents = SignedByRsa();
  // The right length but not the digest of any key here: 'x' is 0x78, so the id reads "hi" over
  // and over. The signature itself is good, since the builder signs whatever id it is given.
  contents.package_id = std::string(kIdBytes, 'x');
  EXPECT_EQ(R::kErrorRequiredProofMissing, Verify(Build(contents)));
  // With no proofs there is nothing to match the id, and the package is refused before the archive
  // is read.
  contents.rsa_keys.clear();
  EXPECT_EQ(R::kErrorRequiredProofMissing, Verify(Build(contents)));
}

TEST_F(Vpk3VerifierTest, UnusableKeyFailsInitialisation) {
  TestPackageContents contents = SignedByRsa();
  // An RSA key offered as an ECDSA proof, and a key that is not DER.
  contents.ecdsa_keys = {&rsa_};
  // The good RSA proof is scanned first and satisfies the id, yet the second proof still fails the
  // package.
  EXPECT_EQ(R::kErrorSignatureInitializationFailed, Verify(Build(contents)));
  contents.ecdsa_keys.clear();
  // Field 2 is the RSA proof list, so this adds a second entry behind the good one.
  contents.extra_header_fields = BytesFieldForTesting(
      2, BytesFieldForTesting(1, "not a key") + BytesFieldForTesting(2, "s"));
  EXPECT_EQ(R::kErrorSignatureInitializationFailed, Verify(Build(contents)));
}

TEST_F(Vpk3VerifierTest, MalformedHeadersAreRefused) {
  const std::string good = Build(SignedByRsa());
  TestPackageContents contents = SignedByRsa();
  contents.version = 2;
  const std::string version_2 = Build(contents);
  contents = SignedByRsa();
  // Parses, but holds a zip end record.
  contents.extra_header_fields = BytesFieldForTesting(7, "PK\x05\x06");
  const std::string end_record = Build(contents);
  contents.extra_header_fields = BytesFieldForTesting(7, "PK\x06\x07");
  const std::string zip64_locator = Build(contents);
  std::string huge_size = good;
  // Offset 8 follows four bytes of magic and four of version. 2147483646 is the largest size the
  // limit allows, so here the comparison with the file length refuses it; 0xffffffff below is over
  // the limit itself.
  huge_size.replace(8, 4, LittleEndian32ForTesting(2147483646));
  std::string too_big = good;
  too_big.replace(8, 4, LittleEndian32ForTesting(0xffffffff));
  // The two ff bytes start a field tag whose continuation bit promises more bytes than the header
  // has.
  std::string not_protobuf = "Vp24" + LittleEndian32ForTesting(3) +
                             LittleEndian32ForTesting(2) + "\xff\xff" +
                             archive_;

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"version 2", version_2},
      {"end record in header", end_record},
      {"zip64 locator in header", zip64_locator},
      {"header larger than file", huge_size},
      {"header size over the limit", too_big},
      {"header not a message", not_protobuf},
      {"unknown magic", "Vp23" + good.substr(4)},
      {"short file", "Vp2"},
      {"no header size", good.substr(0, 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::kErrorHeaderInvalid, Verify(c.bytes)) << c.name;
  }
  // Calls the verifier directly, because Verify would first create the file.
  EXPECT_EQ(R::kErrorFileNotReadable,
            VerifyVpk3(temp_.GetPath().Append("missing"), VpkFormat::kVpk3, {},
                       {}, &output_));
}

TEST_F(Vpk3VerifierTest, PublisherProofRequirements) {
  // The test publisher key pair lives in testdata; the verifier knows the
  // digest of its public half.
  const char* root = std::getenv("AR_SOURCE_ROOT");
  TestSigningKey test_publisher;
  // The path is made absolute because openssl runs in the temporary directory, where a relative
  // one would not resolve. If the variable is unset, the current directory is taken as the root.
  ASSERT_TRUE(LoadTestSigningKey(
      base::MakeAbsoluteFilePath(base::FilePath(root ? root : "."))
          .Append("extension_package/testdata/test_publisher_key.pem"),
      temp_.GetPath(), &test_publisher));
  TestPackageContents contents = SignedByRsa();
  const std::string unpublished = Build(contents);
  // The package keeps the RSA key's id. The publisher proof is a separate demand, met by an
  // additional key that need not match the id.
  contents.ecdsa_keys = {&test_publisher};
  const std::string published = Build(contents);

  // The same bytes would pass as kVpk3; the stricter format alone makes the proof missing.
  EXPECT_EQ(R::kErrorRequiredProofMissing,
            Verify(unpublished, VpkFormat::kVpk3WithTestPublisherProof));
  EXPECT_EQ(R::kOkFull,
            Verify(published, VpkFormat::kVpk3WithTestPublisherProof));
  // The test key does not count where the real publisher is required.
  EXPECT_EQ(R::kErrorRequiredProofMissing,
            Verify(published, VpkFormat::kVpk3WithPublisherProof));
}

}  // namespace
}  // namespace extension_package
