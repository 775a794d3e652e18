// HttpServerProperties: what a network session remembers about servers:
// HTTP/2 support, which servers must be spoken to with HTTP/1.1 only, the
// alternative services they advertised (and which are broken), cached QUIC
// server configurations, measured round-trip times, and the local address
// from which QUIC last worked. Without a preferences delegate it lives in
// memory only; with one, a manager loads it and writes it back 60 seconds
// after a change. Network thread only.

#ifndef NET_HTTP_SERVER_PROPERTIES_HTTP_SERVER_PROPERTIES_H_
#define NET_HTTP_SERVER_PROPERTIES_HTTP_SERVER_PROPERTIES_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "net/base/ip_address.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/server_properties/broken_alternative_services.h"
#include "net/http/server_properties/recency_map.h"
#include "net/quic/quic_server_id.h"
#include "net/ssl/ssl_config.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpServerPropertiesManager;
class NetLog;

// Where the stored form lives; nothing in this program implements one.
class ServerPropertiesPrefDelegate {
 public:
  virtual ~ServerPropertiesPrefDelegate() = default;
  // The stored dictionary, or null.
  virtual const base::DictValue* GetStoredProperties() = 0;
  virtual void StoreProperties(base::DictValue properties,
                               base::SingleUseClosure callback) = 0;
  // Runs `callback` once the stored dictionary can be read.
  virtual void WaitForLoad(base::SingleUseClosure callback) = 0;
};

struct ServerNetworkStats {
  base::TimeDelta srtt;
  int64_t bandwidth_estimate = 0;
  friend bool operator==(const ServerNetworkStats&,
                         const ServerNetworkStats&) = default;
};

// Off by default; its parameters "quic_hints" and "wildcard_quic_hints"
// hold the hints.
extern const base::Feature kConfigureQuicHints;

// The QUIC hints, from the feature "ConfigureQuicHints": comma-separated
// triples of host, port and alternate port.
struct QuicHintParams {
  // What the feature says (off by default: empty lists).
  static QuicHintParams FromFeature();
  std::string quic_hints;
  std::string wildcard_quic_hints;
};

class HttpServerProperties : public BrokenAlternativeServices::Delegate {
 public:
  static constexpr size_t kMaxServerInfoEntries = 500;
  static constexpr size_t kMaxHttp11RequiredEntries = 100;
  static constexpr size_t kMaxRecentlyBrokenEntries = 200;
  static constexpr size_t kDefaultMaxQuicServerEntries = 5;
  static constexpr base::TimeDelta kWriteDelay =
      base::TimeDelta::FromSeconds(60);

  struct ServerInfo {
    bool empty() const {
      return !supports_spdy && !alternative_services && !server_network_stats;
    }
    friend bool operator==(const ServerInfo&, const ServerInfo&) = default;

    std::optional<bool> supports_spdy;
    std::optional<AlternativeServiceInfoVector> alternative_services;
    std::optional<ServerNetworkStats> server_network_stats;
  };

  struct ServerInfoKey {
    ServerInfoKey() = default;
    // The anonymization key is kept only while `use_network_anonymization_key`.
    ServerInfoKey(url::SchemeHostPortTuple server,
                  const NetworkAnonymizationKey& network_anonymization_key,
                  bool use_network_anonymization_key);
    // By server (port, scheme, host), then by anonymization key.
    friend bool operator<(const ServerInfoKey& a, const ServerInfoKey& b);
    friend bool operator==(const ServerInfoKey& a, const ServerInfoKey& b) {
      return !(a < b) && !(b < a);
    }

    url::SchemeHostPortTuple server;
    NetworkAnonymizationKey network_anonymization_key;
  };

  // The order the recency maps index their keys by: the keys' own.
  struct ServerInfoKeyCompare {
    bool operator()(const ServerInfoKey& a, const ServerInfoKey& b) const {
      return a < b;
    }
  };

  struct QuicServerInfoKey {
    QuicServerInfoKey() = default;
    QuicServerInfoKey(const QuicServerId& server_id, PrivacyMode privacy_mode,
                      const NetworkAnonymizationKey& network_anonymization_key,
                      bool use_network_anonymization_key);
    friend bool operator<(const QuicServerInfoKey& a,
                          const QuicServerInfoKey& b);

    QuicServerId server_id;
    PrivacyMode privacy_mode = PrivacyMode::kDisabled;
    NetworkAnonymizationKey network_anonymization_key;
  };

  using ServerInfoMap =
      RecencyMap<ServerInfoKey, ServerInfo, ServerInfoKeyCompare>;
  using QuicServerInfoMap = RecencyMap<QuicServerInfoKey, std::string>;
  using Http11RequiredSet =
      RecencyMap<ServerInfoKey, bool, ServerInfoKeyCompare>;

