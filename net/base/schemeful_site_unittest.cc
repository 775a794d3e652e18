#include "net/base/schemeful_site.h"

#include "gtest/gtest.h"

namespace net {
namespace {

url::SecurityOrigin Origin(const char* text) {
  return url::SecurityOrigin(url::CanonicalURL(text));
}

TEST(SchemefulSiteTest, SiteOfOrigins) {
  struct {
    const char* origin;
    const char* site;  // Serialized site origin.
  } const kCases[] = {
      {"https://a.b.co.uk:8443/", "https://b.co.uk"},
      {"https://b.co.uk/", "https://b.co.uk"},
      {"http://www.example.com:81/", "http://example.com"},
      {"https://x.y.github.io/", "https://y.github.io"},  // Private rule.
      {"https://10.1.2.3:8443/", "https://10.1.2.3"},
      {"http://[2001:db8::1]:8080/", "http://[2001:db8::1]"},
      {"ws://a.example.com:9000/", "ws://example.com"},
      {"https://a.notatld/", "https://a.notatld"},
      {"https://intranet/", "https://intranet"},
      {"file:///etc/hosts", "file://"},
  };
  for (const auto& c : kCases) {
    SchemefulSite site(Origin(c.origin));
    EXPECT_EQ(site.origin().Serialize(), c.site) << c.origin;
    EXPECT_FALSE(site.opaque()) << c.origin;
  }
  EXPECT_EQ(SchemefulSite(url::CanonicalURL("https://a.b.co.uk:8443/x")),
            SchemefulSite(Origin("https://b.co.uk/")));
  EXPECT_EQ(SchemefulSite(std::string_view("https://a.b.co.uk:8443/x")),
            SchemefulSite(Origin("https://b.co.uk/")));
  // The port becomes the scheme's default.
  EXPECT_EQ(
      SchemefulSite(Origin("https://a.b.co.uk:8443/")).origin().tuple().port(),
      443);
}

// Sites of URLs in turns, the same servers coming back: each URL gets the
// site of its own scheme, host and port.
TEST(SchemefulSiteTest, SitesOfUrlsInTurns) {
  struct {
    const char* url;
    const char* site;
  } const kCases[] = {
      {"https://a.b.co.uk/x", "https://b.co.uk"},
      {"https://a.b.co.uk/y?q", "https://b.co.uk"},
      {"http://a.b.co.uk/x", "http://b.co.uk"},
      {"https://a.example.com/x", "https://example.com"},
      {"https://u:p@a.b.co.uk/x", "https://b.co.uk"},
      {"https://a.b.co.uk:8443/x", "https://b.co.uk"},
      {"https://10.1.2.3/x", "https://10.1.2.3"},
      {"https://a.b.co.uk/z", "https://b.co.uk"},
  };
  for (const auto& c : kCases) {
    const SchemefulSite site{url::CanonicalURL(c.url)};
    EXPECT_EQ(c.site, site.origin().Serialize()) << c.url;
    EXPECT_EQ(site, SchemefulSite(Origin(c.url))) << c.url;
  }
  // An opaque site stays a site of its own however often it is made.
  const url::CanonicalURL data("data:text/plain,x");
  EXPECT_FALSE(SchemefulSite(data) == SchemefulSite(data));
}

TEST(SchemefulSiteTest, FileSitesAreReducedLikeNetworkSchemes) {
  SchemefulSite site(Origin("file://host.example.com/x"));
  EXPECT_EQ(site.origin().tuple().host(), "example.com");
  EXPECT_EQ(site.origin().tuple().port(), 0);
  EXPECT_EQ(site.SerializeTuple(), "file://example.com");
}

TEST(SchemefulSiteTest, OpaqueSites) {
  url::SecurityOrigin opaque;
  SchemefulSite site(opaque);
  EXPECT_TRUE(site.opaque());
  EXPECT_EQ(site, SchemefulSite(opaque));
  EXPECT_FALSE(site == SchemefulSite(url::SecurityOrigin()));
  EXPECT_TRUE(SchemefulSite(Origin("data:text/plain,x")).opaque());
}

TEST(SchemefulSiteTest, SameSiteTable) {
  struct {
    const char* a;
    const char* b;
    bool same;
  } const kCases[] = {
      {"http://a.b.co.uk/", "http://c.b.co.uk:81/", true},
      {"http://a.b.co.uk/", "https://a.b.co.uk/", false},  // Schemes differ.
      {"https://a.example.com/", "https://example.com/", true},
      {"https://a.example.com/", "https://a.example.org/", false},
      {"https://x.github.io/", "https://y.github.io/", false},
      {"https://10.0.0.1/", "https://10.0.0.1:8443/", true},
      {"https://10.0.0.1/", "https://10.0.0.2/", false},
      {"https://intranet/", "https://intranet/", true},
      {"https://a.co.uk/", "https://co.uk/", false},
      {"data:text/plain,a", "data:text/plain,a", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsSameSite(url::CanonicalURL(c.a), url::CanonicalURL(c.b)),
              c.same)
        << c.a << " " << c.b;
    EXPECT_EQ(IsSameSite(Origin(c.a), Origin(c.b)), c.same)
        << c.a << " " << c.b;
  }
  url::SecurityOrigin opaque;
  EXPECT_TRUE(IsSameSite(opaque, opaque));
  EXPECT_FALSE(IsSameSite(opaque, url::SecurityOrigin()));
  EXPECT_FALSE(IsSameSite(opaque, Origin("https://a.example.com/")));
}

TEST(SchemefulSiteTest, SameSiteAsSiteUsesTheSiteHostAsIs) {
  SchemefulSite site(Origin("https://a.example.com/"));
  EXPECT_TRUE(IsSameSiteAsSite(site, Origin("https://b.example.com/")));
  EXPECT_TRUE(
      IsSameSiteAsSite(site, url::CanonicalURL("https://example.com/")));
  EXPECT_FALSE(IsSameSiteAsSite(site, Origin("http://example.com/")));
}

TEST(SchemefulSiteTest, FromWire) {
  SchemefulSite site(Origin("https://example.com/"));
  SchemefulSite out = site;
  EXPECT_FALSE(
      SchemefulSite::FromWire(Origin("https://example.com:8443/"), &out));
  EXPECT_FALSE(SchemefulSite::FromWire(Origin("https://a.example.com/"), &out));
  EXPECT_TRUE(SchemefulSite::FromWire(Origin("https://b.co.uk/"), &out));
  EXPECT_EQ(out, SchemefulSite(Origin("https://x.b.co.uk/")));
  url::SecurityOrigin opaque;
  EXPECT_TRUE(SchemefulSite::FromWire(opaque, &out));
  EXPECT_EQ(out, SchemefulSite(opaque));
}

TEST(SchemefulSiteTest, ConvertWebSocketToHttp) {
  SchemefulSite wss(Origin("wss://a.example.com:8443/"));
  wss.ConvertWebSocketToHttp();
  EXPECT_EQ(wss, SchemefulSite(Origin("https://example.com/")));
  SchemefulSite ws(Origin("ws://a.example.com/"));
  ws.ConvertWebSocketToHttp();
  EXPECT_EQ(ws, SchemefulSite(Origin("http://example.com/")));
  SchemefulSite https(Origin("https://example.com/"));
  https.ConvertWebSocketToHttp();
  EXPECT_EQ(https, SchemefulSite(Origin("https://example.com/")));
}

TEST(SchemefulSiteTest, TextFormsAndHosts) {
  SchemefulSite site(Origin("https://a.example.com:8443/"));
  EXPECT_EQ(site.ToURL().spec(), "https://example.com/");
  EXPECT_EQ(site.DescribeForLog(), "https://example.com");
  EXPECT_TRUE(site.SerializeWithNonce().has_value());

  SchemefulSite opaque{url::SecurityOrigin()};
  // The nonce is created for serialization, so two calls agree.
  std::optional<std::string> first = opaque.SerializeWithNonce();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, opaque.SerializeWithNonce());
  EXPECT_NE(first, SchemefulSite(url::SecurityOrigin()).SerializeWithNonce());

  EXPECT_TRUE(site.SameHostAs(SchemefulSite(Origin("http://b.example.com/"))));
  EXPECT_FALSE(site.SameHostAs(opaque));
  EXPECT_TRUE(opaque.SameHostAs(SchemefulSite(url::SecurityOrigin())));
}

TEST(SchemefulSiteTest, Ordering) {
  SchemefulSite a(Origin("https://a.test/"));
  SchemefulSite b(Origin("https://b.test/"));
  SchemefulSite opaque{url::SecurityOrigin()};
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(b < opaque);
  EXPECT_FALSE(opaque < a);
  EXPECT_FALSE(opaque < opaque);
}

}  // namespace
}  // namespace net
