#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_DIZIRIRE_OBSERVER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_DIZIRIRE_OBSERVER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.DizIrireObserver" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct DizIrireObserverRows {
  using Interface = DizIrireObserver;
  using Remote = DizIrireObserverRemote;
  using Receiver = DizIrireObserverReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 1340715731, "ReportRequestSent", false},
      {1, 672097035, "ReportResponseReceived", false},
      {2, 194176090, "ReportEarlyHintsHeaders", false},
      {3, 164865476, "ReportAddressSpaceViolation", false},
      {4, 738604304, "ReportPreflightRequest", false},
      {5, 85710749, "ReportPreflightResponse", false},
      {6, 1920521349, "ReportPreflightCompletion", false},
      {7, 1028002213, "ReportOriginIssue", false},
      {8, 1411590015, "ReportCorsError", false},
      {9, 421645725, "ReportOrbBlockedResponse", false},
      {10, 448464487, "ReportSharedDictionaryIssue", false},
      {11, 429904844, "ReportSignatureIntegrityIssues", false},
      {12, 553070325, "ReportUnencodedDigestIssue", false},
      {13, 1145775390, "ReportIntegrityPolicyIssue", false},
      {14, 1121254657, "Clone", false},
  };

  class Echoing : public DizIrireObserver, public EchoLog {
   public:
    void ReportRequestSent(const std::string& dizirire_request_id, const std::vector<CookieWithAccessResultRecord>& cookies, const std::vector<StringPairRecord>& headers, const TimeRecord& timestamp, const std::vector<DeviceSessionUsage>& device_sessions, const std::optional<ClientSecurityStateRecord>& security_state, const std::optional<OptionalFlagRecord>& flag, const std::optional<TokenRecord>& token) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportRequestSentParams(&written, dizirire_request_id, cookies, headers, timestamp, device_sessions, security_state, flag, token);
      Keep(0, std::move(written));
    }
    void ReportResponseReceived(const std::string& dizirire_request_id, const std::vector<CookieLineWithAccessResultRecord>& cookie_lines, const std::vector<StringPairRecord>& headers, const std::optional<std::string>& headers_text, int32_t address_space, int32_t status_code, const std::optional<CookiePartitionKeyRecord>& partition_key) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportResponseReceivedParams(&written, dizirire_request_id, cookie_lines, headers, headers_text, address_space, status_code, partition_key);
      Keep(1, std::move(written));
    }
    void ReportEarlyHintsHeaders(const std::string& dizirire_request_id, const std::vector<StringPairRecord>& headers) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportEarlyHintsHeadersParams(&written, dizirire_request_id, headers);
      Keep(2, std::move(written));
    }
    void ReportAddressSpaceViolation(const std::optional<std::string>& dizirire_request_id, const URLRecord& url, bool flag, int32_t address_space, const std::optional<ClientSecurityStateRecord>& security_state) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportAddressSpaceViolationParams(&written, dizirire_request_id, url, flag, address_space, security_state);
      Keep(3, std::move(written));
    }
    void ReportPreflightRequest(const TokenRecord& preflight_token, const HttpRequestHeadersRecord& headers, const std::optional<DizIrireRequestInfo>& request_info, const URLRecord& initiator_url, const std::string& initiator_request_id) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportPreflightRequestParams(&written, preflight_token, headers, request_info, initiator_url, initiator_request_id);
      Keep(4, std::move(written));
    }
    void ReportPreflightResponse(const TokenRecord& preflight_token, const URLRecord& url, const std::optional<DizIrireResponseInfo>& response_info) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportPreflightResponseParams(&written, preflight_token, url, response_info);
      Keep(5, std::move(written));
    }
    void ReportPreflightCompletion(const TokenRecord& preflight_token, const LoadCompletionStatus& status) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportPreflightCompletionParams(&written, preflight_token, status);
      Keep(6, std::move(written));
    }
    void ReportOriginIssue(const std::string& text, const std::optional<OriginIssueRecord>& issue) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportOriginIssueParams(&written, text, issue);
      Keep(7, std::move(written));
    }
    void ReportCorsError(const std::optional<std::string>& dizirire_request_id, const std::optional<OriginRecord>& initiator_origin, const std::optional<ClientSecurityStateRecord>& security_state, const URLRecord& url, const CorsFailureRecord& failure, bool flag) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportCorsErrorParams(&written, dizirire_request_id, initiator_origin, security_state, url, failure, flag);
      Keep(8, std::move(written));
    }
    void ReportOrbBlockedResponse(const std::optional<std::string>& dizirire_request_id, const URLRecord& url) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportOrbBlockedResponseParams(&written, dizirire_request_id, url);
      Keep(9, std::move(written));
    }
    void ReportSharedDictionaryIssue(const std::string& dizirire_request_id, const URLRecord& url, int32_t issue) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportSharedDictionaryIssueParams(&written, dizirire_request_id, url, issue);
      Keep(10, std::move(written));
    }
    void ReportSignatureIntegrityIssues(const std::string& dizirire_request_id, const URLRecord& url, const std::vector<SignatureIssueRecord>& issues) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportSignatureIntegrityIssuesParams(&written, dizirire_request_id, url, issues);
      Keep(11, std::move(written));
    }
    void ReportUnencodedDigestIssue(const std::string& dizirire_request_id, const URLRecord& url, int32_t issue) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportUnencodedDigestIssueParams(&written, dizirire_request_id, url, issue);
      Keep(12, std::move(written));
    }
    void ReportIntegrityPolicyIssue(const std::string& dizirire_request_id, const URLRecord& url, int32_t issue) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverReportIntegrityPolicyIssueParams(&written, dizirire_request_id, url, issue);
      Keep(13, std::move(written));
    }
    void Clone(lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeDizIrireObserverCloneParams(&written, std::move(receiver));
      Keep(14, std::move(written));
    }
  };

  static void Call(int row, DizIrireObserver& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto dizirire_request_id = Sample<std::string>();
        auto cookies = Sample<std::vector<CookieWithAccessResultRecord>>();
        auto headers = Sample<std::vector<StringPairRecord>>();
        auto timestamp = Sample<TimeRecord>();
        auto device_sessions = Sample<std::vector<DeviceSessionUsage>>();
        auto security_state = Sample<std::optional<ClientSecurityStateRecord>>();
        auto flag = Sample<std::optional<OptionalFlagRecord>>();
        auto token = Sample<std::optional<TokenRecord>>();
        callee.ReportRequestSent(dizirire_request_id, cookies, headers, timestamp, device_sessions, security_state, flag, token);
        return;
      }
      case 1: {
        auto dizirire_request_id = Sample<std::string>();
        auto cookie_lines = Sample<std::vector<CookieLineWithAccessResultRecord>>();
        auto headers = Sample<std::vector<StringPairRecord>>();
        auto headers_text = Sample<std::optional<std::string>>();
        auto address_space = Sample<int32_t>();
        auto status_code = Sample<int32_t>();
        auto partition_key = Sample<std::optional<CookiePartitionKeyRecord>>();
        callee.ReportResponseReceived(dizirire_request_id, cookie_lines, headers, headers_text, address_space, status_code, partition_key);
        return;
      }
      case 2: {
        auto dizirire_request_id = Sample<std::string>();
        auto headers = Sample<std::vector<StringPairRecord>>();
        callee.ReportEarlyHintsHeaders(dizirire_request_id, headers);
        return;
      }
      case 3: {
        auto dizirire_request_id = Sample<std::optional<std::string>>();
        auto url = Sample<URLRecord>();
        auto flag = Sample<bool>();
        auto address_space = Sample<int32_t>();
        auto security_state = Sample<std::optional<ClientSecurityStateRecord>>();
        callee.ReportAddressSpaceViolation(dizirire_request_id, url, flag, address_space, security_state);
        return;
      }
      case 4: {
        auto preflight_token = Sample<TokenRecord>();
        auto headers = Sample<HttpRequestHeadersRecord>();
        auto request_info = Sample<std::optional<DizIrireRequestInfo>>();
        auto initiator_url = Sample<URLRecord>();
        auto initiator_request_id = Sample<std::string>();
        callee.ReportPreflightRequest(preflight_token, headers, request_info, initiator_url, initiator_request_id);
        return;
      }
      case 5: {
        auto preflight_token = Sample<TokenRecord>();
        auto url = Sample<URLRecord>();
        auto response_info = Sample<std::optional<DizIrireResponseInfo>>();
        callee.ReportPreflightResponse(preflight_token, url, response_info);
        return;
      }
      case 6: {
        auto preflight_token = Sample<TokenRecord>();
        auto status = Sample<LoadCompletionStatus>();
        callee.ReportPreflightCompletion(preflight_token, status);
        return;
      }
      case 7: {
        auto text = Sample<std::string>();
        auto issue = Sample<std::optional<OriginIssueRecord>>();
        callee.ReportOriginIssue(text, issue);
        return;
      }
      case 8: {
        auto dizirire_request_id = Sample<std::optional<std::string>>();
        auto initiator_origin = Sample<std::optional<OriginRecord>>();
        auto security_state = Sample<std::optional<ClientSecurityStateRecord>>();
        auto url = Sample<URLRecord>();
        auto failure = Sample<CorsFailureRecord>();
        auto flag = Sample<bool>();
        callee.ReportCorsError(dizirire_request_id, initiator_origin, security_state, url, failure, flag);
        return;
      }
      case 9: {
        auto dizirire_request_id = Sample<std::optional<std::string>>();
        auto url = Sample<URLRecord>();
        callee.ReportOrbBlockedResponse(dizirire_request_id, url);
        return;
      }
      case 10: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issue = Sample<int32_t>();
        callee.ReportSharedDictionaryIssue(dizirire_request_id, url, issue);
        return;
      }
      case 11: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issues = Sample<std::vector<SignatureIssueRecord>>();
        callee.ReportSignatureIntegrityIssues(dizirire_request_id, url, issues);
        return;
      }
      case 12: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issue = Sample<int32_t>();
        callee.ReportUnencodedDigestIssue(dizirire_request_id, url, issue);
        return;
      }
      case 13: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issue = Sample<int32_t>();
        callee.ReportIntegrityPolicyIssue(dizirire_request_id, url, issue);
        return;
      }
      case 14: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        callee.Clone(std::move(receiver));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto dizirire_request_id = Sample<std::string>();
        auto cookies = Sample<std::vector<CookieWithAccessResultRecord>>();
        auto headers = Sample<std::vector<StringPairRecord>>();
        auto timestamp = Sample<TimeRecord>();
        auto device_sessions = Sample<std::vector<DeviceSessionUsage>>();
        auto security_state = Sample<std::optional<ClientSecurityStateRecord>>();
        auto flag = Sample<std::optional<OptionalFlagRecord>>();
        auto token = Sample<std::optional<TokenRecord>>();
        SerializeDizIrireObserverReportRequestSentParams(message, dizirire_request_id, cookies, headers, timestamp, device_sessions, security_state, flag, token);
        return;
      }
      case 1: {
        auto dizirire_request_id = Sample<std::string>();
        auto cookie_lines = Sample<std::vector<CookieLineWithAccessResultRecord>>();
        auto headers = Sample<std::vector<StringPairRecord>>();
        auto headers_text = Sample<std::optional<std::string>>();
        auto address_space = Sample<int32_t>();
        auto status_code = Sample<int32_t>();
        auto partition_key = Sample<std::optional<CookiePartitionKeyRecord>>();
        SerializeDizIrireObserverReportResponseReceivedParams(message, dizirire_request_id, cookie_lines, headers, headers_text, address_space, status_code, partition_key);
        return;
      }
      case 2: {
        auto dizirire_request_id = Sample<std::string>();
        auto headers = Sample<std::vector<StringPairRecord>>();
        SerializeDizIrireObserverReportEarlyHintsHeadersParams(message, dizirire_request_id, headers);
        return;
      }
      case 3: {
        auto dizirire_request_id = Sample<std::optional<std::string>>();
        auto url = Sample<URLRecord>();
        auto flag = Sample<bool>();
        auto address_space = Sample<int32_t>();
        auto security_state = Sample<std::optional<ClientSecurityStateRecord>>();
        SerializeDizIrireObserverReportAddressSpaceViolationParams(message, dizirire_request_id, url, flag, address_space, security_state);
        return;
      }
      case 4: {
        auto preflight_token = Sample<TokenRecord>();
        auto headers = Sample<HttpRequestHeadersRecord>();
        auto request_info = Sample<std::optional<DizIrireRequestInfo>>();
        auto initiator_url = Sample<URLRecord>();
        auto initiator_request_id = Sample<std::string>();
        SerializeDizIrireObserverReportPreflightRequestParams(message, preflight_token, headers, request_info, initiator_url, initiator_request_id);
        return;
      }
      case 5: {
        auto preflight_token = Sample<TokenRecord>();
        auto url = Sample<URLRecord>();
        auto response_info = Sample<std::optional<DizIrireResponseInfo>>();
        SerializeDizIrireObserverReportPreflightResponseParams(message, preflight_token, url, response_info);
        return;
      }
      case 6: {
        auto preflight_token = Sample<TokenRecord>();
        auto status = Sample<LoadCompletionStatus>();
        SerializeDizIrireObserverReportPreflightCompletionParams(message, preflight_token, status);
        return;
      }
      case 7: {
        auto text = Sample<std::string>();
        auto issue = Sample<std::optional<OriginIssueRecord>>();
        SerializeDizIrireObserverReportOriginIssueParams(message, text, issue);
        return;
      }
      case 8: {
        auto dizirire_request_id = Sample<std::optional<std::string>>();
        auto initiator_origin = Sample<std::optional<OriginRecord>>();
        auto security_state = Sample<std::optional<ClientSecurityStateRecord>>();
        auto url = Sample<URLRecord>();
        auto failure = Sample<CorsFailureRecord>();
        auto flag = Sample<bool>();
        SerializeDizIrireObserverReportCorsErrorParams(message, dizirire_request_id, initiator_origin, security_state, url, failure, flag);
        return;
      }
      case 9: {
        auto dizirire_request_id = Sample<std::optional<std::string>>();
        auto url = Sample<URLRecord>();
        SerializeDizIrireObserverReportOrbBlockedResponseParams(message, dizirire_request_id, url);
        return;
      }
      case 10: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issue = Sample<int32_t>();
        SerializeDizIrireObserverReportSharedDictionaryIssueParams(message, dizirire_request_id, url, issue);
        return;
      }
      case 11: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issues = Sample<std::vector<SignatureIssueRecord>>();
        SerializeDizIrireObserverReportSignatureIntegrityIssuesParams(message, dizirire_request_id, url, issues);
        return;
      }
      case 12: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issue = Sample<int32_t>();
        SerializeDizIrireObserverReportUnencodedDigestIssueParams(message, dizirire_request_id, url, issue);
        return;
      }
      case 13: {
        auto dizirire_request_id = Sample<std::string>();
        auto url = Sample<URLRecord>();
        auto issue = Sample<int32_t>();
        SerializeDizIrireObserverReportIntegrityPolicyIssueParams(message, dizirire_request_id, url, issue);
        return;
      }
      case 14: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeDizIrireObserverCloneParams(message, std::move(receiver));
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_DIZIRIRE_OBSERVER_ROWS_H_
