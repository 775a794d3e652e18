// An owner of the loaders of a service URL loader factory built directly
// (without the CORS factory): it keeps them as the CORS factory does and
// counts them for their process in the network context.

#ifndef SERVICES_NETWORK_TEST_COUNTING_URL_LOADER_OWNER_FOR_TESTING_H_
#define SERVICES_NETWORK_TEST_COUNTING_URL_LOADER_OWNER_FOR_TESTING_H_

#include <map>
#include <memory>
#include <utility>

#include "base/check.h"
#include "services/network/loader/url_loader.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"

namespace network::test {

// The context must outlive the owner.
class CountingURLLoaderOwner : public URLLoaderFactory::Owner {
 public:
  explicit CountingURLLoaderOwner(NetworkContext* context)
      : context_(context) {}
  ~CountingURLLoaderOwner() override {
    // As the CORS factory: the loaders go first, without their delete
    // callbacks.
    while (!loaders_.empty()) {
      auto it = loaders_.begin();
      std::unique_ptr<URLLoader> loader = std::move(it->second);
      loaders_.erase(it);
      const lumom::OriginatingProcessId process = loader->process_id();
      loader.reset();
      context_->LoaderDestroyed(process);
    }
  }
  void AddURLLoader(std::unique_ptr<URLLoader> loader) override {
    context_->LoaderCreated(loader->process_id());
    URLLoader* key = loader.get();
    loaders_[key] = std::move(loader);
  }
  void DestroyURLLoader(URLLoader* loader) override {
    auto it = loaders_.find(loader);
    CHECK(it != loaders_.end()) << "a loader its owner does not know";
    const lumom::OriginatingProcessId process = loader->process_id();
    loaders_.erase(it);
    context_->LoaderDestroyed(process);
  }
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override {
    return nullptr;
  }
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override {
    return nullptr;
  }
  lumom::URLLoaderNetworkServiceObserver* GetURLLoaderNetworkObserver()
      override {
    return nullptr;
  }

 private:
  NetworkContext* const context_;
  std::map<URLLoader*, std::unique_ptr<URLLoader>> loaders_;
};

}  // namespace network::test

#endif  // SERVICES_NETWORK_TEST_COUNTING_URL_LOADER_OWNER_FOR_TESTING_H_
