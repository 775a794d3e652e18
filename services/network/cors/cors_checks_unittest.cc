/*
 * Exercises the CORS rule functions with fixed inputs and compares their answers with expected
 * values, mostly through tables whose rows run in a loop and name themselves on failure. Two
 * helpers turn plain text into response headers and origins, and OnePairRules plays the access
 * list for the tainting and origin-header checks. Each test builds its own inputs, so the tests
 * share no state and run in any order. Many rows sit right at a limit or differ from a neighbour
 * in one detail, so a changed row usually means a changed rule.
 */
#include "services/network/cors/cors_checks.h"

#include <string>

#include "gtest/gtest.h"
#include "net/base/mime_sniffer.h"

namespace network::cors {
namespace {

// Response headers from lines ending in '\n'.
std::shared_ptr<net::HttpResponseHeaders> HeadersOf(std::string_view text) {
  // Copies the text because the line ends are rewritten in place.
  std::string raw(text);
  for (char& ch : raw) {
    if (ch == '\n') ch = '\0';
  }
  // The text already ends in '\n', now a NUL, so this one makes the double NUL that closes a raw
  // header block. "A\nB\n" becomes "A\0B\0\0".
  raw.push_back('\0');
  return net::HttpResponseHeaders::Create(raw);
}

// Parses the text as a URL first, so callers give a scheme as well as a host.
url::SecurityOrigin OriginOf(std::string_view text) {
  return url::SecurityOrigin(url::CanonicalURL(text));
}

// Answers "allowed" only for one (source, destination origin) pair.
class OnePairRules : public OriginAccessRules {
 public:
  OnePairRules(std::string_view source, std::string_view destination)
      : source_(OriginOf(source)), destination_(OriginOf(destination)) {}
  OriginAccessState CheckAccessState(
      const url::SecurityOrigin& source,
      const url::CanonicalURL& destination) const override {
    ++calls;
    return source.SameAs(source_) && destination_.SameAsURLOrigin(destination)
               ? OriginAccessState::kAllowed
               : OriginAccessState::kNotListed;
  }
  mutable int calls = 0;

