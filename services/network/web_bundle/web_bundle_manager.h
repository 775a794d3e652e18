// WebBundleManager: the subresource web bundles of one network context. It
// keeps one WebBundleURLLoaderFactory per bundle, keyed by the requesting
// process and the bundle's token, holds subresource requests that arrive
// before their bundle, and keeps each process's memory quota for bundle
// bytes. Created and destroyed with the network context, on its sequence.
//
// What the network service's loaders call:
// - the CORS URL loader factory, for a request of the web-bundle
//   destination (19) with web-bundle token parameters: CreateBundleFactory,
//   then the new factory's WrapBundleFetchClient for the request's client;
//   a dead handle or an invalid wrapped client means the load does not
//   start;
// - the service's URL loader factory, for any other request with
//   web-bundle token parameters: StartSubresourceLoad.

#ifndef SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_MANAGER_H_
#define SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/token.h"
#include "lumo/bindings/pending_handles.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/public/bindings/parsed_headers.lumom.h"
#include "services/network/public/bindings/url_loader_factory_params.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "services/network/web_bundle/web_bundle_url_loader_factory.h"
#include "url/canonical_url.h"

namespace network {

// The request destination of a web bundle's own fetch.
inline constexpr int32_t kWebBundleDestination = 19;

// The process id a factory's bundle requests are keyed by: 0 for the
// browser, else the renderer's id.
int32_t BundleProcessId(const lumom::OriginatingProcessId& process);

// The web-bundle token parameters of a request.
using BundleTokenParams = lumom::WebBundleTokenRecord;

struct BundleKey {
  int32_t process_id = 0;
  base::RandomToken token;

  // Requests of the browser process (0) are keyed by the bundle owner's
  // process.
  static BundleKey For(const BundleTokenParams& params, int32_t process_id);

  bool operator<(const BundleKey& other) const {
    return std::tuple(process_id, token.high(), token.low()) <
           std::tuple(other.process_id, other.token.high(), other.token.low());
  }
  bool operator==(const BundleKey& other) const {
    return process_id == other.process_id && token == other.token;
  }
};

class WebBundleManager {
 public:
  static constexpr uint64_t kMaxMemoryPerProcess = 10 * 1024 * 1024;

  WebBundleManager();
  WebBundleManager(const WebBundleManager&) = delete;
  WebBundleManager& operator=(const WebBundleManager&) = delete;
  // Loads waiting for a bundle that never came complete with ERR_FAILED.
  ~WebBundleManager();

  // The factory of a bundle the page fetches. The bundle handle is taken
  // from `params` (the factory talks to a clone of it). A key that has a
  // factory already keeps it: the handle answered is then dead.
  base::WeakHandle<WebBundleURLLoaderFactory> CreateBundleFactory(
      const url::CanonicalURL& bundle_url, BundleTokenParams& params,
      int32_t process_id, const lumom::EmbedderPolicyRecord& embedder_policy,
      CorpViolationReporter* embedder_policy_reporter);

  // A subresource request to be answered from its bundle; `request` must
  // carry web-bundle token parameters. `trusted_header_client` may be
  // invalid.
  void StartSubresourceLoad(lumo::PendingReceiverHandle receiver,
                            const lumom::ResourceRequest& request,
                            lumo::PendingRemoteHandle client, int32_t process_id,
                            lumo::PendingRemoteHandle trusted_header_client);

  [[nodiscard]] bool AllocateProcessMemory(int32_t process_id, uint64_t bytes);
  void ReleaseProcessMemory(int32_t process_id, uint64_t bytes);

  size_t factory_count() const { return factories_.size(); }
  bool HasPendingLoaders(const BundleKey& key) const {
    return pending_loaders_.count(key) != 0;
  }
  uint64_t MemoryUsage(int32_t process_id) const;

 private:
  void RemoveFactory(const BundleKey& key);
  void OnPendingLoaderDeleted(const BundleKey& key,
                              BundleSubresourceLoader* loader);

  std::map<BundleKey, std::unique_ptr<WebBundleURLLoaderFactory>> factories_;
  std::map<BundleKey, std::vector<base::WeakHandle<BundleSubresourceLoader>>>
      pending_loaders_;
  std::map<int32_t, uint64_t> memory_usage_;
  std::map<int32_t, uint64_t> peak_usage_;
  base::WeakHandleFactory<WebBundleManager> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_MANAGER_H_
