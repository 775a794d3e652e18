/*
 * Draws random bytes from the kernel and shapes them into integers, doubles, durations and ids,
 * next to a per-thread xorshift sampler for frequent decisions. The system-backed draws end in
 * FillRandomBytes, which tries getrandom first and falls back to one shared /dev/urandom
 * descriptor. The sampler goes to that source only to seed itself; after that each decision just
 * advances two words of state. Plain sampling and gap drawing share the thread's sampler, so each
 * use moves the sequence the other one sees.
 */
#include "base/rand_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"

namespace base {

namespace {

// getrandom appeared in Linux 3.17.
bool KernelHasGetrandom() {
  struct utsname info = {};
  CHECK_EQ(uname(&info), 0);
  int major = 0;
  int minor = 0;
  int bugfix = 0;
  // Fields that do not parse stay 0, so an unexpected release string selects /dev/urandom. 3.16
  // gives false; 3.17 and 4.0 give true.
  sscanf(info.release, "%d.%d.%d", &major, &minor, &bugfix);
  return major > 3 || (major == 3 && minor >= 17);
}

// Reads until `buffer` is full, retrying on EINTR. False on an error or an
// early end of file.
bool ReadFullyFromDescriptor(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, buffer + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opened on first use and kept open for the life of the process.
int UrandomDescriptor() {
  // The static initialiser runs once even when several threads arrive together, so they share one
  // descriptor.
  static const int fd = [] {
    int opened;
    do {
      opened = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    CHECK_GE(opened, 0) << "cannot open /dev/urandom";
    return opened;
  }();
  return fd;
}

bool TryGetrandom(void* buffer, size_t length) {
  static const bool available = KernelHasGetrandom();
  if (!available) return false;
  ssize_t n;
  do {
    n = getrandom(buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  // A partial fill counts as a failure: the caller then rewrites the whole buffer from
  // /dev/urandom instead of continuing at n.
  return n >= 0 && static_cast<size_t>(n) == length;
}

}  // namespace

void FillRandomBytes(void* buffer, size_t length) {
  if (length == 0 || TryGetrandom(buffer, length)) return;
  CHECK(ReadFullyFromDescriptor(UrandomDescriptor(),
                                static_cast<uint8_t*>(buffer), length))
      << "short read from /dev/urandom";
}

uint64_t RandUint64() {
  uint64_t value = 0;
  FillRandomBytes(&value, sizeof(value));
  return value;
}

uint64_t RandGenerator(uint64_t range) {
  CHECK_GE(range, 1u);
  // Reject the top partial block so every result is equally likely.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Leaves kMax - kMax % range accepted values, a whole multiple of `range`. For range 10, kMax %
  // 10 is 5, so the six values from kMax - 5 up are drawn again.
  const uint64_t max_acceptable = kMax - (kMax % range) - 1;
  uint64_t value;
  do {
    value = RandUint64();
  } while (value > max_acceptable);
  return value % range;
}

int32_t RandIntInRange(int32_t min, int32_t max) {
  CHECK_LE(min, max);
  // Widened before subtracting: -3 to 6 gives 10, and the full int32 range gives 2^32, which 32
  // bits cannot hold.
  const uint64_t range = static_cast<uint64_t>(int64_t{max} - int64_t{min}) + 1;
  return static_cast<int32_t>(int64_t{min} +
                              static_cast<int64_t>(RandBelow(range)));
}

double RandUnitDouble() {
  // A double holds 53 bits exactly, so nothing rounds up to 1.0: the largest result is 1 - 2^-53.
  constexpr uint64_t kMantissaMask = (uint64_t{1} << 53) - 1;
  return static_cast<double>(RandUint64() & kMantissaMask) * 0x1.0p-53;
}

bool RandBit() {
  uint8_t byte = 0;
  FillRandomBytes(&byte, sizeof(byte));
  return (byte & 1) != 0;
}

TimeDelta RandDurationInRange(TimeDelta start, TimeDelta limit) {
  CHECK(start < limit);
  CHECK(!start.IsMin());
  CHECK(!limit.IsMax());
  const TimeDelta span = limit - start;
  return start + TimeDelta::FromMicroseconds(static_cast<int64_t>(
                     RandBelow(static_cast<uint64_t>(span.InMicroseconds()))));
}

std::vector<uint8_t> RandByteVector(size_t length) {
  std::vector<uint8_t> bytes(length);
  FillRandomBytes(bytes.data(), bytes.size());
  return bytes;
}

XorShiftSampler::XorShiftSampler() { Seed(); }

void XorShiftSampler::Seed() {
  s0_ = RandUint64();
  s1_ = RandUint64();
}

double XorShiftSampler::NextUnit() {
  const uint64_t a = s0_;
  const uint64_t b = s1_;
  s0_ = b;
  const uint64_t t = a ^ (a << 23);
  s1_ = t ^ b ^ (t >> 17) ^ (b >> 26);
  // Keeps the top 53 bits of the wrapping sum of the new and the previous s1_.
  return static_cast<double>((s1_ + b) >> 11) * 0x1.0p-53;
}

bool XorShiftSampler::ShouldSample(double probability) {
  return probability > NextUnit();
}

namespace {

XorShiftSampler& ThreadSampler() {
  thread_local XorShiftSampler sampler;
  return sampler;
}

}  // namespace

bool ShouldSampleWithProbability(double probability) {
  return ThreadSampler().ShouldSample(probability);
}

uint64_t GeometricGap(double probability, double unit) {
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  if (probability >= 1.0) return 1;
  // Written as a negation so that a NaN probability also ends here.
  if (!(probability > 0.0)) return kNever;
  // The k-th event is the next one taken when the k - 1 before it are not
  // and it is: P(gap > k) = (1 - p)^k, inverted at 1 - unit.
  const double gap =
      std::floor(std::log1p(-unit) / std::log1p(-probability)) + 1.0;
  // 2^64 and beyond, and a unit out of range, end as never.
  if (!(gap >= 1.0 && gap < 0x1.0p64)) return kNever;
  return static_cast<uint64_t>(gap);
}

uint64_t SampleCountdown::DrawGap() const {
  return GeometricGap(probability_, ThreadSampler().NextUnit());
}

uint64_t NextRandomizedId() {
  static const uint64_t mask = RandUint64();
  static std::atomic<uint64_t> counter{0};
  // XOR with a fixed mask maps different counts to different ids, so atomicity of the increment is
  // enough and relaxed order suffices.
  return mask ^ counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace base
