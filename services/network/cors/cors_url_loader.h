// CorsURLLoader carries one fetch through the CORS protocol: it decides
// whether the request is same-origin, no-cors or CORS, sets "Origin", runs a
// preflight through the context's preflight controller when one is needed,
// starts the real load through the service's URL loader factory, checks
// every redirect and the final response, and forwards what passes to its
// client. Towards its client it is a URL loader, towards the loader below a
// URL loader client. It lives on the network sequence.

#ifndef SERVICES_NETWORK_CORS_CORS_URL_LOADER_H_
#define SERVICES_NETWORK_CORS_CORS_URL_LOADER_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/token.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/network_isolation_key.h"
#include "net/log/sourced_net_log.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/cors/preflight_controller.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "services/network/shared_dictionary/dictionary_storage.h"
#include "services/network/shared_dictionary/shared_dictionary_data_pipe_writer.h"
#include "url/canonical_url.h"

namespace network {
class CookieSettings;
class SharedDictionaryManager;
class URLLoaderFactory;
namespace lumom {
class DizIrireObserverRemote;
class SharedDictionaryAccessObserver;
}  // namespace lumom
}  // namespace network

namespace network::cors {

// What a CORS loader reads of its network context.
class CorsURLLoaderContext {
 public:
  virtual ~CorsURLLoaderContext() = default;

