/*
 * Checks entry matching through two routes: whole URLs turned into origins, which exercise scheme,
 * port and host together, and bare hosts given straight to MatchesDomain, which isolate the host
 * rules. Between them the tests cover the domain modes, both port modes, addresses, empty patterns
 * and the public-suffix answers. Each entry is built on the spot and no state is shared between
 * tests.
 */
#include "services/network/cors/origin_access_entry.h"

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace network::cors {
namespace {

using Entry = OriginAccessEntry;
using Result = Entry::MatchResult;
using Domain = Entry::DomainMatchMode;
using Port = Entry::PortMatchMode;

// The URL is canonicalised before it becomes an origin, so a URL without a port is matched with
// its scheme's default port.
Result Match(const Entry& entry, std::string_view url) {
  return entry.MatchesOrigin(url::SecurityOrigin(url::CanonicalURL(url)));
}

TEST(OriginAccessEntryTest, SubdomainsSchemesAndPorts) {
  // The port 0 given here is never compared, because the entry allows any port; the 8443 case
  // depends on that.
  const Entry entry("https", "example.com", 0, Domain::kAllowSubdomains,
                    Port::kAllowAnyPort, 0);
  struct Case {
    std::string_view url;
    Result result;
  } cases[] = {
      {"https://example.com/", Result::kMatches},
      {"https://www.example.com/", Result::kMatches},
      {"https://a.b.example.com:8443/", Result::kMatches},
      {"https://notexample.com/", Result::kDoesNotMatch},
      {"http://www.example.com/", Result::kDoesNotMatch},
      {"https://example.org/", Result::kDoesNotMatch},
      {"https://com/", Result::kDoesNotMatch},
  };
  // The URL is streamed into the message because the loop shares one assertion line among the
  // cases.
  for (const Case& c : cases) EXPECT_EQ(Match(entry, c.url), c.result) << c.url;
  // A default-constructed origin has no "https" scheme, so it falls at the first test, before its
  // host matters.
  EXPECT_EQ(entry.MatchesOrigin(url::SecurityOrigin()), Result::kDoesNotMatch);

  const Entry exact("https", "example.com", 0, Domain::kDisallowSubdomains,
                    Port::kAllowAnyPort, 0);
  EXPECT_EQ(Match(exact, "https://example.com/"), Result::kMatches);
  EXPECT_EQ(Match(exact, "https://www.example.com/"), Result::kDoesNotMatch);

  const Entry port("https", "example.com", 8080, Domain::kAllowSubdomains,
                   Port::kAllowOnlySpecifiedPort, 0);
  EXPECT_EQ(Match(port, "https://example.com:8080/"), Result::kMatches);
  // No port in the URL means 443 for https, which is not the 8080 the entry asks for.
  EXPECT_EQ(Match(port, "https://example.com/"), Result::kDoesNotMatch);
  EXPECT_EQ(port.port(), 8080);
}

TEST(OriginAccessEntryTest, EmptyDomainIpAddressesAndPublicSuffixes) {
  const Entry any("https", "", 0, Domain::kAllowSubdomains,
                  Port::kAllowAnyPort, 0);
  EXPECT_EQ(Match(any, "https://example.com/"), Result::kMatches);
  // An empty pattern accepts any host, addresses included, since it returns before the host is
  // examined; the next check shows the scheme still has to agree.
  EXPECT_EQ(Match(any, "https://192.168.1.1/"), Result::kMatches);
  EXPECT_EQ(Match(any, "http://example.com/"), Result::kDoesNotMatch);
  const Entry none("https", "", 0, Domain::kDisallowSubdomains,
                   Port::kAllowAnyPort, 0);
  // Under kDisallowSubdomains an empty pattern is no wildcard: it is compared like any other text
  // and differs from "example.com".
  EXPECT_EQ(Match(none, "https://example.com/"), Result::kDoesNotMatch);
  // Only an empty host, as a file URL's origin has.
  const Entry file_any("file", "", 0, Domain::kDisallowSubdomains,
                       Port::kAllowAnyPort, 0);
  // Calls MatchesDomain directly, so this passes on the equality of two empty strings, without the
  // scheme playing a part.
  EXPECT_EQ(file_any.MatchesDomain(""), Result::kMatches);

  const Entry ip("http", "192.168.1.1", 0, Domain::kAllowSubdomains,
                 Port::kAllowAnyPort, 0);
  EXPECT_TRUE(ip.host_is_ip_address());
  // The constructor returns before the registry lookup for an address, leaving this flag false.
  EXPECT_FALSE(ip.host_is_public_suffix());
  EXPECT_EQ(Match(ip, "http://192.168.1.1/"), Result::kMatches);
  EXPECT_EQ(Match(ip, "http://1.192.168.1.1/"), Result::kDoesNotMatch);

  const Entry suffix("https", "com", 0, Domain::kAllowSubdomains,
                     Port::kAllowAnyPort, 0);
  EXPECT_TRUE(suffix.host_is_public_suffix());
  EXPECT_EQ(Match(suffix, "https://example.com/"),
            Result::kMatchesButIsPublicSuffix);
  // The pattern alone decides here: being a suffix, it gives this answer for a subdomain at any
  // depth.
  EXPECT_EQ(Match(suffix, "https://www.example.com/"),
            Result::kMatchesButIsPublicSuffix);
  // The equality test comes before the suffix flag is read, hence the plain match.
  EXPECT_EQ(Match(suffix, "https://com/"), Result::kMatches);
}

// The public-suffix answer of a match comes from the pattern, or from what
// is left of the host once its own registry is taken off; a host that is
// itself a registry under a pattern that is none is a plain match.
TEST(OriginAccessEntryTest, PublicSuffixAnswersOfMatchingHosts) {
  const struct {
    const char* pattern;
    Domain mode;
    const char* host;
    Result result;
  } cases[] = {
      // "bo.telemark.no" is a registry, "telemark.no" is not.
      {"telemark.no", Domain::kAllowSubdomains, "bo.telemark.no",
       Result::kMatches},
      {"telemark.no", Domain::kAllowSubdomains, "x.bo.telemark.no",
       Result::kMatches},
      {"telemark.no", Domain::kAllowRegistrableDomains, "bo.telemark.no",
       Result::kMatches},
      {"no", Domain::kAllowSubdomains, "bo.telemark.no",
       Result::kMatchesButIsPublicSuffix},
      // What is left of "x.b.b.b." without its registry "b." is "x.b.b.",
      // itself under the pattern.
      {"b.b.", Domain::kAllowSubdomains, "x.b.b.b.",
       Result::kMatchesButIsPublicSuffix},
      {"a.b.", Domain::kAllowSubdomains, "x.a.b.", Result::kMatches},
  };
  for (const auto& c : cases) {
    const Entry entry("https", c.pattern, 0, c.mode, Port::kAllowAnyPort, 0);
    // The hosts go in as raw text, so the trailing dots matter. "x.b.b.b." less "b." leaves
    // "x.b.b.", whose character before "b.b." is a dot, so it is flagged; "x.a.b." leaves "x.a.",
    // which does not end in "a.b.", so it is plain.
    EXPECT_EQ(entry.MatchesDomain(c.host), c.result)
        << c.pattern << " " << c.host;
  }
}

TEST(OriginAccessEntryTest, RegistrableDomainMode) {
  const Entry entry("https", "www.example.co.uk", 0,
                    Domain::kAllowRegistrableDomains, Port::kAllowAnyPort, 3);
  // The registry is "co.uk", five characters with its inner dot, so the label kept in front of it
  // is "example" and "www" is dropped.
  EXPECT_EQ(entry.registrable_domain(), "example.co.uk");
  EXPECT_EQ(entry.priority(), 3);
  EXPECT_EQ(Match(entry, "https://example.co.uk/"), Result::kMatches);
  EXPECT_EQ(Match(entry, "https://mail.example.co.uk/"), Result::kMatches);
  EXPECT_EQ(Match(entry, "https://other.co.uk/"), Result::kDoesNotMatch);
  // The registry itself is shorter than the registrable domain, so it is neither equal to it nor
  // under it.
  EXPECT_EQ(Match(entry, "https://co.uk/"), Result::kDoesNotMatch);

  const Entry two_labels("https", "example.com", 0,
                         Domain::kAllowRegistrableDomains, Port::kAllowAnyPort,
                         0);
  // With no dot in front of "example" the search for a label boundary finds nothing, and the whole
  // pattern is kept.
  EXPECT_EQ(two_labels.registrable_domain(), "example.com");
  EXPECT_EQ(Match(two_labels, "https://a.example.com/"), Result::kMatches);
  // Other modes compute no registrable domain.
  const Entry subdomains("https", "www.example.com", 0,
                         Domain::kAllowSubdomains, Port::kAllowAnyPort, 0);
  EXPECT_EQ(subdomains.registrable_domain(), "");
  EXPECT_EQ(Match(subdomains, "https://example.com/"), Result::kDoesNotMatch);
}

}  // namespace
}  // namespace network::cors
