#include "services/network/network_context/trust_token_query_service.h"

#include <optional>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

// The reader refuses a record that makes no origin, so every issuer that
// arrives here is one.
url::SecurityOrigin IssuerOf(const lumom::OriginRecord& record) {
  std::optional<url::SecurityOrigin> origin = lumom::OriginOf(record);
  CHECK(origin);
  return std::move(*origin);
}

lumom::TrustTokenQueryResult ToRecord(TokenQueryResult result) {
  lumom::TrustTokenQueryResult record;
  record.status = static_cast<int32_t>(result.status);
  record.answer = result.answer;
  return record;
}

template <typename Callback>
TrustTokenQueryAnswerer::QueryCallback Replying(Callback callback) {
  return base::BindSingleUse(
      [](Callback callback, TokenQueryResult result) {
        std::move(callback).Run(ToRecord(result));
      },
      std::move(callback));
}

}  // namespace

TrustTokenQueryService::TrustTokenQueryService(
    TrustTokenSuitableOrigin top_frame_origin, PendingTokenStore* pending_store)
    : answerer_(std::move(top_frame_origin), pending_store) {}

TrustTokenQueryService::~TrustTokenQueryService() = default;

void TrustTokenQueryService::AnswerFirstIssuerQuery(
    const lumom::OriginRecord& issuer,
    AnswerFirstIssuerQueryCallback callback) {
  answerer_.QueryTokens(IssuerOf(issuer), Replying(std::move(callback)));
}

void TrustTokenQueryService::AnswerSecondIssuerQuery(
    const lumom::OriginRecord& issuer,
    AnswerSecondIssuerQueryCallback callback) {
  answerer_.QueryRedemptionRecord(IssuerOf(issuer),
                                  Replying(std::move(callback)));
}

}  // namespace network
