/*
 * Maps each use result to a fixed text through a single switch.
 */
#include "net/http/cache/http_cache_no_vary_search_use_result.h"

namespace net {

// Each text is the enumerator's name without its leading k.
std::string_view NoVarySearchUseResultText(NoVarySearchUseResult result) {
  // There is no default label, so compilers that warn about unhandled enumerators can point out a
  // new one that has no text.
  switch (result) {
    case NoVarySearchUseResult::kNotApplied:
      return "NotApplied";
    case NoVarySearchUseResult::kNoMatch:
      return "NoMatch";
    case NoVarySearchUseResult::kURLUnchanged:
      return "URLUnchanged";
    case NoVarySearchUseResult::kUsed:
      return "Used";
    case NoVarySearchUseResult::kNotSuitable:
      return "NotSuitable";
    case NoVarySearchUseResult::kNotOpenable:
      return "NotOpenable";
    case NoVarySearchUseResult::kReadOnlyNeedsValidation:
      return "ReadOnlyNeedsValidation";
    case NoVarySearchUseResult::kIncompleteBody:
      return "IncompleteBody";
    case NoVarySearchUseResult::kCouldntConditionalize:
      return "CouldntConditionalize";
    case NoVarySearchUseResult::kValidated:
      return "Validated";
    case NoVarySearchUseResult::kUpdated:
      return "Updated";
    case NoVarySearchUseResult::kCacheLockTimeout:
      return "CacheLockTimeout";
  }
  // Reached for a value outside the enumerators, such as 12 cast to the type.
  return "Unknown";
}

}  // namespace net
