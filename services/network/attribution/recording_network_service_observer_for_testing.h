// A network-service observer for the tests of the attribution helpers.

#ifndef SERVICES_NETWORK_ATTRIBUTION_RECORDING_NETWORK_SERVICE_OBSERVER_FOR_TESTING_H_
#define SERVICES_NETWORK_ATTRIBUTION_RECORDING_NETWORK_SERVICE_OBSERVER_FOR_TESTING_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"

namespace network {

// Records the shared-storage reports (keeping their replies) and the
// ad-auction event records a loader's helpers send.
class RecordingNetworkServiceObserver : public lumom::URLLoaderNetworkServiceObserver {
 public:
  // The arguments of one ReportSharedStorageWrites call, held by value so that a test can examine
  // them after the caller's own objects are gone.
  struct Report {
    lumom::OriginRecord origin;
    lumom::StorageMethodList methods;
    std::optional<lumom::LockNameRecord> lock;
  };

  // Stores the reply callback instead of running it, so a test decides when the observer answers.
  // Both vectors grow together: replies[i] belongs to reports[i].
  void ReportSharedStorageWrites(
      const lumom::OriginRecord& request_origin,
      const lumom::StorageMethodList& methods,
      const std::optional<lumom::LockNameRecord>& with_lock,
      ReportSharedStorageWritesCallback callback) override {
    reports.push_back({request_origin, methods, with_lock});
    replies.push_back(std::move(callback));
  }
  // The overrides with empty bodies only satisfy the interface. A callback given to one of them is
  // destroyed without being run, so code that waits for such an answer would not get it here.
  void ReportCertificateError(const lumom::URLRecord&, int32_t, bool,
                              const lumom::SSLInfoRecord&,
                              ReportCertificateErrorCallback) override {}
  void RequestClientCertificate(const std::optional<lumom::TokenRecord>&,
                                const lumom::CertificateRequestRecord&,
                                lumo::PendingRemoteHandle) override {}
  void RequestAuthCredentials(const std::optional<lumom::TokenRecord>&, int32_t,
                              bool, const lumom::URLRecord&,
                              const lumom::AuthChallengeRecord&,
                              const std::optional<lumom::ResponseHeadersRecord>&,
                              lumo::PendingRemoteHandle) override {}
  void AskPrivateNetworkPermission(int32_t, int32_t,
                                   AskPrivateNetworkPermissionCallback) override {}
  void AskLocalNetworkPermission(AskLocalNetworkPermissionCallback) override {}
  void ReportUrlEvent(const lumom::URLRecord&, const std::string&, int32_t, bool,
                      const std::optional<lumom::CookiePartitionKeyRecord>&,
                      ReportUrlEventCallback) override {}
  void ReportTimedRecord(const lumom::TimedReportRecord&,
                         ReportTimedRecordCallback) override {}
  void ReportDataUse(int32_t, const lumom::ByteCountRecord&,
                     const lumom::ByteCountRecord&) override {}
  // Records the call even when top_frame_origin is empty; the pair then keeps an empty optional,
  // which a test can tell apart from an opaque origin.
  void ReportEventRecordHeader(
      const lumom::EventHeaderRecord& header,
      const std::optional<lumom::OriginRecord>& top_frame_origin) override {
    event_records.emplace_back(header, top_frame_origin);
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  void ReportWebSocketAddressSpace(const lumom::URLRecord&, int32_t) override {}
  void ReportPrivateNetworkRequest(const lumom::URLRecord&, int32_t, int32_t,
                                   int32_t) override {}

  // In order of arrival, and kept until the observer is destroyed or a test clears them.
  std::vector<Report> reports;
  // Owns the callbacks together with what is bound into them. Running one takes std::move on the
  // element, after which that element is spent.
  std::vector<ReportSharedStorageWritesCallback> replies;
  // The header record comes first and the top-frame origin second, as in the arguments of the
  // call.
  std::vector<std::pair<lumom::EventHeaderRecord,
                        std::optional<lumom::OriginRecord>>>
      event_records;
};

}  // namespace network

#endif  // SERVICES_NETWORK_ATTRIBUTION_RECORDING_NETWORK_SERVICE_OBSERVER_FOR_TESTING_H_
