// HttpAuthCache: per session, the authentication that succeeded or was
// offered for a server or proxy, found by realm when a challenge comes and
// by path to send credentials before being asked.

#ifndef NET_HTTP_HTTP_AUTH_CACHE_H_
#define NET_HTTP_HTTP_AUTH_CACHE_H_

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/functional/callback.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/http_auth.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpAuthCache {
 public:
  static constexpr size_t kMaxEntries = 20;
  static constexpr size_t kMaxPaths = 10;

  class Entry {
   public:
    const url::SchemeHostPortTuple& origin() const { return origin_; }
    const std::string& realm() const { return realm_; }
    AuthScheme scheme() const { return scheme_; }
    const std::string& challenge() const { return challenge_; }
    const AuthCredentials& credentials() const { return credentials_; }
    int IncrementNonceCount() { return ++nonce_count_; }
    int nonce_count() const { return nonce_count_; }
    const std::list<std::string>& paths() const { return paths_; }
    base::WallTime creation_time() const { return creation_time_; }

   private:
    friend class HttpAuthCache;

    // The length of the stored path enclosing `directory`, or -1. A match
    // moves one place toward the front.
    int MatchPath(std::string_view directory);
    void AddPath(std::string_view path);

    url::SchemeHostPortTuple origin_;
    std::string realm_;
    AuthScheme scheme_ = AuthScheme::kNone;
    std::string challenge_;
    AuthCredentials credentials_;
    int nonce_count_ = 0;
    std::list<std::string> paths_;
    base::MonotonicTime creation_ticks_;
    base::MonotonicTime last_use_ticks_;
    base::WallTime creation_time_;
  };

  // Clocks may be null for the process-wide ones; they must outlive the
  // cache.
  explicit HttpAuthCache(bool key_server_entries_by_anonymization_key,
                         base::MonotonicClockSource* tick_clock = nullptr,
                         base::WallClockSource* wall_clock = nullptr);
  HttpAuthCache(const HttpAuthCache&) = delete;
  HttpAuthCache& operator=(const HttpAuthCache&) = delete;
  ~HttpAuthCache();

  Entry* Lookup(const url::SchemeHostPortTuple& origin, AuthTarget target,
                std::string_view realm, AuthScheme scheme,
                const NetworkAnonymizationKey& key);
  Entry* LookupByPath(const url::SchemeHostPortTuple& origin, AuthTarget target,
                      const NetworkAnonymizationKey& key, std::string_view path);
  Entry* Add(const url::SchemeHostPortTuple& origin, AuthTarget target,
             std::string_view realm, AuthScheme scheme,
             const NetworkAnonymizationKey& key, std::string_view challenge,
             const AuthCredentials& credentials, std::string_view path);
  // Only when the stored credentials are these: rejected ones go, newer
  // ones another request stored stay.
  bool Remove(const url::SchemeHostPortTuple& origin, AuthTarget target,
              std::string_view realm, AuthScheme scheme,
              const NetworkAnonymizationKey& key,
              const AuthCredentials& credentials);
  [[nodiscard]] bool UpdateStaleChallenge(
      const url::SchemeHostPortTuple& origin, AuthTarget target,
      std::string_view realm, AuthScheme scheme,
      const NetworkAnonymizationKey& key, std::string_view challenge);
  // Entries created in [begin, end) whose origin the filter (when given)
  // accepts.
  bool ClearEntriesAddedBetween(
      base::WallTime begin, base::WallTime end,
      const base::ReusableCallback<bool(const url::CanonicalURL&)>& filter);
  bool ClearAllEntries();
  void CopyProxyEntriesFrom(const HttpAuthCache& other);
  void SetKeyServerEntriesByNetworkAnonymizationKey(bool value);

  size_t size() const { return entries_.size(); }

 private:
  struct Key {
    friend bool operator<(const Key& a, const Key& b) {
      return std::forward_as_tuple(a.origin.scheme(), a.origin.host(),
                                   a.origin.port(), a.target,
                                   a.anonymization_key) <
             std::forward_as_tuple(b.origin.scheme(), b.origin.host(),
                                   b.origin.port(), b.target,
                                   b.anonymization_key);
    }
    url::SchemeHostPortTuple origin;
    AuthTarget target;
    NetworkAnonymizationKey anonymization_key;
  };
  using EntryMap = std::multimap<Key, Entry>;

  Key MakeKey(const url::SchemeHostPortTuple& origin, AuthTarget target,
              const NetworkAnonymizationKey& key) const;
  EntryMap::iterator Find(const Key& key, std::string_view realm,
                          AuthScheme scheme);
  void EvictLeastRecentlyUsed();

  base::MonotonicClockSource* const tick_clock_;
  base::WallClockSource* const wall_clock_;
  bool key_server_entries_by_anonymization_key_;
  EntryMap entries_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_CACHE_H_
