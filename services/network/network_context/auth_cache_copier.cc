/*
 * Save puts a copy of a cache's proxy entries into a map and Load takes it out again, so a copy
 * whose token is never presented stays in memory as long as the copier does.
 */
#include "services/network/network_context/auth_cache_copier.h"

namespace network {

AuthCacheCopier::AuthCacheCopier() = default;
AuthCacheCopier::~AuthCacheCopier() = default;

base::OpaqueToken AuthCacheCopier::Save(const net::HttpAuthCache& cache) {
  auto copy = std::make_unique<net::HttpAuthCache>(
      /*key_server_entries_by_anonymization_key=*/true);
  copy->CopyProxyEntriesFrom(cache);
  const base::OpaqueToken token = base::CreateOpaqueToken();
  saved_[{token.high(), token.low()}] = std::move(copy);
  return token;
}

void AuthCacheCopier::Load(const base::OpaqueToken& token,
                           net::HttpAuthCache* cache) {
  auto it = saved_.find({token.high(), token.low()});
  if (it == saved_.end()) return;
  cache->CopyProxyEntriesFrom(*it->second);
  // Erased only after the copy is done, because the map element owns the cache being read.
  saved_.erase(it);
}

AuthCacheCopier& NetworkServiceAuthCacheCopier() {
  // Created on the first call and never deleted, so no destructor runs for it at process exit.
  static AuthCacheCopier* const copier = new AuthCacheCopier();
  return *copier;
}

}  // namespace network
