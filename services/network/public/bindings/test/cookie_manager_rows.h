#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_COOKIE_MANAGER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_COOKIE_MANAGER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/cookie_manager.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.CookieManager" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct CookieManagerRows {
  using Interface = CookieManager;
  using Remote = CookieManagerRemote;
  using Receiver = CookieManagerReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x56795D72, "GetAllCookies", true},
      {1, 0x53BD8014, "GetAllCookiesWithAccessModes", true},
      {2, 0x52A5791A, "GetCookiesForUrl", true},
      {3, 0x301C18F1, "SetCookie", true},
      {4, 0x0731B4DF, "DeleteCookie", true},
      {5, 0x3CCDC740, "DeleteMatchingCookies", true},
      {6, 0x02DCD0FA, "DeleteCookiesBySettingsRule", true},
      {7, 0x029B74CC, "DeleteStaleSessionCookies", true},
      {8, 0x237EE996, "AddCookieChangeListener", false},
      {9, 0x33525CC9, "AddGlobalChangeListener", false},
      {10, 0x6F8E12A3, "CloneManager", false},
      {11, 0x31C95686, "FlushCookieStore", true},
      {12, 0x016DEA88, "AllowFileSchemeCookies", true},
      {13, 0x4585BB1E, "SetContentSettings", true},
      {14, 0x6F80D9F5, "ForwardToCookieStore", false},
      {15, 0x4D9FF2C5, "SetSettingsFallbackFlag", false},
      {16, 0x5AC59C7C, "SetCookieStoreDelay", false},
  };

  class Echoing : public CookieManager, public EchoLog {
   public:
    void GetAllCookies(GetAllCookiesCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerListAllCookiesParams(&written);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<std::vector<StoredCookieRecord>>());
    }
    void GetAllCookiesWithAccessModes(GetAllCookiesWithAccessModesCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerListAllCookiesWithAccessParams(&written);
      Keep(1, std::move(written));
      std::move(callback).Run(Sample<std::vector<StoredCookieRecord>>(), Sample<std::vector<int32_t>>());
    }
    void GetCookiesForUrl(const URLRecord& url, const CookieAccessOptionsRecord& options, const CookiePartitionKeyCollectionRecord& partition_keys, GetCookiesForUrlCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerGetCookieListWithOptionsParams(&written, url, options, partition_keys);
      Keep(2, std::move(written));
      std::move(callback).Run(Sample<std::vector<CookieWithAccessResultRecord>>(), Sample<std::vector<CookieWithAccessResultRecord>>());
    }
    void SetCookie(const StoredCookieRecord& cookie, const URLRecord& source_url, const CookieAccessOptionsRecord& options, SetCookieCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerSetCookieParams(&written, cookie, source_url, options);
      Keep(3, std::move(written));
      std::move(callback).Run(Sample<CookieAccessResultRecord>());
    }
    void DeleteCookie(const StoredCookieRecord& cookie, DeleteCookieCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerDeleteCookieParams(&written, cookie);
      Keep(4, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
    void DeleteMatchingCookies(const CookieDeletionFilterRecord& filter, DeleteMatchingCookiesCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerDeleteMatchingCookiesParams(&written, filter);
      Keep(5, std::move(written));
      std::move(callback).Run(Sample<uint32_t>());
    }
    void DeleteCookiesBySettingsRule(DeleteCookiesBySettingsRuleCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerDeleteSessionOnlyCookiesParams(&written);
      Keep(6, std::move(written));
      std::move(callback).Run(Sample<uint32_t>());
    }
    void DeleteStaleSessionCookies(DeleteStaleSessionCookiesCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerDeleteStaleSessionCookiesParams(&written);
      Keep(7, std::move(written));
      std::move(callback).Run(Sample<uint32_t>());
    }
    void AddCookieChangeListener(const URLRecord& url, const std::optional<std::string>& name, lumo::PendingRemoteHandle listener) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerAddCookieChangeListenerParams(&written, url, name, std::move(listener));
      Keep(8, std::move(written));
    }
    void AddGlobalChangeListener(lumo::PendingRemoteHandle listener) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerAddGlobalChangeListenerParams(&written, std::move(listener));
      Keep(9, std::move(written));
    }
    void CloneManager(lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerCloneInterfaceParams(&written, std::move(receiver));
      Keep(10, std::move(written));
    }
    void FlushCookieStore(FlushCookieStoreCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerFlushCookieStoreParams(&written);
      Keep(11, std::move(written));
      std::move(callback).Run();
    }
    void AllowFileSchemeCookies(bool allow, AllowFileSchemeCookiesCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerAllowFileSchemeCookiesParams(&written, allow);
      Keep(12, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
    void SetContentSettings(int32_t content_settings_type, const std::vector<ContentSettingEntryRecord>& settings, SetContentSettingsCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerSetContentSettingsParams(&written, content_settings_type, settings);
      Keep(13, std::move(written));
      std::move(callback).Run();
    }
    void ForwardToCookieStore() override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerKeepSessionStateOnShutdownParams(&written);
      Keep(14, std::move(written));
    }
    void SetSettingsFallbackFlag(bool flag) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerSetCookieSettingsFlagParams(&written, flag);
      Keep(15, std::move(written));
    }
    void SetCookieStoreDelay(const TimeRecord& duration) override {
      lumo::Message written(0, 0, 0);
      SerializeCookieManagerSleepForDurationParams(&written, duration);
      Keep(16, std::move(written));
    }
  };

  static void Call(int row, CookieManager& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        callee.GetAllCookies(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<StoredCookieRecord>& cookies) { lumo::Message reply(0, 0, 0); SerializeCookieManagerListAllCookiesResponseParams(&reply, cookies); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        callee.GetAllCookiesWithAccessModes(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<StoredCookieRecord>& cookies, const std::vector<int32_t>& access_modes) { lumo::Message reply(0, 0, 0); SerializeCookieManagerListAllCookiesWithAccessResponseParams(&reply, cookies, access_modes); (*replies)[1] = std::move(reply); }, replies));
        return;
      }
      case 2: {
        auto url = Sample<URLRecord>();
        auto options = Sample<CookieAccessOptionsRecord>();
        auto partition_keys = Sample<CookiePartitionKeyCollectionRecord>();
        callee.GetCookiesForUrl(url, options, partition_keys, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<CookieWithAccessResultRecord>& included, const std::vector<CookieWithAccessResultRecord>& excluded) { lumo::Message reply(0, 0, 0); SerializeCookieManagerGetCookieListWithOptionsResponseParams(&reply, included, excluded); (*replies)[2] = std::move(reply); }, replies));
        return;
      }
      case 3: {
        auto cookie = Sample<StoredCookieRecord>();
        auto source_url = Sample<URLRecord>();
        auto options = Sample<CookieAccessOptionsRecord>();
        callee.SetCookie(cookie, source_url, options, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const CookieAccessResultRecord& result) { lumo::Message reply(0, 0, 0); SerializeCookieManagerSetCookieResponseParams(&reply, result); (*replies)[3] = std::move(reply); }, replies));
        return;
      }
      case 4: {
        auto cookie = Sample<StoredCookieRecord>();
        callee.DeleteCookie(cookie, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool deleted) { lumo::Message reply(0, 0, 0); SerializeCookieManagerDeleteCookieResponseParams(&reply, deleted); (*replies)[4] = std::move(reply); }, replies));
        return;
      }
      case 5: {
        auto filter = Sample<CookieDeletionFilterRecord>();
        callee.DeleteMatchingCookies(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint32_t num_deleted) { lumo::Message reply(0, 0, 0); SerializeCookieManagerDeleteMatchingCookiesResponseParams(&reply, num_deleted); (*replies)[5] = std::move(reply); }, replies));
        return;
      }
      case 6: {
        callee.DeleteCookiesBySettingsRule(base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint32_t num_deleted) { lumo::Message reply(0, 0, 0); SerializeCookieManagerDeleteSessionOnlyCookiesResponseParams(&reply, num_deleted); (*replies)[6] = std::move(reply); }, replies));
        return;
      }
      case 7: {
        callee.DeleteStaleSessionCookies(base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint32_t num_deleted) { lumo::Message reply(0, 0, 0); SerializeCookieManagerDeleteStaleSessionCookiesResponseParams(&reply, num_deleted); (*replies)[7] = std::move(reply); }, replies));
        return;
      }
      case 8: {
        auto url = Sample<URLRecord>();
        auto name = Sample<std::optional<std::string>>();
        auto listener = Sample<lumo::PendingRemoteHandle>();
        callee.AddCookieChangeListener(url, name, std::move(listener));
        return;
      }
      case 9: {
        auto listener = Sample<lumo::PendingRemoteHandle>();
        callee.AddGlobalChangeListener(std::move(listener));
        return;
      }
      case 10: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        callee.CloneManager(std::move(receiver));
        return;
      }
      case 11: {
        callee.FlushCookieStore(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeCookieManagerFlushCookieStoreResponseParams(&reply); (*replies)[11] = std::move(reply); }, replies));
        return;
      }
      case 12: {
        auto allow = Sample<bool>();
        callee.AllowFileSchemeCookies(allow, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeCookieManagerAllowFileSchemeCookiesResponseParams(&reply, result); (*replies)[12] = std::move(reply); }, replies));
        return;
      }
      case 13: {
        auto content_settings_type = Sample<int32_t>();
        auto settings = Sample<std::vector<ContentSettingEntryRecord>>();
        callee.SetContentSettings(content_settings_type, settings, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeCookieManagerSetContentSettingsResponseParams(&reply); (*replies)[13] = std::move(reply); }, replies));
        return;
      }
      case 14: {
        callee.ForwardToCookieStore();
        return;
      }
      case 15: {
        auto flag = Sample<bool>();
        callee.SetSettingsFallbackFlag(flag);
        return;
      }
      case 16: {
        auto duration = Sample<TimeRecord>();
        callee.SetCookieStoreDelay(duration);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        SerializeCookieManagerListAllCookiesParams(message);
        return;
      }
      case 1: {
        SerializeCookieManagerListAllCookiesWithAccessParams(message);
        return;
      }
      case 2: {
        auto url = Sample<URLRecord>();
        auto options = Sample<CookieAccessOptionsRecord>();
        auto partition_keys = Sample<CookiePartitionKeyCollectionRecord>();
        SerializeCookieManagerGetCookieListWithOptionsParams(message, url, options, partition_keys);
        return;
      }
      case 3: {
        auto cookie = Sample<StoredCookieRecord>();
        auto source_url = Sample<URLRecord>();
        auto options = Sample<CookieAccessOptionsRecord>();
        SerializeCookieManagerSetCookieParams(message, cookie, source_url, options);
        return;
      }
      case 4: {
        auto cookie = Sample<StoredCookieRecord>();
        SerializeCookieManagerDeleteCookieParams(message, cookie);
        return;
      }
      case 5: {
        auto filter = Sample<CookieDeletionFilterRecord>();
        SerializeCookieManagerDeleteMatchingCookiesParams(message, filter);
        return;
      }
      case 6: {
        SerializeCookieManagerDeleteSessionOnlyCookiesParams(message);
        return;
      }
      case 7: {
        SerializeCookieManagerDeleteStaleSessionCookiesParams(message);
        return;
      }
      case 8: {
        auto url = Sample<URLRecord>();
        auto name = Sample<std::optional<std::string>>();
        auto listener = Sample<lumo::PendingRemoteHandle>();
        SerializeCookieManagerAddCookieChangeListenerParams(message, url, name, std::move(listener));
        return;
      }
      case 9: {
        auto listener = Sample<lumo::PendingRemoteHandle>();
        SerializeCookieManagerAddGlobalChangeListenerParams(message, std::move(listener));
        return;
      }
      case 10: {
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeCookieManagerCloneInterfaceParams(message, std::move(receiver));
        return;
      }
      case 11: {
        SerializeCookieManagerFlushCookieStoreParams(message);
        return;
      }
      case 12: {
        auto allow = Sample<bool>();
        SerializeCookieManagerAllowFileSchemeCookiesParams(message, allow);
        return;
      }
      case 13: {
        auto content_settings_type = Sample<int32_t>();
        auto settings = Sample<std::vector<ContentSettingEntryRecord>>();
        SerializeCookieManagerSetContentSettingsParams(message, content_settings_type, settings);
        return;
      }
      case 14: {
        SerializeCookieManagerKeepSessionStateOnShutdownParams(message);
        return;
      }
      case 15: {
        auto flag = Sample<bool>();
        SerializeCookieManagerSetCookieSettingsFlagParams(message, flag);
        return;
      }
      case 16: {
        auto duration = Sample<TimeRecord>();
        SerializeCookieManagerSleepForDurationParams(message, duration);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto cookies = Sample<std::vector<StoredCookieRecord>>();
        SerializeCookieManagerListAllCookiesResponseParams(message, cookies);
        return true;
      }
      case 1: {
        auto cookies = Sample<std::vector<StoredCookieRecord>>();
        auto access_modes = Sample<std::vector<int32_t>>();
        SerializeCookieManagerListAllCookiesWithAccessResponseParams(message, cookies, access_modes);
        return true;
      }
      case 2: {
        auto included = Sample<std::vector<CookieWithAccessResultRecord>>();
        auto excluded = Sample<std::vector<CookieWithAccessResultRecord>>();
        SerializeCookieManagerGetCookieListWithOptionsResponseParams(message, included, excluded);
        return true;
      }
      case 3: {
        auto result = Sample<CookieAccessResultRecord>();
        SerializeCookieManagerSetCookieResponseParams(message, result);
        return true;
      }
      case 4: {
        auto deleted = Sample<bool>();
        SerializeCookieManagerDeleteCookieResponseParams(message, deleted);
        return true;
      }
      case 5: {
        auto num_deleted = Sample<uint32_t>();
        SerializeCookieManagerDeleteMatchingCookiesResponseParams(message, num_deleted);
        return true;
      }
      case 6: {
        auto num_deleted = Sample<uint32_t>();
        SerializeCookieManagerDeleteSessionOnlyCookiesResponseParams(message, num_deleted);
        return true;
      }
      case 7: {
        auto num_deleted = Sample<uint32_t>();
        SerializeCookieManagerDeleteStaleSessionCookiesResponseParams(message, num_deleted);
        return true;
      }
      case 11: {
        SerializeCookieManagerFlushCookieStoreResponseParams(message);
        return true;
      }
      case 12: {
        auto result = Sample<bool>();
        SerializeCookieManagerAllowFileSchemeCookiesResponseParams(message, result);
        return true;
      }
      case 13: {
        SerializeCookieManagerSetContentSettingsResponseParams(message);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_COOKIE_MANAGER_ROWS_H_
