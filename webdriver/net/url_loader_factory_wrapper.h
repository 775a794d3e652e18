// URLLoaderFactoryWrapper: the URL loader factory that the front end gives
// to new sessions for the server's own HTTP fetches. Loads may start on any
// thread (each fetch runs its loader on the IO thread); the wrapper hands
// every one to the shared factory of the network service on the sequence it
// was built on, the command thread, where the shared factory's pipe lives.

#ifndef WEBDRIVER_NET_URL_LOADER_FACTORY_WRAPPER_H_
#define WEBDRIVER_NET_URL_LOADER_FACTORY_WRAPPER_H_

#include <stdint.h>

#include <memory>

#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "services/network/network_context/transitional_url_loader_factory_owner.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace webdriver {

class URLLoaderFactoryWrapper : public network::lumom::URLLoaderFactory {
 public:
  // Takes the current sequence as the home of every load. `io_task_runner`
  // is where the fetches built on this factory run their loaders.
  URLLoaderFactoryWrapper(
      std::shared_ptr<network::SharedURLLoaderFactory> factory,
      base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner);
  URLLoaderFactoryWrapper(const URLLoaderFactoryWrapper&) = delete;
  URLLoaderFactoryWrapper& operator=(const URLLoaderFactoryWrapper&) = delete;
  ~URLLoaderFactoryWrapper() override;

  using network::lumom::URLLoaderFactory::CreateLoaderAndStart;
  // On the home sequence the load reaches the shared factory within the
  // call; elsewhere a task carries a copy of the request there. The wrapper
  // must outlive such a task (it lives as long as the front end).
  void CreateLoaderAndStart(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      network::lumom::ResourceRequest& request,
      lumo::PendingRemoteHandle client,
      const network::lumom::TrafficAnnotation& traffic_annotation) override;
  // Sessions never clone the factory: the receiver is dropped, closing its
  // pipe.
  void Clone(lumo::PendingReceiverHandle receiver) override;

  // True on the sequence where loads reach the shared factory: a caller
  // there cannot block waiting for a load.
  bool IsOnHomeSequence() const {
    return home_runner_->RunsTasksInCurrentSequence();
  }
  const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner()
      const {
    return io_task_runner_;
  }

 private:
  const std::shared_ptr<network::SharedURLLoaderFactory> factory_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> home_runner_;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_URL_LOADER_FACTORY_WRAPPER_H_
