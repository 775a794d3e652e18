// CookiePartitionKey: the top-level site (plus an optional nonce, unique to
// one frame tree, and whether an ancestor frame is cross-site) under which
// partitioned cookies are stored and looked up. PartitionKeySet names the
// partitions one lookup or subscription covers.

#ifndef NET_COOKIES_COOKIE_PARTITION_KEY_H_
#define NET_COOKIES_COOKIE_PARTITION_KEY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/token.h"
#include "net/base/network_isolation_key.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/site_for_cookies.h"

namespace net {

class CookiePartitionKey {
 public:
  enum class AncestorChain : int32_t {
    kSameSite = 0,
    kCrossSite = 1,
  };

  // What a message reader starts from: empty site, no nonce, cross-site.
  CookiePartitionKey();
  CookiePartitionKey(SchemefulSite site, AncestorChain ancestor_chain,
                     std::optional<base::RandomToken> nonce = std::nullopt);

  // The partition of a request: none for the special isolation partitions
  // and without a site.
  static std::optional<CookiePartitionKey> FromIsolationKey(
      const NetworkIsolationKey& isolation_key,
      const SiteForCookies& site_for_cookies,
      const SchemefulSite& request_site, bool main_frame_navigation);
  // The same for the request's URL, whose site is made only when the
  // answer depends on it.
  static std::optional<CookiePartitionKey> FromIsolationKey(
      const NetworkIsolationKey& isolation_key,
      const SiteForCookies& site_for_cookies, const url::CanonicalURL& url,
      bool main_frame_navigation);
  // The name the network service's cookie code uses.
  static std::optional<CookiePartitionKey> FromIsolation(
      const NetworkIsolationKey& isolation_key,
      const SiteForCookies& site_for_cookies,
      const SchemefulSite& request_site, bool main_frame_navigation) {
    return FromIsolationKey(isolation_key, site_for_cookies, request_site,
                            main_frame_navigation);
  }

  const SchemefulSite& site() const { return site_; }
  const std::optional<base::RandomToken>& nonce() const { return nonce_; }
  AncestorChain ancestor_chain() const { return ancestor_chain_; }
  bool IsCrossSiteAncestor() const {
    return ancestor_chain_ == AncestorChain::kCrossSite;
  }

  friend bool operator==(const CookiePartitionKey& a,
                         const CookiePartitionKey& b);
  // Site, then no nonce before a nonce (nonces by their unsigned halves),
  // then the ancestor flag.
  friend bool operator<(const CookiePartitionKey& a,
                        const CookiePartitionKey& b);

 private:
  SchemefulSite site_;
  std::optional<base::RandomToken> nonce_;
  AncestorChain ancestor_chain_ = AncestorChain::kCrossSite;
};

// The storable form of a key.
struct SerializedPartitionKey {
  std::string top_level_site;
  bool cross_site = true;

  // "<site>, cross-site" or "<site>, same-site".
  std::string ToDebugString() const;
  friend bool operator==(const SerializedPartitionKey&,
                         const SerializedPartitionKey&) = default;
};

// Either the form, or the reason a nonced or opaque key cannot be stored.
struct SerializedPartitionKeyResult {
  std::optional<SerializedPartitionKey> key;
  std::string error;  // Set when `key` is absent.
};

// No key gives the empty site, cross-site.
[[nodiscard]] SerializedPartitionKeyResult SerializePartitionKey(
    const std::optional<CookiePartitionKey>& key);

class PartitionKeySet {
 public:
  // Unpartitioned cookies only.
  PartitionKeySet();
  // One key, or unpartitioned cookies only without one.
  explicit PartitionKeySet(const std::optional<CookiePartitionKey>& key);
  explicit PartitionKeySet(std::vector<CookiePartitionKey> keys);
  static PartitionKeySet AllKeys();
  // The one key, or unpartitioned cookies only without one.
  static PartitionKeySet FromOptionalKey(
      const std::optional<CookiePartitionKey>& key) {
    return PartitionKeySet(key);
  }

  bool ContainsAllKeys() const { return all_keys_; }
  const std::vector<CookiePartitionKey>& keys() const { return keys_; }
  bool Contains(const CookiePartitionKey& key) const;

 private:
  bool all_keys_ = false;
  std::vector<CookiePartitionKey> keys_;  // Sorted, unique.
};
// The name the network service's cookie code uses.
using PartitionKeyCollection = PartitionKeySet;

}  // namespace net

#endif  // NET_COOKIES_COOKIE_PARTITION_KEY_H_
