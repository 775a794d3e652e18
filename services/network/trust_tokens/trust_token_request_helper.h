// One private-state-token operation on one request, and the report of its
// result.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_HELPER_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_HELPER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "net/http/http_request_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/log/sourced_net_log.h"
#include "services/network/trust_tokens/pending_token_store.h"
#include "services/network/trust_tokens/suitable_origin.h"
#include "services/network/trust_tokens/trust_token_types.h"
#include "url/canonical_url.h"

namespace network {

struct TokenOperationReport {
  TrustTokenOperationType type = TrustTokenOperationType::kIssuance;
  TrustTokenOperationStatus status = TrustTokenOperationStatus::kOk;
  std::optional<url::SecurityOrigin> top_level_origin;
  std::optional<url::SecurityOrigin> issuer;
  std::optional<int> issued_token_count;
};

// The response headers a helper may read and strip, as name and value
// lines in order.
using TrustTokenResponseHeaders = std::vector<std::pair<std::string, std::string>>;

class TrustTokenRequestHelper {
 public:
  // With status Ok, the headers to add to the request.
  using BeginDone = base::SingleUseCallback<void(
      std::optional<net::HttpRequestHeaders>, TrustTokenOperationStatus)>;
  using FinalizeDone = base::SingleUseCallback<void(TrustTokenOperationStatus)>;

  virtual ~TrustTokenRequestHelper() = default;
  virtual void Begin(const url::CanonicalURL& url, BeginDone done) = 0;
  virtual void Finalize(TrustTokenResponseHeaders* headers,
                        FinalizeDone done) = 0;
  virtual TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) = 0;
};

// Ends the network event of an operation step: with the parameter
// "outcome" when the step has one to tell, plainly otherwise.
void EndTokenOperationEvent(net::SourcedNetLog& net_log,
                            net::NetLogEventType type,
                            std::string_view outcome = {});

// Attaches the stored redemption records of the request's issuers. Never
// fails: every path ends with Ok and a "Sec-Redemption-Record" header.
class TrustTokenRequestSigningHelper : public TrustTokenRequestHelper {
 public:
  struct Params {
    std::vector<TrustTokenSuitableOrigin> issuers;
    TrustTokenSuitableOrigin top_level;
  };

  TrustTokenRequestSigningHelper(TokenStore* store, Params params,
                                 net::SourcedNetLog net_log = {});

  void Begin(const url::CanonicalURL& url, BeginDone done) override;
  void Finalize(TrustTokenResponseHeaders* headers, FinalizeDone done) override;
  TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) override;


 private:
  TokenStore* store_;
  Params params_;
  net::SourcedNetLog net_log_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_HELPER_H_
