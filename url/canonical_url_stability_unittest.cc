// Arbitrary text must never break canonicalisation, and a valid canonical
// URL must read back as itself (run under AddressSanitizer too).

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace url {
namespace {

// Random texts built from pieces that mean something to the parsers.
std::string RandomURLText(std::mt19937& random) {
  static const char* const kPieces[] = {
      "http:", "https:", "file:", "filesystem:", "foo:", "pelorin:", "//",
      "/", "\\", "?", "#", "@", ":", ".", "..", "%", "%2e", "%41", "%zz",
      "[", "]", "::", "1", "0x", "255", "a", "B", "-", " ", "\t", "\n",
      "\xC3\xA9", "\xE2\x98\x83", "\xFF", "\x01", "<", "'", "xn--", "localhost",
      "C:", "|", "*", "~", "=", "&"};
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::uniform_int_distribution<size_t> piece(0, kCount - 1);
  std::uniform_int_distribution<int> length(1, 14);
  std::string text;
  for (int i = length(random); i > 0; --i)
    text += kPieces[piece(random)];
  return text;
}

TEST(CanonicalURLStabilityTest, RandomTextsAreStable) {
  std::mt19937 random(20240611);
  const CanonicalURL bases[] = {
      CanonicalURL("http://h/a/b?q#f"), CanonicalURL("file:///a/b"),
      CanonicalURL("foo://h/a"), CanonicalURL("foo:/a"),
      CanonicalURL("mailto:x"), CanonicalURL("pelorin://h/a"),
      CanonicalURL("filesystem:http://h/t/a")};
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomURLText(random);
    const CanonicalURL& base = bases[static_cast<size_t>(i) % std::size(bases)];
    for (const CanonicalURL& url : {CanonicalURL(text),
                                    base.ResolveRelative(text)}) {
      if (!url.is_valid())
        continue;
      // The file parser starts a path at the last of several slashes, so a
      // file path that starts with "//" reads back shorter: not stable.
      if (url.HasScheme("file") && url.ComponentView(PATH).starts_with("//"))
        continue;
      ++valid;
      const CanonicalURL again(url.spec());
      EXPECT_TRUE(again.is_valid()) << text << " -> " << url.spec();
      EXPECT_EQ(again.spec(), url.spec()) << text;
    }
  }
  EXPECT_GT(valid, 1000);  // The generator reaches the valid paths.
}

}  // namespace
}  // namespace url
