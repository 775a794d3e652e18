// CookieDeletionFilter: a description of the cookies a client wants gone
// ("everything created in this hour", "the cookies of these sites except
// those", "the cookies of this URL"), and the test of one stored cookie
// against it. The cookie store runs it over its cookies for
// DeleteMatchingInfoAsync.

#ifndef NET_COOKIES_COOKIE_DELETION_FILTER_H_
#define NET_COOKIES_COOKIE_DELETION_FILTER_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/time/time.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_partition_key.h"
#include "url/canonical_url.h"

namespace net {

class StoredCookie;

// Creation times from `begin` (included) to `end` (excluded); a null end
// is open. When both are set and equal, exactly that instant.
struct CreationTimeRange {
  CreationTimeRange() = default;
  CreationTimeRange(base::WallTime begin, base::WallTime end)
      : begin(begin), end(end) {}

  bool Contains(base::WallTime time) const;

  base::WallTime begin;  // Null: open.
  base::WallTime end;    // Null: open.
};

class CookieDeletionFilter {
 public:
  enum class SessionControl : int32_t {
    kIgnore = 0,
    kSessionCookiesOnly = 1,
    kPersistentCookiesOnly = 2,
  };

  CookieDeletionFilter();
  CookieDeletionFilter(CookieDeletionFilter&&) noexcept;
  CookieDeletionFilter& operator=(CookieDeletionFilter&&) noexcept;
  CookieDeletionFilter(const CookieDeletionFilter&) = delete;
  CookieDeletionFilter& operator=(const CookieDeletionFilter&) = delete;
  ~CookieDeletionFilter();

  // Whether every present condition holds for `cookie`, checked in the
  // documented order (session control, creation range, host, name, value,
  // URL, domains to delete, domains to ignore, partition); the first
  // failure ends the test. A URL condition whose URL has no usable port
  // (its scheme has none by default) matches nothing: such a URL comes
  // from a client and cannot be judged.
  bool Matches(const StoredCookie& cookie,
               const CookieAccessTerms& terms) const;

  // The domain the two domain sets are keyed by: the registrable domain of
  // a cookie domain (private registries included), or, without one (an IP
  // literal, a single label), the domain without its leading ".".
  static std::string KeyDomain(std::string_view cookie_domain);

  CreationTimeRange creation_range;
  SessionControl session_control = SessionControl::kIgnore;
  std::optional<std::string> host;
  std::optional<std::string> name;
  std::optional<url::CanonicalURL> url;
  std::optional<std::set<std::string>> domains_to_delete;
  std::optional<std::set<std::string>> domains_to_ignore;
  std::optional<std::string> value;
  PartitionKeySet partition_keys = PartitionKeySet::AllKeys();
  bool partitioned_only = false;
};

// The name the network service's cookie manager uses.
using CookieDeletionInfo = CookieDeletionFilter;

}  // namespace net

#endif  // NET_COOKIES_COOKIE_DELETION_FILTER_H_
