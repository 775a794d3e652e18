// Runs one private-state-token operation for one URL loader: asks the
// factory for a helper, begins it before the request starts and finalizes
// it on the response headers, turning statuses into network errors (-506,
// or -507 for an operation fulfilled without sending the request).

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_LOADER_INTERCEPTOR_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_LOADER_INTERCEPTOR_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "services/network/trust_tokens/trust_token_request_helper_factory.h"

namespace network {

struct TokenAccessDetails {
  TrustTokenOperationType type = TrustTokenOperationType::kIssuance;
  url::SecurityOrigin origin;
  // The request URL's origin; absent for signing.
  std::optional<url::SecurityOrigin> issuer;
  bool blocked = false;
};

inline constexpr int kLoadFlagBypassCache = 2;

class TrustTokenLoaderInterceptor {
 public:
  using AccessObserver = base::ReusableCallback<void(const TokenAccessDetails&)>;
  // Yields the client's observer, or a null callback for none.
  using AccessObserverGetter = base::SingleUseCallback<AccessObserver()>;
  using ReportCallback = base::ReusableCallback<void(const TokenOperationReport&)>;
  // Yields the loader's report callback, or a null callback for none.
  using ReportGetter = base::SingleUseCallback<ReportCallback()>;
  // Headers to add, or the network error that ends the request.
  using BeginDone = base::SingleUseCallback<void(
      std::optional<net::HttpRequestHeaders>, int)>;
  using FinalizeDone = base::SingleUseCallback<void(int)>;

  explicit TrustTokenLoaderInterceptor(
      std::unique_ptr<TrustTokenRequestHelperFactory> factory);
  ~TrustTokenLoaderInterceptor();

  // BYPASS_CACHE for issuance and redemption, nothing for signing.
  static int ExtraLoadFlags(const TokenOperationParams& params);

  void BeginOperation(TrustTokenOperationType type,
                      const url::CanonicalURL& request_url,
                      const url::SecurityOrigin& top_frame_origin,
                      const std::vector<std::string>& request_header_names,
                      const TokenOperationParams& params,
                      const net::SourcedNetLog& net_log,
                      AccessObserverGetter access_observer_getter,
                      ReportGetter report_getter, BeginDone done);
  // Only after `BeginOperation` answered with headers.
  void FinalizeOperation(TrustTokenResponseHeaders* response_headers,
                         FinalizeDone done);
  // The outcome of the operation's last step so far; none before the first
  // step ends.
  std::optional<TrustTokenOperationStatus> last_status() const {
    return last_status_;
  }

 private:
  void OnHelper(AccessObserverGetter access_observer_getter, BeginDone done,
                url::CanonicalURL request_url,
                url::SecurityOrigin top_frame_origin,
                TrustTokenOperationStatus status,
                std::unique_ptr<TrustTokenRequestHelper> helper);
  void OnBegun(BeginDone done, std::optional<net::HttpRequestHeaders> headers,
               TrustTokenOperationStatus status);
  void OnFinalized(FinalizeDone done, TrustTokenOperationStatus status);
  void Report();

  std::unique_ptr<TrustTokenRequestHelperFactory> factory_;
  std::unique_ptr<TrustTokenRequestHelper> helper_;
  std::optional<TrustTokenOperationType> type_;
  ReportGetter report_getter_;
  std::optional<TrustTokenOperationStatus> last_status_;
  base::WeakHandleFactory<TrustTokenLoaderInterceptor> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_LOADER_INTERCEPTOR_H_
