/*
 * Checks the text and equality of the 128-bit token types and the hash that turns a dump name into
 * a DumpGuid. The token tests work on fixed values and on freshly created random ones. The hash
 * test builds a Python script from its sample texts, runs it, and compares the results line by
 * line with DumpGuid, so it can only pass where python3 can be started.
 */
#include "base/token.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/time/time_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(RandomTokenTest, Text) {
  // The high half comes first and each half is padded to 16 upper-case digits, so 255 ends the
  // text as 00000000000000FF.
  EXPECT_EQ(RandomToken(1, 255).ToString(), "000000000000000100000000000000FF");
  EXPECT_EQ(RandomToken().ToString(), std::string(32, '0'));
  EXPECT_EQ(
      RandomToken(UINT64_C(0xFEDCBA9876543210), UINT64_C(0x0123456789ABCDEF))
          .ToString(),
      "FEDCBA98765432100123456789ABCDEF");
}

TEST(RandomTokenTest, Equality) {
  EXPECT_EQ(RandomToken(1, 2), RandomToken(1, 2));
  EXPECT_FALSE(RandomToken(1, 2) == RandomToken(1, 3));
  EXPECT_FALSE(RandomToken(1, 2) == RandomToken(0, 2));
  // Only the top bit of the high half is set here, so a comparison that dropped upper bits would
  // wrongly call the two equal.
  EXPECT_FALSE(RandomToken(uint64_t{1} << 63, 0) == RandomToken(0, 0));
  const RandomToken random = RandomToken::CreateRandom();
  EXPECT_FALSE(random.IsZero());
  EXPECT_FALSE(random == RandomToken::CreateRandom());
}

TEST(OpaqueTokenTest, FromHalvesAndCreate) {
  EXPECT_FALSE(OpaqueToken::FromHalves(0, 0).has_value());
  // One non-zero half is enough for a valid token; only the pair of two zeros is refused.
  const auto token = OpaqueToken::FromHalves(0, 1);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->high(), 0u);
  EXPECT_EQ(token->low(), 1u);
  EXPECT_EQ(token->ToString(), "00000000000000000000000000000001");
  EXPECT_TRUE(OpaqueToken::FromHalves(5, 0).has_value());

  std::set<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    const OpaqueToken created = CreateOpaqueToken();
    EXPECT_FALSE(created.token().IsZero());
    texts.insert(created.ToString());
  }
  // The set drops duplicates, so 100 entries mean that all 100 tokens differed.
  EXPECT_EQ(texts.size(), 100u);
  const OpaqueToken a = CreateOpaqueToken();
  EXPECT_EQ(a, a);
  EXPECT_FALSE(a == CreateOpaqueToken());
}

// SHA-1 through python3's hashlib as the independent reference.
TEST(DumpGuidTest, MatchesPythonSha1) {
  const RandomToken process_token(UINT64_C(0x1122334455667788),
                                  UINT64_C(0x99AABBCCDDEEFF00));
  // Entries 2 and 3 are used again below by index, so their positions matter. The last text passes
  // its length, 4 + 1 + 3 = 8, because construction from a plain character pointer would stop at
  // the nul.
  const std::vector<std::string> texts = {
      "",
      "malloc",
      "global/shared_memory",
      process_token.ToString() + ":script_engine/heap",
      std::string("with\0nul", 8),
  };
  std::string script = "import hashlib\nfor text in [";
  for (const std::string& text : texts)
    script += time_test::QuoteForScript(text) + ",";
  // The guid is the first 8 digest bytes read as a little-endian number, printed in lower-case
  // hexadecimal without leading zeros.
  script +=
      "]:\n"
      "  d = hashlib.sha1(text.encode('utf-8')).digest()\n"
      "  print('%x' % int.from_bytes(d[:8], 'little'))\n";
  const auto expected = time_test::RunOracle("python3", script);
  ASSERT_TRUE(expected) << "python3 is needed as the oracle of this test";
  // Guards the indexing of the expected lines in the loop below.
  ASSERT_EQ(expected->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(DumpGuid::FromText(texts[i]).ToString(), (*expected)[i]) << i;
  }
  // A global entry hashes "global/" plus the name, while a process entry hashes the token's text,
  // a colon and the name.
  EXPECT_EQ(DumpGuid::ForGlobalEntry("shared_memory"),
            DumpGuid::FromText(texts[2]));
  EXPECT_EQ(DumpGuid::ForProcessEntry(process_token, "script_engine/heap"),
            DumpGuid::FromText(texts[3]));
  EXPECT_EQ(DumpGuid(0xabc).ToString(), "abc");
  EXPECT_EQ(DumpGuid(0).ToString(), "0");
}

}  // namespace
}  // namespace base
