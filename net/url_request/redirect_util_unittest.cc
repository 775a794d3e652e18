/*
 * Checks the redirect rules mostly through tables, where a row holds the inputs and the answer
 * expected of them. The tests go in through the functions of the header, so the local helpers for
 * method, fragment and policy token are reached only by way of these. Compute fills in the
 * arguments that the method, fragment and header tests do not vary. The one piece of global state
 * touched, the referrer cap feature, is switched on inside a scope, so no test depends on another.
 */
#include "net/url_request/redirect_util.h"

#include <string>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"

namespace net {
namespace {

// Passes 0 as the first-party URL policy, an empty referrer and no policy header, so what varies
// between callers is the method, the status, the two URLs and the fragment flag.
RedirectDescriptor Compute(const std::string& method, int status,
                           const std::string& old_url,
                           const std::string& location,
                           bool copy_fragment = true) {
  return ComputeRedirectDescriptor(
      method, url::CanonicalURL(old_url), SiteForCookies(), 0,
      ReferrerPolicy::kNoReferrerWhenDowngrade, "", std::nullopt, status,
      url::CanonicalURL(location), std::nullopt, false, copy_fragment);
}

// The rows pin down that 301 and 302 rewrite only POST, that 303 rewrites PUT but not HEAD, and
// that 307 and 308 keep the method. Lower-case "post" is not taken for POST.
TEST(RedirectUtilTest, MethodByStatus) {
  struct Case {
    const char* method;
    int status;
    const char* expected;
  } cases[] = {
      {"POST", 301, "GET"},  {"POST", 302, "GET"},  {"GET", 302, "GET"},
      {"PUT", 302, "PUT"},   {"PUT", 303, "GET"},   {"HEAD", 303, "HEAD"},
      {"POST", 307, "POST"}, {"POST", 308, "POST"}, {"post", 302, "post"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Compute(c.method, c.status, "http://a.test/",
                                  "http://a.test/next")
                              .new_method)
        << c.method << " " << c.status;
  }
}

TEST(RedirectUtilTest, FragmentKeptOnlyWhenLocationHasNone) {
  // The location has no fragment, so the old one is carried over, even to another origin.
  EXPECT_EQ("http://b.test/x#frag",
            Compute("GET", 302, "http://a.test/#frag", "http://b.test/x")
                .new_url.spec());
  // The location's own fragment wins over the inherited one.
  EXPECT_EQ("http://b.test/x#own",
            Compute("GET", 302, "http://a.test/#frag", "http://b.test/x#own")
                .new_url.spec());
  // With the flag off nothing is carried over, though the location has no fragment.
  EXPECT_EQ("http://b.test/x",
            Compute("GET", 302, "http://a.test/#frag", "http://b.test/x",
                    /*copy_fragment=*/false)
                .new_url.spec());
}

// The two same-origin rows show the method change on its own: 302 turns POST into GET and takes
// "Origin" away, 307 keeps both. The GET row shows that the body headers go because the method
// changed, not because the status is 302.
TEST(RedirectUtilTest, MethodChangeDropsBodyHeadersAndCrossOriginNullsOrigin) {
  struct Case {
    const char* method;
    int status;
    const char* location;
    bool body_must_go;
    const char* origin;  // Null: no "Origin" left.
    bool content_type_kept;
  } cases[] = {
      {"POST", 302, "http://a.test/b", true, nullptr, false},
      {"POST", 307, "http://a.test/b", false, "http://a.test", true},
      {"POST", 308, "http://other.test/b", false, "null", true},
      {"GET", 302, "http://other.test/b", false, "null", true},
  };
  for (const Case& c : cases) {
    const url::CanonicalURL old_url("http://a.test/a");
    RedirectDescriptor redirect =
        Compute(c.method, c.status, old_url.spec(), c.location);
    HttpRequestHeaders headers;
    headers.Put("Origin", "http://a.test");
    headers.Put("Content-Type", "text/plain");
    headers.Put("Content-Length", "3");
    // "Accept" is not among the headers a method change erases, so it must come through each row
    // untouched.
    headers.Put("Accept", "*/*");
    // Starts as true, so a row expecting false passes only if the function writes the flag.
    bool body_must_go = true;
    // Takes the same method and old URL as Compute did; a mismatch could pass for a method change
    // or a change of origin.
    UpdateRequestForRedirect(old_url, c.method, redirect, std::nullopt,
                             std::nullopt, &headers, &body_must_go);
    SCOPED_TRACE(std::string(c.method) + " " + c.location);
    EXPECT_EQ(c.body_must_go, body_must_go);
    std::optional<std::string> origin = headers.Lookup("Origin");
    if (c.origin) {
      // "(none)" takes the place of a missing header, so a lost "Origin" is reported as a mismatch
      // and no empty optional is read.
      EXPECT_EQ(c.origin, origin.value_or("(none)"));
    } else {
      EXPECT_FALSE(origin);
    }
    EXPECT_EQ(c.content_type_kept, headers.Lookup("Content-Type").has_value());
    EXPECT_EQ("*/*", headers.Lookup("Accept").value_or(""));
  }
}

// The header is put as "X-Gone" and removed as "x-gone", so matching names without regard to case
// is covered too. A GET with 302 to the same origin gives the method and origin steps nothing to
// do, which leaves removal and modification alone in view.
TEST(RedirectUtilTest, RemovedThenModifiedHeaders) {
  RedirectDescriptor redirect =
      Compute("GET", 302, "http://a.test/", "http://a.test/b");
  HttpRequestHeaders headers;
  headers.Put("X-Gone", "1");
  headers.Put("X-Set", "old");
  HttpRequestHeaders modified;
  modified.Put("X-Set", "new");
  bool body_must_go = false;
  UpdateRequestForRedirect(url::CanonicalURL("http://a.test/"), "GET", redirect,
                           std::vector<std::string>{"x-gone"}, modified,
                           &headers, &body_must_go);
  EXPECT_FALSE(headers.Lookup("X-Gone"));
  // The modified value has replaced "old", not been joined to it.
  EXPECT_EQ("new", headers.Lookup("X-Set").value_or(""));
}

// In "unsafe-url, made-up" the unknown last token is passed over and the one before it counts. "
// Strict-Origin ,, " covers trimming, empty pieces and capitals at once.
TEST(RedirectUtilTest, ParseReferrerPolicyHeaderTakesTheLastKnownToken) {
  struct Case {
    const char* value;
    std::optional<ReferrerPolicy> expected;
  } cases[] = {
      {"no-referrer, unsafe-url", ReferrerPolicy::kUnsafeUrl},
      {"unsafe-url, made-up", ReferrerPolicy::kUnsafeUrl},
      {"  Strict-Origin ,, ", ReferrerPolicy::kStrictOrigin},
      {"made-up, other", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ParseReferrerPolicyHeader(c.value)) << c.value;
  }
  // A header without a known token keeps the request's policy.
  RedirectDescriptor kept = ComputeRedirectDescriptor(
      "GET", url::CanonicalURL("https://a.test/"), SiteForCookies(), 0,
      ReferrerPolicy::kSameOrigin, "", std::nullopt, 302,
      url::CanonicalURL("https://a.test/b"), std::string("made-up"), false,
      true);
  // kSameOrigin differs from the descriptor's initial kNoReferrerWhenDowngrade, so a policy that
  // was reset and not kept would show up here.
  EXPECT_EQ(ReferrerPolicy::kSameOrigin, kept.new_referrer_policy);
}

TEST(RedirectUtilTest, ReferrerAllowedByPolicyTable) {
  // User name, password and fragment are there to be stripped; no expected value contains them.
  // `cases` keeps pointers into this string, so it has to outlive the table.
  const std::string secure = "https://user:pw@a.test/path?q#frag";
  struct Case {
    ReferrerPolicy policy;
    const char* referrer;
    const char* destination;
    const char* expected;  // "" for none.
  } cases[] = {
      {ReferrerPolicy::kNoReferrerWhenDowngrade, secure.c_str(),
       "http://a.test/", ""},
      {ReferrerPolicy::kNoReferrerWhenDowngrade, secure.c_str(),
       "https://b.test/", "https://a.test/path?q"},
      {ReferrerPolicy::kStrictOriginWhenCrossOrigin, secure.c_str(),
       "http://a.test/", ""},
      {ReferrerPolicy::kStrictOriginWhenCrossOrigin, secure.c_str(),
       "https://b.test/", "https://a.test/"},
      {ReferrerPolicy::kStrictOriginWhenCrossOrigin, secure.c_str(),
       "https://a.test/x", "https://a.test/path?q"},
      {ReferrerPolicy::kOriginWhenCrossOrigin, secure.c_str(),
       "http://b.test/", "https://a.test/"},
      {ReferrerPolicy::kUnsafeUrl, secure.c_str(), "http://b.test/",
       "https://a.test/path?q"},
      {ReferrerPolicy::kOrigin, secure.c_str(), "https://a.test/",
       "https://a.test/"},
      {ReferrerPolicy::kSameOrigin, secure.c_str(), "https://b.test/", ""},
      {ReferrerPolicy::kSameOrigin, secure.c_str(), "https://a.test/",
       "https://a.test/path?q"},
      {ReferrerPolicy::kStrictOrigin, secure.c_str(), "http://a.test/", ""},
      {ReferrerPolicy::kStrictOrigin, secure.c_str(), "https://b.test/",
       "https://a.test/"},
      {ReferrerPolicy::kNoReferrer, secure.c_str(), "https://a.test/", ""},
  };
  for (const Case& c : cases) {
    url::CanonicalURL allowed = ReferrerAllowedByPolicy(
        c.policy, url::CanonicalURL(c.referrer), url::CanonicalURL(c.destination));
    // "No referrer" comes back as an invalid URL, which is mapped here to the table's empty
    // string.
    EXPECT_EQ(c.expected, allowed.is_valid() ? allowed.spec() : "")
        << static_cast<int>(c.policy) << " to " << c.destination;
  }
}

// Under the cross-origin cap every policy that would hand a full URL to
// another origin hands over only the origin; same-origin hops and the
// policies that already send less are unchanged. The feature is off by
// default, so the feature-reading entry point matches the uncapped column.
TEST(RedirectUtilTest, CrossOriginCapCutsFullReferrersToTheOrigin) {
  // Has no user name, password or fragment, so whatever a row shows as lost is the work of the
  // policy or the cap.
  const url::CanonicalURL referrer("https://a.test/path?q");
  struct Case {
    ReferrerPolicy policy;
    const char* destination;
    const char* uncapped;  // "" for none.
    const char* capped;
  } cases[] = {
      {ReferrerPolicy::kNoReferrerWhenDowngrade, "https://b.test/",
       "https://a.test/path?q", "https://a.test/"},
      {ReferrerPolicy::kUnsafeUrl, "https://b.test/", "https://a.test/path?q",
       "https://a.test/"},
      {ReferrerPolicy::kUnsafeUrl, "http://b.test/", "https://a.test/path?q",
       "https://a.test/"},
      {ReferrerPolicy::kNoReferrerWhenDowngrade, "http://b.test/", "", ""},
      {ReferrerPolicy::kOriginWhenCrossOrigin, "https://b.test/",
       "https://a.test/", "https://a.test/"},
      {ReferrerPolicy::kSameOrigin, "https://b.test/", "", ""},
      {ReferrerPolicy::kNoReferrer, "https://b.test/", "", ""},
      // Same origin: the cap does not apply.
      {ReferrerPolicy::kNoReferrerWhenDowngrade, "https://a.test/x",
       "https://a.test/path?q", "https://a.test/path?q"},
      {ReferrerPolicy::kUnsafeUrl, "https://a.test/x", "https://a.test/path?q",
       "https://a.test/path?q"},
      {ReferrerPolicy::kSameOrigin, "https://a.test/x",
       "https://a.test/path?q", "https://a.test/path?q"},
  };
  auto text = [](const url::CanonicalURL& url) {
    return url.is_valid() ? url.spec() : std::string();
  };
  for (const Case& c : cases) {
    const url::CanonicalURL destination(c.destination);
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.policy) << " to "
                                    << c.destination);
    // Here the argument decides, whatever state the feature is in.
    EXPECT_EQ(c.capped, text(ReferrerAllowedByPolicyWithCap(
                            c.policy, referrer, destination, true)));
    EXPECT_EQ(c.uncapped, text(ReferrerAllowedByPolicyWithCap(
                              c.policy, referrer, destination, false)));
    // Has to run before the override below switches the feature on. The override ends with the
    // loop body, so the next row starts from the default again.
    EXPECT_EQ(c.uncapped,
              text(ReferrerAllowedByPolicy(c.policy, referrer, destination)));
    // With the feature on, the entry point the request uses caps.
    base::ScopedFeatureStateForTesting cap("CapReferrerToOriginOnCrossOrigin",
                                           true);
    EXPECT_EQ(c.capped,
              text(ReferrerAllowedByPolicy(c.policy, referrer, destination)));
  }
}

