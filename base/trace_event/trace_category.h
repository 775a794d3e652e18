// The compiled-in trace categories and their enabled bytes.
//
// Every category a trace point may use is listed in trace_category.cc. Each
// has one byte in a process-wide table, indexed by its position in the
// list, that trace points read before doing any work (non-zero: recording).
// Naming a category that is not listed is a fatal error, so a typo cannot
// silently record nothing. A name with commas ("a,b") is a group: it is
// enabled whenever one of its members, or the group itself, is.

#ifndef BASE_TRACE_EVENT_TRACE_CATEGORY_H_
#define BASE_TRACE_EVENT_TRACE_CATEGORY_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base::trace_event {

// The position of `name` in the list, or nothing.
std::optional<size_t> FindTraceCategory(std::string_view name);
// The position of `name`; a name not in the list is a fatal error.
size_t TraceCategoryIndex(std::string_view name);

size_t TraceCategoryCount();
std::string_view TraceCategoryName(size_t index);

// The enabled byte of a category; its address never changes.
const uint8_t* TraceCategoryEnabledByte(size_t index);

// Reads an enabled byte (other threads may change it at any time).
inline bool TraceCategoryByteIsOn(const uint8_t* byte) {
  return __atomic_load_n(byte, __ATOMIC_RELAXED) != 0;
}

// Whether a tracing configuration that lists `patterns` records the
// category: an exact name, "*" for every category except those starting
// with "disabled-by-default-", or a prefix ending in "*".
bool TraceCategoryMatches(std::string_view category,
                          std::span<const std::string> patterns);

// Sets every enabled byte from `patterns` (see above); groups follow their
// members. Used by the trace writer when sessions start and stop.
void SetEnabledTraceCategories(std::span<const std::string> patterns);

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_CATEGORY_H_
