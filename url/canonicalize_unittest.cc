/*
 * Runs Canonicalize and ReplaceComponents on plain strings and checks text, verdict and component
 * positions without going through CanonicalURL. Most tests use the helpers Canon() and Replace(),
 * which collect these three in a Result; tests needing another whitespace policy or a filled
 * output string set up the buffer themselves.
 */
#include "url/canonicalize.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"
#include "url/url_parse.h"

namespace url {
namespace {

struct Result {
  std::string spec;
  bool valid;
  ParsedURL parsed;
};

Result Canon(std::string_view text, bool trim_path_end = true) {
  Result r;
  // `out` writes straight into `r.spec`, so it is completed before the result is handed back.
  StringCanonOutput out(&r.spec);
  r.valid = Canonicalize(text.data(), static_cast<int32_t>(text.size()),
                         trim_path_end, &out, &r.parsed);
  out.Complete();
  return r;
}

TEST(CanonicalizeTest, EntryPoint) {
  EXPECT_EQ(Canon("  http://h/  ").spec, "http://h/");
  EXPECT_EQ(Canon("ht\ttp://h/").spec, "http://h/");
  EXPECT_TRUE(Canon("ht\ttp://h/").valid);

  // With no ":" there is no scheme, and the call ends before writing. Below, ":x" does have a
  // scheme, though an empty one, so its text is written and then judged invalid.
  Result no_scheme = Canon("no scheme");
  EXPECT_FALSE(no_scheme.valid);
  EXPECT_EQ(no_scheme.spec, "");

  // An empty scheme takes the non-special route and fails on the scheme.
  Result empty_scheme = Canon(":x");
  EXPECT_FALSE(empty_scheme.valid);
  EXPECT_EQ(empty_scheme.spec, ":x");

  // Without trimming, a non-special path keeps its trailing space.
  EXPECT_EQ(Canon("foo:x ", false).spec, "foo:x ");
  EXPECT_EQ(Canon("foo:x ", true).spec, "foo:x");
}

TEST(CanonicalizeTest, DanglingMarkupIsReported) {
  // The flag needs both a removed tab or line break and a "<"; the next check has the "<" alone
  // and stays false.
  EXPECT_TRUE(Canon("http://h/\n<x").parsed.potentially_dangling_markup);
  EXPECT_FALSE(Canon("http://h/<x").parsed.potentially_dangling_markup);
  EXPECT_TRUE(Canon("file:///\t<").parsed.potentially_dangling_markup);
  EXPECT_TRUE(Canon("foo:\r<").parsed.potentially_dangling_markup);
}

TEST(CanonicalizeTest, KnownWhitespaceFreeTextIsNotCleaned) {
  const std::string text = "foo:a\tb";
  std::string spec;
  StringCanonOutput out(&spec);
  ParsedURL parsed;
  // The policy takes the caller at its word: the tab is not removed but escaped as "%09". Under
  // kRemove the path would be "ab".
  Canonicalize(text.data(), static_cast<int32_t>(text.size()), true,
               WhitespacePolicy::kKnownNone, &out, &parsed);
  out.Complete();
  EXPECT_EQ(spec, "foo:a%09b");
}

TEST(CanonicalizeTest, AppendsAfterExistingOutput) {
  std::string spec = "prefix ";
  StringCanonOutput out(&spec);
  ParsedURL parsed;
  ASSERT_TRUE(Canonicalize("HTTP://H/x", 10, true, &out, &parsed));
  out.Complete();
  EXPECT_EQ(spec, "prefix http://h/x");
  EXPECT_EQ(parsed.host, URLComponent(14, 1));
}

TEST(CanonicalizeTest, CompareSchemeComponent) {
  EXPECT_TRUE(CompareSchemeComponent("HTTP:", URLComponent(0, 4), "http"));
  EXPECT_FALSE(CompareSchemeComponent("HTTP:", URLComponent(0, 4), "https"));
  EXPECT_TRUE(CompareSchemeComponent("x", URLComponent(), ""));
  EXPECT_TRUE(CompareSchemeComponent("x", URLComponent(0, 0), ""));
  EXPECT_FALSE(CompareSchemeComponent("x", URLComponent(), "x"));
}

Result Replace(std::string_view spec, const URLReplacements& replacements) {
  // ReplaceComponents expects a canonical URL with matching components, so the text goes through
  // Canon() first.
  Result base = Canon(spec);
  Result r;
  StringCanonOutput out(&r.spec);
  r.valid = ReplaceComponents(base.spec.data(),
                              static_cast<int32_t>(base.spec.size()),
                              base.parsed, replacements, &out, &r.parsed);
  out.Complete();
  return r;
}

TEST(CanonicalizeTest, ReplaceComponents) {
  URLReplacements scheme;
  scheme.SetText(SCHEME, "https");
  EXPECT_EQ(Replace("http://h/p", scheme).spec, "https://h/p");

  // A new scheme changes the kind of URL.
  URLReplacements to_non_special;
  to_non_special.SetText(SCHEME, "foo");
  to_non_special.SetText(PATH, "/A b");
  // No port appears because Canon() had dropped ":80" as the "http" default before the scheme
  // changed. The space is escaped, while "A" keeps its case.
  EXPECT_EQ(Replace("http://h:80/p", to_non_special).spec, "foo://h/A%20b");

  URLReplacements path;
  path.SetText(PATH, "a b");
  // The missing leading slash is supplied for a standard URL.
  EXPECT_EQ(Replace("http://h/p", path).spec, "http://h/a%20b");

  URLReplacements clear;
  clear.Clear(PATH);
  clear.Clear(QUERY);
  clear.SetText(PORT, "8080");
  // A cleared query disappears with its "?", but a standard URL cannot lack a path, so the cleared
  // one becomes "/".
  EXPECT_EQ(Replace("http://h/p?q#r", clear).spec, "http://h:8080/#r");

  URLReplacements bad_port;
  bad_port.SetText(PORT, "x");
  Result r = Replace("http://h/", bad_port);
  EXPECT_FALSE(r.valid);
  // The bad port stays readable in the output; the verdict alone tells of the failure.
  EXPECT_EQ(r.spec, "http://h:x/");

  URLReplacements bad_scheme;
  bad_scheme.SetText(SCHEME, "1x");
  EXPECT_FALSE(Replace("http://h/", bad_scheme).valid);

  URLReplacements file_host;
  file_host.SetText(HOST, "server");
  EXPECT_EQ(Replace("file:///x", file_host).spec, "file://server/x");

  URLReplacements outer_path;
  // This replaces the outer path: "/t" belongs to the inner URL and stays, "/x" becomes "/y".
  outer_path.SetText(PATH, "/y");
  EXPECT_EQ(Replace("filesystem:http://h/t/x", outer_path).spec,
            "filesystem:http://h/t/y");

  URLReplacements path_url;
  path_url.SetText(QUERY, "a b");
  EXPECT_EQ(Replace("pelorin:x", path_url).spec, "pelorin:x?a%20b");
}

}  // namespace
}  // namespace url
