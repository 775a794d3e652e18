/*
 * Works out whether a pool at or above its soft cap may go on taking sockets. Create feeds the
 * feature's parameters to the constructor, which falls back to the empty record if one is out of
 * range. The two NextState methods first settle the cases that need no chance and leave the rest
 * to ShouldTransition, which draws random numbers. The record does not remember the pool's state:
 * the caller passes the current one in and keeps the answer. Every answer goes through Record, so
 * transitions are counted even when nothing changes.
 */
#include "net/socket/pools/socket_pool_additional_capacity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"

namespace net {

namespace {

constinit const base::Feature kTcpSocketPoolLimitRandomization{
    "TcpSocketPoolLimitRandomization", base::FEATURE_ENABLED_BY_DEFAULT};
// The chance of a transition at the far end of the extra room, before noise and the minimum are
// applied.
constinit const base::FeatureParam<double> kBase{
    &kTcpSocketPoolLimitRandomization, "TcpSocketPoolLimitRandomizationBase",
    1e-06};
constinit const base::FeatureParam<double> kMinimum{
    &kTcpSocketPoolLimitRandomization,
    "TcpSocketPoolLimitRandomizationMinimum", 0.01};
constinit const base::FeatureParam<double> kNoise{
    &kTcpSocketPoolLimitRandomization, "TcpSocketPoolLimitRandomizationNoise",
    0.2};

constexpr uint64_t kMaxCapacity = 256;
// Together with kMaxCapacity this bounds soft cap plus capacity to 65791, so the sums below cannot
// overflow.
constexpr uint64_t kMaxCount = 65535;

// The values are histogram samples; a new one also needs the bound of 7 in RecordError raised.
enum Error : int32_t {
  kBaseOutOfRange = 0,
  kCapacityTooLarge = 1,
  kMinimumOutOfRange = 2,
  kNoiseOutOfRange = 3,
  kSoftCapTooLarge = 4,
  kInUseTooLarge = 5,
  kInUseBeyondCapacity = 6,
};

void RecordError(Error error) {
  base::RecordHistogramExactLinear("Net.TcpSocketPoolLimitRandomization.Error",
                                   error, 7);
}

// NaN fails both comparisons and so counts as out of range.
bool InUnitRange(double value) { return value >= 0 && value <= 1; }

const char* StateText(PoolState state) {
  return state == PoolStateCapped ? "Capped" : "Uncapped";
}

PoolState Record(const char* kind, PoolState from, PoolState to,
                 uint64_t in_use) {
  base::RecordHistogramCustomCounts(
      std::string("Net.TcpSocketPoolLimitRandomization.Transition.") + kind +
          "." + StateText(from) + "To" + StateText(to),
      static_cast<int32_t>(in_use), 1, 1000, 50);
  return to;
}

}  // namespace

SocketPoolAdditionalCapacity SocketPoolAdditionalCapacity::Create(
    uint64_t capacity) {
  if (!base::IsFeatureEnabled(kTcpSocketPoolLimitRandomization)) {
    return CreateEmpty();
  }
  return SocketPoolAdditionalCapacity(base::GetFeatureParamDouble(kBase),
                                      capacity,
                                      base::GetFeatureParamDouble(kMinimum),
                                      base::GetFeatureParamDouble(kNoise));
}

SocketPoolAdditionalCapacity SocketPoolAdditionalCapacity::CreateEmpty() {
  return SocketPoolAdditionalCapacity();
}

SocketPoolAdditionalCapacity::SocketPoolAdditionalCapacity(double base,
                                                           uint64_t capacity,
                                                           double minimum,
                                                           double noise)
    : base_(base), capacity_(capacity), minimum_(minimum), noise_(noise) {
  // All four checks run, so one bad record can report several errors.
  bool valid = true;
  if (!InUnitRange(base)) valid = false, RecordError(kBaseOutOfRange);
  if (capacity > kMaxCapacity) valid = false, RecordError(kCapacityTooLarge);
  if (!InUnitRange(minimum)) valid = false, RecordError(kMinimumOutOfRange);
  if (!InUnitRange(noise)) valid = false, RecordError(kNoiseOutOfRange);
  if (!valid) *this = SocketPoolAdditionalCapacity();
}

// The soft cap is checked before it is used in a sum, and at most one error is recorded per call.
bool SocketPoolAdditionalCapacity::CountsInvalid(uint64_t in_use,
                                                 uint64_t soft_cap) const {
  if (soft_cap > kMaxCount) {
    RecordError(kSoftCapTooLarge);
  } else if (in_use > kMaxCount) {
    RecordError(kInUseTooLarge);
  } else if (in_use > soft_cap + capacity_) {
    RecordError(kInUseBeyondCapacity);
  } else {
    return false;
  }
  return true;
}

// `in_use` does not yet include the socket about to be made. At or above the soft cap a capped
// pool stays capped here; only a release, or a count below the soft cap, can uncap it.
PoolState SocketPoolAdditionalCapacity::NextStateBeforeAllocation(
    PoolState state, uint64_t in_use, uint64_t soft_cap) const {
  PoolState next;
  if (CountsInvalid(in_use, soft_cap)) {
    next = PoolStateCapped;
  } else if (in_use < soft_cap) {
    next = PoolStateUncapped;
  } else if (in_use == soft_cap + capacity_ || state == PoolStateCapped) {
    next = PoolStateCapped;
  } else {
    // The distance is the extra room left: with soft cap and capacity both 256, 511 in use gives
    // 1, and capping is very likely.
    next = ShouldTransition(false, soft_cap + capacity_ - in_use)
               ? PoolStateCapped
               : PoolStateUncapped;
  }
  return Record("Allocation", state, next, in_use);
}

PoolState SocketPoolAdditionalCapacity::NextStateAfterRelease(
    PoolState state, uint64_t in_use, uint64_t soft_cap) const {
  PoolState next;
  if (CountsInvalid(in_use, soft_cap)) {
    next = PoolStateCapped;
  } else if (in_use < soft_cap) {
    next = PoolStateUncapped;
  } else if (in_use == soft_cap + capacity_) {
    next = PoolStateCapped;
  } else if (state == PoolStateUncapped) {
    next = PoolStateUncapped;
  } else {
    // Here the distance is measured from the soft cap, so uncapping gets likelier as the pool
    // drains: 257 in use over a cap of 256 gives 1.
    next = ShouldTransition(true, in_use - soft_cap) ? PoolStateUncapped
                                                     : PoolStateCapped;
  }
  return Record("Release", state, next, in_use);
}

// The chance is base^(distance/capacity), varied by noise. With base 1e-06 and capacity 256,
// distance 1 gives about 0.95, while distance 128 gives 0.001, which a minimum of 0.01 lifts to
// 0.01.
bool SocketPoolAdditionalCapacity::ShouldTransition(bool is_release,
                                                    uint64_t distance) const {
  CHECK(InUnitRange(base_) && InUnitRange(minimum_) && InUnitRange(noise_));
  CHECK(capacity_ <= kMaxCapacity && distance <= capacity_);
  const double x =
      static_cast<double>(distance) / static_cast<double>(capacity_);
  // The draws come in a fixed order: jitter, sign, decision. A scripted random source depends on
  // it.
  const double jitter = noise_ * RandomDouble();
  const double multiplier = RandomBit() ? 1 + jitter : 1 - jitter;
  double p = std::pow(base_, x) * multiplier;
  // The minimum is applied last, so noise cannot push the chance below it.
  p = std::max(std::min(p, 1.0), minimum_);
  base::RecordHistogramPercentage(
      std::string("Net.TcpSocketPoolLimitRandomization.Probability.") +
          (is_release ? "Release" : "Allocation"),
      static_cast<int32_t>(100 * p));
  // The draw is below 1, so a chance of 1 always passes, and the strict comparison means 0 never
  // does.
  return p > RandomDouble();
}

double SocketPoolAdditionalCapacity::RandomDouble() const {
  uint64_t bits = 0;
  if (random_source_) {
    random_source_.Run(&bits, sizeof(bits));
  } else {
    base::FillRandomBytes(&bits, sizeof(bits));
  }
  // Keeps the top 53 bits, as many as a double holds exactly, giving a value from 0 up to but not
  // including 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

bool SocketPoolAdditionalCapacity::RandomBit() const {
  uint8_t byte = 0;
  if (random_source_) {
    random_source_.Run(&byte, sizeof(byte));
  } else {
    base::FillRandomBytes(&byte, sizeof(byte));
  }
  return byte & 1;
}

std::string SocketPoolAdditionalCapacity::ToString() const {
  char text[160];
  std::snprintf(text, sizeof(text),
                "SocketPoolAdditionalCapacity(base:%e,capacity:%i,minimum:%e,"
                "noise:%e)",
                base_, static_cast<int>(capacity_), minimum_, noise_);
  return text;
}

}  // namespace net
