/*
 * Pins down the exact key text for each split setting, and the way back from a key to its URL.
 * Most tests pass the splits explicitly, so they do not depend on the feature switches; the last
 * two leave the argument out to check that the switches are read. Stored entries are found by this
 * text, so a changed expectation here means that existing entries would no longer be found.
 */
#include "net/http/cache/http_cache_key.h"

#include <memory>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/schemeful_site.h"
#include "net/http/http_request_info.h"

namespace net {
namespace {

// The first member is the credential split, the second the isolation split.
constexpr HttpCacheSplits kNoSplits{false, false};
constexpr HttpCacheSplits kCredentialSplit{true, false};
constexpr HttpCacheSplits kIsolationSplit{false, true};

// Uses one site for both parts of the key, which gives a key that is not transient and so has a
// cache text.
NetworkIsolationKey SiteKey(const char* site) {
  return NetworkIsolationKey(SchemefulSite(std::string_view(site)),
                             SchemefulSite(std::string_view(site)));
}

// The isolation key is left at its default, which is transient; a test with isolation splitting on
// has to set one to get a key.
HttpRequestInfo Request(const char* url) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL(std::string_view(url));
  request.method = "GET";
  return request;
}

// Each row is run three ways: full key, base key, and the URL recovered from the full key.
TEST(HttpCacheKeyTest, Keys) {
  const std::string isolation = *SiteKey("https://top.test").ToCacheKeyString();
  // The URL text expected in every row, even where the request's URL carries a fragment or a user
  // name and password.
  const std::string kUrl = "https://a.test/p?q=1";
  struct Case {
    const char* name;
    const char* url;
    // 0x40 is bit 6, the flag the credential split looks at.
    int32_t load_flags;
    NetworkIsolationKey isolation_key;
    bool subframe, main_frame, shared;
    std::optional<url::SecurityOrigin> initiator;
    HttpCacheSplits splits;
    std::string full;
    // Has no trailing space after the isolation part, since that space is added together with the
    // URL.
    std::string base;
  } cases[] = {
      {"fragment dropped", "https://a.test/p?q=1#frag", 0, {}, false, false,
       false, std::nullopt, kNoSplits, "1/0/" + kUrl, "1/0/"},
      {"credentials in the URL dropped", "https://u:pw@a.test/p?q=1", 0, {},
       false, false, false, std::nullopt, kNoSplits, "1/0/" + kUrl, "1/0/"},
      {"no credentials, split off", "https://a.test/p?q=1", 0x40, {}, false,
       false, false, std::nullopt, kNoSplits, "1/0/" + kUrl, "1/0/"},
      {"no credentials, split on", "https://a.test/p?q=1", 0x40, {}, false,
       false, false, std::nullopt, kCredentialSplit, "0/0/" + kUrl, "0/0/"},
      {"credentials, split on", "https://a.test/p?q=1", 0, {}, false, false,
       false, std::nullopt, kCredentialSplit, "1/0/" + kUrl, "1/0/"},
      {"isolation", "https://a.test/p?q=1", 0, SiteKey("https://top.test"),
       false, false, false, std::nullopt, kIsolationSplit,
       "1/0/_dk_" + isolation + " " + kUrl, "1/0/_dk_" + isolation},
      {"subframe document", "https://a.test/p?q=1", 0,
       SiteKey("https://top.test"), true, false, false, std::nullopt,
       kIsolationSplit, "1/0/_dk_s_" + isolation + " " + kUrl,
       "1/0/_dk_s_" + isolation},
      {"cross-site navigation", "https://a.test/p?q=1", 0,
       SiteKey("https://top.test"), false, true, false,
       url::SecurityOrigin(url::CanonicalURL(std::string_view("https://other.test/"))),
       kIsolationSplit, "1/0/_dk_cn_" + isolation + " " + kUrl,
       "1/0/_dk_cn_" + isolation},
      {"same-site navigation", "https://a.test/p?q=1", 0,
       SiteKey("https://top.test"), false, true, false,
       url::SecurityOrigin(url::CanonicalURL(std::string_view("https://www.a.test/"))),
       kIsolationSplit, "1/0/_dk_" + isolation + " " + kUrl,
       "1/0/_dk_" + isolation},
      {"navigation without initiator", "https://a.test/p?q=1", 0,
       SiteKey("https://top.test"), false, true, false, std::nullopt,
       kIsolationSplit, "1/0/_dk_" + isolation + " " + kUrl,
       "1/0/_dk_" + isolation},
      {"shared resource", "https://a.test/p?q=1", 0, SiteKey("https://top.test"),
       true, false, true, std::nullopt, kIsolationSplit, "1/0/" + kUrl, "1/0/"},
      {"isolation key ignored with split off", "https://a.test/p?q=1", 0,
       SiteKey("https://top.test"), true, true, false, std::nullopt, kNoSplits,
       "1/0/" + kUrl, "1/0/"},
  };
  for (const Case& c : cases) {
    HttpRequestInfo request = Request(c.url);
    request.load_flags = c.load_flags;
    request.network_isolation_key = c.isolation_key;
    request.is_subframe_document_resource = c.subframe;
    request.is_main_frame_navigation = c.main_frame;
    request.is_shared_resource = c.shared;
    request.initiator = c.initiator;
    EXPECT_EQ(GenerateCacheKeyForRequest(request, true, c.splits), c.full)
        << c.name;
    EXPECT_EQ(GenerateCacheKeyForRequest(request, false, c.splits), c.base)
        << c.name;
    // Holds for rows with an isolation part too, where the URL follows the last space.
    EXPECT_EQ(ResourceUrlFromCacheKey(c.full), kUrl) << c.name;
  }
}

// Two uploads to one URL must not share an entry, so the identifier becomes the second field: 7
// here, where a request without a body has 0.
TEST(HttpCacheKeyTest, UploadIdentifierSeparatesBodies) {
  HttpRequestInfo request = Request("https://a.test/form");
  request.method = "POST";
  ElementsUploadDataStream upload({}, 7);
  request.upload_data_stream = &upload;
  EXPECT_EQ(GenerateCacheKeyForRequest(request, true, kNoSplits),
            "1/7/https://a.test/form");
  // The base form keeps the upload field and ends at its slash.
  EXPECT_EQ(GenerateCacheKeyForRequest(request, false, kNoSplits), "1/7/");
}

// A transient key gives no key text at all while isolation splitting is on, whatever the other
// fields say.
TEST(HttpCacheKeyTest, TransientIsolationKeyIsNotCached) {
  HttpRequestInfo request = Request("https://a.test/");
  // Guards the premise: if the default key stopped being transient, the expectations below would
  // test something else.
  ASSERT_TRUE(request.network_isolation_key.IsTransient());
  EXPECT_EQ(GenerateCacheKeyForRequest(request, true, kIsolationSplit),
            std::nullopt);
  // Before the shared-resource flag is looked at.
  request.is_shared_resource = true;
  EXPECT_EQ(GenerateCacheKeyForRequest(request, true, kIsolationSplit),
            std::nullopt);
  // Without split keying the isolation key does not matter.
  EXPECT_EQ(GenerateCacheKeyForRequest(request, true, kNoSplits),
            "1/0/https://a.test/");
}

// Text that does not follow the layout must come back as some string without failing. "_dk_x y"
// has no slashes, so parsing starts at 0, sees the prefix and returns what follows the last space,
// "y"; "_dk_nospace" has no space to cut at and comes back whole.
TEST(HttpCacheKeyTest, ResourceUrlFromDamagedKeys) {
  struct Case {
    const char* key;
    const char* url;
  } cases[] = {
      {"1/0/https://a.test/", "https://a.test/"},
      {"1/0/_dk_https://t.test https://t.test https://a.test/", "https://a.test/"},
      {"no slashes", "no slashes"},
      {"one/slash", "one/slash"},
      {"_dk_x y", "y"},
      {"_dk_nospace", "_dk_nospace"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResourceUrlFromCacheKey(c.key), c.url) << c.key;
}

// Both switches are off by default, so the 0x40 flag still gives '1' and the transient default key
// does not prevent caching.
TEST(HttpCacheKeyTest, SwitchesAreOffHere) {
  EXPECT_FALSE(IsSplitCacheEnabled());
  HttpRequestInfo request = Request("https://a.test/");
  request.load_flags = 0x40;
  EXPECT_EQ(GenerateCacheKeyForRequest(request), "1/0/https://a.test/");
}


// With the switches on, the splits come from them.
TEST(HttpCacheKeyTest, SwitchesOnSplitTheKeys) {
  // Both switches are set before any key is made, because the default splits argument is evaluated
  // anew at each call.
  base::ScopedFeatureStateForTesting credentials("SplitCacheByIncludeCredentials",
                                             true);
  base::ScopedFeatureStateForTesting split("SplitCacheByNetworkIsolationKey",
                                           true);
  EXPECT_TRUE(IsSplitCacheEnabled());
  HttpRequestInfo request = Request("https://a.test/");
  request.load_flags = 0x40;
  EXPECT_EQ(GenerateCacheKeyForRequest(request), std::nullopt)
      << "a transient isolation key is not cached";
  // With a key that is not transient the same request becomes cacheable, and both splits show in
  // the text: '0' for the flag and the isolation part before the URL.
  request.network_isolation_key = SiteKey("https://top.test");
  const std::string isolation = *SiteKey("https://top.test").ToCacheKeyString();
  EXPECT_EQ(GenerateCacheKeyForRequest(request),
            "0/0/_dk_" + isolation + " https://a.test/");
}

}  // namespace
}  // namespace net
