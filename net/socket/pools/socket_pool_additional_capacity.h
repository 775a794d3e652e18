// SocketPoolAdditionalCapacity: lets a pool grow past its soft cap by up to
// `capacity` sockets, and decides at random, more surely the closer the
// pool gets to the end of that room, when it stops taking new sockets
// (capped) and when it starts again (uncapped). The empty record makes the
// soft cap a hard limit.

#ifndef NET_SOCKET_POOLS_SOCKET_POOL_ADDITIONAL_CAPACITY_H_
#define NET_SOCKET_POOLS_SOCKET_POOL_ADDITIONAL_CAPACITY_H_

#include <cstdint>
#include <string>

#include "base/functional/callback.h"

namespace net {

enum PoolState : int32_t {
  PoolStateUncapped = 0,
  PoolStateCapped = 1,
};

class SocketPoolAdditionalCapacity {
 public:
  // Fills its argument with random bytes; the process source by default.
  using RandomSource = base::ReusableCallback<void(void*, size_t)>;

  // The configured record when "TcpSocketPoolLimitRandomization" is on,
  // else the empty one.
  static SocketPoolAdditionalCapacity Create(uint64_t capacity);
  static SocketPoolAdditionalCapacity CreateEmpty();

  SocketPoolAdditionalCapacity() = default;
  // Empty when any value is out of range (each failure recorded).
  SocketPoolAdditionalCapacity(double base, uint64_t capacity, double minimum,
                               double noise);

  PoolState NextStateBeforeAllocation(PoolState state, uint64_t in_use,
                                      uint64_t soft_cap) const;
  PoolState NextStateAfterRelease(PoolState state, uint64_t in_use,
                                  uint64_t soft_cap) const;

  void set_random_source_for_testing(RandomSource source) {
    random_source_ = std::move(source);
  }

  double base() const { return base_; }
  uint64_t capacity() const { return capacity_; }
  double minimum() const { return minimum_; }
  double noise() const { return noise_; }
  std::string ToString() const;

 private:
  bool ShouldTransition(bool is_release, uint64_t distance) const;
  // Out-of-range counts answer capped, with the reason recorded.
  bool CountsInvalid(uint64_t in_use, uint64_t soft_cap) const;
  double RandomDouble() const;
  bool RandomBit() const;

  double base_ = 0;
  uint64_t capacity_ = 0;
  double minimum_ = 0;
  double noise_ = 0;
  RandomSource random_source_;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_SOCKET_POOL_ADDITIONAL_CAPACITY_H_
