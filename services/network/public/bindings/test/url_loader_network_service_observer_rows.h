#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_URL_LOADER_NETWORK_SERVICE_OBSERVER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_URL_LOADER_NETWORK_SERVICE_OBSERVER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.URLLoaderNetworkServiceObserver" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct URLLoaderNetworkServiceObserverRows {
  using Interface = URLLoaderNetworkServiceObserver;
  using Remote = URLLoaderNetworkServiceObserverRemote;
  using Receiver = URLLoaderNetworkServiceObserverReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 743775425, "ReportCertificateError", true},
      {1, 1309776035, "RequestClientCertificate", false},
      {2, 180232583, "RequestAuthCredentials", false},
      {3, 225862646, "AskPrivateNetworkPermission", true},
      {4, 2020642139, "AskLocalNetworkPermission", true},
      {5, 1259461970, "ReportUrlEvent", true},
      {6, 540976199, "ReportTimedRecord", true},
      {7, 1698519624, "ReportDataUse", false},
      {8, 546265701, "ReportSharedStorageWrites", true},
      {9, 910124797, "ReportEventRecordHeader", false},
      {10, 708215768, "Clone", false},
      {11, 721271515, "ReportWebSocketAddressSpace", false},
      {12, 966079176, "ReportPrivateNetworkRequest", false},
  };

  class Echoing : public URLLoaderNetworkServiceObserver, public EchoLog {
   public:
    void ReportCertificateError(const URLRecord& url, int32_t net_error, bool fatal, const SSLInfoRecord& ssl_info, ReportCertificateErrorCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportCertificateErrorParams(&written, url, net_error, fatal, ssl_info);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<int32_t>());
    }
    void RequestClientCertificate(const std::optional<TokenRecord>& window_id, const CertificateRequestRecord& cert_info, lumo::PendingRemoteHandle responder) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverRequestClientCertificateParams(&written, window_id, cert_info, std::move(responder));
      Keep(1, std::move(written));
    }
    void RequestAuthCredentials(const std::optional<TokenRecord>& window_id, int32_t request_id, bool first_auth_attempt, const URLRecord& url, const AuthChallengeRecord& challenge, const std::optional<ResponseHeadersRecord>& headers, lumo::PendingRemoteHandle responder) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverRequestAuthCredentialsParams(&written, window_id, request_id, first_auth_attempt, url, challenge, headers, std::move(responder));
      Keep(2, std::move(written));
    }
    void AskPrivateNetworkPermission(int32_t value_a, int32_t value_b, AskPrivateNetworkPermissionCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverAskPrivateNetworkPermissionParams(&written, value_a, value_b);
      Keep(3, std::move(written));
      std::move(callback).Run(Sample<int32_t>());
    }
    void AskLocalNetworkPermission(AskLocalNetworkPermissionCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverAskLocalNetworkPermissionParams(&written);
      Keep(4, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
    void ReportUrlEvent(const URLRecord& url, const std::string& text, int32_t value, bool flag, const std::optional<CookiePartitionKeyRecord>& partition_key, ReportUrlEventCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportUrlEventParams(&written, url, text, value, flag, partition_key);
      Keep(5, std::move(written));
      std::move(callback).Run();
    }
    void ReportTimedRecord(const TimedReportRecord& record, ReportTimedRecordCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportTimedRecordParams(&written, record);
      Keep(6, std::move(written));
      std::move(callback).Run();
    }
    void ReportDataUse(int32_t traffic_id, const ByteCountRecord& received, const ByteCountRecord& sent) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportDataUseParams(&written, traffic_id, received, sent);
      Keep(7, std::move(written));
    }
    void ReportSharedStorageWrites(const OriginRecord& request_origin, const StorageMethodList& methods, const std::optional<LockNameRecord>& with_lock, ReportSharedStorageWritesCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportSharedStorageWritesParams(&written, request_origin, methods, with_lock);
      Keep(8, std::move(written));
      std::move(callback).Run();
    }
    void ReportEventRecordHeader(const EventHeaderRecord& header, const std::optional<OriginRecord>& origin) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportEventRecordHeaderParams(&written, header, origin);
      Keep(9, std::move(written));
    }
    void Clone(lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverCloneParams(&written, std::move(receiver));
      Keep(10, std::move(written));
    }
    void ReportWebSocketAddressSpace(const URLRecord& url, int32_t address_space) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportWebSocketAddressSpaceParams(&written, url, address_space);
      Keep(11, std::move(written));
    }
    void ReportPrivateNetworkRequest(const URLRecord& url, int32_t client_space, int32_t resource_space, int32_t check_result) override {
      lumo::Message written(0, 0, 0);
      SerializeURLLoaderNetworkServiceObserverReportPrivateNetworkRequestParams(&written, url, client_space, resource_space, check_result);
      Keep(12, std::move(written));
    }
  };

  static void Call(int row, URLLoaderNetworkServiceObserver& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto url = Sample<URLRecord>();
        auto net_error = Sample<int32_t>();
        auto fatal = Sample<bool>();
        auto ssl_info = Sample<SSLInfoRecord>();
        callee.ReportCertificateError(url, net_error, fatal, ssl_info, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error) { lumo::Message reply(0, 0, 0); SerializeURLLoaderNetworkServiceObserverReportCertificateErrorResponseParams(&reply, net_error); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto window_id = Sample<std::optional<TokenRecord>>();
        auto cert_info = Sample<CertificateRequestRecord>();
        auto responder = Sample<lumo::PendingRemoteHandle>();
        callee.RequestClientCertificate(window_id, cert_info, std::move(responder));
        return;
      }
      case 2: {
        auto window_id = Sample<std::optional<TokenRecord>>();
        auto request_id = Sample<int32_t>();
        auto first_auth_attempt = Sample<bool>();
        auto url = Sample<URLRecord>();
        auto challenge = Sample<AuthChallengeRecord>();
        auto headers = Sample<std::optional<ResponseHeadersRecord>>();
        auto responder = Sample<lumo::PendingRemoteHandle>();
        callee.RequestAuthCredentials(window_id, request_id, first_auth_attempt, url, challenge, headers, std::move(responder));
        return;
      }
      case 3: {
        auto value_a = Sample<int32_t>();
        auto value_b = Sample<int32_t>();
        callee.AskPrivateNetworkPermission(value_a, value_b, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t decision) { lumo::Message reply(0, 0, 0); SerializeURLLoaderNetworkServiceObserverAskPrivateNetworkPermissionResponseParams(&reply, decision); (*replies)[3] = std::move(reply); }, replies));
        return;
      }
      case 4: {
        callee.AskLocalNetworkPermission(base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool granted) { lumo::Message reply(0, 0, 0); SerializeURLLoaderNetworkServiceObserverAskLocalNetworkPermissionResponseParams(&reply, granted); (*replies)[4] = std::move(reply); }, replies));
        return;
      }
      case 5: {
        auto url = Sample<URLRecord>();
        auto text = Sample<std::string>();
        auto value = Sample<int32_t>();
        auto flag = Sample<bool>();
        auto partition_key = Sample<std::optional<CookiePartitionKeyRecord>>();
        callee.ReportUrlEvent(url, text, value, flag, partition_key, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeURLLoaderNetworkServiceObserverReportUrlEventResponseParams(&reply); (*replies)[5] = std::move(reply); }, replies));
        return;
      }
      case 6: {
        auto record = Sample<TimedReportRecord>();
        callee.ReportTimedRecord(record, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeURLLoaderNetworkServiceObserverReportTimedRecordResponseParams(&reply); (*replies)[6] = std::move(reply); }, replies));
        return;
      }
      case 7: {
        auto traffic_id = Sample<int32_t>();
        auto received = Sample<ByteCountRecord>();
        auto sent = Sample<ByteCountRecord>();
        callee.ReportDataUse(traffic_id, received, sent);
        return;
      }
      case 8: {
        auto request_origin = Sample<OriginRecord>();
        auto methods = Sample<StorageMethodList>();
        auto with_lock = Sample<std::optional<LockNameRecord>>();
        callee.ReportSharedStorageWrites(request_origin, methods, with_lock, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeURLLoaderNetworkServiceObserverReportSharedStorageWritesResponseParams(&reply); (*replies)[8] = std::move(reply); }, replies));
        return;
      }
      case 9: {
        auto header = Sample<EventHeaderRecord>();
        auto origin = Sample<std::optional<OriginRecord>>();
        callee.ReportEventRecordHeader(header, origin);
        return;
      }
      case 10: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        callee.Clone(std::move(receiver));
        return;
      }
      case 11: {
        auto url = Sample<URLRecord>();
        auto address_space = Sample<int32_t>();
        callee.ReportWebSocketAddressSpace(url, address_space);
        return;
      }
      case 12: {
        auto url = Sample<URLRecord>();
        auto client_space = Sample<int32_t>();
        auto resource_space = Sample<int32_t>();
        auto check_result = Sample<int32_t>();
        callee.ReportPrivateNetworkRequest(url, client_space, resource_space, check_result);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto url = Sample<URLRecord>();
        auto net_error = Sample<int32_t>();
        auto fatal = Sample<bool>();
        auto ssl_info = Sample<SSLInfoRecord>();
        SerializeURLLoaderNetworkServiceObserverReportCertificateErrorParams(message, url, net_error, fatal, ssl_info);
        return;
      }
      case 1: {
        auto window_id = Sample<std::optional<TokenRecord>>();
        auto cert_info = Sample<CertificateRequestRecord>();
        auto responder = Sample<lumo::PendingRemoteHandle>();
        SerializeURLLoaderNetworkServiceObserverRequestClientCertificateParams(message, window_id, cert_info, std::move(responder));
        return;
      }
      case 2: {
        auto window_id = Sample<std::optional<TokenRecord>>();
        auto request_id = Sample<int32_t>();
        auto first_auth_attempt = Sample<bool>();
        auto url = Sample<URLRecord>();
        auto challenge = Sample<AuthChallengeRecord>();
        auto headers = Sample<std::optional<ResponseHeadersRecord>>();
        auto responder = Sample<lumo::PendingRemoteHandle>();
        SerializeURLLoaderNetworkServiceObserverRequestAuthCredentialsParams(message, window_id, request_id, first_auth_attempt, url, challenge, headers, std::move(responder));
        return;
      }
      case 3: {
        auto value_a = Sample<int32_t>();
        auto value_b = Sample<int32_t>();
        SerializeURLLoaderNetworkServiceObserverAskPrivateNetworkPermissionParams(message, value_a, value_b);
        return;
      }
      case 4: {
        SerializeURLLoaderNetworkServiceObserverAskLocalNetworkPermissionParams(message);
        return;
      }
      case 5: {
        auto url = Sample<URLRecord>();
        auto text = Sample<std::string>();
        auto value = Sample<int32_t>();
        auto flag = Sample<bool>();
        auto partition_key = Sample<std::optional<CookiePartitionKeyRecord>>();
        SerializeURLLoaderNetworkServiceObserverReportUrlEventParams(message, url, text, value, flag, partition_key);
        return;
      }
      case 6: {
        auto record = Sample<TimedReportRecord>();
        SerializeURLLoaderNetworkServiceObserverReportTimedRecordParams(message, record);
        return;
      }
      case 7: {
        auto traffic_id = Sample<int32_t>();
        auto received = Sample<ByteCountRecord>();
        auto sent = Sample<ByteCountRecord>();
        SerializeURLLoaderNetworkServiceObserverReportDataUseParams(message, traffic_id, received, sent);
        return;
      }
      case 8: {
        auto request_origin = Sample<OriginRecord>();
        auto methods = Sample<StorageMethodList>();
        auto with_lock = Sample<std::optional<LockNameRecord>>();
        SerializeURLLoaderNetworkServiceObserverReportSharedStorageWritesParams(message, request_origin, methods, with_lock);
        return;
      }
      case 9: {
        auto header = Sample<EventHeaderRecord>();
        auto origin = Sample<std::optional<OriginRecord>>();
        SerializeURLLoaderNetworkServiceObserverReportEventRecordHeaderParams(message, header, origin);
        return;
      }
      case 10: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeURLLoaderNetworkServiceObserverCloneParams(message, std::move(receiver));
        return;
      }
      case 11: {
        auto url = Sample<URLRecord>();
        auto address_space = Sample<int32_t>();
        SerializeURLLoaderNetworkServiceObserverReportWebSocketAddressSpaceParams(message, url, address_space);
        return;
      }
      case 12: {
        auto url = Sample<URLRecord>();
        auto client_space = Sample<int32_t>();
        auto resource_space = Sample<int32_t>();
        auto check_result = Sample<int32_t>();
        SerializeURLLoaderNetworkServiceObserverReportPrivateNetworkRequestParams(message, url, client_space, resource_space, check_result);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto net_error = Sample<int32_t>();
        SerializeURLLoaderNetworkServiceObserverReportCertificateErrorResponseParams(message, net_error);
        return true;
      }
      case 3: {
        auto decision = Sample<int32_t>();
        SerializeURLLoaderNetworkServiceObserverAskPrivateNetworkPermissionResponseParams(message, decision);
        return true;
      }
      case 4: {
        auto granted = Sample<bool>();
        SerializeURLLoaderNetworkServiceObserverAskLocalNetworkPermissionResponseParams(message, granted);
        return true;
      }
      case 5: {
        SerializeURLLoaderNetworkServiceObserverReportUrlEventResponseParams(message);
        return true;
      }
      case 6: {
        SerializeURLLoaderNetworkServiceObserverReportTimedRecordResponseParams(message);
        return true;
      }
      case 8: {
        SerializeURLLoaderNetworkServiceObserverReportSharedStorageWritesResponseParams(message);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_URL_LOADER_NETWORK_SERVICE_OBSERVER_ROWS_H_