  virtual PreflightController* cors_preflight_controller() = 0;
  virtual const std::set<std::string>& cors_exempt_header_names() const = 0;
  virtual bool exact_method_match_in_preflight() const = 0;
  virtual bool wildcard_excludes_authorization() const = 0;
  // The cookie settings' storage-access status (0 none, 1 inactive, 2
  // active) of a load of `request` under the top-frame origin and the
  // factory's override sets.
  virtual int32_t GetStorageAccessStatus(
      const lumom::URLRequestRecord& request,
      const std::optional<lumom::OriginRecord>& top_frame_origin,
      uint64_t cookie_setting_overrides,
      uint64_t dizirire_cookie_setting_overrides) = 0;
  virtual bool IsURLAllowedByConnectionAllowlist(
      const url::CanonicalURL& url, const base::OpaqueToken& key,
      const net::NetworkIsolationKey& network_isolation_key,
      bool is_redirect) = 0;
  // The shared-dictionary manager; null when the context has none.
  virtual SharedDictionaryManager* shared_dictionary_manager() {
    return nullptr;
  }
  // The cookie settings that decide whether a dictionary may be stored;
  // null refuses every write.
  virtual const CookieSettings* cookie_settings() const { return nullptr; }
};

// The storage of the dictionary isolation key that `isolation` gives (its
// frame origin and top-frame site); null without a manager or without such
// a key (a missing or opaque origin, or a nonce).
std::shared_ptr<DictionaryStorage> StorageForIsolation(
    SharedDictionaryManager* manager, const lumom::IsolationInfo& isolation);

class CorsURLLoader : public lumom::URLLoader,
                      public lumom::URLLoaderClient,
                      public PreflightObserverSource {
 public:
  // Runs once, when the load is over; it destroys the loader.
  using DeleteCallback = base::SingleUseCallback<void(CorsURLLoader*)>;

  // `network_loader_factory`, `sync_network_loader_factory` (may be null),
  // `origin_access_list` (may be null: nothing is listed) and `context`
  // must outlive the loader. With `sync_network_loader_factory` the loads
  // start there, and its loaders call this loader in process instead of
  // over the client pipe. With `shared_dictionary_storage` the load may use
  // and register shared dictionaries; `shared_dictionary_observer` (may be
  // null) hears of every write check and must outlive the loader.
  CorsURLLoader(lumo::PendingReceiverHandle loader_receiver,
                std::optional<int32_t> process_id, int32_t request_id,
                uint32_t options, DeleteCallback delete_callback,
                lumom::ResourceRequest request,
                bool ignore_isolated_world_origin,
                bool skip_cors_enabled_scheme_check,
                lumo::PendingRemoteHandle client,
                const lumom::TrafficAnnotation& traffic_annotation,
                lumom::URLLoaderFactory* network_loader_factory,
                network::URLLoaderFactory* sync_network_loader_factory,
                const OriginAccessRules* origin_access_list,
                const lumom::IsolationInfo& isolation_info,
                lumo::PendingRemoteHandle dizirire_observer,
                std::optional<lumom::ClientSecurityStateRecord>
                    factory_client_security_state,
                const lumom::EmbedderPolicyRecord& cross_origin_embedder_policy,
                std::shared_ptr<DictionaryStorage> shared_dictionary_storage,
                lumom::SharedDictionaryAccessObserver* shared_dictionary_observer,
                CorsURLLoaderContext* context,
                std::optional<base::OpaqueToken> connection_allowlist_key,
                uint64_t cookie_setting_overrides,
                uint64_t dizirire_cookie_setting_overrides);
  CorsURLLoader(const CorsURLLoader&) = delete;
  CorsURLLoader& operator=(const CorsURLLoader&) = delete;
  ~CorsURLLoader() override;

  // Called once by the factory right after construction. May complete the
  // load (and so destroy the loader) before it returns.
  void Start();

  // lumom::URLLoader:
  void FollowRedirect(
      const std::vector<std::string>& removed_headers,
      const lumom::HttpRequestHeadersRecord& modified_headers,
      const lumom::HttpRequestHeadersRecord& modified_cors_exempt_headers,
      const std::optional<lumom::URLRecord>& new_url) override;
  void SetPriority(int32_t priority, int32_t intra_priority_value) override;

  // lumom::URLLoaderClient:
  void OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) override;
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>& cached_metadata)
      override;
  void OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                  const lumom::URLResponseInfo& head) override;
  void OnUploadProgress(int64_t current_position, int64_t total_size,
                        OnUploadProgressCallback callback) override;
  void OnTransferSize(int32_t transfer_size_diff) override;
  void OnComplete(const lumom::LoadCompletionStatus& status) override;

  const lumom::ResourceRequest& request() const { return request_; }
  bool fetch_cors_flag() const { return fetch_cors_flag_; }
  bool tainted() const { return tainted_; }
  FetchResponseType response_tainting() const { return response_tainting_; }
  int32_t redirect_count() const { return redirect_count_; }
  const std::shared_ptr<DictionaryStorage>& shared_dictionary_storage() const {
    return shared_dictionary_storage_;
  }
  bool has_dictionary_writer() const { return dictionary_writer_ != nullptr; }
  // What the storage answered to the early-matching query; null before an
  // answer, without a storage and when nothing matched.
  const std::shared_ptr<net::SharedDictionary>& early_matching_dictionary()
      const {
    return early_matching_dictionary_;
  }

  // Whether a load with a storage asks it for its early-matching
  // dictionary: always, unless "CompressionDictionaryLimitEarlyMatching"
  // (`limit_early_matching`) keeps the query to document loads.
  static bool AsksForEarlyMatchingDictionary(bool limit_early_matching,
                                             int32_t destination);

 private:
  void SetCorsFlagIfNeeded();
  void StartRequest();
  void OnPreflightCompleted(int32_t net_error,
                            std::optional<CorsErrorStatus> status,
                            bool has_authorization_covered_by_wildcard);
  void StartNetworkRequest();
  void OnNetworkClientDisconnected();
  // Closes both pipes to the loader below and kills its in-process client
  // handle.
  void DropNetworkLoader();
  // Sets up the dictionary writer for a response that offers itself as a
  // dictionary; false when the load has been completed instead.
  [[nodiscard]] bool MaybeStartDictionaryWriter(
      const lumom::URLResponseInfo& head,
      const net::HttpResponseHeaders* headers, lumo::ScopedHandle& body);
  // The pipe writer's finish callback.
  void OnDictionaryWriteFinished(bool success);
  // Reports a shared-dictionary issue code to the developer-tools observer.
  // A completion with a CORS error, or one that blocked the response, is
  // told to the developer-tools observer of a load that has an id.
  void ReportCompletionToDizIrire(const lumom::LoadCompletionStatus& status);
  void ReportSharedDictionaryIssue(int32_t code);
  lumom::DizIrireObserverRemote* DizIrireObserver();
  lumom::DizIrireObserverRemote* PreflightObserver() override {
    return DizIrireObserver();
  }
  // `headers` are the response head's, parsed once by the caller.
  bool PassesTimingAllowOriginCheck(
      const net::HttpResponseHeaders* headers) const;
  void UpdateTainted(const url::CanonicalURL& new_url);
  void ApplyRedirectInfo();
  // Reports the message being dispatched as bad, when there is one.
  void ReportBadMessage(std::string_view text);
  void CompleteWithNetError(int32_t net_error);
  void CompleteWithCorsError(const CorsErrorStatus& status);
  // The single exit: forwards `status` and runs `delete_callback_`.
  void HandleComplete(const lumom::LoadCompletionStatus& status);
  // The client's proxy, made at the first forward; null when the client
  // pipe was given invalid, and then nothing is forwarded.
  lumom::URLLoaderClientProxy* ForwardingClient();
  std::optional<url::SecurityOrigin> Initiator() const;
  url::CanonicalURL RequestURL() const;

  // Unbound when the client gave no loader pipe.
  lumom::URLLoaderBindableReceiver receiver_;
  const std::optional<int32_t> process_id_;
  const int32_t request_id_;
  const uint32_t options_;
  DeleteCallback delete_callback_;
  lumom::URLLoaderFactory* const network_loader_factory_;
  network::URLLoaderFactory* const sync_network_loader_factory_;
  // Both bound to new pipes at each start below and reset together; the
  // loader's proxy is made at its first call.
  lumom::URLLoaderBindableRemote network_loader_;
  lumom::URLLoaderClientBindableReceiver network_client_receiver_{this};
  lumom::URLLoaderClientBindableRemote forwarding_client_;
  lumom::ResourceRequest request_;
  // The last URL text of `request_` that RequestURL parsed, and what it
  // gave: the request's URL is read many times between its changes.
  mutable std::string parsed_url_text_;
  mutable url::CanonicalURL parsed_url_;
  const lumom::TrafficAnnotation traffic_annotation_;
  bool fetch_cors_flag_ = false;
  bool tainted_ = false;
  FetchResponseType response_tainting_ = FetchResponseType::Basic;
  int32_t redirect_count_ = 0;
  std::optional<lumom::RedirectDescriptor> redirect_info_;
  std::optional<url::CanonicalURL> deferred_redirect_url_;
  url::CanonicalURL last_response_url_;
  bool timing_allow_failed_ = false;
  bool has_authorization_covered_by_wildcard_ = false;
  bool response_received_ = false;
  const bool skip_cors_enabled_scheme_check_;
  const OriginAccessRules* const origin_access_list_;
  lumom::IsolationInfo isolation_info_;
  const std::optional<lumom::ClientSecurityStateRecord>
      factory_client_security_state_;
  // Bound at the first report.
  lumo::PendingRemoteHandle pending_dizirire_observer_;
  std::unique_ptr<lumom::DizIrireObserverRemote> dizirire_observer_;
  const lumom::EmbedderPolicyRecord cross_origin_embedder_policy_;
  net::SourcedNetLog net_log_;
  CorsURLLoaderContext* const context_;
  const std::optional<base::OpaqueToken> connection_allowlist_key_;
  const uint64_t cookie_setting_overrides_;
  const uint64_t dizirire_cookie_setting_overrides_;
  base::MonotonicTime network_start_time_;
  std::shared_ptr<DictionaryStorage> shared_dictionary_storage_;
  lumom::SharedDictionaryAccessObserver* const shared_dictionary_observer_;
  // Held from the start of the load so that it stays at hand for it.
  std::shared_ptr<net::SharedDictionary> early_matching_dictionary_;
  // Copies the body to the client while a dictionary is stored from it.
  std::unique_ptr<SharedDictionaryDataPipeWriter> dictionary_writer_;
  // The completion held until the writer has finished.
  std::optional<lumom::LoadCompletionStatus> pending_completion_;
  bool completed_ = false;
  // Handles given to the preflight; a restarted request invalidates them.
  base::WeakHandleFactory<CorsURLLoader> weak_factory_{this};
  // The in-process client handed to the service factory's loaders.
  base::WeakHandleFactory<lumom::URLLoaderClient> client_weak_factory_{this};
  // The storage's early-matching answer; a restarted request keeps it.
  base::WeakHandleFactory<CorsURLLoader> early_match_weak_factory_{this};
  base::WeakHandleFactory<PreflightObserverSource> observer_weak_factory_{
      this};
};

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_CORS_URL_LOADER_H_
