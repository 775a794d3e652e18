#include "base/functional/barrier_callback.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/functional/callback_helpers.h"

namespace base {

namespace {

struct BarrierRecord {
  BarrierRecord(int32_t count, SingleUseClosure done)
      : remaining(count), done(std::move(done)) {}

  std::atomic<int32_t> remaining;
  SingleUseClosure done;
};

void RunBarrier(const std::unique_ptr<BarrierRecord>& record) {
  // Never count below zero, so runs after the last one stay no-ops however
  // many there are.
  int32_t remaining = record->remaining.load();
  while (remaining > 0 &&
         !record->remaining.compare_exchange_weak(remaining, remaining - 1)) {
  }
  if (remaining != 1) return;
  // Only the run that reached zero gets here, so it alone touches `done`.
  SingleUseClosure done = std::move(record->done);
  std::move(done).Run();
}

}  // namespace

ReusableClosure MakeBarrierCallback(size_t count, SingleUseClosure done) {
  CHECK_LE(count, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  if (count == 0) {
    CHECK(!done.is_null());
    std::move(done).Run();
    return DoNothing();
  }
  return BindReusable(&RunBarrier, std::make_unique<BarrierRecord>(
                                       static_cast<int32_t>(count),
                                       std::move(done)));
}

}  // namespace base
