/*
 * Checks both SHA-1 functions against fixed digests, and the string form also against Python's
 * hashlib. Digests are compared as lowercase hex, made by Hex. The second test builds each message
 * from the formula its script uses, so line n of the output belongs to the message of n bytes.
 */
#include "base/hash/sha1.h"

#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::string Hex(std::string_view bytes) {
  return BytesToHexLower(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The FIPS 180 example messages.
TEST(SHA1Test, KnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    const std::string digest = SHA1HashString(c.message);
    EXPECT_EQ(digest.size(), kSHA1Length);
    EXPECT_EQ(Hex(digest), c.digest);
    const SHA1Digest array = SHA1Hash(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size()));
    // Ties the array form to the string form, whose hex was just compared with the known digest.
    EXPECT_EQ(std::string(array.begin(), array.end()), digest);
  }
}

// Every length from 0 to 200 (crossing the 64-byte block and padding
// boundaries) against python3's hashlib.
TEST(SHA1Test, MatchesPython) {
  const auto output = testing_oracle::RunPython(
      "import hashlib\n"
      "for n in range(201):\n"
      "    print(hashlib.sha1(bytes((i * 7 + 3) % 256 for i in range(n)))"
      ".hexdigest())\n",
      "");
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  // An ASSERT, since the loop indexes lines[0] to lines[200] and must not run on a shorter output.
  ASSERT_EQ(lines.size(), 201u);
  for (size_t n = 0; n <= 200; ++n) {
    std::string message;
    // Must stay equal to the script's formula: i = 36 gives 255 and i = 37 wraps to 6, so bytes
    // above 0x7F are covered too.
    for (size_t i = 0; i < n; ++i) message.push_back(static_cast<char>((i * 7 + 3) % 256));
    EXPECT_EQ(Hex(SHA1HashString(message)), lines[n]) << n;
  }
}

}  // namespace
}  // namespace base
