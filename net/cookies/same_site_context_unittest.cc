#include "net/cookies/same_site_context.h"

#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/safe_http_method.h"

namespace net {
namespace {

using Value = SameSiteContext::Value;
using Downgrade = SameSiteContext::RedirectDowngrade;
using ChainKind = SameSiteContext::RedirectChainKind;

const url::CanonicalURL kSite("https://a.test/page");
const url::CanonicalURL kOther("https://b.test/page");
// Shares its site's host text with kSite but not the scheme, so it matches kSite in the plain mode
// only.
const url::CanonicalURL kHttpSub("http://www.a.test/");

// Returns an optional so that the case tables and initiator lists can hold it side by side with
// nullopt.
std::optional<url::SecurityOrigin> Origin(const url::CanonicalURL& url) {
  return url::SecurityOrigin(url);
}

TEST(SameSiteContextTest, SafeMethods) {
  for (const char* method : {"GET", "HEAD", "TRACE", "OPTIONS"})
    EXPECT_TRUE(IsSafeHttpMethod(method)) << method;
  // The comparison is case-sensitive: "get" is not "GET" and so counts as unsafe, as does an empty
  // method.
  for (const char* method : {"POST", "get", "PUT", ""})
    EXPECT_FALSE(IsSafeHttpMethod(method)) << method;
}

// One http URL under an https site: the hosts agree, giving strict, and the schemes differ, giving
// cross-site.
TEST(SameSiteContextTest, SchemefulFirstParty) {
  SiteForCookies site = SiteForCookiesFromUrl(kSite);
  SameSiteContext context =
      RequestSameSiteContext("GET", {kHttpSub}, site, Origin(kSite), false,
                             false);
  EXPECT_EQ(context.context, Value::kSameSiteStrict);
  EXPECT_EQ(context.schemeful_context, Value::kCrossSite);
  // The subresource check reaches the same mixed result without being told an initiator.
  EXPECT_EQ(SubresourceSameSiteContext(kHttpSub, site, false),
            SameSiteContext(Value::kSameSiteStrict, Value::kCrossSite));
  EXPECT_EQ(SubresourceSameSiteContext(kOther, site, false),
            SameSiteContext::MakeCrossSite());
  EXPECT_EQ(SubresourceSameSiteContext(kSite, site, false),
            SameSiteContext::MakeStrict());
}

// With "CookieSameSiteConsidersRedirectChain" on, a same-site request that
// went through another site is no longer strict: lax for a main-frame
// navigation, cross-site otherwise.
TEST(SameSiteContextTest, RedirectChainCountsWithTheFeatureOn) {
  SiteForCookies site = SiteForCookiesFromUrl(kSite);
  // Starts and ends on a.test, so request and initiator both pass and the middle hop alone decides
  // the outcome.
  const std::vector<url::CanonicalURL> chain = {kSite, kOther, kSite};
  struct Case {
    bool feature;
    bool main_frame;
    Value context;
  } cases[] = {
      {false, true, Value::kSameSiteStrict},
      {false, false, Value::kSameSiteStrict},
      {true, true, Value::kSameSiteLax},
      {true, false, Value::kCrossSite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.feature << " " << c.main_frame);
    // Declared inside the loop, so each case has its own setting. It has to exist before the call
    // below, because the feature is looked up during each computation.
    base::ScopedFeatureStateForTesting feature(
        "CookieSameSiteConsidersRedirectChain", c.feature);
    SameSiteContext context = RequestSameSiteContext(
        "GET", chain, site, Origin(kSite), c.main_frame, false);
    EXPECT_EQ(context.schemeful_context, c.context);
    // The chain kind is the same in all four cases; the feature changes the context, not the
    // description of the redirects.
    EXPECT_EQ(context.schemeful_detail.redirect_chain_kind,
              ChainKind::kPartlySameSite);
  }
}

// The three POST rows started by b.test show the order of the steps. As a main-frame navigation
// the rating is lax, then the method turns it into kSameSiteLaxMethodUnsafe unless keep_lax is
// set. Outside a main frame it is already cross-site, and the method changes nothing.
TEST(SameSiteContextTest, RequestContexts) {
  SiteForCookies site = SiteForCookiesFromUrl(kSite);
  struct Case {
    const char* method;
    std::vector<url::CanonicalURL> chain;
    std::optional<url::SecurityOrigin> initiator;
    bool main_frame;
    bool keep_lax;
    Value context;
    // Set only when the request and its initiator are same-site and the chain is not. In the last
    // row the request URL itself is cross-site, so it stays kNone despite the redirect.
    Downgrade downgrade;
    ChainKind chain_kind;
  } cases[] = {
      {"POST", {kSite}, Origin(kSite), false, false, Value::kSameSiteStrict,
       Downgrade::kNone, ChainKind::kNoRedirect},
      {"POST", {kSite}, Origin(kOther), true, false,
       Value::kSameSiteLaxMethodUnsafe, Downgrade::kNone,
       ChainKind::kNoRedirect},
      {"POST", {kSite}, Origin(kOther), true, true, Value::kSameSiteLax,
       Downgrade::kNone, ChainKind::kNoRedirect},
      {"POST", {kSite}, Origin(kOther), false, false, Value::kCrossSite,
       Downgrade::kNone, ChainKind::kNoRedirect},
      {"GET", {kSite}, std::nullopt, false, false, Value::kSameSiteStrict,
       Downgrade::kNone, ChainKind::kNoRedirect},
      // Through a cross-site redirect with a same-site initiator.
      {"GET", {kSite, kOther, kSite}, Origin(kSite), true, false,
       Value::kSameSiteStrict, Downgrade::kStrictToLax,
       ChainKind::kPartlySameSite},
      {"GET", {kSite, kOther, kSite}, Origin(kSite), false, false,
       Value::kSameSiteStrict, Downgrade::kStrictToCross,
       ChainKind::kPartlySameSite},
      {"GET", {kOther, kSite}, Origin(kSite), false, false,
       Value::kSameSiteStrict, Downgrade::kStrictToCross,
       ChainKind::kPartlySameSite},
      {"GET", {kSite, kSite}, Origin(kSite), false, false,
       Value::kSameSiteStrict, Downgrade::kNone, ChainKind::kAllSameSite},
      {"GET", {kSite, kOther}, Origin(kSite), false, false, Value::kCrossSite,
       Downgrade::kNone, ChainKind::kCrossSiteRedirect},
  };
  for (const Case& c : cases) {
    SameSiteContext context =
        RequestSameSiteContext(c.method, c.chain, site, c.initiator,
                               c.main_frame, false, c.keep_lax);
    // The loop variable is a reference into the array, so the pointer difference prints the row
    // number of a failing case. A copy would break that.
    EXPECT_EQ(context.schemeful_context, c.context) << &c - cases;
    EXPECT_EQ(context.schemeful_detail.redirect_downgrade, c.downgrade)
        << &c - cases;
    EXPECT_EQ(context.schemeful_detail.redirect_chain_kind, c.chain_kind)
        << &c - cases;
  }
  // Everything here speaks against strict: another site, a null site for cookies and an unsafe
  // method. The force flag, the last argument, still wins.
  EXPECT_EQ(RequestSameSiteContext("POST", {kOther}, SiteForCookies(),
                                   std::nullopt, false, true),
            SameSiteContext::MakeStrict());
}

// Tries 4 chains with 2 frame settings and 3 initiators, 24 combinations in all, and then pins
// down single results.
TEST(SameSiteContextTest, ResponsesAreNeverStrict) {
  SiteForCookies site = SiteForCookiesFromUrl(kSite);
  const std::vector<std::vector<url::CanonicalURL>> chains = {
      {kSite}, {kSite, kOther, kSite}, {kOther}, {kSite, kSite}};
  for (const auto& chain : chains) {
    for (bool main_frame : {false, true}) {
      for (const std::optional<url::SecurityOrigin>& initiator :
           {Origin(kSite), Origin(kOther), std::optional<url::SecurityOrigin>()}) {
        SameSiteContext context = ResponseSameSiteContext(
            chain, site, initiator, main_frame, false);
        EXPECT_NE(context.context, Value::kSameSiteStrict);
        EXPECT_NE(context.schemeful_context, Value::kSameSiteStrict);
        EXPECT_NE(context.schemeful_detail.redirect_downgrade,
                  Downgrade::kStrictToCross);
      }
    }
  }
  // Core rates this strict with kStrictToCross, as the feature is off; weakening turns that into
  // lax with kLaxToCross.
  SameSiteContext subresource = ResponseSameSiteContext(
      {kSite, kOther, kSite}, site, Origin(kSite), false, false);
  EXPECT_EQ(subresource.schemeful_context, Value::kSameSiteLax);
  EXPECT_EQ(subresource.schemeful_detail.redirect_downgrade,
            Downgrade::kLaxToCross);
  // Ends on b.test and is lax all the same, because a main-frame response with a usable site is
  // not rated by its URL. The initiator a.test does not match the final URL, hence the cross-site
  // redirect.
  SameSiteContext main_frame = ResponseSameSiteContext(
      {kSite, kOther}, site, Origin(kSite), true, false);
  EXPECT_EQ(main_frame.schemeful_context, Value::kSameSiteLax);
  EXPECT_EQ(main_frame.schemeful_detail.redirect_chain_kind,
            ChainKind::kCrossSiteRedirect);
  // A forced response gets lax, where a forced request gets strict.
  EXPECT_EQ(ResponseSameSiteContext({kOther}, site, std::nullopt, false, true),
            SameSiteContext::MakeLax());
}

TEST(SameSiteContextTest, ScriptContexts) {
  SiteForCookies site = SiteForCookiesFromUrl(kSite);
  EXPECT_EQ(ScriptReadSameSiteContext(kSite, site, std::nullopt, false)
                .schemeful_context,
            Value::kSameSiteStrict);
  // Lax, although an ordinary request with the same URL, site and initiator outside a main frame
  // is cross-site: script access takes the milder branch.
  SameSiteContext read_cross_initiator =
      ScriptReadSameSiteContext(kSite, site, Origin(kOther), false);
  EXPECT_EQ(read_cross_initiator.schemeful_context, Value::kSameSiteLax);
  // The same URL and site read as strict above; a write is capped at lax.
  EXPECT_EQ(ScriptWriteSameSiteContext(kSite, site, false).schemeful_context,
            Value::kSameSiteLax);
  // Weakening does not raise anything, so a cross-site write stays cross-site.
  SameSiteContext write_cross = ScriptWriteSameSiteContext(kOther, site, false);
  EXPECT_EQ(write_cross.context, Value::kCrossSite);
  EXPECT_EQ(write_cross.schemeful_detail.redirect_chain_kind,
            ChainKind::kNoRedirect);
  EXPECT_EQ(ScriptReadSameSiteContext(kOther, site, std::nullopt, true),
            SameSiteContext::MakeStrict());
}

}  // namespace
}  // namespace net
