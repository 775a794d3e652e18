#include "url/idn_to_ascii.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"
#include "url/url_features.h"

namespace url {
namespace {

// The ASCII result, or "(failed)".
std::string ToAscii(std::u16string_view input) {
  InlineCanonOutput16 out;
  if (!IDNToASCII(input.data(), input.size(), &out))
    return "(failed)";
  std::string ascii;
  for (char16_t unit : out.view())
    ascii += static_cast<char>(unit);
  return ascii;
}

TEST(IDNToASCIITest, Conversions) {
  struct Case {
    std::u16string input;
    const char* expected;
  } cases[] = {
      {u"\u00fc\u00f1\u00ed.com", "xn--edah6a.com"},
      {u"B\u00fccher.de", "xn--bcher-kva.de"},
      {u"fa\u00df.de", "xn--fa-hia.de"},  // Nontransitional.
      {u"\uFF25\uFF58.com", "ex.com"},     // Full-width letters map.
      {u"-leading.com", "-leading.com"},   // Hyphen errors are ignored.
      {u"a..b", "a..b"},                   // Empty labels too.
      {u"ab--cd.com", "ab--cd.com"},
      {u"a\u0627.com", "(failed)"},        // Bidirectional rule.
      {u"a\uFFFDb.com", "(failed)"},       // Disallowed code point.
      {u"", "(failed)"},                   // Empty result.
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToAscii(c.input), c.expected);
}

TEST(IDNToASCIITest, GrowsTheBufferForLongResults) {
  // A result longer than the buffer's 1024 units.
  std::u16string input;
  for (int i = 0; i < 300; ++i)
    input += u"\u00e9\u00e9.";
  InlineCanonOutput16 out;
  ASSERT_TRUE(IDNToASCII(input.data(), input.size(), &out));
  EXPECT_GT(out.length(), 1024u);
  EXPECT_EQ(std::u16string(out.view().substr(0, 12)), u"xn--9caa.xn-");
}

TEST(IDNToASCIITest, ContextJRulesFollowTheFeature) {
  // A zero-width joiner after a letter is not in a permitted context.
  const std::u16string joiner = u"a\u200Db.com";
  EXPECT_EQ(ToAscii(joiner), "(failed)");
  ScopedUrlFeatureForTesting disabled(kUseIDNAContextJRules, false);
  EXPECT_EQ(ToAscii(joiner), "xn--ab-m1t.com");
}

}  // namespace
}  // namespace url