  // Null clocks select the process clocks. Partitioning by anonymization
  // key follows IsNetworkPartitioningEnabled() unless given.
  explicit HttpServerProperties(
      std::unique_ptr<ServerPropertiesPrefDelegate> pref_delegate = nullptr,
      NetLog* net_log = nullptr,
      base::MonotonicClockSource* tick_clock = nullptr,
      base::WallClockSource* clock = nullptr,
      QuicHintParams quic_hints = QuicHintParams::FromFeature(),
      std::optional<bool> use_network_anonymization_key = std::nullopt);
  HttpServerProperties(const HttpServerProperties&) = delete;
  HttpServerProperties& operator=(const HttpServerProperties&) = delete;
  ~HttpServerProperties() override;

  // Empties what was learned (not the HTTP/1.1 set, the hints or the QUIC
  // configuration limit). `callback` runs after the write, or posted when
  // there is no store; never inside this call.
  void Clear(base::SingleUseClosure callback);

  // `server`'s scheme must be "http" or "https".
  bool GetSupportsSpdy(const url::SchemeHostPortTuple& server,
                       const NetworkAnonymizationKey& key);
  void SetSupportsSpdy(const url::SchemeHostPortTuple& server,
                       const NetworkAnonymizationKey& key, bool supports_spdy);
  bool CanPrioritizeRequests(const url::SchemeHostPortTuple& server,
                             const NetworkAnonymizationKey& key);

  bool RequiresHttp11(const url::SchemeHostPortTuple& server,
                      const NetworkAnonymizationKey& key);
  void SetHttp11Required(const url::SchemeHostPortTuple& server,
                         const NetworkAnonymizationKey& key);
  // Narrows the ALPN list to HTTP/1.1 for a server that requires it.
  void MaybeForceHttp11(const url::SchemeHostPortTuple& server,
                        const NetworkAnonymizationKey& key,
                        SSLConfig* ssl_config);
  // The connection layers' name for MaybeForceHttp11.
  void ApplyHttp11Requirement(const url::SchemeHostPortTuple& server,
                              const NetworkAnonymizationKey& key,
                              SSLConfig* ssl_config) {
    MaybeForceHttp11(server, key, ssl_config);
  }

  // The unexpired alternatives of `server` (its own, else a QUIC hint,
  // else those of the canonical host of its suffix, broken ones left out).
  AlternativeServiceInfoVector GetAlternativeServiceInfos(
      const url::SchemeHostPortTuple& server,
      const NetworkAnonymizationKey& key);
  void SetAlternativeServices(const url::SchemeHostPortTuple& server,
                              const NetworkAnonymizationKey& key,
                              const AlternativeServiceInfoVector& infos);
  void SetQuicAlternativeService(const url::SchemeHostPortTuple& server,
                                 const NetworkAnonymizationKey& key,
                                 const AlternativeService& service,
                                 base::WallTime expiration,
                                 const std::vector<QuicVersion>& versions);

  void MarkAlternativeServiceBroken(const AlternativeService& service,
                                    const NetworkAnonymizationKey& key);
  void MarkAlternativeServiceBrokenUntilDefaultNetworkChanges(
      const AlternativeService& service, const NetworkAnonymizationKey& key);
  void MarkAlternativeServiceRecentlyBroken(const AlternativeService& service,
                                            const NetworkAnonymizationKey& key);
  bool IsAlternativeServiceBroken(const AlternativeService& service,
                                  const NetworkAnonymizationKey& key) const;
  bool WasAlternativeServiceRecentlyBroken(const AlternativeService& service,
                                           const NetworkAnonymizationKey& key);
  void ConfirmAlternativeService(const AlternativeService& service,
                                 const NetworkAnonymizationKey& key);
  void OnDefaultNetworkChanged();
  void SetBrokenAlternativeServicesDelayParams(
      std::optional<base::TimeDelta> initial_delay,
      std::optional<bool> exponential_backoff_on_initial_delay);

  // The state dump: one dictionary per server with alternative services.
  base::ListValue GetAlternativeServiceInfoAsValue() const;

  bool HasLastLocalAddressWhenQuicWorked() const;
  bool WasLastLocalAddressWhenQuicWorked(const IPAddress& address) const;
  void SetLastLocalAddressWhenQuicWorked(const IPAddress& address);
  void ClearLastLocalAddressWhenQuicWorked();

  const ServerNetworkStats* GetServerNetworkStats(
      const url::SchemeHostPortTuple& server,
      const NetworkAnonymizationKey& key);
  void SetServerNetworkStats(const url::SchemeHostPortTuple& server,
                             const NetworkAnonymizationKey& key,
                             const ServerNetworkStats& stats);
  void ClearServerNetworkStats(const url::SchemeHostPortTuple& server,
                               const NetworkAnonymizationKey& key);

  const std::string* GetQuicServerInfo(const QuicServerId& server_id,
                                       PrivacyMode privacy_mode,
                                       const NetworkAnonymizationKey& key);
  void SetQuicServerInfo(const QuicServerId& server_id,
                         PrivacyMode privacy_mode,
                         const NetworkAnonymizationKey& key,
                         const std::string& server_info);
  void SetMaxServerConfigsStoredInProperties(size_t max_entries);
  size_t max_server_configs_stored_in_properties() const {
    return max_server_configs_stored_in_properties_;
  }

