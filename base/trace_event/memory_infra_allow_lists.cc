#include "base/trace_event/memory_infra_allow_lists.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace base::trace_event {

namespace {

// Both sorted byte-wise (a shorter name first on a common prefix), for
// binary search.
constexpr std::string_view kProviders[] = {
    "HeapPartitions",
    "HostCache",
    "SharedMemoryTracker",
    "URLRequestContext",
};

constexpr std::string_view kDumpNames[] = {
    "heap_partitions",
    "heap_partitions/allocated_objects",
    "heap_partitions/malloc",
    "heap_partitions/malloc/thread_cache",
    "net/host_cache",
    "net/http_network_session_0x?",
    "net/url_request_context",
    "net/url_request_context/0x?",
    "sqlite",
    "sqlite/0x?",
};

static_assert(std::is_sorted(std::begin(kProviders), std::end(kProviders)));
static_assert(std::is_sorted(std::begin(kDumpNames), std::end(kDumpNames)));

struct InjectedList {
  std::atomic<const std::string_view*> names{nullptr};
  std::atomic<size_t> size{0};
};

InjectedList g_providers;
InjectedList g_dump_names;

bool Lookup(std::span<const std::string_view> compiled,
            const InjectedList& injected, std::string_view name) {
  if (const std::string_view* names =
          injected.names.load(std::memory_order_acquire)) {
    const size_t size = injected.size.load(std::memory_order_acquire);
    return std::find(names, names + size, name) != names + size;
  }
  return std::binary_search(compiled.begin(), compiled.end(), name);
}

void Inject(InjectedList& list, std::span<const std::string_view> names) {
  list.size.store(names.size(), std::memory_order_release);
  list.names.store(names.empty() ? nullptr : names.data(),
                   std::memory_order_release);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool IsPrefixOfHex(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix))
    return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), IsHexDigit);
}

// Each "0x" and the hexadecimal digits after it become "0x?".
std::string StripAddresses(std::string_view name) {
  std::string result;
  for (size_t i = 0; i < name.size();) {
    if (name[i] == '0' && i + 1 < name.size() && name[i + 1] == 'x') {
      result += "0x?";
      i += 2;
      while (i < name.size() && IsHexDigit(name[i]))
        ++i;
    } else {
      result += name[i++];
    }
  }
  return result;
}

}  // namespace

bool IsProviderAllowListed(std::string_view provider_name) {
  return Lookup(kProviders, g_providers, provider_name);
}

bool IsDumpNameAllowListed(std::string_view dump_name) {
  if (IsPrefixOfHex(dump_name, "global/") ||
      IsPrefixOfHex(dump_name, "shared_memory/")) {
    return true;
  }
  return Lookup(kDumpNames, g_dump_names, StripAddresses(dump_name));
}

void SetProviderAllowListForTesting(std::span<const std::string_view> names) {
  Inject(g_providers, names);
}

void SetDumpNameAllowListForTesting(std::span<const std::string_view> names) {
  Inject(g_dump_names, names);
}

}  // namespace base::trace_event
