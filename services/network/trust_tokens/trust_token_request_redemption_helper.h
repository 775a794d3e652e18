// Redemption: spends a stored token at its issuer and keeps the redemption
// record the issuer answers with. Which token is spent and where the record
// goes belong to the token store, reached through `RedemptionStore`.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_REDEMPTION_HELPER_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_REDEMPTION_HELPER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/time/clock_source.h"
#include "services/network/trust_tokens/cryptographers.h"
#include "trust_token_records.pb.h"
#include "services/network/trust_tokens/trust_token_request_helper.h"

namespace network {

// The store steps of redemption.
class RedemptionStore {
 public:
  struct Prepared {
    TrustTokenOperationStatus status;
    // With Ok: the headers carrying the request, and the key of the token
    // spent.
    std::optional<net::HttpRequestHeaders> headers;
    std::string token_verification_key;
  };
  virtual ~RedemptionStore() = default;
  virtual Prepared PrepareRedemption(const TrustTokenSuitableOrigin& issuer,
                                     const TrustTokenSuitableOrigin& top_level,
                                     int32_t redemption_option,
                                     RedemptionCryptographer* cryptographer) = 0;
  [[nodiscard]] virtual TrustTokenOperationStatus StoreRedemptionRecord(
      const TrustTokenSuitableOrigin& issuer,
      const TrustTokenSuitableOrigin& top_level,
      TrustTokenRedemptionRecord record) = 0;
};

class TrustTokenRequestRedemptionHelper : public TrustTokenRequestHelper {
 public:
  TrustTokenRequestRedemptionHelper(
      TrustTokenSuitableOrigin top_frame_origin, int32_t redemption_option,
      RedemptionStore* store,
      std::unique_ptr<RedemptionCryptographer> cryptographer,
      base::WallClockSource* clock, net::SourcedNetLog net_log = {});
  ~TrustTokenRequestRedemptionHelper() override;

  void Begin(const url::CanonicalURL& url, BeginDone done) override;
  void Finalize(TrustTokenResponseHeaders* headers, FinalizeDone done) override;
  TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) override;


 private:
  TrustTokenSuitableOrigin top_frame_origin_;
  int32_t redemption_option_;
  RedemptionStore* store_;
  std::unique_ptr<RedemptionCryptographer> cryptographer_;
  base::WallClockSource* clock_;
  std::optional<TrustTokenSuitableOrigin> issuer_;
  std::string token_verification_key_;
  net::SourcedNetLog net_log_;
};

// Removes every line named `name` (compared without case).
void RemoveResponseHeader(TrustTokenResponseHeaders* headers,
                          std::string_view name);
// The first comma-separated value of the first line named `name`, without
// the white space around it.
std::optional<std::string> FirstResponseHeaderValue(
    const TrustTokenResponseHeaders& headers, std::string_view name);

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_REDEMPTION_HELPER_H_
