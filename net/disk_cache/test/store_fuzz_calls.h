// How the cache-store fuzzer waits for the stores' answers, and the clock
// it gives them.

#ifndef NET_DISK_CACHE_TEST_STORE_FUZZ_CALLS_H_
#define NET_DISK_CACHE_TEST_STORE_FUZZ_CALLS_H_

#include <memory>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace disk_cache::test {

// Lets the thread pool and the calling thread run out of work; the stores
// hop between them, so a few rounds.
inline void Idle() {
  for (int i = 0; i < 3; ++i) {
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
  }
}

// A wall clock that moves only when the fuzzer moves it.
class FuzzClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(int seconds) { now_ += base::TimeDelta::FromSeconds(seconds); }

 private:
  // Whole seconds, so that stores keeping use times in seconds agree.
  base::WallTime now_ =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(1000000);
};

template <typename T>
struct Answer {
  std::optional<T> value;
  int runs = 0;
  base::SingleUseClosure quit;
};

template <typename T, typename Arg = T>
base::SingleUseCallback<void(Arg)> CallbackFor(std::shared_ptr<Answer<T>> a) {
  return base::BindSingleUse(
      [](std::shared_ptr<Answer<T>> answer, Arg value) {
        ++answer->runs;
        answer->value.emplace(std::forward<Arg>(value));
        if (answer->quit) std::move(answer->quit).Run();
      },
      std::move(a));
}

template <typename T>
void WaitFor(Answer<T>& answer) {
  while (!answer.value) {
    base::RunLoop loop;
    answer.quit = loop.QuitClosure();
    loop.Run();
  }
}

// An answer is given once: at once (the callback never runs) or through
// the callback, later, exactly once.
template <typename T>
T Finish(std::shared_ptr<Answer<T>> answer, T immediate, bool pending) {
  if (!pending) {
    Idle();
    CHECK_EQ(answer->runs, 0) << "a callback ran for an answer given at once";
    return immediate;
  }
  CHECK_EQ(answer->runs, 0) << "a callback ran before its operation returned";
  WaitFor(*answer);
  Idle();
  CHECK_EQ(answer->runs, 1);
  return std::move(*answer->value);
}

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_TEST_STORE_FUZZ_CALLS_H_