 private:
  url::SecurityOrigin source_;
  url::SecurityOrigin destination_;
};

TEST(CorsChecksTest, SafelistedHeadersByNameAndValue) {
  struct Case {
    std::string_view name;
    // An owning string, because some rows build their value from a temporary such as
    // std::string(128, 'a'), which a view would outlive.
    std::string value;
    bool safelisted;
  };
  // Neighbouring rows differ by one detail. Any safelisted value may have 128 bytes but not 129.
  // Tab and bytes from 0x80 up pass in "accept", while "{" does not; "accept-language" is stricter
  // and refuses "_". A range needs a start, so "bytes=100-" passes but "bytes=-100" and a list of
  // ranges fail. "save-data" ignores case, "ect" does not. Decimals need digits on both sides of a
  // single dot, and "rtt" takes no dot at all.
  const Case cases[] = {
      {"Content-Type", "text/plain; charset=utf-8", true},
      {"content-type", "text/plain; charset=(utf-8)", false},
      {"content-type", "TEXT/Plain", true},
      {"content-type", "application/json", false},
      {"content-type", "multipart/form-data; boundary=x", true},
      {"content-type", "  text/plain", true},
      {"content-type", "text /plain", false},
      {"content-type", "text", false},
      {"content-type", "message/ad-auction-trusted-signals-request", false},
      {"accept", std::string(128, 'a'), true},
      {"accept", std::string(129, 'a'), false},
      {"accept", "text/html\tx", true},
      {"accept", "a{b}", false},
      {"accept", "caf\xC3\xA9", true},
      {"accept-language", "en-US,en;q=0.9", true},
      {"accept-language", "en_US", false},
      {"range", "bytes=0-100", true},
      {"range", "BYTES=0-100", true},
      {"range", "bytes=-100", false},
      {"range", "bytes=0-1,5-6", false},
      {"range", "bytes= 0-100", false},
      {"range", "bytes=100-", true},
      {"save-data", "ON", true},
      {"save-data", "off", false},
      {"ect", "4g", true},
      {"ect", "4G", false},
      {"ect", "slow-2g", true},
      {"dpr", "1.5", true},
      {"dpr", "1.", false},
      {"dpr", ".5", false},
      {"dpr", "1.5.1", false},
      {"downlink", "10", true},
      {"rtt", "50", true},
      {"rtt", "5.0", false},
      {"width", "", false},
      {"viewport-width", "1080", true},
      {"sec-ch-ua", "anything \"goes\"", true},
      {"intervention", "x", true},
      {"x-custom", "1", false},
  };
  for (const Case& c : cases) {
    // The flag is false for the whole table, which is why the ad-auction content type is refused
    // there and accepted in the separate check below.
    EXPECT_EQ(IsCorsSafelistedHeader(c.name, c.value, false), c.safelisted)
        << c.name << ": " << c.value;
  }
  EXPECT_TRUE(IsCorsSafelistedHeader(
      "content-type", "message/ad-auction-trusted-signals-request", true));
}

TEST(CorsChecksTest, UnsafeBytesAndMethods) {
  // The explicit length of 4 is needed because the literal starts with a NUL; without it the
  // string would be built empty and the control bytes would go untested.
  const std::string unsafe = std::string("\x00\x08\x0A\x1F", 4) +
                             "\"():<>?@[\\]{}\x7F";
  for (char c : unsafe) EXPECT_TRUE(IsCorsUnsafeRequestHeaderByte(c)) << int(c);
  // Tab is the control byte that stays allowed here. 0x80 and 0xFF are negative where char is
  // signed, so a plain signed comparison with 0x20 would wrongly report them as unsafe.
  for (char c : std::string("\t azAZ09!#/;=,.\x80\xFF"))
    EXPECT_FALSE(IsCorsUnsafeRequestHeaderByte(c)) << int(c);

  // Methods are matched without regard to case, both here and for the forbidden ones below.
  // OPTIONS and PUT are ordinary methods that are not safelisted, so they cost a preflight.
  EXPECT_TRUE(IsCorsSafelistedMethod("post"));
  EXPECT_TRUE(IsCorsSafelistedMethod("HEAD"));
  EXPECT_FALSE(IsCorsSafelistedMethod("PUT"));
  EXPECT_FALSE(IsCorsSafelistedMethod("OPTIONS"));
  EXPECT_TRUE(IsForbiddenMethod("trace"));
  EXPECT_TRUE(IsForbiddenMethod("Track"));
  EXPECT_TRUE(IsForbiddenMethod("CONNECT"));
  EXPECT_FALSE(IsForbiddenMethod("DELETE"));
}

TEST(CorsChecksTest, UnsafeNamesKeepOrderAndSumTheSafelistedValues) {
  net::HttpRequestHeaders headers;
  // X-B goes in before X-A so that the expected list shows insertion order, not sorting. Accept
  // drops out as safelisted and Cookie as forbidden, which leaves the two custom names in lower
  // case.
  headers.Put("X-B", "1");
  headers.Put("Accept", "text/html");
  headers.Put("X-A", "2");
  headers.Put("Cookie", "forbidden-for-script");
  EXPECT_EQ(CorsUnsafeNotForbiddenRequestHeaderNames(headers, false, false),
            (std::vector<std::string>{"x-b", "x-a"}));

  // Three values of 100 bytes: each is within the 128-byte limit and the sum of 300 is within the
  // total limit, so nothing is reported.
  net::HttpRequestHeaders big;
  big.Put("Accept", std::string(100, 'a'));
  big.Put("Accept-Language", std::string(100, 'b'));
  big.Put("Content-Language", std::string(100, 'c'));
  EXPECT_TRUE(CorsUnsafeNotForbiddenRequestHeaderNames(big, false, false)
                  .empty());
  // Three safelisted names with 400-byte values: each is over 128 bytes,
  // so all three need a preflight.
  net::HttpRequestHeaders over;
  // "dpr" is safelisted and must stay out of the result. The other values add up to 1200 bytes,
  // but they are unsafe by themselves and so do not count towards the total of the safelisted
  // values. If they did, "dpr" would be listed too.
  over.Put("dpr", "1");
  for (std::string_view name : {"accept", "accept-language", "content-language"})
    over.Put(name, std::string(400, 'a'));
  EXPECT_EQ(CorsUnsafeNotForbiddenRequestHeaderNames(over, false, false),
            (std::vector<std::string>{"accept", "accept-language",
                                      "content-language"}));
  // Nine safelisted values of 120 bytes: 1080 bytes together, so every
  // one of them counts, in header order after the unsafe ones.
  net::HttpRequestHeaders sum;
  const std::vector<std::string> names = {
      "accept", "accept-language", "content-language", "dpr", "downlink",
      "rtt", "width", "viewport-width", "intervention"};
  sum.Put("X-First", "1");
  // A run of 120 digits is valid for the numeric headers as well as the text ones and stays below
  // 128 bytes, so only the total can make these names unsafe.
  for (const std::string& name : names) sum.Put(name, std::string(120, '1'));
  std::vector<std::string> expected = {"x-first"};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(CorsUnsafeNotForbiddenRequestHeaderNames(sum, false, false),
            expected);
  // "Sec-" names are not the preflight's concern: a client may not set them.
  net::HttpRequestHeaders sec;
  sec.Put("Sec-CH-UA", std::string(400, 'x'));
  EXPECT_TRUE(CorsUnsafeNotForbiddenRequestHeaderNames(sec, false, false)
                  .empty());

  // These three headers are exempt only while the revalidating flag is set. The same set is
  // checked twice: with the flag nothing is reported, without it all three names are.
  net::HttpRequestHeaders revalidating;
  revalidating.Put("If-None-Match", "\"e\"");
  revalidating.Put("Cache-Control", "max-age=0");
  revalidating.Put("If-Modified-Since", "x");
  EXPECT_TRUE(CorsUnsafeNotForbiddenRequestHeaderNames(revalidating, true,
                                                       false)
                  .empty());
  EXPECT_EQ(
      CorsUnsafeNotForbiddenRequestHeaderNames(revalidating, false, false)
          .size(),
      3u);
}

TEST(CorsChecksTest, NeedsPreflightReasons) {
  // The rows point at these two sets, an empty one and one with an unsafe header, so both must
  // outlive the table.
  net::HttpRequestHeaders plain;
  net::HttpRequestHeaders custom;
  custom.Put("X-Custom", "1");
  struct Case {
    RequestMode mode;
    std::string_view method;
    const net::HttpRequestHeaders* headers;
    std::optional<PreflightReason> reason;
  } cases[] = {
      {RequestMode::kNoCors, "PUT", &custom, std::nullopt},
      {RequestMode::kNavigate, "PUT", &custom, std::nullopt},
      {RequestMode::kSameOrigin, "PUT", &custom, std::nullopt},
      {RequestMode::kCorsWithForcedPreflight, "GET", &plain,
       PreflightReason::kCorsWithForcedPreflightMode},
      {RequestMode::kCors, "PUT", &plain, PreflightReason::kDisallowedMethod},
      {RequestMode::kCors, "put", &custom, PreflightReason::kDisallowedMethod},
      {RequestMode::kCors, "GET", &custom, PreflightReason::kDisallowedHeader},
      {RequestMode::kCors, "get", &plain, std::nullopt},
  };
  for (const Case& c : cases) {
    PreflightInputs inputs;
    inputs.mode = c.mode;
    inputs.method = c.method;
    inputs.headers = c.headers;
    // The prevent-preflight policy is ignored.
    inputs.preflight_policy = PreflightPolicy::kPreventPreflight;
    EXPECT_EQ(NeedsPreflight(inputs), c.reason)
        << static_cast<int>(c.mode) << " " << c.method;
  }
  EXPECT_EQ(PreflightReasonName(PreflightReason::kDisallowedHeader),
            "disallowed_header");
}

TEST(CorsChecksTest, CheckAccessTable) {
  const url::SecurityOrigin origin = OriginOf("https://a.test");
  // The scheme matters for the wildcard rows: "*" with included credentials is an error for the
  // https URL, while for the wss URL the check goes on to the credentials header.
  const url::CanonicalURL https_url("https://b.test/r");
  const url::CanonicalURL other_scheme("wss://b.test/r");
  using O = std::optional<std::string>;
  struct Case {
    const url::CanonicalURL* url;
    O allow_origin;
    O allow_credentials;
    CredentialsMode mode;
    // Empty means that access is granted. The comparison also covers the detail text, which
    // repeats the offending header value and is empty when the header is absent or is the
    // wildcard.
    std::optional<CorsErrorStatus> result;
  } cases[] = {
      {&https_url, "*", std::nullopt, CredentialsMode::kSameOrigin,
       std::nullopt},
      {&https_url, "*", "true", CredentialsMode::kInclude,
       CorsErrorStatus{CorsError::kWildcardWithCredentials, ""}},
      {&other_scheme, "*", "true", CredentialsMode::kInclude, std::nullopt},
      {&other_scheme, "*", std::nullopt, CredentialsMode::kInclude,
       CorsErrorStatus{CorsError::kAllowCredentialsInvalid, ""}},
      {&https_url, std::nullopt, std::nullopt, CredentialsMode::kOmit,
       CorsErrorStatus{CorsError::kAllowOriginMissing, ""}},
      {&https_url, "https://a.test", std::nullopt, CredentialsMode::kOmit,
       std::nullopt},
      {&https_url, "https://a.test", "true", CredentialsMode::kInclude,
       std::nullopt},
      {&https_url, "https://a.test", "TRUE", CredentialsMode::kInclude,
       CorsErrorStatus{CorsError::kAllowCredentialsInvalid, "TRUE"}},
      {&https_url, "https://a.test", std::nullopt, CredentialsMode::kInclude,
       CorsErrorStatus{CorsError::kAllowCredentialsInvalid, ""}},
      {&https_url, "https://a.test, https://c.test", std::nullopt,
       CredentialsMode::kOmit,
       CorsErrorStatus{CorsError::kAllowOriginMultiple,
                       "https://a.test, https://c.test"}},
      {&https_url, "https://a.test/", std::nullopt, CredentialsMode::kOmit,
       CorsErrorStatus{CorsError::kAllowOriginMismatch, "https://a.test/"}},
      {&https_url, "null", std::nullopt, CredentialsMode::kOmit,
       CorsErrorStatus{CorsError::kAllowOriginMismatch, "null"}},
      {&https_url, "a.test", std::nullopt, CredentialsMode::kOmit,
       CorsErrorStatus{CorsError::kAllowOriginInvalid, "a.test"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAccess(*c.url, c.allow_origin, c.allow_credentials, c.mode,
                          origin),
              c.result)
        << c.url->spec() << " " << c.allow_origin.value_or("(none)") << " "
        << c.allow_credentials.value_or("(none)");
  }
  // The mapping adds 9 to values 2 to 7: kAllowOriginMultiple is 4 and becomes 13. The redirect
  // error, 21, lies outside that range and comes back unchanged.
  EXPECT_EQ(ToPreflightError(CorsError::kAllowOriginMultiple),
            CorsError::kPreflightAllowOriginMultiple);
  EXPECT_EQ(ToPreflightError(CorsError::kWildcardWithCredentials),
            CorsError::kPreflightWildcardWithCredentials);
  EXPECT_EQ(ToPreflightError(CorsError::kRedirectHasCredentials),
            CorsError::kRedirectHasCredentials);
}

TEST(CorsChecksTest, TaintingCredentialsAndRedirectLocation) {
  const url::CanonicalURL url("https://b.test/r");
  const std::optional<url::SecurityOrigin> same = OriginOf("https://b.test");
  const std::optional<url::SecurityOrigin> other = OriginOf("https://a.test");
  // `rules` lists the very pair used below, a.test to b.test. `none` lists an unrelated pair, so
  // it answers kNotListed for these URLs and leaves the result to the other conditions.
  OnePairRules rules("https://a.test", "https://b.test");
  OnePairRules none("https://x.test", "https://y.test");

  // The order of the conditions shows in these calls. A data URL is basic even with the CORS flag
  // set, and otherwise the flag gives kCors.
  EXPECT_EQ(CalculateResponseTainting(url::CanonicalURL("data:,x"),
                                      RequestMode::kCors, other, std::nullopt,
                                      true, false, none),
            FetchResponseType::kBasic);
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kCors, other,
                                      std::nullopt, true, false, none),
            FetchResponseType::kCors);
  // A missing initiator gives basic even when the request is tainted. With an initiator, taint
  // makes a same-origin no-cors response opaque, as the next call shows.
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kNoCors, std::nullopt,
                                      std::nullopt, false, true, none),
            FetchResponseType::kBasic);
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kNoCors, same,
                                      std::nullopt, false, true, none),
            FetchResponseType::kOpaque);
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kNoCors, same,
                                      std::nullopt, false, false, none),
            FetchResponseType::kBasic);
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kNoCors, other,
                                      std::nullopt, false, false, none),
            FetchResponseType::kOpaque);
  // Same arguments as the call before except for the list: an allowed pair turns the opaque answer
  // into a basic one.
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kNoCors, other,
                                      std::nullopt, false, false, rules),
            FetchResponseType::kBasic);
  // The isolated-world origin is the source when present.
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kNoCors,
                                      OriginOf("https://z.test"), other, false,
                                      false, rules),
            FetchResponseType::kBasic);
  EXPECT_EQ(CalculateResponseTainting(url, RequestMode::kSameOrigin, other,
                                      std::nullopt, false, false, none),
            FetchResponseType::kBasic);

  // Both omit modes refuse and include accepts, even for an opaque response. Same-origin mode
  // follows the tainting: basic sends credentials, kCors does not, so the tainting has to be
  // calculated first.
  EXPECT_FALSE(CalculateCredentialsFlag(CredentialsMode::kOmit,
                                        FetchResponseType::kBasic));
  EXPECT_FALSE(CalculateCredentialsFlag(CredentialsMode::kOmitAlternate,
                                        FetchResponseType::kBasic));
  EXPECT_TRUE(CalculateCredentialsFlag(CredentialsMode::kInclude,
                                       FetchResponseType::kOpaque));
  EXPECT_TRUE(CalculateCredentialsFlag(CredentialsMode::kSameOrigin,
                                       FetchResponseType::kBasic));
  EXPECT_FALSE(CalculateCredentialsFlag(CredentialsMode::kSameOrigin,
                                        FetchResponseType::kCors));

  // A user name and password in the URL are what the redirect check looks for. The last two
  // arguments of each call are the CORS flag and the tainted flag, in that order.
  const url::CanonicalURL with_user("https://u:p@b.test/r");
  const CorsErrorStatus has_credentials{CorsError::kRedirectHasCredentials, ""};
  EXPECT_EQ(CheckRedirectLocation(with_user, RequestMode::kCors, other, false,
                                  false),
            has_credentials);
  // In kCors mode a same-origin target may carry credentials until the request is tainted; the
  // next call differs only in that flag and fails.
  EXPECT_EQ(CheckRedirectLocation(with_user, RequestMode::kCors, same, false,
                                  false),
            std::nullopt);
  EXPECT_EQ(CheckRedirectLocation(with_user, RequestMode::kCors, same, false,
                                  true),
            has_credentials);
  // The CORS flag alone is enough for an error, even in no-cors mode. Without it the same redirect
  // passes.
  EXPECT_EQ(CheckRedirectLocation(with_user, RequestMode::kNoCors, other,
                                  true, false),
            has_credentials);
  EXPECT_EQ(CheckRedirectLocation(with_user, RequestMode::kNoCors, other,
                                  false, false),
            std::nullopt);
  // With no credentials in the URL neither flag matters.
  EXPECT_EQ(CheckRedirectLocation(url, RequestMode::kCors, other, true, true),
            std::nullopt);

  EXPECT_FALSE(ShouldCheckCors(url, other, RequestMode::kNoCors));
  EXPECT_FALSE(ShouldCheckCors(url, other, RequestMode::kNavigate));
  EXPECT_TRUE(ShouldCheckCors(url, other, RequestMode::kCors));
  EXPECT_TRUE(ShouldCheckCors(url, other, RequestMode::kSameOrigin));
  EXPECT_FALSE(ShouldCheckCors(url, same, RequestMode::kCors));

  // Only the access list decides here. The second call is same-origin with the URL and still gets
  // false, since the list has no entry from b.test to itself.
  EXPECT_TRUE(MayKeepOriginHeader(rules, other, url));
  EXPECT_FALSE(MayKeepOriginHeader(rules, same, url));
  EXPECT_FALSE(MayKeepOriginHeader(rules, std::nullopt, url));
}

