// The serving side of one subresource web bundle: `WebBundleURLLoaderFactory`
// watches the bundle's download through `BundleFetchClient`, keeps its body
// in a `BundleDataSource`, asks a bundle parser (over its interface) for the
// metadata and the inner responses, and answers each `BundleSubresourceLoader`
// with the inner response of its URL. Everything runs on the IO thread.

#ifndef SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_URL_LOADER_FACTORY_H_
#define SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_URL_LOADER_FACTORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "components/web_package/bundle_records.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/orb_response_analyzer.h"
#include "services/network/public/bindings/parsed_headers.lumom.h"
#include "services/network/public/bindings/small_services.lumom.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "services/network/public/bindings/web_bundle_parser.lumom.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/web_bundle/bundle_data_source.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// The error kinds the bundle's owner is told of.
enum class WebBundleErrorKind : int32_t {
  kMetadataParseFailed = 0,
  kResponseParseFailed = 1,
  kResourceMissing = 2,
  kMemoryQuotaExceeded = 3,
  kServingRequirementsUnmet = 4,
  kBundleFetchFailed = 5,
  kBundleRedirected = 6,
  kFormatDeprecated = 7,
};

// The result of one bundle's load, recorded once in
// "SubresourceWebBundles.LoadResult".
enum class WebBundleLoadResult : int32_t {
  kSuccess = 0,
  kMetadataParseFailed = 1,
  kMemoryQuotaExceeded = 2,
  kServingRequirementsUnmet = 3,
  kBundleFetchFailed = 4,
  kBundleRedirected = 5,
};
inline constexpr int32_t kWebBundleLoadResultLimit = 6;

inline constexpr char kBundleRedirectedMessage[] =
    "URL redirection of Subresource Web Bundles is currently not supported.";
inline constexpr char kBundleFetchFailedMessage[] =
    "Failed to fetch the Web Bundle.";

// Whether an index URL, resolved against the bundle URL, may be served:
// http(s), or "uuid-in-package:" and a UUID.
bool IsAllowedIndexUrl(const url::CanonicalURL& bundle_url,
                       const url::CanonicalURL& entry_url);

// The header text of an inner response, in the raw NUL-separated form.
std::string BuildHeaderText(const web_package::BundleResponse& response);

class WebBundleURLLoaderFactory;

// The URL loader end of one subresource request. It owns itself and ends
// with exactly one completion, or silently when its pipe or its header
// client goes away; either way it runs its will-be-deleted callback first.
class BundleSubresourceLoader : public lumom::URLLoader {
 public:
  using WillBeDeleted = base::SingleUseCallback<void(BundleSubresourceLoader*)>;

  // Binds the pipes and copies what it needs of `request`. `arrival` and
  // `arrival_wall` are when the request reached the manager.
  static base::WeakHandle<BundleSubresourceLoader> Create(
      lumo::PendingReceiverHandle receiver, const lumom::ResourceRequest& request,
      lumo::PendingRemoteHandle client,
      lumo::PendingRemoteHandle trusted_header_client,
      base::MonotonicTime arrival, base::WallTime arrival_wall,
      WillBeDeleted will_be_deleted);

  // lumom::URLLoader: no redirect is ever reported, so a follow-redirect
  // is a bad message, and the loader ends silently; priorities mean
  // nothing here.
  void FollowRedirect(const std::vector<std::string>& removed_headers,
                      const lumom::HttpRequestHeadersRecord& modified_headers,
                      const lumom::HttpRequestHeadersRecord& modified_cors_exempt,
                      const std::optional<lumom::URLRecord>& new_url) override;
  void SetPriority(int32_t priority, int32_t intra_priority_value) override;

  const url::CanonicalURL& url() const { return url_; }
  const url::CanonicalURL& bundle_url() const { return bundle_url_; }
  int32_t mode() const { return mode_; }
  const std::optional<url::SecurityOrigin>& initiator() const {
    return initiator_;
  }
  int32_t destination() const { return destination_; }
  const lumom::HttpRequestHeadersRecord& request_headers() const {
    return request_headers_;
  }
  bool has_trusted_params() const { return has_trusted_params_; }
  lumom::TrustedHeaderClient* header_client();
  lumom::LoadTimingRecord& load_timing() { return load_timing_; }
  void set_header_length(uint64_t n) { header_length_ = n; }
  void set_body_length(uint64_t n) { body_length_ = n; }

