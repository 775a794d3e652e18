// How a cache transaction used the No-Vary-Search index: the sample of
// "HttpCache.NoVarySearch.UseResult2" and, for the restarts, the reason the
// net log gives when the borrowed entry is abandoned.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_NO_VARY_SEARCH_USE_RESULT_H_
#define NET_HTTP_CACHE_HTTP_CACHE_NO_VARY_SEARCH_USE_RESULT_H_

#include <cstdint>
#include <string_view>

namespace net {

// Recorded values: never renumber.
enum class NoVarySearchUseResult : uint8_t {
  kNotApplied = 0,
  kNoMatch = 1,
  kURLUnchanged = 2,
  kUsed = 3,
  // Restarts on the caller's own URL.
  kNotSuitable = 4,
  kNotOpenable = 5,
  kReadOnlyNeedsValidation = 6,
  kIncompleteBody = 7,
  kCouldntConditionalize = 8,
  // A used entry that the server answered for.
  kValidated = 9,
  kUpdated = 10,
  kCacheLockTimeout = 11,
};
inline constexpr int kNoVarySearchUseResultBoundary = 12;

std::string_view NoVarySearchUseResultText(NoVarySearchUseResult result);

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_NO_VARY_SEARCH_USE_RESULT_H_
