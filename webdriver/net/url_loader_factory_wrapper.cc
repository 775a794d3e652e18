/*
 * Brings load requests from whatever thread they start on to the one sequence that uses the shared
 * factory. CreateLoaderAndStart either forwards at once, when already on that sequence, or posts a
 * task there that calls the same method again, so both routes end in one forwarding call. Pipe
 * handles are moved along the way, while the request is copied, since the caller's reference need
 * not outlast the call.
 */
#include "webdriver/net/url_loader_factory_wrapper.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/source_location.h"
#include "services/network/public/bindings/resource_request_helpers.h"

namespace webdriver {

namespace {

// The request for the task that carries it home: a copy with its observer
// pipes cloned; the pipes that cannot be cloned move to it (the caller
// hands them over with the call either way).
network::lumom::ResourceRequest TakeRequest(
    network::lumom::ResourceRequest& request) {
  network::lumom::ResourceRequest copy =
      network::lumom::CloneResourceRequest(request);
  // Changes the caller's request: from here on those pipes belong to the copy, so this runs only
  // on the posting route.
  network::lumom::MoveUnclonablePipes(request, &copy);
  return copy;
}

}  // namespace

URLLoaderFactoryWrapper::URLLoaderFactoryWrapper(
    std::shared_ptr<network::SharedURLLoaderFactory> factory,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner)
    : factory_(std::move(factory)),
      home_runner_(base::GetCurrentSequencedTaskRunner()),
      io_task_runner_(std::move(io_task_runner)) {}

URLLoaderFactoryWrapper::~URLLoaderFactoryWrapper() = default;

void URLLoaderFactoryWrapper::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    network::lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
    const network::lumom::TrafficAnnotation& traffic_annotation) {
  if (home_runner_->RunsTasksInCurrentSequence()) {
    factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                   request, std::move(client),
                                   traffic_annotation);
    return;
  }
  home_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](URLLoaderFactoryWrapper* wrapper,
             lumo::PendingReceiverHandle loader, int32_t request_id,
             uint32_t options, network::lumom::ResourceRequest request,
             lumo::PendingRemoteHandle client,
             network::lumom::TrafficAnnotation traffic_annotation) {
            // Now on the home sequence, this second call takes the direct branch above and does
            // not post again. `request` is the task's own copy, an lvalue as the non-const
            // reference parameter demands, and it lives until the call returns.
            wrapper->CreateLoaderAndStart(std::move(loader), request_id,
                                          options, request, std::move(client),
                                          traffic_annotation);
          },
          this, std::move(loader), request_id, options, TakeRequest(request),
          std::move(client), traffic_annotation));
}

void URLLoaderFactoryWrapper::Clone(lumo::PendingReceiverHandle receiver) {
  // Dropping the receiver closes its pipe.
  (void)receiver;
}

}  // namespace webdriver