TEST(CorsChecksTest, HopByHopHeadersAreUnsafe) {
  for (std::string_view name :
       {"Content-Length", "host", "TRAILER", "te", "Upgrade", "cookie2",
        "Keep-Alive", "transfer-encoding", "Set-Cookie", "Proxy-Authorization",
        "proxy-x"})
    EXPECT_FALSE(IsSafeRequestHeaderForCors(name, "v")) << name;
  // Connection is judged by its value, ignoring case: "upgrade" is refused and "keep-alive"
  // passes, although a header named Keep-Alive is refused. "X-Proxy" passes because "proxy-"
  // counts only as a prefix.
  EXPECT_FALSE(IsSafeRequestHeaderForCors("Connection", "UPGRADE"));
  EXPECT_TRUE(IsSafeRequestHeaderForCors("Connection", "keep-alive"));
  EXPECT_TRUE(IsSafeRequestHeaderForCors("X-Proxy", "v"));
  net::HttpRequestHeaders headers;
  headers.Put("Accept", "*/*");
  EXPECT_TRUE(AreRequestHeadersSafe(headers));
  // One unsafe header is enough to fail the whole set, whatever else it holds.
  headers.Put("Host", "x");
  EXPECT_FALSE(AreRequestHeadersSafe(headers));
}