TEST(RedirectUtilTest, LongReferrersAreCutToTheirOriginAt4097) {
  const std::string prefix = "https://a.test/";
  // The prefix has 15 characters, so 4081 times 'p' bring the URL to exactly 4096, the longest
  // that is sent whole.
  const std::string at_limit = prefix + std::string(4096 - prefix.size(), 'p');
  const std::string over_limit = at_limit + "p";
  ASSERT_EQ(4096u, at_limit.size());
  // Same scheme and origin as the referrer, so neither a downgrade nor a cross-origin rule can cut
  // it and length is the only cause left.
  const url::CanonicalURL destination("https://a.test/same");
  // The other three policies are left out because length cannot change their answer: kOrigin and
  // kStrictOrigin send the origin anyway, and kNoReferrer sends nothing.
  for (ReferrerPolicy policy :
       {ReferrerPolicy::kNoReferrerWhenDowngrade,
        ReferrerPolicy::kStrictOriginWhenCrossOrigin,
        ReferrerPolicy::kOriginWhenCrossOrigin, ReferrerPolicy::kUnsafeUrl,
        ReferrerPolicy::kSameOrigin}) {
    SCOPED_TRACE(static_cast<int>(policy));
    EXPECT_EQ(at_limit, ReferrerAllowedByPolicy(
                            policy, url::CanonicalURL(at_limit), destination)
                            .spec());
    // The origin form ends in a slash, so it equals `prefix`.
    EXPECT_EQ(prefix, ReferrerAllowedByPolicy(
                          policy, url::CanonicalURL(over_limit), destination)
                          .spec());
  }
}

