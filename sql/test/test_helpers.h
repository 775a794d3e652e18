// Tests only: small helpers shared by the SQL tests.

#ifndef SQL_TEST_TEST_HELPERS_H_
#define SQL_TEST_TEST_HELPERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/metrics/histogram_functions.h"

namespace sql::test {

// How many samples of `value` the histogram `name` holds so far.
inline int64_t HistogramCount(std::string_view name, int64_t value) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(value);
  return it == samples.end() ? 0 : it->second;
}

// All samples of `name` so far.
inline int64_t HistogramTotal(std::string_view name) {
  int64_t total = 0;
  for (const auto& [value, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

}  // namespace sql::test

#endif  // SQL_TEST_TEST_HELPERS_H_
