/*
 * Checks the digests against values that the openssl command produced for one message file. Each
 * HashKind runs through Hash, through a HashContext fed in two parts and through a copy of that
 * context, and the three results must agree. The other tests cover the fixed-size shortcuts, MD5,
 * reuse after Reset, truncated output and the process stops on a wrong output size.
 */
#include "net/cert/crypto_hash.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/strings/string_number_conversions.h"
#include "net/cert/cert_test_files.h"

namespace crypto {
namespace {

using net::test::ReadTestBytes;
using net::test::ReadTestLine;

struct Case {
  HashKind kind;
  const char* oracle;  // `openssl dgst -r` of the message
};

constexpr Case kCases[] = {
    {HashKind::kSha1, "message.sha1"},
    {HashKind::kSha256, "message.sha256"},
    {HashKind::kSha384, "message.sha384"},
    {HashKind::kSha512, "message.sha512"},
};

TEST(CryptoHashTest, OneShotAndIncrementalMatchTheOpensslCommand) {
  const std::vector<uint8_t> message = ReadTestBytes("message.bin");
  ASSERT_FALSE(message.empty());
  for (const Case& c : kCases) {
    std::vector<uint8_t> one_shot(DigestLength(c.kind));
    Hash(c.kind, message, one_shot);
    EXPECT_EQ(base::BytesToHexLower(one_shot), ReadTestLine(c.oracle));

    HashContext context;
    context.Init(c.kind);
    // The split at 10 needs a message of at least 10 bytes, because first and subspan do not check
    // the range.
    context.Update(std::span(message).first(10));
    // A copy taken midway finishes to the same digest.
    HashContext copy;
    // The copy has to be taken before the second part is fed. From here on the two contexts
    // advance separately, so each needs the remaining bytes itself.
    copy.Copy(context);
    context.Update(std::span(message).subspan(10));
    copy.Update(std::span(message).subspan(10));
    std::vector<uint8_t> incremental(DigestLength(c.kind));
    std::vector<uint8_t> copied(DigestLength(c.kind));
    context.Finish(incremental);
    copy.Finish(copied);
    EXPECT_EQ(incremental, one_shot) << c.oracle;
    EXPECT_EQ(copied, one_shot) << c.oracle;
  }
}

TEST(CryptoHashTest, ShortcutsAndMd5) {
  const std::vector<uint8_t> message = ReadTestBytes("message.bin");
  const std::string text(message.begin(), message.end());
  EXPECT_EQ(base::BytesToHexLower(Sha256Digest(message)),
            ReadTestLine("message.sha256"));
  // The string holds the 32 raw digest bytes, not their 64 hex digits.
  EXPECT_EQ(Sha256String(text).size(), 32u);
  EXPECT_EQ(base::BytesToHexLower(std::span(
                reinterpret_cast<const uint8_t*>(Sha256String(text).data()), 32)),
            ReadTestLine("message.sha256"));
  EXPECT_EQ(base::BytesToHexLower(Sha1Digest(message)),
            ReadTestLine("message.sha1"));

  HashContext md5;
  md5.InitMd5();
  md5.Update(text);
  // Finish accepts only the exact size, which is 16 bytes for MD5.
  uint8_t digest[16];
  md5.Finish(digest);
  EXPECT_EQ(base::BytesToHexLower(digest), ReadTestLine("message.md5"));

  // Reset forgets the digest; a new Init starts over.
  HashContext sha1;
  sha1.InitSha1();
  sha1.Update(std::string_view("ignored"));
  sha1.Reset();
  EXPECT_EQ(sha1.DigestSize(), 0u);
  sha1.InitSha1();
  // Had Reset kept the earlier input, this digest would cover "ignored" followed by the message
  // and differ from the expected one.
  sha1.Update(message);
  EXPECT_EQ(base::BytesToHexLower(sha1.FinishSha1()),
            ReadTestLine("message.sha1"));

  // FinishUnchecked writes the leading bytes that fit.
  HashContext truncated;
  truncated.Init(HashKind::kSha256);
  truncated.Update(message);
  // Four bytes print as eight hex digits, hence the substr(0, 8) below.
  uint8_t prefix[4];
  truncated.FinishUnchecked(prefix);
  EXPECT_EQ(base::BytesToHexLower(prefix),
            ReadTestLine("message.sha256").substr(0, 8));
}

TEST(CryptoHashDeathTest, WrongOutputSizeStops) {
  // One byte short of a SHA-256 digest.
  uint8_t out[31];
  EXPECT_DEATH(Hash(HashKind::kSha256, {}, out), "");
  HashContext context;
  EXPECT_DEATH(context.Finish(out), "");  // no digest chosen
  context.Init(HashKind::kSha256);
  EXPECT_DEATH(context.Finish(out), "");
}

}  // namespace
}  // namespace crypto
