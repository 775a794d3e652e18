// thread_pool_demo: starts the process-wide ThreadPool "ZiveziVerovu" and an
// IO thread that watches a pipe. Pool tasks (parallel, sequenced, of every
// priority) each write one byte into the pipe; when the IO thread has read
// them all it tells the main thread's RunLoop to quit. The program prints
// the limits the pool computed for the processors it may run on, then shuts
// everything down in the program's order: executor, IO thread, pool.
//
// Exits 0 on success, 1 when the bytes did not all arrive within 30 s.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/run_loop.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/thread.h"
#include "base/timer/timer.h"

namespace {

constexpr int kTasks = 24;

// Lives on the IO thread: counts the bytes that arrive in the pipe.
class PipeReader : public base::FdWatcher {
 public:
  PipeReader(int fd, base::SingleUseClosure all_arrived)
      : fd_(fd), all_arrived_(std::move(all_arrived)) {}

  bool Watch() {
    return base::WatchFileDescriptor(fd_, /*persistent=*/true,
                                     base::FdInterest::READABLE, &controller_,
                                     this);
  }

  void OnFileCanReadWithoutBlocking(int fd) override {
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) return;
    received_ += static_cast<int>(n);
    if (received_ >= kTasks && all_arrived_) std::move(all_arrived_).Run();
  }
  void OnFileCanWriteWithoutBlocking(int) override {}

 private:
  const int fd_;
  base::SingleUseClosure all_arrived_;
  base::FdWatchController controller_{base::SourceLocation("PipeReader", __FILE__, __LINE__)};
  int received_ = 0;
};

void WriteByte(int fd) {
  base::ScopedBlockingCall blocking(FROM_HERE, base::BlockingType::MAY_BLOCK);
  const char byte = 'x';
  if (write(fd, &byte, 1) != 1) std::perror("thread_pool_demo: write");
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLineInit(argc, argv);
  base::ThreadPool::CreateAndStartInstance("ZiveziVerovu");
  base::ThreadPool* pool = base::ThreadPool::Get();

  base::Thread io_thread("ZiveziVerovu IO");
  if (!io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0))) {
    std::fprintf(stderr, "thread_pool_demo: the IO thread did not start\n");
    return 1;
  }
  auto executor =
      std::make_unique<base::ThreadTaskExecutor>(base::MessagePumpType::DEFAULT);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("thread_pool_demo: pipe2");
    return 1;
  }

  bool stalled = false;
  auto run_loop = std::make_unique<base::RunLoop>();
  std::unique_ptr<PipeReader> reader = std::make_unique<PipeReader>(
      fds[0], run_loop->QuitClosure());
  bool watching = false;
  base::WaitableEvent watch_set;
  io_thread.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](PipeReader* reader, bool* watching,
                        base::WaitableEvent* done) {
                       *watching = reader->Watch();
                       done->Signal();
                     },
                     reader.get(), &watching, &watch_set));
  watch_set.Wait();
  if (!watching) {
    std::fprintf(stderr, "thread_pool_demo: cannot watch the pipe\n");
    return 1;
  }

  const base::TaskPriority priorities[] = {base::TaskPriority::BEST_EFFORT,
                                           base::TaskPriority::USER_VISIBLE,
                                           base::TaskPriority::USER_BLOCKING};
  base::TaskRunnerRef<base::SequencedTaskRunner> sequenced =
      base::CreateThreadPoolSequencedTaskRunner({base::MayBlock()});
  for (int i = 0; i < kTasks; ++i) {
    base::SingleUseClosure task = base::BindSingleUse(&WriteByte, fds[1]);
    if (i % 2 == 0) {
      sequenced->PostTask(FROM_HERE, std::move(task));
    } else {
      base::PostTaskToThreadPool(FROM_HERE,
                                 {priorities[i % 3], base::MayBlock()},
                                 std::move(task));
    }
  }

  {
    base::OneShotTimer watchdog;
    watchdog.Start(FROM_HERE, base::TimeDelta::FromSeconds(30),
                   base::BindSingleUse(
                       [](bool* stalled, base::RunLoop* loop) {
                         *stalled = true;
                         loop->Quit();
                       },
                       &stalled, run_loop.get()));
    run_loop->Run();
  }
  run_loop.reset();

  base::ThreadGroupImpl* foreground = pool->foreground_group_for_testing();
  const base::PoolStartParams params = base::DefaultStartParams();
  std::printf("thread_pool_demo: pool \"ZiveziVerovu\" on %d processors\n",
              base::ProcessorCount());
  std::printf("group Foreground: %zu max tasks, %zu max best-effort tasks\n",
              pool->ForegroundTaskLimit(),
              foreground->GetMaxBestEffortTasksForTesting());
  std::printf("group Utility: %zu max tasks (%s)\n", params.max_utility_tasks,
              pool->utility_group_for_testing() ? "created" : "not created");
  std::printf("group Audio: %zu max tasks (not created)\n",
              params.max_audio_tasks);

  // The program's order: the main executor, the IO thread, then the pool.
  // The reader goes on its own thread, before that thread stops.
  io_thread.GetTaskRunner()->DeleteSoon(FROM_HERE, std::move(reader));
  sequenced = nullptr;
  executor.reset();
  io_thread.Stop();
  pool->Shutdown();
  close(fds[0]);
  close(fds[1]);

  if (stalled) {
    std::fprintf(stderr, "thread_pool_demo: the pool's bytes did not arrive\n");
    return 1;
  }
  std::printf("thread_pool_demo: %d pool tasks wrote to the pipe the IO "
              "thread watched\n",
              kTasks);
  return 0;
}