TEST(CorsChecksTest, SecHeadersAreForbiddenOrCut) {
  struct Case {
    std::string_view name;
    std::string value;
    bool forbidden;
    std::string kept;  // The value afterwards, when allowed.
  };
  // The comma is byte 2041 and the text runs past the 2048-byte limit, so the cut falls back to
  // the comma and keeps the 2040 a's, not half a tag. A value without a comma is cut at 2048.
  const std::string tags = std::string(2040, 'a') + ",bbbbbbbbbbbbbbbbb";
  // Too long does not mean the same for every name. Sec-CH-UA is cut from 1030 to 1024 bytes, but
  // Sec-Purpose is refused at 256, Sec-Browsing-Topics at 1024 and Sec-Shared-Storage-Data-Origin
  // at 268. The flag-like headers must have one exact value, "1" or "?1", and an unknown "Sec-"
  // name is refused.
  const Case cases[] = {
      {"Sec-GPC", "1", false, "1"},
      {"sec-gpc", "0", true, ""},
      {"Sec-Other", "x", true, ""},
      {"Sec-CH-UA", std::string(1030, 'x'), false, std::string(1024, 'x')},
      {"Sec-Purpose", std::string(255, 'p'), false, std::string(255, 'p')},
      {"Sec-Purpose", std::string(256, 'p'), true, ""},
      {"Sec-Browsing-Topics", std::string(1024, 't'), true, ""},
      {"Sec-Shared-Storage-Writable", "?1", false, "?1"},
      {"Sec-Shared-Storage-Writable", "?0", true, ""},
      {"Sec-Ad-Auction-Fetch", "?1", false, "?1"},
      {"Sec-Shared-Storage-Data-Origin", std::string(267, 'o'), false,
       std::string(267, 'o')},
      {"Sec-Shared-Storage-Data-Origin", std::string(268, 'o'), true, ""},
      {"Sec-Speculation-Tags", tags, false, std::string(2040, 'a')},
      {"Sec-Speculation-Tags", std::string(2050, 's'), false,
       std::string(2048, 's')},
      {"Sec-Ad-Auction-Other", std::string(2049, 'q'), false,
       std::string(2048, 'q')},
  };
  for (const Case& c : cases) {
    net::HttpRequestHeaders headers;
    headers.Put("Accept", "*/*");
    headers.Put(c.name, c.value);
    EXPECT_EQ(ContainsForbiddenSecHeader(&headers), c.forbidden) << c.name;
    // A refused header must still be there with its full value, so forbidden rows compare with the
    // input and their `kept` is not used.
    EXPECT_EQ(headers.Lookup(c.name), c.forbidden ? c.value : c.kept)
        << c.name;
  }
  // A forbidden header anywhere leaves an earlier over-long value uncut.
  net::HttpRequestHeaders mixed;
  // The over-long header comes first on purpose: cutting during the scan would shorten it before
  // Sec-Fetch-Site is reached. All headers have to be checked before any is cut.
  mixed.Put("Sec-CH-UA", std::string(1030, 'x'));
  mixed.Put("Sec-Fetch-Site", "none");
  EXPECT_TRUE(ContainsForbiddenSecHeader(&mixed));
  EXPECT_EQ(mixed.Lookup("Sec-CH-UA")->size(), 1030u);
}

