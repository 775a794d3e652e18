// HttpServerPropertiesManager: turns the server properties into one stored
// dictionary ("version" 5) and back. It writes through a preferences
// delegate and reads what the delegate holds once it has loaded; entries of
// the stored form that do not read back are skipped one by one, and a
// dictionary of any other version is ignored whole.

#ifndef NET_HTTP_SERVER_PROPERTIES_HTTP_SERVER_PROPERTIES_MANAGER_H_
#define NET_HTTP_SERVER_PROPERTIES_HTTP_SERVER_PROPERTIES_MANAGER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/values.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/sourced_net_log.h"

namespace net {

class HttpServerPropertiesManager {
 public:
  static constexpr int kVersion = 5;
  static constexpr size_t kMaxBrokenUntilWritten = 200;

  using OnPrefsLoadedCallback = base::ReusableCallback<void(
      std::unique_ptr<HttpServerProperties::ServerInfoMap>, const IPAddress&,
      std::unique_ptr<HttpServerProperties::QuicServerInfoMap>,
      std::unique_ptr<BrokenAlternativeServiceList>,
      std::unique_ptr<RecentlyBrokenAlternativeServices>)>;
  using GetCanonicalSuffix =
      std::function<std::optional<std::string>(std::string_view)>;

  HttpServerPropertiesManager(
      std::unique_ptr<ServerPropertiesPrefDelegate> pref_delegate,
      OnPrefsLoadedCallback on_prefs_loaded,
      size_t max_server_configs_stored_in_properties, NetLog* net_log,
      base::MonotonicClockSource* tick_clock,
      bool use_network_anonymization_key,
      base::WallClockSource* clock = nullptr);
  HttpServerPropertiesManager(const HttpServerPropertiesManager&) = delete;
  HttpServerPropertiesManager& operator=(const HttpServerPropertiesManager&) =
      delete;
  ~HttpServerPropertiesManager();

  void set_max_server_configs_stored_in_properties(size_t max) {
    max_server_configs_stored_in_properties_ = max;
  }

  // Writes the state as the stored dictionary and hands it to the delegate.
  void WriteToPrefs(
      const HttpServerProperties::ServerInfoMap& server_info_map,
      const GetCanonicalSuffix& get_canonical_suffix,
      const IPAddress& last_local_address_when_quic_worked,
      const HttpServerProperties::QuicServerInfoMap& quic_server_info_map,
      const BrokenAlternativeServiceList& broken_list,
      const RecentlyBrokenAlternativeServices& recently_broken,
      base::SingleUseClosure callback);

  // The dictionary WriteToPrefs would store; `now` is the wall clock.
  static base::DictValue ToDictionary(
      const HttpServerProperties::ServerInfoMap& server_info_map,
      const GetCanonicalSuffix& get_canonical_suffix,
      const IPAddress& last_local_address_when_quic_worked,
      const HttpServerProperties::QuicServerInfoMap& quic_server_info_map,
      const BrokenAlternativeServiceList& broken_list,
      const RecentlyBrokenAlternativeServices& recently_broken,
      base::WallTime now, base::MonotonicTime now_ticks);

 private:
  void OnHttpServerPropertiesLoaded();

  std::unique_ptr<ServerPropertiesPrefDelegate> pref_delegate_;
  OnPrefsLoadedCallback on_prefs_loaded_;
  size_t max_server_configs_stored_in_properties_;
  base::MonotonicClockSource* const tick_clock_;
  // The wall clock expirations are read and written against; the
  // process clock unless a test gives its own.
  base::WallClockSource* const clock_;
  const bool use_network_anonymization_key_;
  SourcedNetLog net_log_;
  base::WeakHandleFactory<HttpServerPropertiesManager> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_SERVER_PROPERTIES_HTTP_SERVER_PROPERTIES_MANAGER_H_
