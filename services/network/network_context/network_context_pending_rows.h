#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_PENDING_ROWS_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_PENDING_ROWS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/network/public/bindings/network_context.lumom.h"

namespace network::internal {

using namespace ::network::lumom;

// The network context's methods whose components this program does not
// have (domain reliability, a shared-dictionary manager, URL rules and a
// delegate switch over a context made elsewhere, SCT auditing, device-bound
// session managers):
// each answers at once. A flag answers false, anything else its empty
// form; a pipe end passed in is closed, so its peer hears that nothing
// serves it. Every other method is NetworkContext's own.
class NetworkContextPendingRows : public lumom::NetworkContext {
 public:
  void ClearDomainReliability(const std::optional<ClearDataFilter>& filter,
                              int32_t mode,
                              ClearDomainReliabilityCallback callback) override;
  void ClearSharedDictionaryCache(
      const TimeRecord& start_time, const TimeRecord& end_time,
      const std::optional<ClearDataFilter>& filter,
      ClearSharedDictionaryCacheCallback callback) override;
  void ClearSharedDictionaryCacheForKey(
      const SiteAndTopSiteRecord& key,
      ClearSharedDictionaryCacheForKeyCallback callback) override;
  void SetAcceptLanguage(const std::string& value) override;
  void SetDelegateSwitch(bool enabled) override;
  void SetUrlRules(const URLPatternListsRecord& lists) override;
  void AddDomainReliabilityContext(
      const OriginRecord& origin, const URLRecord& upload_url,
      AddDomainReliabilityContextCallback callback) override;
  void ForceDomainReliabilityUploads(
      ForceDomainReliabilityUploadsCallback callback) override;
  void SetSctAuditingMode(uint32_t mode) override;
  void GetSharedDictionaryUsage(
      GetSharedDictionaryUsageCallback callback) override;
  void GetSharedDictionaries(const SiteAndTopSiteRecord& key,
                             GetSharedDictionariesCallback callback) override;
  void GetSharedDictionaryOrigins(
      const TimeRecord& start_time, const TimeRecord& end_time,
      GetSharedDictionaryOriginsCallback callback) override;
  void SetSharedDictionaryCacheLimit(uint64_t limit) override;
  void HasPreloadedSharedDictionaries(
      HasPreloadedSharedDictionariesCallback callback) override;
  void BindDeviceBoundSessionManager(
      lumo::PendingReceiverHandle receiver) override;
};

}  // namespace network::internal

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_PENDING_ROWS_H_
