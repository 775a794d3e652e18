#include "net/http/http_auth_cache.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/network_anonymization_key.h"

namespace net {
namespace {

// Each reading is one microsecond after the last, so uses are ordered.
class SteppingTicks : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override {
    return base::MonotonicTime::FromMicroseconds(++us_);
  }

 private:
  int64_t us_ = 0;
};

class SettableWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::UnixEpoch();
};

const url::SchemeHostPortTuple kOrigin(url::CanonicalURL("http://example.test/"));
const url::SchemeHostPortTuple kProxy(url::CanonicalURL("http://proxy.test:3128/"));

AuthCredentials Creds(std::u16string user, std::u16string password) {
  return AuthCredentials{std::move(user), std::move(password)};
}

class HttpAuthCacheTest : public ::testing::Test {
 protected:
  HttpAuthCache::Entry* AddServer(std::string_view realm, std::string_view path,
                                  const NetworkAnonymizationKey& key = {}) {
    return cache_.Add(kOrigin, AuthTarget::kServer, realm, AuthScheme::kBasic,
                      key, "Basic realm=x", Creds(u"u", u"p"), path);
  }
  std::vector<std::string> Paths(const HttpAuthCache::Entry* entry) {
    return {entry->paths().begin(), entry->paths().end()};
  }

  SteppingTicks ticks_;
  SettableWallClock wall_;
  HttpAuthCache cache_{false, &ticks_, &wall_};
};

TEST_F(HttpAuthCacheTest, PathsEncloseTheirDirectories) {
  HttpAuthCache::Entry* entry = AddServer("r", "/dir/sub/page");
  EXPECT_EQ(cache_.LookupByPath(kOrigin, AuthTarget::kServer, {}, "/dir/sub/x/y"),
            entry);
  EXPECT_EQ(cache_.LookupByPath(kOrigin, AuthTarget::kServer, {}, "/dir/other/"),
            nullptr);
  EXPECT_EQ(cache_.LookupByPath(kOrigin, AuthTarget::kProxy, {}, "/dir/sub/"),
            nullptr);

  // The parent replaces the deeper path, and a deeper one adds nothing.
  AddServer("r", "/dir/page");
  EXPECT_EQ(Paths(entry), std::vector<std::string>{"/dir/"});
  AddServer("r", "/dir/sub/deeper/page");
  EXPECT_EQ(Paths(entry), std::vector<std::string>{"/dir/"});

  for (int i = 0; i < 10; ++i) AddServer("r", "/d" + std::to_string(i) + "/");
  EXPECT_EQ(entry->paths().size(), HttpAuthCache::kMaxPaths);
  EXPECT_EQ(entry->paths().front(), "/d9/");
  EXPECT_EQ(entry->paths().back(), "/d0/");  // "/dir/" dropped from the back.

  // The longest enclosing path wins among entries.
  HttpAuthCache::Entry* deeper = AddServer("other realm", "/d3/x/page");
  EXPECT_EQ(cache_.LookupByPath(kOrigin, AuthTarget::kServer, {}, "/d3/x/y"),
            deeper);
  EXPECT_EQ(cache_.LookupByPath(kOrigin, AuthTarget::kServer, {}, "/d3/y"), entry);
}

TEST_F(HttpAuthCacheTest, EvictsTheLeastRecentlyUsed) {
  for (size_t i = 0; i < HttpAuthCache::kMaxEntries; ++i)
    AddServer("realm" + std::to_string(i), "/");
  // The oldest entry is used again; the second oldest is the victim.
  ASSERT_NE(cache_.Lookup(kOrigin, AuthTarget::kServer, "realm0",
                          AuthScheme::kBasic, {}),
            nullptr);
  AddServer("new", "/");
  EXPECT_EQ(cache_.size(), HttpAuthCache::kMaxEntries);
  EXPECT_NE(cache_.Lookup(kOrigin, AuthTarget::kServer, "realm0",
                          AuthScheme::kBasic, {}),
            nullptr);
  EXPECT_EQ(cache_.Lookup(kOrigin, AuthTarget::kServer, "realm1",
                          AuthScheme::kBasic, {}),
            nullptr);
}

