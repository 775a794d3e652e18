// Random numbers from the operating system, and a cheap per-thread sampler.

#ifndef BASE_RAND_UTIL_H_
#define BASE_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/time/time.h"

namespace base {

// Fills `buffer` with `length` bytes from the kernel (getrandom, or
// /dev/urandom on kernels before 3.17 and when getrandom falls short).
// Failing to get them stops the process. Thread-safe.
void FillRandomBytes(void* buffer, size_t length);

uint64_t RandUint64();
// Uniform in [0, range); `range` must be at least 1. Each try takes 8
// random bytes; the biased top of the 64-bit range is drawn again.
uint64_t RandGenerator(uint64_t range);
// Another name for RandGenerator.
inline uint64_t RandBelow(uint64_t range) { return RandGenerator(range); }
// Uniform in [min, max], both included; needs min <= max.
int32_t RandIntInRange(int32_t min, int32_t max);
// Uniform in [0, 1), with 53 random bits.
double RandUnitDouble();
// Another name for RandUnitDouble.
inline double RandomUnitDouble() { return RandUnitDouble(); }
bool RandBit();
// Uniform in [start, limit); needs start < limit, both finite.
TimeDelta RandDurationInRange(TimeDelta start, TimeDelta limit);
std::vector<uint8_t> RandByteVector(size_t length);
// Another name for RandByteVector, used by the WebSocket handshake.
inline std::vector<uint8_t> RandomByteVector(size_t length) {
  return RandByteVector(length);
}

// Decides with a given probability, from a xorshift128+ generator: a few
// arithmetic instructions per decision and no system call. Not
// synchronised: its owner serialises its use.
class XorShiftSampler {
 public:
  // Seeded from the system source.
  XorShiftSampler();
  // A fixed state, for reproducing a sequence.
  XorShiftSampler(uint64_t s0, uint64_t s1) : s0_(s0), s1_(s1) {}

  // Reseeds from the system source.
  void Seed();
  // True with `probability`: always for 1 or more, never for 0 or less.
  bool ShouldSample(double probability);
  // A uniform value in [0, 1).
  double NextUnit();

 private:
  uint64_t s0_ = 0;
  uint64_t s1_ = 0;
};

// ShouldSample on a sampler of the calling thread, seeded on the thread's
// first call. Takes no lock.
bool ShouldSampleWithProbability(double probability);

// The number of events up to and including the next one taken, when each
// event is taken with `probability` independently of the others, for a
// uniform `unit` in [0, 1): 1 when `probability` is 1 or more, the largest
// value when it is 0 or less.
uint64_t GeometricGap(double probability, double unit);

// Takes each event with a fixed probability, independently of the others,
// like a ShouldSample per event; but it draws the gap to the next event
// taken once per event taken, so that an event costs one counter step.
// For a thread_local: it is constant-initialised, and draws from the
// calling thread's sampler. Not synchronised.
class SampleCountdown {
 public:
  constexpr explicit SampleCountdown(double probability)
      : probability_(probability) {}

  // Whether this event is taken.
  bool Next() {
    if (left_ == 0) left_ = DrawGap();
    return --left_ == 0;
  }

 private:
  uint64_t DrawGap() const;

  double probability_;
  // Events until the next one taken, this one included; 0: none drawn.
  uint64_t left_ = 0;
};

// Ids unique within the process that do not reveal their order: a
// process-wide random value XOR a counter. Thread-safe.
uint64_t NextRandomizedId();

}  // namespace base

#endif  // BASE_RAND_UTIL_H_