TEST(CorsChecksTest, ReferrerPolicyTakesTheLastKnownToken) {
  struct Case {
    std::string_view headers;
    int32_t policy;
  } cases[] = {
      {"HTTP/1.1 200 OK\n", 1},
      {"HTTP/1.1 200 OK\nReferrer-Policy: unsafe-url, unknown-token\n", 0},
      {"HTTP/1.1 200 OK\nReferrer-Policy: unknown-token\n", 1},
      {"HTTP/1.1 200 OK\nReferrer-Policy: no-referrer,,  ORIGIN \n", 4},
      {"HTTP/1.1 200 OK\nReferrer-Policy: same-origin\n"
       "Referrer-Policy: strict-origin\n",
       8},
      {"HTTP/1.1 200 OK\nReferrer-Policy: strict-origin-when-cross-origin\n",
       6},
      {"HTTP/1.1 200 OK\nReferrer-Policy: no-referrer-when-downgrade\n", 2},
  };
  for (const Case& c : cases) {
    // Keeps the headers alive while the parser works on the raw pointer.
    const auto headers = HeadersOf(c.headers);
    EXPECT_EQ(ParseReferrerPolicyHeader(headers.get()), c.policy) << c.headers;
  }
  EXPECT_EQ(ParseReferrerPolicyHeader(nullptr), 1);
}

TEST(CorsChecksTest, NosniffStopsSniffing) {
  const url::CanonicalURL url("https://b.test/r");
  // The mixed-case value shows that "nosniff" is matched without regard to case.
  const auto nosniff =
      HeadersOf("HTTP/1.1 200 OK\nX-Content-Type-Options: NoSniff\n");
  EXPECT_FALSE(ShouldSniffContent(url, nosniff.get(), "text/plain"));
  // Without headers the decision is left to the net function, so its answer is the expected value
  // here, not a fixed one.
  EXPECT_EQ(ShouldSniffContent(url, nullptr, "text/plain"),
            net::ShouldSniffContent(url, "text/plain"));
  EXPECT_TRUE(ShouldSniffContent(url, nullptr, ""));
}

}  // namespace
}  // namespace network::cors