TEST_F(HttpAuthCacheTest, RemoveNeedsTheSameCredentialsAndStaleResetsNonces) {
  HttpAuthCache::Entry* entry = AddServer("r", "/");
  entry->IncrementNonceCount();
  EXPECT_TRUE(cache_.UpdateStaleChallenge(kOrigin, AuthTarget::kServer, "r",
                                          AuthScheme::kBasic, {}, "Basic new"));
  EXPECT_EQ(entry->nonce_count(), 1);
  EXPECT_EQ(entry->challenge(), "Basic new");
  EXPECT_FALSE(cache_.UpdateStaleChallenge(kOrigin, AuthTarget::kServer, "r",
                                           AuthScheme::kDigest, {}, "x"));

  EXPECT_FALSE(cache_.Remove(kOrigin, AuthTarget::kServer, "r",
                             AuthScheme::kBasic, {}, Creds(u"u", u"other")));
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_TRUE(cache_.Remove(kOrigin, AuthTarget::kServer, "r",
                            AuthScheme::kBasic, {}, Creds(u"u", u"p")));
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(HttpAuthCacheTest, AnonymizationKeysPartitionServerEntriesOnly) {
  const NetworkAnonymizationKey one = NetworkAnonymizationKey::CreateTransient();
  const NetworkAnonymizationKey two = NetworkAnonymizationKey::CreateTransient();
  cache_.SetKeyServerEntriesByNetworkAnonymizationKey(true);
  AddServer("r", "/", one);
  cache_.Add(kProxy, AuthTarget::kProxy, "p", AuthScheme::kBasic, one, "c",
             Creds(u"a", u"b"), "");
  EXPECT_NE(cache_.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic, one),
            nullptr);
  EXPECT_EQ(cache_.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic, two),
            nullptr);
  EXPECT_NE(cache_.Lookup(kProxy, AuthTarget::kProxy, "p", AuthScheme::kBasic, two),
            nullptr);

  cache_.SetKeyServerEntriesByNetworkAnonymizationKey(false);
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_NE(cache_.Lookup(kProxy, AuthTarget::kProxy, "p", AuthScheme::kBasic, {}),
            nullptr);
}

TEST_F(HttpAuthCacheTest, ClearingAndCopyingProxyEntries) {
  wall_.now = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(10);
  AddServer("early", "/");
  wall_.now = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(20);
  AddServer("late", "/");
  HttpAuthCache::Entry* proxy =
      cache_.Add(kProxy, AuthTarget::kProxy, "p", AuthScheme::kDigest, {}, "c",
                 Creds(u"a", u"b"), "/a/");
  cache_.Add(kProxy, AuthTarget::kProxy, "p", AuthScheme::kDigest, {}, "c",
             Creds(u"a", u"b"), "/b/");
  proxy->IncrementNonceCount();

  HttpAuthCache copy(false, &ticks_, &wall_);
  copy.CopyProxyEntriesFrom(cache_);
  ASSERT_EQ(copy.size(), 1u);
  HttpAuthCache::Entry* copied =
      copy.Lookup(kProxy, AuthTarget::kProxy, "p", AuthScheme::kDigest, {});
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(Paths(copied), Paths(proxy));
  EXPECT_EQ(copied->nonce_count(), 2);

  const auto only_example = base::BindReusable([](const url::CanonicalURL& url) {
    return url.spec() == "http://example.test/";
  });
  EXPECT_TRUE(cache_.ClearEntriesAddedBetween(
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(15),
      base::WallTime::Max(), only_example));
  EXPECT_EQ(cache_.size(), 2u);  // "late" went; the proxy entry is filtered out.
  EXPECT_NE(cache_.Lookup(kOrigin, AuthTarget::kServer, "early",
                          AuthScheme::kBasic, {}),
            nullptr);
  EXPECT_FALSE(cache_.ClearEntriesAddedBetween(
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(15),
      base::WallTime::Max(), only_example));
  EXPECT_TRUE(cache_.ClearEntriesAddedBetween(base::WallTime::Min(),
                                              base::WallTime::Max(), {}));
  EXPECT_EQ(cache_.size(), 0u);
}

}  // namespace
}  // namespace net
