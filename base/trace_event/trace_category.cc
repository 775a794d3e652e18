#include "base/trace_event/trace_category.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/check.h"

namespace base::trace_event {

namespace {

// Sorted byte-wise, so that a name is found by binary search. A new trace
// point in a new category adds its name here.
constexpr std::string_view kCategories[] = {
    "base",
    "browser",
    "config.scheduler.record_task_post_time",
    "disabled-by-default-cpu_profiler",
    "disabled-by-default-dizirire.timeline",
    "disabled-by-default-lifecycles",
    "disabled-by-default-lumom",
    "disabled-by-default-net",
    "disabled-by-default-sequence_manager",
    "disabled-by-default-sequence_manager.debug",
    "disabled-by-default-sequence_manager.verbose_snapshots",
    "disabled-by-default-toplevel.flow",
    "disabled-by-default-toplevel.ipc",
    "disk_cache",
    "flare",
    "io",
    "loading",
    "log",
    "lumom",
    "lumom.flow",
    "memory",
    "navigation",
    "net",
    "net.stream",
    "network",
    "network.scheduler",
    "scheduler",
    "scheduler.flow",
    "scheduler.long_tasks",
    "sequence_manager",
    "shutdown",
    "sql",
    "test",
    "test.cat",
    "test.other",
    "test.slice",
    "toplevel",
    "toplevel,lumom",
    "toplevel.flow",
    "toplevel.flow,lumom.flow",
    "ui",
    "wakeup.flow",
    "wakeup.flow,toplevel.flow",
};
constexpr size_t kCategoryCount = std::size(kCategories);

static_assert(std::is_sorted(std::begin(kCategories), std::end(kCategories)),
              "trace categories must stay sorted");
static_assert(std::adjacent_find(std::begin(kCategories),
                                 std::end(kCategories)) ==
                  std::end(kCategories),
              "trace categories must be unique");

constexpr std::string_view kDisabledByDefaultPrefix = "disabled-by-default-";

// Written with atomic stores, read with atomic loads.
uint8_t g_enabled[kCategoryCount];

bool PatternMatches(std::string_view category, std::string_view pattern) {
  if (pattern == "*")
    return !category.starts_with(kDisabledByDefaultPrefix);
  if (pattern.ends_with('*'))
    return category.starts_with(pattern.substr(0, pattern.size() - 1));
  return category == pattern;
}

}  // namespace

std::optional<size_t> FindTraceCategory(std::string_view name) {
  const auto* it =
      std::lower_bound(std::begin(kCategories), std::end(kCategories), name);
  if (it == std::end(kCategories) || *it != name)
    return std::nullopt;
  return static_cast<size_t>(it - std::begin(kCategories));
}

size_t TraceCategoryIndex(std::string_view name) {
  const std::optional<size_t> index = FindTraceCategory(name);
  CHECK(index.has_value()) << "A track event used an unknown category: "
                           << name;
  return *index;
}

size_t TraceCategoryCount() { return kCategoryCount; }

std::string_view TraceCategoryName(size_t index) {
  CHECK_LT(index, kCategoryCount);
  return kCategories[index];
}

const uint8_t* TraceCategoryEnabledByte(size_t index) {
  CHECK_LT(index, kCategoryCount);
  return &g_enabled[index];
}

bool TraceCategoryMatches(std::string_view category,
                          std::span<const std::string> patterns) {
  for (const std::string& pattern : patterns) {
    if (PatternMatches(category, pattern))
      return true;
  }
  if (category.find(',') == std::string_view::npos)
    return false;
  // A group records when any member does.
  size_t start = 0;
  while (start <= category.size()) {
    size_t end = category.find(',', start);
    if (end == std::string_view::npos)
      end = category.size();
    const std::string_view member = category.substr(start, end - start);
    for (const std::string& pattern : patterns) {
      if (PatternMatches(member, pattern))
        return true;
    }
    start = end + 1;
  }
  return false;
}

void SetEnabledTraceCategories(std::span<const std::string> patterns) {
  for (size_t i = 0; i < kCategoryCount; ++i) {
    const uint8_t on = TraceCategoryMatches(kCategories[i], patterns) ? 1 : 0;
    __atomic_store_n(&g_enabled[i], on, __ATOMIC_RELAXED);
  }
}

}  // namespace base::trace_event
