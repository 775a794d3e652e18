/*
 * Compares the expansion with that of a Python implementation and pins down what is refused. The
 * first test sends the well-formed templates through a script and matches text and variable names
 * line by line; the others hold malformed templates and the URL helper against fixed expectations.
 */
#include "net/dns/uri_template.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/dns/dns_test_util.h"

namespace net {
namespace {

// The Python script below repeats these values in its dictionary `v`, so a change has to be made
// in both places. The last one is spelled there as a code point and here as its UTF-8 bytes.
const std::map<std::string, std::string, std::less<>> kVars = {
    {"dns", "this_is_a_test_query"},
    {"var", "value"},
    {"hello", "Hello World!"},
    {"path", "/foo/bar"},
    {"empty", ""},
    {"x", "1024"},
    {"y", "768"},
    {"utf", "caf\xc3\xa9"},
};

// Well-formed templates; the python3 URI template package expands the same
// ones as the oracle.
const char* const kTemplates[] = {
    "https://dns.example/dns-query{?dns}",
    "https://dns.example/dns-query",
    "https://dns.example{/dns}",
    "https://dns.example/q{;dns,empty}",
    "https://dns.example/q{?x,y,empty,undef}",
    "https://dns.example/q?fixed=1{&dns,x}",
    "{var}",
    "{hello}",
    "{+hello}",
    "{#hello}",
    "{+path}/here",
    "{path}/here",
    "{.var}",
    "{/var,x}/here",
    "{;x,y}",
    "{;x,y,empty}",
    "{?x,y,empty}",
    "{&x,y,empty}",
    "{var:3}",
    "{var:30}",
    "{+path:6}/here",
    "{#path:6}/here",
    "{utf}",
    "{+utf}",
    "{utf:3}",
    "{undef}",
    "{var*}",
    "{?dns*}",
    "X{.x,y}",
    "{/undef,var}",
};

TEST(UriTemplateTest, ExpandsLikeTheOracle) {
  std::string input;
  // One template per line, answered by one line each, which is what lets the results be matched by
  // index.
  for (const char* t : kTemplates) input += std::string(t) + "\n";
  const char* script =
      "import sys, uritemplate\n"
      "v = {'dns': 'this_is_a_test_query', 'var': 'value',\n"
      "     'hello': 'Hello World!', 'path': '/foo/bar', 'empty': '',\n"
      "     'x': '1024', 'y': '768', 'utf': 'caf\\u00e9'}\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    t = uritemplate.URITemplate(line)\n"
      "    print(t.expand(v) + ' ' + ','.join(sorted(t.variable_names)))\n";
  std::optional<std::vector<std::string>> expected =
      test::RunDnsOracle(script, input);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->size(), std::size(kTemplates));
  for (size_t i = 0; i < std::size(kTemplates); ++i) {
    std::string out;
    // Fresh for each template, since ExpandUriTemplate adds to the set without clearing it.
    std::set<std::string> vars;
    ASSERT_TRUE(ExpandUriTemplate(kTemplates[i], kVars, &out, &vars))
        << kTemplates[i];
    std::string names;
    // std::set iterates in sorted order, which matches the script's sorted(). A template without
    // variables leaves the list empty, so its line ends in the space.
    for (const std::string& name : vars) {
      names += (names.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(out + " " + names, (*expected)[i]) << kTemplates[i];
  }
}

TEST(UriTemplateTest, RejectsMalformedTemplates) {
  const char* const kBad[] = {
      "https://dns.example/{?dns",   // Unclosed.
      "https://dns.example/?dns}",   // Stray close.
      "{}",                          // Empty expression.
      "{=dns}", "{!dns}", "{@dns}", "{|dns}", "{,dns}",  // Reserved ops.
      "{d ns}", "{.dns.}", "{dns..x}", "{dns,}",         // Bad names.
      "{dns:0}", "{dns:10000}", "{dns:x}",               // Bad prefixes.
      "{{dns}}",                                         // Nested.
      "https://dns example/", "https://dns.example/<q>", "a%zz",  // Literals.
  };
  for (const char* t : kBad) {
    std::string out = "unchanged";
    EXPECT_FALSE(ExpandUriTemplate(t, kVars, &out)) << t;
    EXPECT_EQ(out, "unchanged") << t;
  }
}

// The '?' has to go together with the undefined variable, and the lower-case host shows that the
// result went through URL canonicalization.
TEST(UriTemplateTest, UrlWithoutParametersDropsTheDnsVariable) {
  std::optional<url::CanonicalURL> url = GetURLFromTemplateWithoutParameters(
      "https://DNS.example/dns-query{?dns}");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->spec(), "https://dns.example/dns-query");
  EXPECT_FALSE(GetURLFromTemplateWithoutParameters("https://dns.example/{?dns")
                   .has_value());
}

}  // namespace
}  // namespace net