  // The first canonical suffix `host` ends with (ASCII case ignored).
  std::optional<std::string> GetCanonicalSuffix(std::string_view host) const;

  bool IsInitialized() const { return is_initialized_; }

  // Called by BrokenAlternativeServices when a break ends.
  void OnExpireBrokenAlternativeService(
      const AlternativeService& service,
      const NetworkAnonymizationKey& key) override;

  // Loaded state from the manager; every argument may be missing.
  void OnPrefsLoaded(std::unique_ptr<ServerInfoMap> server_info_map,
                     const IPAddress& last_local_address_when_quic_worked,
                     std::unique_ptr<QuicServerInfoMap> quic_server_info_map,
                     std::unique_ptr<BrokenAlternativeServiceList>
                         broken_alternative_service_list,
                     std::unique_ptr<RecentlyBrokenAlternativeServices>
                         recently_broken_alternative_services);

  const ServerInfoMap& server_info_map_for_testing() const {
    return server_info_map_;
  }
  const QuicServerInfoMap& quic_server_info_map_for_testing() const {
    return quic_server_info_map_;
  }
  bool write_pending_for_testing() const { return write_timer_.IsRunning(); }
  HttpServerPropertiesManager* manager_for_testing() { return manager_.get(); }
  bool use_network_anonymization_key() const {
    return use_network_anonymization_key_;
  }

 private:
  using CanonicalMap = std::map<ServerInfoKey, url::SchemeHostPortTuple>;
  using QuicCanonicalMap = std::map<QuicServerInfoKey, QuicServerId>;

  ServerInfoKey CreateServerInfoKey(const url::SchemeHostPortTuple& server,
                                    const NetworkAnonymizationKey& key) const;
  BrokenAlternativeService BrokenKey(const AlternativeService& service,
                                     const NetworkAnonymizationKey& key) const;
  // Erases `it` when nothing is left in it.
  void EraseIfEmpty(ServerInfoMap::iterator it);

  // The entry whose alternatives `server` uses, before an update.
  ServerInfoMap::const_iterator GetIteratorWithAlternativeServiceInfo(
      const url::SchemeHostPortTuple& server,
      const NetworkAnonymizationKey& key);
  CanonicalMap::const_iterator GetCanonicalAltSvcHost(
      const url::SchemeHostPortTuple& server,
      const NetworkAnonymizationKey& key) const;
  void RemoveAltSvcCanonicalHost(const url::SchemeHostPortTuple& server,
                                 const NetworkAnonymizationKey& key);
  void UpdateCanonicalServerInfoMap(const QuicServerInfoKey& key);

  // QUIC hints.
  void ApplyConfiguredQuicHints(const QuicHintParams& params);
  void ParseQuicHint(std::string_view host, std::string_view port,
                     std::string_view alternate_port, bool wildcard);
  // Takes a canonical host; a wildcard host is stored reversed.
  void AddQuicHint(const std::string& host, uint16_t port,
                   uint16_t alternate_port, bool wildcard);
  std::optional<AlternativeService> GetQuicHintAlternativeService(
      const url::SchemeHostPortTuple& server) const;

  void OnServerInfoLoaded(std::unique_ptr<ServerInfoMap> loaded);
  void OnQuicServerInfoMapLoaded(std::unique_ptr<QuicServerInfoMap> loaded);

  void MaybeQueueWriteProperties();
  void WriteProperties(base::SingleUseClosure callback);

  base::MonotonicClockSource* const tick_clock_;
  base::WallClockSource* const clock_;
  const bool use_network_anonymization_key_;
  bool is_initialized_;
  bool queue_write_on_load_ = false;
  std::unique_ptr<HttpServerPropertiesManager> manager_;
  ServerInfoMap server_info_map_{kMaxServerInfoEntries};
  Http11RequiredSet http11_servers_{kMaxHttp11RequiredEntries};
  BrokenAlternativeServices broken_alternative_services_;
  IPAddress last_local_address_when_quic_worked_;
  // Sorted: (host, port) and (reversed suffix, port) of "https" servers.
  std::vector<std::pair<std::pair<std::string, uint16_t>, AlternativeService>>
      quic_hints_;
  std::vector<std::pair<std::pair<std::string, uint16_t>, AlternativeService>>
      wildcard_quic_hints_;
  std::vector<std::string> reversed_hint_suffixes_;
  CanonicalMap canonical_alt_svc_map_;
  const std::vector<std::string> canonical_suffixes_;
  size_t max_server_configs_stored_in_properties_ =
      kDefaultMaxQuicServerEntries;
  QuicServerInfoMap quic_server_info_map_{kDefaultMaxQuicServerEntries};
  QuicCanonicalMap canonical_server_info_map_;
  base::OneShotTimer write_timer_;
  base::WeakHandleFactory<HttpServerProperties> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_SERVER_PROPERTIES_HTTP_SERVER_PROPERTIES_H_
