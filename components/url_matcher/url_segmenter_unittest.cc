#include "components/url_matcher/url_segmenter.h"

#include <string>

#include "gtest/gtest.h"

namespace url_matcher {
namespace {

// A component as text; "-" when absent.
std::string Part(std::string_view text, const url::URLComponent& component) {
  if (!component.is_valid())
    return "-";
  return std::string(text.substr(static_cast<size_t>(component.begin),
                                 static_cast<size_t>(component.len)));
}

TEST(SegmentURLTest, Table) {
  const struct {
    const char* text;
    const char* scheme;
    // Component texts: scheme, user name, password, host, port, path, query.
    const char* parts[7];
  } kCases[] = {
      {"example.com", "http", {"-", "-", "-", "example.com", "-", "-", "-"}},
      {"example.com:8080/x?y",
       "http",
       {"-", "-", "-", "example.com", "8080", "/x", "y"}},
      // A name followed by a port is a host, not a scheme.
      {"localhost:8080",
       "http",
       {"-", "-", "-", "localhost", "8080", "-", "-"}},
      {"localhost:65535/",
       "http",
       {"-", "-", "-", "localhost", "65535", "/", "-"}},
      {"localhost:65536",
       "localhost",
       {"localhost", "-", "-", "-", "-", "-", "-"}},
      {"localhost:8a",
       "localhost",
       {"localhost", "-", "-", "-", "-", "-", "-"}},
      {"https://User:Pw@Example.com:1/p?q#r",
       "https",
       {"https", "User", "Pw", "Example.com", "1", "/p", "q"}},
      {"HTTPS://example.com",
       "https",
       {"HTTPS", "-", "-", "example.com", "-", "-", "-"}},
      // ";" in place of the ":" of a known scheme.
      {"http;//example.com/x",
       "http",
       {"http", "-", "-", "example.com", "-", "/x", "-"}},
      {"foo;bar", "http", {"-", "-", "-", "foo;bar", "-", "-", "-"}},
      {";http//x", "http", {"-", "-", "-", ";http", "-", "//x", "-"}},
      // Leading white space stays outside every component.
      {"  example.com/a",
       "http",
       {"-", "-", "-", "example.com", "-", "/a", "-"}},
      {"\xE3\x80\x80"
       "example.com",
       "http",
       {"-", "-", "-", "example.com", "-", "-", "-"}},
      {"/home/user", "file", {"-", "-", "-", "-", "-", "/home/user", "-"}},
      {"file:///tmp/x", "file", {"file", "-", "-", "-", "-", "/tmp/x", "-"}},
      {"ftp://u:p@h:21/f", "ftp", {"ftp", "u", "p", "h", "21", "/f", "-"}},
      {"vellum://settings/a",
       "vellum",
       {"vellum", "-", "-", "settings", "-", "/a", "-"}},
      // Schemes of unknown syntax keep only their scheme.
      {"mailto:a@b", "mailto", {"mailto", "-", "-", "-", "-", "-", "-"}},
      {"data:text/plain,x", "data", {"data", "-", "-", "-", "-", "-", "-"}},
      {"user:secret@example.com",
       "user",
       {"user", "-", "-", "-", "-", "-", "-"}},
      {"", "", {"-", "-", "-", "-", "-", "-", "-"}},
      {" \t\xC2\xA0 ", "", {"-", "-", "-", "-", "-", "-", "-"}},
  };
  for (const auto& c : kCases) {
    url::ParsedURL parsed;
    EXPECT_EQ(SegmentURL(c.text, &parsed), c.scheme) << c.text;
    const url::URLComponent* components[] = {
        &parsed.scheme, &parsed.username, &parsed.password, &parsed.host,
        &parsed.port,   &parsed.path,     &parsed.query};
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(Part(c.text, *components[i]), c.parts[i])
          << c.text << " #" << i;
  }
}

TEST(SegmentURLTest, FileSystemURLs) {
  url::ParsedURL parsed;
  const char kText[] = "filesystem:http://h/temporary/x";
  EXPECT_EQ(SegmentURL(kText, &parsed), "filesystem");
  ASSERT_TRUE(parsed.inner);
  EXPECT_EQ(Part(kText, parsed.inner->host), "h");
  EXPECT_EQ(Part(kText, parsed.path), "/x");
}

TEST(GetValidSchemeTest, Table) {
  const struct {
    const char* text;
    bool valid;
    const char* scheme;
  } kCases[] = {
      {"http:", true, "http"},
      {"HTTP://x", true, "http"},
      {"a+b-c:x", true, "a+b-c"},
      {"a.b:x", false, ""},
      {"host:80", false, ""},
      {"host:0/x", false, ""},
      {"host:65535?x", false, ""},
      {"host:65536", true, "host"},
      {"host:99999999999999999999", true, "host"},
      {"host:", true, "host"},
      {"host:8a", true, "host"},
      {"host:/80", true, "host"},
      {"1abc:x", false, ""},
      {":x", false, ""},
      {"no colon", false, ""},
      {"  ws:x", true, "ws"},
  };
  for (const auto& c : kCases) {
    url::URLComponent component;
    std::string scheme;
    EXPECT_EQ(GetValidScheme(c.text, &component, &scheme), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(scheme, c.scheme) << c.text;
    }
  }
}

}  // namespace
}  // namespace url_matcher
