/*
 * Checks the canonical text and validity that each kind of URL gets, mostly through tables of
 * input, expected spec and expected validity. Table rows run through Canonicalize, so they also
 * cover the choice of canonicaliser by scheme. Tests of a particular SchemeType or of replacements
 * parse the text themselves and call the canonicaliser directly, because the dispatcher offers no
 * way to pass those in here. Some tests also read the resulting ParsedURL, whose ranges refer to
 * the output text.
 */
#include "url/scheme_canonicalizers.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"
#include "url/canonicalize.h"
#include "url/url_parse.h"

namespace url {
namespace {

// The ranges in parsed index into spec, so the two have to be kept together.
struct Result {
  std::string spec;
  bool valid;
  ParsedURL parsed;
};

// Through the dispatcher, which picks the canonicaliser of the scheme.
Result Canon(std::string_view text) {
  Result r;
  StringCanonOutput out(&r.spec);
  r.valid = Canonicalize(text.data(), static_cast<int32_t>(text.size()), true,
                         &out, &r.parsed);
  out.Complete();
  return r;
}

// An invalid URL still has an expected spec, since the canonicalisers write output even when they
// return false.
struct Case {
  const char* input;
  const char* spec;
  bool valid;
};

void ExpectCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    Result r = Canon(c->input);
    EXPECT_EQ(r.spec, c->spec) << c->input;
    EXPECT_EQ(r.valid, c->valid) << c->input;
  }
}

