// AuthCacheCopier: lets one network context save the proxy entries of its
// HTTP authentication cache under a token, and another context load them
// later, once. The network service owns one for all its contexts.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_AUTH_CACHE_COPIER_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_AUTH_CACHE_COPIER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>

#include "base/token.h"
#include "net/http/http_auth_cache.h"

namespace network {

class AuthCacheCopier {
 public:
  AuthCacheCopier();
  AuthCacheCopier(const AuthCacheCopier&) = delete;
  AuthCacheCopier& operator=(const AuthCacheCopier&) = delete;
  ~AuthCacheCopier();

  // Keeps a copy of the proxy entries of `cache` under a fresh token.
  base::OpaqueToken Save(const net::HttpAuthCache& cache);
  // Copies the entries saved under `token` into `cache` and forgets them;
  // an unknown token does nothing.
  void Load(const base::OpaqueToken& token, net::HttpAuthCache* cache);

  // How many saved copies wait to be loaded.
  size_t size() const { return saved_.size(); }

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  std::map<Key, std::unique_ptr<net::HttpAuthCache>> saved_;
};

// The network service's copier, shared by every context in this process:
// one context saves into it and another loads from it. Used on the IO
// thread only; it lives until the process ends.
AuthCacheCopier& NetworkServiceAuthCacheCopier();

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_AUTH_CACHE_COPIER_H_