  // The endings.
  void CompleteWithError(int32_t error);
  void FinishBlocked(int32_t error, std::optional<int32_t> reason);
  // The head without its headers and an empty body, then a completion
  // with OK: what a client sees of a response that blocking withheld.
  void DeliverEmptyBlockedResponse(lumom::URLResponseInfo head);
  // Hands the head and the body's consumer end to the client.
  void SendResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body);
  void OnBodyWritten(LumoResult result);

 private:
  BundleSubresourceLoader(lumo::PendingReceiverHandle receiver,
                          const lumom::ResourceRequest& request,
                          lumo::PendingRemoteHandle client,
                          lumo::PendingRemoteHandle trusted_header_client,
                          base::MonotonicTime arrival,
                          base::WallTime arrival_wall,
                          WillBeDeleted will_be_deleted);
  friend class base::SequencedTaskRunner;
  ~BundleSubresourceLoader() override;
  void Complete(const lumom::LoadCompletionStatus& status);
  // Runs the will-be-deleted callback and deletes the loader soon; nothing
  // reaches it afterwards.
  void Destroy();

  // Each unbound when the caller gave no such pipe; without a client the
  // load runs unheard.
  lumom::URLLoaderBindableReceiver receiver_;
  lumom::URLLoaderClientBindableRemote client_;
  std::unique_ptr<lumom::TrustedHeaderClientRemote> header_client_;
  url::CanonicalURL url_;
  url::CanonicalURL bundle_url_;
  int32_t mode_ = 0;
  std::optional<url::SecurityOrigin> initiator_;
  int32_t destination_ = 0;
  lumom::HttpRequestHeadersRecord request_headers_;
  bool has_trusted_params_ = false;
  lumom::LoadTimingRecord load_timing_;
  uint64_t body_length_ = 0;
  uint64_t header_length_ = 0;
  WillBeDeleted will_be_deleted_;
  bool ended_ = false;
  base::WeakHandleFactory<BundleSubresourceLoader> weak_factory_{this};
};

class WebBundleURLLoaderFactory {
 public:
  // `bundle_handle` is the factory's own remote of the bundle owner's
  // handle. When `bundle_url` differs from `token_bundle_url` the factory
  // fails at once as redirected.
  WebBundleURLLoaderFactory(
      const url::CanonicalURL& bundle_url,
      const url::CanonicalURL& token_bundle_url,
      std::unique_ptr<lumom::WebBundleHandleRemote> bundle_handle,
      std::unique_ptr<BundleMemoryQuotaConsumer> quota,
      const lumom::EmbedderPolicyRecord& embedder_policy,
      CorpViolationReporter* embedder_policy_reporter);
  WebBundleURLLoaderFactory(const WebBundleURLLoaderFactory&) = delete;
  WebBundleURLLoaderFactory& operator=(const WebBundleURLLoaderFactory&) = delete;
  // Loaders still waiting for the metadata complete with ERR_FAILED.
  ~WebBundleURLLoaderFactory();

  // The client the bundle fetch is to report to, wrapping `client`; an
  // invalid one (after completing `client`) when the factory has failed.
  lumo::PendingRemoteHandle WrapBundleFetchClient(lumo::PendingRemoteHandle client);

  void StartLoader(base::WeakHandle<BundleSubresourceLoader> loader);

  // From the bundle fetch's client and the data source.
  void TakeBundleBody(lumo::ScopedHandle body);
  void OnBundleBodyComplete();
  void OnBundleFetchFailed();
  void FailBundle(WebBundleLoadResult result, WebBundleErrorKind kind,
                  const std::string& message);

