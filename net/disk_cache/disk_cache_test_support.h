// Test helpers for the cache stores: a task environment with a thread pool,
// waiters that check the completion rule of every operation, and a clock
// the tests move by hand. Tests only.

#ifndef NET_DISK_CACHE_DISK_CACHE_TEST_SUPPORT_H_
#define NET_DISK_CACHE_DISK_CACHE_TEST_SUPPORT_H_

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/time/clock_source.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache.h"

namespace disk_cache::test {

// A main thread with a task queue and a running thread pool.
class CacheTaskEnvironment {
 public:
  CacheTaskEnvironment()
      : executor_(base::MessagePumpType::DEFAULT, /*is_main_thread=*/true) {
    base::ThreadPool::CreateAndStartInstance("DiskCacheTest");
  }
  ~CacheTaskEnvironment() {
    RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }
  // Runs the pool and this thread until both are idle.
  void RunUntilIdle() {
    for (int i = 0; i < 3; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
  }

 private:
  base::ThreadTaskExecutor executor_;
};

class ManualWallClock : public base::WallClockSource {
 public:
  explicit ManualWallClock(base::WallTime start) : now_(start) {}
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::WallTime now_;
};

// Hands out one callback and checks the completion rule: an answer given
// at once means the callback never runs; ERR_IO_PENDING means it runs
// exactly once, later, on this thread.
template <typename T>
class ResultWaiter {
 public:
  base::SingleUseCallback<void(T)> callback() {
    EXPECT_FALSE(handed_out_) << "one callback per waiter";
    handed_out_ = true;
    return base::BindSingleUse(&ResultWaiter::Set,
                               weak_factory_.GetWeakHandle());
  }

  // `immediate` unless it says pending, else the callback's value.
  template <typename Pending>
  T Get(T immediate, Pending is_pending) {
    if (!is_pending(immediate)) {
      base::RunLoop().RunUntilIdle();
      EXPECT_FALSE(result_.has_value()) << "callback ran for a final answer";
      return immediate;
    }
    EXPECT_FALSE(result_.has_value()) << "callback ran before the answer";
    while (!result_) {
      base::RunLoop loop;
      quit_ = loop.QuitClosure();
      loop.Run();
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(thread_, std::this_thread::get_id());
    return std::move(*result_);
  }

 private:
  void Set(T value) {
    ++runs_;
    thread_ = std::this_thread::get_id();
    result_.emplace(std::move(value));
    if (quit_) std::move(quit_).Run();
  }

  bool handed_out_ = false;
  int runs_ = 0;
  std::thread::id thread_;
  std::optional<T> result_;
  base::SingleUseClosure quit_;
  base::WeakHandleFactory<ResultWaiter> weak_factory_{this};
};

inline net::NetBufferRef<net::NetBuffer> BufferOf(const std::string& text) {
  return net::MakeNetBuffer<net::StringNetBuffer>(text);
}

// Whether an operation's answer is "completes later".
inline bool IsPending(int v) { return v == net::ERR_IO_PENDING; }
inline bool IsPendingOpen(const EntryOpenResult& r) {
  return r.net_error() == net::ERR_IO_PENDING;
}

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_DISK_CACHE_TEST_SUPPORT_H_
