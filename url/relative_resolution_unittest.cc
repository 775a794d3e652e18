/*
 * Checks how references resolve against bases of several kinds, mainly by comparing the resolved
 * text. Most tests go through one helper, which canonicalises the base, hands its text and
 * component ranges to ResolveRelative and returns what was written. The last three tests call the
 * resolution functions directly to see what the helper hides: the component range, the
 * dangling-markup flag and the output left behind by a failure.
 */
#include "url/relative_resolution.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"
#include "url/canonicalize.h"

namespace url {
namespace {

// The resolved spec, or "(failed)" when resolution fails.
std::string Resolve(std::string_view base, std::string_view reference,
                    bool* valid = nullptr) {
  // The base must be canonical and base_parsed must index into that very text, so both come from
  // one Canonicalize call, completed before base_spec is read.
  std::string base_spec;
  StringCanonOutput base_out(&base_spec);
  ParsedURL base_parsed;
  Canonicalize(base.data(), static_cast<int32_t>(base.size()), true,
               &base_out, &base_parsed);
  base_out.Complete();

  std::string spec;
  StringCanonOutput out(&spec);
  ParsedURL parsed;
  const bool ok = ResolveRelative(
      base_spec.data(), static_cast<int32_t>(base_spec.size()), base_parsed,
      reference.data(), static_cast<int32_t>(reference.size()), &out, &parsed);
  out.Complete();
  if (valid)
    *valid = ok;
  // Failure alone does not give "(failed)": an invalid result that has text is returned as it
  // stands, which the "//k/p" filesystem case relies on.
  if (!ok && spec.empty())
    return "(failed)";
  return spec;
}

// The reference replaces the last segment of "/a/b", so "c" yields "/a/c", and surplus ".." stops
// at the root. An empty reference keeps the query but drops the fragment. "http:c" repeats the
// base's scheme without slashes and stays relative, whereas "https:c" is absolute and "c" becomes
// its host.
TEST(RelativeResolutionTest, AgainstAStandardBase) {
  const char* base = "http://h/a/b?q#f";
  struct Case {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"c", "http://h/a/c"},
      {"../c", "http://h/c"},
      {"../../../c", "http://h/c"},
      {"/c", "http://h/c"},
      {"?x", "http://h/a/b?x"},
      {"#g", "http://h/a/b?q#g"},
      {"", "http://h/a/b?q"},
      {"  ", "http://h/a/b?q"},
      {"//k/p", "http://k/p"},
      {"\\\\k\\p", "http://k/p"},
      {"http:c", "http://h/a/c"},
      {"HTTP:c", "http://h/a/c"},
      {"https:c", "https://c/"},
      {"http://k/c", "http://k/c"},
      {"c?d#e", "http://h/a/c?d#e"},
      {".", "http://h/a/"},
      {"c/..", "http://h/a/"},
      {"%2e%2e/c", "http://h/c"},
      {"c d", "http://h/a/c%20d"},
      {"\tc\n", "http://h/a/c"},
      {"?", "http://h/a/b?"},
      {"#", "http://h/a/b?q#"},
      {"//u:p@k:80/x", "http://u:p@k/x"},
      {"foo:c", "foo:c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Resolve(base, c.reference), c.expected) << c.reference;
}

TEST(RelativeResolutionTest, AgainstFileAndNonSpecialBases) {
  EXPECT_EQ(Resolve("file:///a/b", "//h/x"), "file://h/x");
  EXPECT_EQ(Resolve("file:///a/b", "c"), "file:///a/c");
  EXPECT_EQ(Resolve("file:///a/b", "/c"), "file:///c");
  EXPECT_EQ(Resolve("foo://h/a/b", "../c"), "foo://h/c");
  EXPECT_EQ(Resolve("foo://h/a/b", "//k/p"), "foo://k/p");
  EXPECT_EQ(Resolve("foo:/a/b", "c"), "foo:/a/c");
  // A hostless result starting with "//" gets "/." in front.
  EXPECT_EQ(Resolve("foo:/a/b", "..//c"), "foo:/.//c");
  // A base without a path keeps its authority, not its query.
  EXPECT_EQ(Resolve("foo://h?q", "x"), "foo://h/x");
  // A fragment-only reference keeps the base's query, which the path reference above drops.
  EXPECT_EQ(Resolve("foo://h?q", "#f"), "foo://h?q#f");
}

TEST(RelativeResolutionTest, NonHierarchicalBases) {
  bool valid = true;
  EXPECT_EQ(Resolve("mailto:a@b", "x", &valid), "(failed)");
  EXPECT_FALSE(valid);
  EXPECT_EQ(Resolve("mailto:a@b", "#x"), "mailto:a@b#x");
  // An empty reference is not a fragment, so it fails here although it succeeds against a
  // hierarchical base.
  EXPECT_EQ(Resolve("mailto:a@b", ""), "(failed)");
  EXPECT_EQ(Resolve("data:text/plain,a", "http://k/"), "http://k/");
  EXPECT_EQ(Resolve("pelorin:a/b", "x"), "(failed)");
  EXPECT_EQ(Resolve("pelorin:a/b", "#x"), "pelorin:a/b#x");
}

// With an authority the base is hierarchical and "x" resolves; the same scheme with "a/b" right
// after the colon rejects it.
TEST(RelativeResolutionTest, PathURLBaseWithAuthority) {
  EXPECT_EQ(Resolve("pelorin://h/a/b", "x"), "pelorin://h/a/x");
  EXPECT_EQ(Resolve("pelorin://h/a/b", "//k/x"), "pelorin://k/x");
}

// "/temporary" belongs to the inner URL, so "../c" works on the outer path "/a/b" alone and leaves
// "/c" after it.
TEST(RelativeResolutionTest, FileSystemBase) {
  EXPECT_EQ(Resolve("filesystem:http://h/temporary/a/b", "../c"),
            "filesystem:http://h/temporary/c");
  EXPECT_EQ(Resolve("filesystem:http://h/temporary/a/b", "#g"),
            "filesystem:http://h/temporary/a/b#g");
  // The outer path follows the inner URL: no "/." is needed in front.
  EXPECT_EQ(Resolve("filesystem:http://h/temporary/a", "..//x"),
            "filesystem:http://h/temporary//x");
  // A filesystem URL takes no authority.
  bool valid = true;
  EXPECT_EQ(Resolve("filesystem:http://h/temporary/a", "//k/p", &valid),
            "filesystem://k/p");
  EXPECT_FALSE(valid);
}

TEST(RelativeResolutionTest, IsRelativeURL) {
  const std::string base = "http://h/";
  ParsedURL base_parsed;
  base_parsed.scheme = URLComponent(0, 4);
  bool is_relative = false;
  URLComponent component;

  EXPECT_TRUE(IsRelativeURL(base.data(), base_parsed, "http:foo", 8, true,
                            &is_relative, &component));
  EXPECT_TRUE(is_relative);
  // "http:" fills positions 0 to 4, so the part to resolve is "foo", at 5 with length 3.
  EXPECT_EQ(component, URLComponent(5, 3));

  EXPECT_TRUE(IsRelativeURL(base.data(), base_parsed, "http://k", 8, true,
                            &is_relative, &component));
  EXPECT_FALSE(is_relative);

  EXPECT_TRUE(IsRelativeURL(base.data(), base_parsed, "1x:y", 4, true,
                            &is_relative, &component));
  EXPECT_TRUE(is_relative);  // "1x" is no scheme.

  // The false argument, not the base text, makes the base non-hierarchical in these last two
  // calls.
  EXPECT_FALSE(IsRelativeURL(base.data(), base_parsed, "x", 1, false,
                             &is_relative, &component));
  EXPECT_TRUE(IsRelativeURL(base.data(), base_parsed, " #x", 3, false,
                            &is_relative, &component));
  EXPECT_EQ(component, URLComponent(1, 2));
}

TEST(RelativeResolutionTest, DanglingMarkupIsReported) {
  std::string base;
  StringCanonOutput base_out(&base);
  ParsedURL base_parsed;
  ASSERT_TRUE(Canonicalize("http://h/a", 10, true, &base_out, &base_parsed));
  base_out.Complete();

  // Relative, scheme-relative and absolute references.
  for (const char* reference : {"c\n<", "//k/\t<", "http://k/\r<"}) {
    std::string spec;
    StringCanonOutput out(&spec);
    ParsedURL parsed;
    ASSERT_TRUE(ResolveRelative(
        base.data(), static_cast<int32_t>(base.size()), base_parsed, reference,
        static_cast<int32_t>(std::strlen(reference)), &out, &parsed));
    // A removed line break or tab together with "<" sets the flag, while resolution itself still
    // succeeds.
    EXPECT_TRUE(parsed.potentially_dangling_markup) << reference;
  }
}

TEST(RelativeResolutionTest, BaseWithoutScheme) {
  ParsedURL base_parsed;
  // Only the path is set, so the base has no valid scheme. The call fails but still writes the
  // base unchanged: "/a", not a merged "/b".
  base_parsed.path = URLComponent(0, 2);
  std::string spec;
  StringCanonOutput out(&spec);
  ParsedURL parsed;
  EXPECT_FALSE(ResolveRelativeReference("/a", base_parsed, false, "b",
                                        URLComponent(0, 1), &out, &parsed));
  out.Complete();
  EXPECT_EQ(spec, "/a");
}

}  // namespace
}  // namespace url
