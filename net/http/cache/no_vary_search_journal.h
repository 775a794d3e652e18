// NoVarySearchJournal: told of every insertion into and explicit erasure from
// a NoVarySearchCache, so that the index can be kept on disk and replayed.
// Evictions are not reported: they follow from the insertions.

#ifndef NET_HTTP_CACHE_NO_VARY_SEARCH_JOURNAL_H_
#define NET_HTTP_CACHE_NO_VARY_SEARCH_JOURNAL_H_

#include <optional>
#include <string>

#include "base/time/time.h"
#include "net/http/no_vary_search_rule.h"

namespace net {

// The arguments are valid only during the call, which must not re-enter the
// cache.
class NoVarySearchJournal {
 public:
  virtual void OnEntryInserted(const std::string& partition_key,
                               const std::string& base_url,
                               const NoVarySearchRule& rule,
                               const std::optional<std::string>& stored_query,
                               base::WallTime update_time) = 0;
  virtual void OnEntryErased(const std::string& partition_key,
                             const std::string& base_url,
                             const NoVarySearchRule& rule,
                             const std::optional<std::string>& stored_query) = 0;
  virtual ~NoVarySearchJournal() = default;
};

}  // namespace net

#endif  // NET_HTTP_CACHE_NO_VARY_SEARCH_JOURNAL_H_
