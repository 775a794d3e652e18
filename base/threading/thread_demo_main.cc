// thread_demo: the main thread runs a ThreadTaskExecutor with a RunLoop and
// an IO thread runs the epoll pump; tasks bounce between them until a count
// is reached, then the main loop quits. Exits 0 on success, 1 when the
// bouncing stalls.

#include <cstdio>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "base/timer/timer.h"

namespace {

constexpr int kBounces = 1000;

struct Demo {
  base::TaskRunnerRef<base::SingleThreadTaskRunner> main_runner;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_runner;
  base::SingleUseClosure quit;
  int returned = 0;

  // On the IO thread: send the ball back.
  void Ping(int n) {
    main_runner->PostTask(FROM_HERE, base::BindSingleUse(&Demo::Pong, this, n));
  }

  // On the main thread.
  void Pong(int n) {
    ++returned;
    if (n + 1 < kBounces) {
      io_runner->PostTask(FROM_HERE,
                          base::BindSingleUse(&Demo::Ping, this, n + 1));
    } else {
      std::move(quit).Run();
    }
  }
};

}  // namespace

int main() {
  base::ThreadTaskExecutor executor(base::MessagePumpType::DEFAULT);

  base::Thread io_thread("ZiveziVerovu IO");
  if (!io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0))) {
    std::fprintf(stderr, "thread_demo: the IO thread did not start\n");
    return 1;
  }

  base::RunLoop run_loop;
  Demo demo;
  demo.main_runner = executor.GetTaskRunner();
  demo.io_runner = io_thread.GetTaskRunner();
  demo.quit = run_loop.QuitClosure();

  bool stalled = false;
  base::OneShotTimer watchdog;
  watchdog.Start(FROM_HERE, base::TimeDelta::FromSeconds(30),
                 base::BindSingleUse(
                     [](bool* stalled, base::RunLoop* loop) {
                       *stalled = true;
                       loop->Quit();
                     },
                     &stalled, &run_loop));

  demo.io_runner->PostTask(FROM_HERE,
                           base::BindSingleUse(&Demo::Ping, &demo, 0));
  run_loop.Run();
  watchdog.Stop();
  io_thread.Stop();

  if (stalled || demo.returned != kBounces) {
    std::fprintf(stderr, "thread_demo: %d of %d bounces came back\n",
                 demo.returned, kBounces);
    return 1;
  }
  std::printf("thread_demo: %d bounces between the main and the IO thread\n",
              demo.returned);
  return 0;
}
