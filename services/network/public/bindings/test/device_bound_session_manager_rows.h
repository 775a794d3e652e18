#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_DEVICE_BOUND_SESSION_MANAGER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_DEVICE_BOUND_SESSION_MANAGER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/device_bound_session_manager.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.DeviceBoundSessionManager" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct DeviceBoundSessionManagerRows {
  using Interface = DeviceBoundSessionManager;
  using Remote = DeviceBoundSessionManagerRemote;
  using Receiver = DeviceBoundSessionManagerReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 562730546, "ListSessionKeys", true},
      {1, 395174656, "DeleteSession", false},
      {2, 637853997, "DeleteSessionsMatching", true},
      {3, 498273590, "AddObserverForUrl", false},
      {4, 2094734771, "AddObserver", false},
      {5, 513380615, "RegisterSessions", true},
  };

  class Echoing : public DeviceBoundSessionManager, public EchoLog {
   public:
    void ListSessionKeys(ListSessionKeysCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeDeviceBoundSessionManagerListSessionKeysParams(&written);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<std::vector<DeviceSessionKey>>());
    }
    void DeleteSession(uint32_t reason, const DeviceSessionKey& key) override {
      lumo::Message written(0, 0, 0);
      SerializeDeviceBoundSessionManagerDeleteSessionParams(&written, reason, key);
      Keep(1, std::move(written));
    }
    void DeleteSessionsMatching(uint32_t reason, const std::optional<TimeRecord>& created_after, const std::optional<TimeRecord>& created_before, const std::optional<ClearDataFilter>& filter, DeleteSessionsMatchingCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeDeviceBoundSessionManagerDeleteSessionsMatchingParams(&written, reason, created_after, created_before, filter);
      Keep(2, std::move(written));
      std::move(callback).Run();
    }
    void AddObserverForUrl(const URLRecord& url, lumo::PendingRemoteHandle observer) override {
      lumo::Message written(0, 0, 0);
      SerializeDeviceBoundSessionManagerAddObserverForUrlParams(&written, url, std::move(observer));
      Keep(3, std::move(written));
    }
    void AddObserver(lumo::PendingRemoteHandle observer) override {
      lumo::Message written(0, 0, 0);
      SerializeDeviceBoundSessionManagerAddObserverParams(&written, std::move(observer));
      Keep(4, std::move(written));
    }
    void RegisterSessions(const std::vector<SessionDescriptionRecord>& sessions, const std::vector<uint8_t>& wrapped_key, const std::vector<StoredCookieRecord>& cookies, const CookieAccessOptionsRecord& options, RegisterSessionsCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeDeviceBoundSessionManagerRegisterSessionsParams(&written, sessions, wrapped_key, cookies, options);
      Keep(5, std::move(written));
      std::move(callback).Run(Sample<std::vector<int32_t>>(), Sample<std::vector<CookieInclusionVerdictRecord>>());
    }
  };

  static void Call(int row, DeviceBoundSessionManager& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        callee.ListSessionKeys(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<DeviceSessionKey>& keys) { lumo::Message reply(0, 0, 0); SerializeDeviceBoundSessionManagerListSessionKeysResponseParams(&reply, keys); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto reason = Sample<uint32_t>();
        auto key = Sample<DeviceSessionKey>();
        callee.DeleteSession(reason, key);
        return;
      }
      case 2: {
        auto reason = Sample<uint32_t>();
        auto created_after = Sample<std::optional<TimeRecord>>();
        auto created_before = Sample<std::optional<TimeRecord>>();
        auto filter = Sample<std::optional<ClearDataFilter>>();
        callee.DeleteSessionsMatching(reason, created_after, created_before, filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeDeviceBoundSessionManagerDeleteSessionsMatchingResponseParams(&reply); (*replies)[2] = std::move(reply); }, replies));
        return;
      }
      case 3: {
        auto url = Sample<URLRecord>();
        auto observer = Sample<lumo::PendingRemoteHandle>();
        callee.AddObserverForUrl(url, std::move(observer));
        return;
      }
      case 4: {
        auto observer = Sample<lumo::PendingRemoteHandle>();
        callee.AddObserver(std::move(observer));
        return;
      }
      case 5: {
        auto sessions = Sample<std::vector<SessionDescriptionRecord>>();
        auto wrapped_key = Sample<std::vector<uint8_t>>();
        auto cookies = Sample<std::vector<StoredCookieRecord>>();
        auto options = Sample<CookieAccessOptionsRecord>();
        callee.RegisterSessions(sessions, wrapped_key, cookies, options, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<int32_t>& results, const std::vector<CookieInclusionVerdictRecord>& verdicts) { lumo::Message reply(0, 0, 0); SerializeDeviceBoundSessionManagerRegisterSessionsResponseParams(&reply, results, verdicts); (*replies)[5] = std::move(reply); }, replies));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        SerializeDeviceBoundSessionManagerListSessionKeysParams(message);
        return;
      }
      case 1: {
        auto reason = Sample<uint32_t>();
        auto key = Sample<DeviceSessionKey>();
        SerializeDeviceBoundSessionManagerDeleteSessionParams(message, reason, key);
        return;
      }
      case 2: {
        auto reason = Sample<uint32_t>();
        auto created_after = Sample<std::optional<TimeRecord>>();
        auto created_before = Sample<std::optional<TimeRecord>>();
        auto filter = Sample<std::optional<ClearDataFilter>>();
        SerializeDeviceBoundSessionManagerDeleteSessionsMatchingParams(message, reason, created_after, created_before, filter);
        return;
      }
      case 3: {
        auto url = Sample<URLRecord>();
        auto observer = Sample<lumo::PendingRemoteHandle>();
        SerializeDeviceBoundSessionManagerAddObserverForUrlParams(message, url, std::move(observer));
        return;
      }
      case 4: {
        auto observer = Sample<lumo::PendingRemoteHandle>();
        SerializeDeviceBoundSessionManagerAddObserverParams(message, std::move(observer));
        return;
      }
      case 5: {
        auto sessions = Sample<std::vector<SessionDescriptionRecord>>();
        auto wrapped_key = Sample<std::vector<uint8_t>>();
        auto cookies = Sample<std::vector<StoredCookieRecord>>();
        auto options = Sample<CookieAccessOptionsRecord>();
        SerializeDeviceBoundSessionManagerRegisterSessionsParams(message, sessions, wrapped_key, cookies, options);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto keys = Sample<std::vector<DeviceSessionKey>>();
        SerializeDeviceBoundSessionManagerListSessionKeysResponseParams(message, keys);
        return true;
      }
      case 2: {
        SerializeDeviceBoundSessionManagerDeleteSessionsMatchingResponseParams(message);
        return true;
      }
      case 5: {
        auto results = Sample<std::vector<int32_t>>();
        auto verdicts = Sample<std::vector<CookieInclusionVerdictRecord>>();
        SerializeDeviceBoundSessionManagerRegisterSessionsResponseParams(message, results, verdicts);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_DEVICE_BOUND_SESSION_MANAGER_ROWS_H_
