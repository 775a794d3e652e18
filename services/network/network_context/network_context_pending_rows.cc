/*
 * Answers the network context calls that have nothing behind them here. Methods that take a
 * callback run it before they return, so the reply waits on no other work; methods without one
 * drop their arguments. No state is kept between calls, so a setter has no influence on a later
 * query and the calls may come in any order.
 */
#include "services/network/network_context/network_context_pending_rows.h"

#include <utility>

namespace network::internal {

// Row 24.
void NetworkContextPendingRows::ClearDomainReliability(
    const std::optional<ClearDataFilter>&, int32_t,
    ClearDomainReliabilityCallback callback) {
  // The callback is moved from because it is run once. The reply means only that the call is
  // finished; the filter and the mode are not looked at.
  std::move(callback).Run();
}

// Row 25.
void NetworkContextPendingRows::ClearSharedDictionaryCache(
    const TimeRecord&, const TimeRecord&, const std::optional<ClearDataFilter>&,
    ClearSharedDictionaryCacheCallback callback) {
  std::move(callback).Run();
}

// Row 26.
void NetworkContextPendingRows::ClearSharedDictionaryCacheForKey(
    const SiteAndTopSiteRecord&,
    ClearSharedDictionaryCacheForKeyCallback callback) {
  std::move(callback).Run();
}

// Row 35.
void NetworkContextPendingRows::SetAcceptLanguage(const std::string&) {}

// Row 36.
void NetworkContextPendingRows::SetDelegateSwitch(bool) {}

// Row 37.
void NetworkContextPendingRows::SetUrlRules(const URLPatternListsRecord&) {}

// Row 71.
void NetworkContextPendingRows::AddDomainReliabilityContext(
    const OriginRecord&, const URLRecord&,
    AddDomainReliabilityContextCallback callback) {
  std::move(callback).Run();
}

// Row 72.
void NetworkContextPendingRows::ForceDomainReliabilityUploads(
    ForceDomainReliabilityUploadsCallback callback) {
  std::move(callback).Run();
}

// Row 73.
void NetworkContextPendingRows::SetSctAuditingMode(uint32_t) {}

// Row 75.
void NetworkContextPendingRows::GetSharedDictionaryUsage(
    GetSharedDictionaryUsageCallback callback) {
  // An empty list is a normal reply, so a caller that loops over the usage simply finds nothing.
  std::move(callback).Run(std::vector<DictionaryUsageRecord>{});
}

// Row 76.
void NetworkContextPendingRows::GetSharedDictionaries(
    const SiteAndTopSiteRecord&, GetSharedDictionariesCallback callback) {
  std::move(callback).Run(std::vector<SharedDictionaryInfoRecord>{});
}

// Row 77.
void NetworkContextPendingRows::GetSharedDictionaryOrigins(
    const TimeRecord&, const TimeRecord&,
    GetSharedDictionaryOriginsCallback callback) {
  // The two times are ignored: every range, even an inverted one, gets the same empty list.
  std::move(callback).Run(std::vector<OriginRecord>{});
}

// Row 78.
void NetworkContextPendingRows::SetSharedDictionaryCacheLimit(uint64_t) {}

// Row 80.
void NetworkContextPendingRows::HasPreloadedSharedDictionaries(
    HasPreloadedSharedDictionariesCallback callback) {
  std::move(callback).Run(false);
}

// Row 88.
void NetworkContextPendingRows::BindDeviceBoundSessionManager(
    lumo::PendingReceiverHandle) {}

}  // namespace network::internal
