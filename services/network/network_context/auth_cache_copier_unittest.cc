/*
 * A cache with one proxy entry and one server entry goes through a save and a load, and the entry
 * counts are checked on the way to show what was copied, what was left behind and when the copier
 * let go of it.
 */
#include "services/network/network_context/auth_cache_copier.h"

#include "gtest/gtest.h"
#include "net/http/http_auth_cache.h"

namespace network {
namespace {

const url::SchemeHostPortTuple kProxy(url::CanonicalURL("http://proxy.test:3128/"));
const url::SchemeHostPortTuple kServer(url::CanonicalURL("https://site.test/"));

net::AuthCredentials Credentials(const char16_t* user) {
  return net::AuthCredentials{user, u"secret"};
}

TEST(AuthCacheCopierTest, ProxyEntriesMoveOnceThroughTheirToken) {
  net::HttpAuthCache source(true);
  source.Add(kProxy, net::AuthTarget::kProxy, "proxy realm",
             net::AuthScheme::kBasic, net::NetworkAnonymizationKey(),
             "Basic realm=\"proxy realm\"", Credentials(u"proxy-user"), "/");
  // This entry is there to be left behind: without it, a copy of everything would pass the test
  // too.
  source.Add(kServer, net::AuthTarget::kServer, "site realm",
             net::AuthScheme::kBasic, net::NetworkAnonymizationKey(),
             "Basic realm=\"site realm\"", Credentials(u"site-user"), "/a/");

  AuthCacheCopier copier;
  const base::OpaqueToken token = copier.Save(source);
  EXPECT_EQ(copier.size(), 1u);
  // Saving copies: the source keeps its entries.
  EXPECT_EQ(source.size(), 2u);

  // Built with the opposite flag to the source, so the entry has to travel between caches with
  // different settings.
  net::HttpAuthCache target(false);
  copier.Load(token, &target);
  EXPECT_EQ(copier.size(), 0u);
  ASSERT_EQ(target.size(), 1u);
  net::HttpAuthCache::Entry* entry =
      target.Lookup(kProxy, net::AuthTarget::kProxy, "proxy realm",
                    net::AuthScheme::kBasic, net::NetworkAnonymizationKey());
  // Asserted, not expected, because the next check dereferences the pointer.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->credentials(), Credentials(u"proxy-user"));
  EXPECT_EQ(target.Lookup(kServer, net::AuthTarget::kServer, "site realm",
                          net::AuthScheme::kBasic,
                          net::NetworkAnonymizationKey()),
            nullptr);

  // The token is spent; an unknown one does nothing either.
  net::HttpAuthCache again(false);
  copier.Load(token, &again);
  copier.Load(base::CreateOpaqueToken(), &again);
  EXPECT_EQ(again.size(), 0u);
}

}  // namespace
}  // namespace network