TEST(RedirectUtilTest, SynthesizedHeadersWithAndWithoutOrigin) {
  const url::CanonicalURL target("https://a.test/x");
  HttpRequestHeaders plain;
  auto headers = SynthesizeRedirectHeaders(target, 307, "HSTS", plain);
  ASSERT_TRUE(headers);
  // Values are read back from the parsed object, so the status line and the splitting into header
  // lines are tested as well.
  EXPECT_EQ(307, headers->response_code());
  EXPECT_EQ(target.spec(), headers->JoinedValue("Location").value_or(""));
  EXPECT_EQ("Cross-Origin",
            headers->JoinedValue("Cross-Origin-Resource-Policy").value_or(""));
  EXPECT_EQ("HSTS", headers->JoinedValue("Non-Authoritative-Reason").value_or(""));
  // The request had no "Origin", so there is nothing to echo and neither CORS header may appear.
  EXPECT_FALSE(headers->Contains("Access-Control-Allow-Origin"));
  EXPECT_FALSE(headers->Contains("Access-Control-Allow-Credentials"));

  HttpRequestHeaders with_origin;
  with_origin.Put("Origin", "http://b.test");
  // Differs from the first call in "Origin" and the reason; the origin must come back exactly as
  // sent, together with the credentials header.
  headers = SynthesizeRedirectHeaders(target, 307, "DNS", with_origin);
  EXPECT_EQ("http://b.test",
            headers->JoinedValue("Access-Control-Allow-Origin").value_or(""));
  EXPECT_EQ("true",
            headers->JoinedValue("Access-Control-Allow-Credentials").value_or(""));
}

// Port, path, query and fragment have to survive, as only the scheme may change.
TEST(RedirectUtilTest, UpgradeSchemeToSecureMapsHttpAndWs) {
  EXPECT_EQ("https://a.test:8080/p?q#f",
            UpgradeSchemeToSecure(url::CanonicalURL("http://a.test:8080/p?q#f"))
                .spec());
  EXPECT_EQ("wss://a.test/s",
            UpgradeSchemeToSecure(url::CanonicalURL("ws://a.test/s")).spec());
}

}  // namespace
}  // namespace net
