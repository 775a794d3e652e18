// The names that may appear in background (level 0) memory dumps: which
// providers are asked, and which allocator dumps are kept.

#ifndef BASE_TRACE_EVENT_MEMORY_INFRA_ALLOW_LISTS_H_
#define BASE_TRACE_EVENT_MEMORY_INFRA_ALLOW_LISTS_H_

#include <span>
#include <string_view>

namespace base::trace_event {

bool IsProviderAllowListed(std::string_view provider_name);

// "global/<hex>" and "shared_memory/<hex>" are allowed; any other name is
// looked up with each "0x" and the hexadecimal digits after it replaced by
// "0x?".
bool IsDumpNameAllowListed(std::string_view dump_name);

// Replace the compiled-in lists (an empty span restores them). The spans
// must outlive their use.
void SetProviderAllowListForTesting(std::span<const std::string_view> names);
void SetDumpNameAllowListForTesting(std::span<const std::string_view> names);

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MEMORY_INFRA_ALLOW_LISTS_H_
