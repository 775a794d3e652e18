#include "net/http/request_priority_task_runner.h"

#include <array>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"

namespace net {

namespace {

constexpr int32_t kPriorityCount = 6;

using PriorityTable =
    std::array<base::TaskRunnerRef<base::SingleThreadTaskRunner>, kPriorityCount>;

// Created on first use (thread-safe static initialisation); only read after.
const PriorityTable& Table() {
  static const PriorityTable* const table = new PriorityTable();
  return *table;
}

}  // namespace

constinit const base::Feature kNetTaskScheduler2{"NetTaskScheduler2",
                                                 base::FEATURE_DISABLED_BY_DEFAULT};

bool PriorityTaskRunnerUsedBy(std::string_view parameter) {
  return base::IsFeatureEnabled(kNetTaskScheduler2) &&
         base::ReadFeatureParamBool(kNetTaskScheduler2, parameter, false);
}

base::TaskRunnerRef<base::SingleThreadTaskRunner> GetRequestPriorityTaskRunner(
    RequestPriority priority) {
  const int32_t index = static_cast<int32_t>(priority);
  if (base::ShouldSampleWithProbability(0.001)) {
    base::RecordHistogramExactLinear("Net.TaskRunner.RequestPriority", index,
                                     kPriorityCount);
  }
  CHECK(index >= 0 && index < kPriorityCount);
  const base::TaskRunnerRef<base::SingleThreadTaskRunner>& slot = Table()[index];
  if (slot) return slot;
  return base::GetCurrentSingleThreadTaskRunner();
}

}  // namespace net