// A port is dropped only when it is the scheme's own default: 80 goes for http but stays for
// https. Scheme and host are lowered, while user information keeps its case. A scheme cannot start
// with a digit, so "1http" has its first character escaped and the URL is invalid.
TEST(SchemeCanonicalizersTest, StandardURLs) {
  const Case cases[] = {
      {"HTTP://AB.cd:80/a/../b?q#f", "http://ab.cd/b?q#f", true},
      {"http://User:PW@h/", "http://User:PW@h/", true},
      {"http://h", "http://h/", true},
      {"http:", "http:", false},
      {"http:?q", "http:/?q", false},
      {"ftp://h:21/", "ftp://h/", true},
      {"wss://h:443", "wss://h/", true},
      {"https://h:80/", "https://h:80/", true},
      {"http://h:99999/", "http://h:99999/", false},
      {"http://u@/", "http://u@/", false},
      {"http://:80/", "http:///", false},
      {"http://a<b/", "http://a%3Cb/", false},
      {"1http://h/", "%31http://h/", false},
      {"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://h/%C3%A9?%C3%A9#%C3%A9",
       true},
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

// The SchemeType argument, not the scheme text, decides which authority parts are written. One
// parse of the same spec serves both calls, and dropping a part does not make the URL invalid.
TEST(SchemeCanonicalizersTest, TypesWithoutUserInfoOrPort) {
  // A URL of a standard scheme without user information loses it.
  const std::string spec = "http://u:p@h:81/x";
  ParsedURL parsed;
  ParseStandardURL(spec.data(), static_cast<int32_t>(spec.size()), &parsed);
  std::string text;
  StringCanonOutput out(&text);
  ParsedURL new_parsed;
  EXPECT_TRUE(CanonStandardURL(spec.data(), parsed, kWithHostAndPort, &out,
                               &new_parsed));
  out.Complete();
  EXPECT_EQ(text, "http://h:81/x");
  EXPECT_FALSE(new_parsed.username.is_valid());

  std::string no_port;
  StringCanonOutput out2(&no_port);
  EXPECT_TRUE(
      CanonStandardURL(spec.data(), parsed, kWithHost, &out2, &new_parsed));
  out2.Complete();
  EXPECT_EQ(no_port, "http://h/x");
  // new_parsed is reused from the first call, so the second must clear any port range left there.
  EXPECT_FALSE(new_parsed.port.is_valid());
}

// "localhost" is removed only in front of a drive letter: "/C:/x" loses it and "/etc" keeps it. In
// a file host a space is escaped and accepted, but "<" is escaped and makes the URL invalid.
TEST(SchemeCanonicalizersTest, FileURLs) {
  const Case cases[] = {
      {"file://localhost/C:/x", "file:///C:/x", true},
      {"file://localhost/etc", "file://localhost/etc", true},
      {"file:", "file:///", true},
      {"FILE:c:\\x", "file:///c:/x", true},
      {"file://Server/Share", "file://server/Share", true},
      {"file://a b/x", "file://a%20b/x", true},
      {"file://a<b/x", "file://a%3Cb/x", false},
      {"file:///a/../../b?q#f", "file:///b?q#f", true},
      {"file://1.2.3.4/", "file://1.2.3.4/", true},
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

TEST(SchemeCanonicalizersTest, DriveLetterAfterSlashes) {
  EXPECT_EQ(DriveLetterAfterSlashes("/C:/x"), 1);
  EXPECT_EQ(DriveLetterAfterSlashes("/c|"), 1);
  // What precedes the letter must canonicalise to exactly "/".
  EXPECT_EQ(DriveLetterAfterSlashes("//c:"), -1);
  // The result is an index into the path: 0 when the letter comes first, 1 after a single slash.
  EXPECT_EQ(DriveLetterAfterSlashes("C:/x"), 0);
  EXPECT_EQ(DriveLetterAfterSlashes("/a/b:c"), -1);
  EXPECT_EQ(DriveLetterAfterSlashes("/etc"), -1);
  EXPECT_EQ(DriveLetterAfterSlashes("/C"), -1);
  EXPECT_EQ(DriveLetterAfterSlashes("/"), -1);
  EXPECT_EQ(DriveLetterAfterSlashes(std::nullopt), -1);
}

TEST(SchemeCanonicalizersTest, FileSystemURLs) {
  const Case cases[] = {
      {"filesystem:http://h/temporary/x", "filesystem:http://h/temporary/x",
       true},
      {"filesystem:HTTP://U:P@H:80/t/x?q#r", "filesystem:http://h/t/x?q#r",
       true},
      {"filesystem:file:///t/x", "filesystem:file:///t/x", true},
      {"filesystem:http://h/", "filesystem:http://h//", false},
      {"filesystem:foo://h/x", "filesystem:", false},
      {"filesystem:x", "filesystem:", false},
  };
  ExpectCases(std::begin(cases), std::end(cases));

  Result r = Canon("filesystem:http://h:8080/temporary/x");
  ASSERT_TRUE(r.parsed.inner);
  EXPECT_EQ(r.spec.substr(static_cast<size_t>(r.parsed.inner->path.begin),
                          static_cast<size_t>(r.parsed.inner->path.len)),
            "/temporary");
  EXPECT_EQ(r.spec.substr(static_cast<size_t>(r.parsed.path.begin)), "/x");
  EXPECT_FALSE(Canon("filesystem:http://h/").parsed.inner);
}

// Host case and backslashes are kept here, unlike in standard URLs. "foo:/..//p" collapses to the
// path "//p", which would read back as an authority, so "/." is put in front. In an opaque path a
// space stays, while in the query and fragment it becomes "%20".
TEST(SchemeCanonicalizersTest, NonSpecialURLs) {
  const Case cases[] = {
      {"foo://h:1/p", "foo://h:1/p", true},
      {"foo://H/P", "foo://H/P", true},
      {"foo://h:0x", "foo://h:0x", false},
      {"foo:/.//p", "foo:/.//p", true},
      {"foo:/..//p", "foo:/.//p", true},
      {"foo://", "foo://", true},
      {"foo:////p", "foo:////p", true},
      {"foo://u:p@h/", "foo://u:p@h/", true},
      {"foo://u@/x", "foo:///x", false},
      {"foo://:80/", "foo:///", false},
      {"foo://a b/", "foo://a/", false},
      {"foo://h/a\\b", "foo://h/a\\b", true},
      {"foo:x y?a b#c d", "foo:x y?a%20b#c%20d", true},
      {"mailto:A@B.c", "mailto:A@B.c", true},
  };
  ExpectCases(std::begin(cases), std::end(cases));
  EXPECT_TRUE(Canon("foo:x").parsed.has_opaque_path);
  EXPECT_FALSE(Canon("foo:/x").parsed.has_opaque_path);
}

// The path is not split into segments, so "/../" survives. Spaces stay too, but a control
// character is escaped, and the scheme is still lowered.
TEST(SchemeCanonicalizersTest, PathURLs) {
  const Case cases[] = {
      {"pelorin:a b/../c", "pelorin:a b/../c", true},
      {"Steam://h/x\x01y", "steam://h/x%01y", true},
      {"materialized-view:x?y z", "materialized-view:x?y%20z", true},
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

// Replacements are canonicalised like parsed text: "a b" gains a leading slash and an escape, and
// "K" is lowered. Clearing the query removes its "?" as well, and the fragment, which is not
// named, carries over.
TEST(SchemeCanonicalizersTest, ReplacementForms) {
  const std::string spec = "http://h/p?q#r";
  ParsedURL parsed;
  ParseStandardURL(spec.data(), static_cast<int32_t>(spec.size()), &parsed);
  URLReplacements replacements;
  replacements.SetText(PATH, "a b");
  replacements.SetText(HOST, "K");
  replacements.Clear(QUERY);
  std::string text;
  StringCanonOutput out(&text);
  ParsedURL new_parsed;
  EXPECT_TRUE(ReplaceStandardURL(spec.data(), parsed, replacements,
                                 kWithHostPortAndUserInformation, &out,
                                 &new_parsed));
  out.Complete();
  EXPECT_EQ(text, "http://k/a%20b#r");

  const std::string opaque = "foo:x";
  // parsed is refilled for the new text, whose length is 5; the ranges of the http URL would not
  // fit it.
  ParseNonSpecialURL(opaque.data(), 5, true, &parsed);
  URLReplacements ref;
  ref.SetText(REF, "f g");
  std::string opaque_text;
  StringCanonOutput opaque_out(&opaque_text);
  EXPECT_TRUE(
      ReplaceNonSpecialURL(opaque.data(), parsed, ref, &opaque_out, &new_parsed));
  opaque_out.Complete();
  EXPECT_EQ(opaque_text, "foo:x#f%20g");
  EXPECT_TRUE(new_parsed.has_opaque_path);
}

}  // namespace
}  // namespace url
