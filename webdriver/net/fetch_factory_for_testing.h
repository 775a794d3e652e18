// The server's fetch road for tests: an IO thread, a command thread, the
// request context getter, and the network service's factory owner and the
// wrapper over its shared factory, built on the command thread as the front
// end builds them. The test's own thread stays free to block in a fetch.

#ifndef WEBDRIVER_NET_FETCH_FACTORY_FOR_TESTING_H_
#define WEBDRIVER_NET_FETCH_FACTORY_FOR_TESTING_H_

#include <functional>
#include <memory>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "services/network/network_context/transitional_url_loader_factory_owner.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/url_loader_factory_wrapper.h"

namespace webdriver {

class FetchFactoryForTesting {
 public:
  FetchFactoryForTesting() = default;
  FetchFactoryForTesting(const FetchFactoryForTesting&) = delete;
  FetchFactoryForTesting& operator=(const FetchFactoryForTesting&) = delete;
  // The owner and wrapper go on the command thread; stopping the IO thread
  // afterwards runs the network context's destruction posted to it.
  ~FetchFactoryForTesting() {
    if (started_) {
      RunOnCommandThread([this] {
        wrapper_.reset();
        owner_.reset();
      });
    }
    cmd_thread_.Stop();
    getter_ = nullptr;
    io_thread_.Stop();
  }

  [[nodiscard]] bool Start() {
    if (!io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)) ||
        !cmd_thread_.Start())
      return false;
    started_ = true;
    getter_ = RequestContextGetter::Create(io_thread_.GetTaskRunner());
    RunOnCommandThread([this] {
      owner_ = std::make_unique<network::TransitionalURLLoaderFactoryOwner>(
          getter_.get(), /*is_trusted=*/false);
      wrapper_ = std::make_unique<URLLoaderFactoryWrapper>(
          owner_->SharedFactory(), io_thread_.GetTaskRunner());
    });
    return true;
  }

  URLLoaderFactoryWrapper* factory() const { return wrapper_.get(); }
  const base::TaskRunnerRef<RequestContextGetter>& getter() const {
    return getter_;
  }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner() const {
    return io_thread_.GetTaskRunner();
  }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner() const {
    return cmd_thread_.GetTaskRunner();
  }

  void RunOnCommandThread(std::function<void()> task) {
    base::WaitableEvent done;
    cmd_thread_.GetTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](std::function<void()> task, base::WaitableEvent* done) {
              task();
              done->Signal();
            },
            std::move(task), &done));
    done.Wait();
  }

 private:
  base::Thread io_thread_{"io"};
  base::Thread cmd_thread_{"cmd"};
  bool started_ = false;
  base::TaskRunnerRef<RequestContextGetter> getter_;
  std::unique_ptr<network::TransitionalURLLoaderFactoryOwner> owner_;
  std::unique_ptr<URLLoaderFactoryWrapper> wrapper_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_FETCH_FACTORY_FOR_TESTING_H_
