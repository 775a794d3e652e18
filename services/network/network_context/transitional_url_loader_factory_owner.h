#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_TRANSITIONAL_URL_LOADER_FACTORY_OWNER_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_TRANSITIONAL_URL_LOADER_FACTORY_OWNER_H_

#include <memory>

#include "lumo/bindings/pending_handles.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace net {
class URLRequestContextGetter;
}

namespace network {

class NetworkContext;
class PendingSharedURLLoaderFactory;

// A URL loader factory shared by counted references (std::shared_ptr keeps
// the count atomic); it can also hand out a pipe end that reaches it.
class SharedURLLoaderFactory : public lumom::URLLoaderFactory {
 public:
  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  virtual std::unique_ptr<PendingSharedURLLoaderFactory> CloneToPending() = 0;
};

// A pipe end to a URL loader factory, possibly invalid, waiting to be turned
// into a factory on the sequence that will use it.
class PendingSharedURLLoaderFactory {
 public:
  explicit PendingSharedURLLoaderFactory(lumo::ScopedHandle pipe)
      : pipe_(std::move(pipe)) {}
  // A factory over the pipe on the current sequence; with an invalid pipe it
  // ignores every call.
  std::shared_ptr<SharedURLLoaderFactory> CreateFactory();

 private:
  lumo::ScopedHandle pipe_;
};

// A factory that sends every call through its own pipe, or drops the
// caller's pipes when it has none.
class RemoteSharedURLLoaderFactory : public SharedURLLoaderFactory {
 public:
  explicit RemoteSharedURLLoaderFactory(lumo::ScopedHandle pipe);
  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            lumom::URLRequestRecord& request,
                            lumo::PendingRemoteHandle client,
                            const lumom::TrafficAnnotation& annotation) override;
  void Clone(lumo::PendingReceiverHandle receiver) override;
  std::unique_ptr<PendingSharedURLLoaderFactory> CloneToPending() override;

 private:
  // Unbound when made over an invalid pipe.
  lumom::URLLoaderFactoryBindableRemote remote_;
};

// Forwards to a factory it does not own until `Detach`; afterwards every
// call is dropped with the caller's pipes, so the caller sees them close.
class DetachableSharedURLLoaderFactory : public SharedURLLoaderFactory {
 public:
  explicit DetachableSharedURLLoaderFactory(lumom::URLLoaderFactory* factory)
      : factory_(factory) {}
  void Detach() { factory_ = nullptr; }

  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            lumom::URLRequestRecord& request,
                            lumo::PendingRemoteHandle client,
                            const lumom::TrafficAnnotation& annotation) override;
  void Clone(lumo::PendingReceiverHandle receiver) override;
  std::unique_ptr<PendingSharedURLLoaderFactory> CloneToPending() override;

 private:
  lumom::URLLoaderFactory* factory_;
};

// Gives code that holds only a request-context getter a URL loader factory
// of the network service: a network context built over the getter's context
// on its network thread, reached over pipes from the owner's sequence.
class TransitionalURLLoaderFactoryOwner {
 public:
  TransitionalURLLoaderFactoryOwner(net::URLRequestContextGetter* getter,
                                    bool is_trusted);
  TransitionalURLLoaderFactoryOwner(const TransitionalURLLoaderFactoryOwner&) =
      delete;
  TransitionalURLLoaderFactoryOwner& operator=(
      const TransitionalURLLoaderFactoryOwner&) = delete;
  // Detaches the shared factory, then destroys the network context on the
  // network thread (at once when that is the current one).
  ~TransitionalURLLoaderFactoryOwner();

  // The one factory, usable at once: loads sent before the network context
  // exists wait in the pipes. Call on the owner's sequence.
  std::shared_ptr<SharedURLLoaderFactory> SharedFactory();

  // The context, on the network thread, once built; null before.
  NetworkContext* network_context_for_testing() const;

 private:
  class Core;
  static void DeleteOnRightThread(std::unique_ptr<Core> core);

  std::unique_ptr<Core> core_;
  // Both bound by the first SharedFactory() call.
  lumom::NetworkContextBindableRemote network_context_remote_;
  lumom::URLLoaderFactoryBindableRemote factory_remote_;
  std::shared_ptr<DetachableSharedURLLoaderFactory> shared_factory_;
  const bool is_trusted_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_TRANSITIONAL_URL_LOADER_FACTORY_OWNER_H_