  bool has_failed() const {
    return load_result_ && *load_result_ != WebBundleLoadResult::kSuccess;
  }
  const std::optional<WebBundleLoadResult>& load_result() const {
    return load_result_;
  }
  const url::CanonicalURL& bundle_url() const { return bundle_url_; }
  // The factory's remote of the owner's handle; null without one.
  lumom::WebBundleHandleRemote* bundle_handle() { return bundle_handle_.get(); }
  base::WeakHandle<WebBundleURLLoaderFactory> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  void ReportLoadResultOnce(WebBundleLoadResult result);
  void ReportError(WebBundleErrorKind kind, const std::string& message);
  void OnMemoryQuotaExceeded();
  void OnMetadataParsed(
      const std::optional<web_package::lumom::BundleMetadataRecord>& metadata,
      const std::optional<web_package::lumom::BundleParseErrorRecord>& error);
  void AdmitLoader(base::WeakHandle<BundleSubresourceLoader> loader);
  void OnRequestHeadersAnswered(base::WeakHandle<BundleSubresourceLoader> loader,
                                int32_t result);
  void ServeFromBundle(base::WeakHandle<BundleSubresourceLoader> loader);
  void OnResponseParsed(
      base::WeakHandle<BundleSubresourceLoader> loader,
      const std::optional<web_package::lumom::BundleResponseRecord>& response,
      const std::optional<web_package::lumom::BundleParseErrorRecord>& error);
  void OnHeadersReceivedAnswered(base::WeakHandle<BundleSubresourceLoader> loader,
                                 std::string header_text, uint64_t payload_offset,
                                 uint64_t payload_length, int32_t result,
                                 const std::optional<std::string>& headers);
  void DeliverResponse(base::WeakHandle<BundleSubresourceLoader> loader,
                       const std::string& header_text, uint64_t payload_offset,
                       uint64_t payload_length);

  const url::CanonicalURL bundle_url_;
  std::unique_ptr<lumom::WebBundleHandleRemote> bundle_handle_;
  std::unique_ptr<BundleMemoryQuotaConsumer> quota_;
  const ClientPolicy embedder_policy_;
  CorpViolationReporter* const embedder_policy_reporter_;
  std::optional<WebBundleLoadResult> load_result_;
  std::unique_ptr<BundleDataSource> data_source_;
  std::unique_ptr<web_package::lumom::WebBundleParserRemote> parser_;
  std::optional<web_package::BundleMetadata> metadata_;
  bool data_completed_ = false;
  std::vector<base::WeakHandle<BundleSubresourceLoader>> waiting_loaders_;
  // What opaque response blocking remembers across this bundle's inner
  // responses.
  OrbMediaUrlSet orb_media_urls_;
  base::WeakHandleFactory<WebBundleURLLoaderFactory> weak_factory_{this};
};

// Sits between the bundle's download and the client it was given: checks
// the bundle response, keeps its body for the factory and hands the client
// an empty body. Owns itself through its pipe.
class BundleFetchClient : public lumom::URLLoaderClient {
 public:
  static lumo::PendingRemoteHandle Create(
      base::WeakHandle<WebBundleURLLoaderFactory> factory,
      lumo::PendingRemoteHandle wrapped);

  void OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) override;
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>& cached_metadata) override;
  void OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                  const lumom::URLResponseInfo& head) override;
  void OnUploadProgress(int64_t current_position, int64_t total_size,
                        OnUploadProgressCallback callback) override;
  void OnTransferSize(int32_t transfer_size_diff) override;
  void OnComplete(const lumom::LoadCompletionStatus& status) override;

 private:
  BundleFetchClient(base::WeakHandle<WebBundleURLLoaderFactory> factory,
                    lumo::PendingRemoteHandle wrapped);
  friend class base::SequencedTaskRunner;
  ~BundleFetchClient() override;
  // Binds the receiver to a new pipe and returns its other end.
  lumo::PendingRemoteHandle BindNewPipe();
  // The wrapped client's proxy; null when it was given invalid, and then
  // nothing is passed on.
  lumom::URLLoaderClientProxy* Wrapped();

  base::WeakHandle<WebBundleURLLoaderFactory> factory_;
  lumom::URLLoaderClientBindableRemote wrapped_;
  lumom::URLLoaderClientBindableReceiver receiver_{this};
  bool completed_ = false;
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_BUNDLE_WEB_BUNDLE_URL_LOADER_FACTORY_H_
