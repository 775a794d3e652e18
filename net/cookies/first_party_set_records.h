// First-party-set records: which set a site belongs to (FirstPartySetMember),
// what the HTTP job learns for a request (FirstPartySetMetadata), and which
// sites' data must be cleared at which browser run (FirstPartySetClearFilter
// and its answer for one site, ClearFilterMatch). Plain values; the network
// service fills them (its first-party-sets access delegate) and its cookie
// settings read them.

#ifndef NET_COOKIES_FIRST_PARTY_SET_RECORDS_H_
#define NET_COOKIES_FIRST_PARTY_SET_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/base/schemeful_site.h"

namespace net {

enum class FirstPartySiteType : int32_t {
  kPrimary = 0,
  kAssociated = 1,
  kService = 2,
};

// "kPrimary", "kAssociated", "kService"; a value outside 0..2 stops the
// process.
const char* FirstPartySiteTypeName(FirstPartySiteType type);

// One site's membership: the primary site of its set and its role there.
class FirstPartySetMember {
 public:
  FirstPartySetMember(SchemefulSite primary, FirstPartySiteType site_type);
  FirstPartySetMember(const FirstPartySetMember&);
  FirstPartySetMember& operator=(const FirstPartySetMember&);
  FirstPartySetMember(FirstPartySetMember&&) noexcept;
  FirstPartySetMember& operator=(FirstPartySetMember&&) noexcept;
  ~FirstPartySetMember();

  const SchemefulSite& primary() const { return primary_; }
  FirstPartySiteType site_type() const { return site_type_; }

  // "{primary: https://a.test, site_type: kAssociated}".
  std::string ToDebugString() const;

  friend bool operator==(const FirstPartySetMember& a,
                         const FirstPartySetMember& b);

 private:
  SchemefulSite primary_;
  FirstPartySiteType site_type_;
};

// Which sets the request's site and its top-frame site belong to. Empty
// (both absent) without a first-party-set source.
struct FirstPartySetMetadata {
  FirstPartySetMetadata();
  FirstPartySetMetadata(std::optional<FirstPartySetMember> frame_member,
                        std::optional<FirstPartySetMember> top_frame_member);
  FirstPartySetMetadata(const FirstPartySetMetadata&);
  FirstPartySetMetadata& operator=(const FirstPartySetMetadata&);
  FirstPartySetMetadata(FirstPartySetMetadata&&) noexcept;
  FirstPartySetMetadata& operator=(FirstPartySetMetadata&&) noexcept;
  ~FirstPartySetMetadata();

  // Both members present with equal primaries (their types may differ).
  bool SitesShareFirstPartySet() const;
  // The name the network service's cookie settings use.
  bool AreSitesInSameSet() const { return SitesShareFirstPartySet(); }

  friend bool operator==(const FirstPartySetMetadata& a,
                         const FirstPartySetMetadata& b);

  std::optional<FirstPartySetMember> frame_member;
  std::optional<FirstPartySetMember> top_frame_member;
};

// The clear filter's answer for one site (the cache-filter match
// information): the run at which the site's data is to be cleared and the
// browser's current run. The first is what the HTTP job logs as
// "cache_filter".
struct ClearFilterMatch {
  ClearFilterMatch() = default;
  ClearFilterMatch(std::optional<int64_t> clear_at_run_id,
                   std::optional<int64_t> browser_run_id)
      : clear_at_run_id(clear_at_run_id), browser_run_id(browser_run_id) {}

  friend bool operator==(const ClearFilterMatch&,
                         const ClearFilterMatch&) = default;

  std::optional<int64_t> clear_at_run_id;
  std::optional<int64_t> browser_run_id;
};

// Which sites must have their data cleared, each with the browser run at
// which that was decided.
class FirstPartySetClearFilter {
 public:
  using Entry = std::pair<SchemefulSite, int64_t>;

  // No entries, no browser run number: every site matches nothing.
  FirstPartySetClearFilter();
  // The entries are sorted by site; of two entries for one site the first
  // given is kept. A filter with entries needs a browser run number (a fatal
  // check).
  FirstPartySetClearFilter(std::vector<Entry> entries,
                           std::optional<int64_t> browser_run_id);
  FirstPartySetClearFilter(const FirstPartySetClearFilter&);
  FirstPartySetClearFilter& operator=(const FirstPartySetClearFilter&);
  FirstPartySetClearFilter(FirstPartySetClearFilter&&) noexcept;
  FirstPartySetClearFilter& operator=(FirstPartySetClearFilter&&) noexcept;
  ~FirstPartySetClearFilter();

  // Both absent without a browser run number; otherwise the browser run
  // number, with the site's entry as the clear-at run when it has one.
  ClearFilterMatch MatchFor(const SchemefulSite& site) const;

  const std::vector<Entry>& entries() const { return entries_; }
  const std::optional<int64_t>& browser_run_id() const {
    return browser_run_id_;
  }

 private:
  std::vector<Entry> entries_;
  std::optional<int64_t> browser_run_id_;
};

}  // namespace net

#endif  // NET_COOKIES_FIRST_PARTY_SET_RECORDS_H_
