// A closure that runs `done` once it has itself been run a number of times.

#ifndef BASE_FUNCTIONAL_BARRIER_CALLBACK_H_
#define BASE_FUNCTIONAL_BARRIER_CALLBACK_H_

#include <cstddef>

#include "base/functional/callback.h"

namespace base {

// Returns a reusable closure whose `count`-th run (counting runs of all its
// copies, on any threads) runs `done`; later runs do nothing. With a count of
// 0, `done` runs before this returns and the result does nothing. A count
// above INT32_MAX, or a count of 0 with an empty `done`, stops the process.
ReusableClosure MakeBarrierCallback(size_t count, SingleUseClosure done);

}  // namespace base

#endif  // BASE_FUNCTIONAL_BARRIER_CALLBACK_H_
