/*
 * Translates learned server properties between their in-memory maps and one stored dictionary.
 * Loading starts in the constructor: once the delegate reports the dictionary readable, it is
 * parsed entry by entry, damaged entries are dropped, and the result goes to the owner through one
 * callback. Writing takes the owner's current maps, builds a fresh dictionary and hands it to the
 * delegate with the completion callback. The reading helpers mirror the writing ones, so field
 * names, units and value ranges must change on both sides together. Recency maps are written least
 * recent first, because reading replays them in that order, and break expiries cross between the
 * monotonic and the wall clock.
 */
#include "net/http/server_properties/http_server_properties_manager.h"

#include <set>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/serial_buffer.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/log/net_log.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

namespace {

using ServerInfoMap = HttpServerProperties::ServerInfoMap;
using QuicServerInfoMap = HttpServerProperties::QuicServerInfoMap;

// Indexed by the numeric value of PrivacyMode, both when a QUIC server id is written and when its
// suffix is read back. Reordering the enum or this array would change the meaning of stored ids.
constexpr std::string_view kPrivacySuffixes[] = {
    "", "/private", "/private_without_client_certs",
    "/private_partitioned_state_allowed"};

// Whole Unix seconds, as "broken_until" stores them. The null and infinite times are handled
// before the subtraction, which has no meaning for them. Integer division truncates toward zero,
// so negative values are rounded by adding 999999 first: -1 microsecond gives -1, -1000000 gives
// -1 and -1000001 gives -2.
int64_t UnixSeconds(base::WallTime time) {
  if (time.IsNull()) return 0;
  if (time.IsMax()) return INT64_MAX;
  if (time.IsMin()) return INT64_MIN;
  const int64_t us = time.ToMicroseconds() - base::WallTime::kUnixEpochMicroseconds;
  // Toward minus infinity.
  return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

// Shared by advertised alternatives and broken ones; ReadService reads the same three fields back.
// An empty host is left out, and a missing one reads as empty again, so the round trip keeps it.
void AddServiceFields(const AlternativeService& service, base::DictValue& dict) {
  dict.SetInt("port", service.port);
  if (!service.host.empty()) dict.SetString("host", service.host);
  dict.SetString("protocol_str", std::string(AlpnProtocolText(service.protocol)));
}

base::DictValue AlternativeServiceInfoToDict(const AlternativeServiceInfo& info) {
  base::DictValue dict;
  AddServiceFields(info.alternative_service(), dict);
  // Written as decimal text because the value needs 64 bits, while dictionary integers are read
  // back as 32-bit ones. The microseconds count from WallTime's own origin, unlike "broken_until",
  // which counts Unix seconds.
  dict.SetString("expiration",
                 std::to_string(info.expiration().ToMicroseconds()));
  base::ListValue alpns;
  for (QuicVersion version : info.advertised_versions())
    alpns.AppendString(std::string(QuicVersionToAlpn(version)));
  dict.SetList("advertised_alpns", std::move(alpns));
  return dict;
}

// The reading side. Each helper reads one entry and fails without effect.

std::optional<IsolationPartition> ReadPartition(const base::Value& value) {
  const std::optional<int32_t> number = base::ValueGetIfInt(value);
  // The range is checked before the cast, so that a stored number cannot become an enumerator that
  // does not exist. A new partition added after kDnsOverHttps would be refused here until this
  // bound moves with it.
  if (!number || *number < 0 ||
      *number > static_cast<int32_t>(IsolationPartition::kDnsOverHttps)) {
    return std::nullopt;
  }
  return static_cast<IsolationPartition>(*number);
}

// The stored form of a site: the base64 serial form of a tuple origin that
// already is a site. Opaque sites, which carry a nonce, are never written.
std::optional<SchemefulSite> ReadSite(const base::Value& value) {
  const std::string* text = base::ValueGetIfString(value);
  std::string bytes;
  if (!text || !base::DecodeBase64(*text, &bytes)) return std::nullopt;
  base::SerialBufferReader reader(bytes.data(), bytes.size());
  std::string tuple;
  // The decoded bytes must hold exactly one string; anything left over marks the entry as damaged.
  if (!reader.ReadString(&tuple) || reader.remaining_bytes() != 0)
    return std::nullopt;
  const url::SecurityOrigin origin{url::CanonicalURL(tuple)};
  if (origin.opaque()) return std::nullopt;
  SchemefulSite site(origin);
  if (!SchemefulSite::FromWire(origin, &site)) return std::nullopt;
  return site;
}

// The inverse of NetworkAnonymizationKey::ToValue: [] or [partition] for
// the empty key, [site, cross-site, partition] for a site's key. Without
// partitioning every key reads as the empty one, which is all the map
// keeps then.
std::optional<NetworkAnonymizationKey> ReadAnonymizationKey(
    const base::DictValue& dict, bool use_network_anonymization_key) {
  const base::ListValue* list = DictFindList(dict, "anonymization");
  if (!list) return std::nullopt;
  // This comes after the list has been found, so an entry without "anonymization" is refused in
  // both modes, while the list's contents matter only with partitioning. Entries that differed
  // just in this key then end up under the same map key.
  if (!use_network_anonymization_key) return NetworkAnonymizationKey();
  std::vector<const base::Value*> parts;
  for (const base::Value& part : *list) parts.push_back(&part);
  if (parts.empty()) return NetworkAnonymizationKey();
  if (parts.size() == 1) {
    const std::optional<IsolationPartition> partition = ReadPartition(*parts[0]);
    if (!partition) return std::nullopt;
    return NetworkAnonymizationKey(std::nullopt, false, std::nullopt,
                                   *partition);
  }
  // Two parts, or more than three, match no written form. The whole key fails rather than falling
  // back to the empty key, which would file a partitioned entry under the shared one.
  if (parts.size() != 3) return std::nullopt;
  std::optional<SchemefulSite> site = ReadSite(*parts[0]);
  const std::optional<bool> cross_site = base::ValueGetIfBool(*parts[1]);
  const std::optional<IsolationPartition> partition = ReadPartition(*parts[2]);
  if (!site || !cross_site || !partition) return std::nullopt;
  return NetworkAnonymizationKey(std::move(*site), *cross_site, std::nullopt,
                                 *partition);
}

std::optional<AlternativeService> ReadService(const base::DictValue& dict) {
  const std::optional<int32_t> port = DictFindInt(dict, "port");
  const std::string* protocol = DictFindString(dict, "protocol_str");
  // The port is checked as a 32-bit number before it is narrowed: 65536 is refused here, where the
  // cast alone would turn it into 0.
  if (!port || *port < 0 || *port > 65535 || !protocol) return std::nullopt;
  const NextProto proto = AlpnProtocolFromText(*protocol);
  // The protocol must be one that the writer would also store. The exact text "hq" is refused in
  // addition, whatever protocol it maps to.
  if (!IsPersistableAlternateProtocol(proto) || *protocol == "hq")
    return std::nullopt;
  const std::string* host = DictFindString(dict, "host");
  return AlternativeService(proto, host ? *host : std::string(),
                            static_cast<uint16_t>(*port));
}

std::optional<AlternativeServiceInfo> ReadAlternativeServiceInfo(
    const base::DictValue& dict, base::WallTime now) {
  const std::optional<AlternativeService> service = ReadService(dict);
  const std::string* expiration_text = DictFindString(dict, "expiration");
  int64_t expiration_us = 0;
  if (!service || !expiration_text ||
      !base::ParseDecimalInt64(*expiration_text, &expiration_us)) {
    return std::nullopt;
  }
  const base::WallTime expiration =
      base::WallTime::FromMicroseconds(expiration_us);
  // An alternative that expires exactly now is still kept, the same boundary the writer uses with
  // its ">= now" test.
  if (expiration < now) return std::nullopt;
  // HTTP/2 alternatives carry no versions, so a stored "advertised_alpns" is ignored for them.
  // Whatever gets past this line is built as a QUIC alternative.
  if (service->protocol == NextProto::kProtoHTTP2)
    return AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(*service,
                                                                     expiration);
  // A version name that is not recognized is skipped and the alternative survives with the others,
  // possibly with none. An element that is not text counts as damage and drops the whole
  // alternative.
  std::vector<QuicVersion> versions;
  if (const base::ListValue* alpns = DictFindList(dict, "advertised_alpns")) {
    for (const base::Value& alpn : *alpns) {
      const std::string* text = base::ValueGetIfString(alpn);
      if (!text) return std::nullopt;
      if (QuicVersion version = QuicVersionFromAlpn(*text))
        versions.push_back(version);
    }
  }
  return AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
      *service, expiration, std::move(versions));
}

std::optional<url::SchemeHostPortTuple> ReadServer(const base::DictValue& dict) {
  const std::string* text = DictFindString(dict, "server");
  if (!text) return std::nullopt;
  url::SchemeHostPortTuple server{url::CanonicalURL(*text)};
  if (!server.IsValid() || server.host().empty() ||
      (server.scheme() != "http" && server.scheme() != "https")) {
    return std::nullopt;
  }
  return server;
}

// Each of the three properties may be absent, but one that is present with the wrong type discards
// the server as a whole. A server left with no property is also refused, so that it takes no place
// in the map.
std::optional<HttpServerProperties::ServerInfo> ReadServerInfo(
    const base::DictValue& dict, base::WallTime now) {
  HttpServerProperties::ServerInfo info;
  if (const base::Value* spdy = DictFind(dict, "supports_spdy")) {
    const std::optional<bool> value = base::ValueGetIfBool(*spdy);
    if (!value) return std::nullopt;
    // A stored false leaves the field unset instead of setting it to false, because
    // ServerInfo::empty() tests for presence and would otherwise count it as content.
    if (*value) info.supports_spdy = true;
  }
  if (const base::Value* services = DictFind(dict, "alternative_service")) {
    const base::ListValue* list = base::ValueGetIfList(*services);
    if (!list) return std::nullopt;
    AlternativeServiceInfoVector infos;
    for (const base::Value& element : *list) {
      const base::DictValue* service = base::ValueGetIfDict(element);
      if (!service) continue;
      // A damaged or expired alternative drops only itself.
      if (std::optional<AlternativeServiceInfo> read =
              ReadAlternativeServiceInfo(*service, now)) {
        infos.push_back(std::move(*read));
      }
    }
    // An empty vector must not be stored: it would make empty() return false for a server whose
    // alternatives have all expired or were damaged.
    if (!infos.empty()) info.alternative_services = std::move(infos);
  }
  if (const base::Value* stats = DictFind(dict, "network_stats")) {
    const base::DictValue* stats_dict = base::ValueGetIfDict(*stats);
    const std::optional<int32_t> srtt =
        stats_dict ? DictFindInt(*stats_dict, "srtt") : std::nullopt;
    if (!srtt) return std::nullopt;
    // The stored time is in microseconds. The bandwidth estimate is not part of the stored form,
    // so it starts again from 0.
    info.server_network_stats =
        ServerNetworkStats{base::TimeDelta::FromMicroseconds(*srtt), 0};
  }
  if (info.empty()) return std::nullopt;
  return info;
}

std::optional<HttpServerProperties::QuicServerInfoKey> ReadQuicServerKey(
    const base::DictValue& dict, bool use_network_anonymization_key) {
  const std::string* id = DictFindString(dict, "server_id");
  const std::optional<NetworkAnonymizationKey> key =
      ReadAnonymizationKey(dict, use_network_anonymization_key);
  if (!id || !key) return std::nullopt;
  std::string_view text = *id;
  PrivacyMode mode = PrivacyMode::kDisabled;
  // Longest suffix first: "/private" ends none of the others.
  for (int m = 3; m >= 1; --m) {
    if (base::HasSuffix(text, kPrivacySuffixes[m])) {
      text.remove_suffix(kPrivacySuffixes[m].size());
      mode = static_cast<PrivacyMode>(m);
      break;
    }
  }
  const url::SchemeHostPortTuple server{url::CanonicalURL(text)};
  if (!server.IsValid() || server.scheme() != "https" || server.host().empty())
    return std::nullopt;
  std::string host = server.host();
  // The parsed URL host has brackets around an IPv6 literal, while the QuicServerId is built
  // without them: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return HttpServerProperties::QuicServerInfoKey(
      QuicServerId(host, server.port()), mode, *key,
      use_network_anonymization_key);
}

}  // namespace

// `pref_delegate` and `tick_clock` must not be null, since neither has a fallback and both are
// dereferenced; `clock` and `net_log` may be. The load callback is bound to a weak handle, so that
// a load finishing after this object is gone does not reach it. The members are set before
// WaitForLoad, so a delegate that runs the callback at once finds them ready.
HttpServerPropertiesManager::HttpServerPropertiesManager(
    std::unique_ptr<ServerPropertiesPrefDelegate> pref_delegate,
    OnPrefsLoadedCallback on_prefs_loaded,
    size_t max_server_configs_stored_in_properties, NetLog* net_log,
    base::MonotonicClockSource* tick_clock, bool use_network_anonymization_key,
    base::WallClockSource* clock)
    : pref_delegate_(std::move(pref_delegate)),
      on_prefs_loaded_(std::move(on_prefs_loaded)),
      max_server_configs_stored_in_properties_(
          max_server_configs_stored_in_properties),
      tick_clock_(tick_clock),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      use_network_anonymization_key_(use_network_anonymization_key),
      net_log_(net_log ? SourcedNetLog::Make(
                             net_log, NetLogSourceType::HTTP_SERVER_PROPERTIES)
                       : SourcedNetLog::Unbound()) {
  net_log_.BeginEvent(NetLogEventType::HTTP_SERVER_PROPERTIES_INITIALIZATION);
  pref_delegate_->WaitForLoad(
      base::BindSingleUse(&HttpServerPropertiesManager::OnHttpServerPropertiesLoaded,
                          weak_factory_.GetWeakHandle()));
}

HttpServerPropertiesManager::~HttpServerPropertiesManager() = default;

void HttpServerPropertiesManager::OnHttpServerPropertiesLoaded() {
  net_log_.EndEvent(NetLogEventType::HTTP_SERVER_PROPERTIES_INITIALIZATION);
  const base::DictValue* stored = pref_delegate_->GetStoredProperties();
  const std::optional<int32_t> version =
      stored ? DictFindInt(*stored, "version") : std::nullopt;
  // A missing version compares unequal to kVersion, so a dictionary without one is discarded just
  // like one of another version. Null pointers tell the owner that nothing was loaded, as opposed
  // to the empty but non-null containers that a readable dictionary without usable entries
  // produces.
  if (!stored || version != kVersion) {
    on_prefs_loaded_.Run(nullptr, IPAddress(), nullptr, nullptr, nullptr);
    return;
  }
  // Both clocks are read once, next to each other. Expiry checks then agree across all entries,
  // and the pair serves as the reference point for turning wall times into monotonic ones below.
  const base::WallTime now = clock_->Now();
  const base::MonotonicTime now_ticks = tick_clock_->Now();

  auto servers = std::make_unique<ServerInfoMap>(
      HttpServerProperties::kMaxServerInfoEntries);
  if (const base::ListValue* list = DictFindList(*stored, "servers")) {
    // Least recently used first: each Put makes its entry the most recent.
    for (const base::Value& element : *list) {
      const base::DictValue* dict = base::ValueGetIfDict(element);
      if (!dict) continue;
      std::optional<url::SchemeHostPortTuple> server = ReadServer(*dict);
      std::optional<NetworkAnonymizationKey> key =
          ReadAnonymizationKey(*dict, use_network_anonymization_key_);
      std::optional<HttpServerProperties::ServerInfo> info =
          ReadServerInfo(*dict, now);
      if (!server || !key || !info) continue;
      servers->Put(HttpServerProperties::ServerInfoKey(
                       std::move(*server), *key, use_network_anonymization_key_),
                   std::move(*info));
    }
  }

  IPAddress last_address;
  if (const base::DictValue* quic = DictFindDict(*stored, "supports_quic")) {
    const std::string* address = DictFindString(*quic, "address");
    // The address counts only together with a true "used_quic". After a failed parse the variable
    // is reset, so that the owner gets an invalid address and not whatever the parser left behind.
    if (DictFindBool(*quic, "used_quic") == true && address &&
        !ParseIPAddressLiteral(*address, &last_address)) {
      last_address = IPAddress();
    }
  }

  // The limit is the one given to the constructor.
  auto quic_servers =
      std::make_unique<QuicServerInfoMap>(max_server_configs_stored_in_properties_);
  if (const base::ListValue* list = DictFindList(*stored, "quic_servers")) {
    for (const base::Value& element : *list) {
      const base::DictValue* dict = base::ValueGetIfDict(element);
      if (!dict) continue;
      std::optional<HttpServerProperties::QuicServerInfoKey> key =
          ReadQuicServerKey(*dict, use_network_anonymization_key_);
      const std::string* server_info = DictFindString(*dict, "server_info");
      if (!key || !server_info) continue;
      quic_servers->Put(*key, *server_info);
    }
  }

  auto broken = std::make_unique<BrokenAlternativeServiceList>();
  auto recently_broken = std::make_unique<RecentlyBrokenAlternativeServices>(
      HttpServerProperties::kMaxRecentlyBrokenEntries);
  if (const base::ListValue* list =
          DictFindList(*stored, "broken_alternative_services")) {
    for (const base::Value& element : *list) {
      const base::DictValue* dict = base::ValueGetIfDict(element);
      if (!dict) continue;
      std::optional<AlternativeService> service = ReadService(*dict);
      std::optional<NetworkAnonymizationKey> key =
          ReadAnonymizationKey(*dict, use_network_anonymization_key_);
      const std::optional<int32_t> count = DictFindInt(*dict, "broken_count");
      const std::string* until_text = DictFindString(*dict, "broken_until");
      int64_t until = 0;
      const bool has_until =
          until_text && base::ParseDecimalInt64(*until_text, &until);
      // An entry needs a count, an expiry or both. With both, it goes into both containers; with
      // just a count of 3, it is recently broken but not currently broken. A negative count or an
      // unreadable "broken_until" drops the entry even if its other half is good.
      if (!service || !key || (count && *count < 0) ||
          (!count && !has_until) || (until_text && !has_until)) {
        continue;
      }
      const BrokenAlternativeService broken_key(*service, *key,
                                                use_network_anonymization_key_);
      if (count) recently_broken->Put(broken_key, *count);
      if (has_until) {
        // Monotonic times mean nothing in another run, so the expiry is stored as wall time and
        // carried over by its distance from now. A break ending 300 seconds from now lands 300
        // seconds after now_ticks; one that ended while nothing was running lands before now_ticks
        // and is still passed on.
        const base::WallTime wall_until =
            base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(until);
        broken->emplace_back(broken_key, now_ticks + (wall_until - now));
      }
    }
  }
  // Stored order is not expiry order: the writer puts the entries with a count first, in recency
  // order. Sorting brings the earliest expiry to the front.
  broken->sort([](const auto& a, const auto& b) { return a.second < b.second; });

  on_prefs_loaded_.Run(std::move(servers), last_address,
                       std::move(quic_servers), std::move(broken),
                       std::move(recently_broken));
}

void HttpServerPropertiesManager::WriteToPrefs(
    const ServerInfoMap& server_info_map,
    const GetCanonicalSuffix& get_canonical_suffix,
    const IPAddress& last_local_address_when_quic_worked,
    const QuicServerInfoMap& quic_server_info_map,
    const BrokenAlternativeServiceList& broken_list,
    const RecentlyBrokenAlternativeServices& recently_broken,
    base::SingleUseClosure callback) {
  base::DictValue dict = ToDictionary(
      server_info_map, get_canonical_suffix,
      last_local_address_when_quic_worked, quic_server_info_map, broken_list,
      recently_broken, clock_->Now(), tick_clock_->Now());
  // The copy is made only while the log is capturing, and before the dictionary is moved into the
  // store. Completion is left to the delegate, which receives the callback.
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP_SERVER_PROPERTIES_UPDATE_PREFS, net_log_.source(),
        NetLogEventPhase::NONE,
        base::DictClone(dict));
  }
  pref_delegate_->StoreProperties(std::move(dict), std::move(callback));
}

// Works purely from its arguments, including both current times. The maps are walked without being
// changed, so writing does not disturb their recency order.
base::DictValue HttpServerPropertiesManager::ToDictionary(
    const ServerInfoMap& server_info_map,
    const GetCanonicalSuffix& get_canonical_suffix,
    const IPAddress& last_local_address_when_quic_worked,
    const QuicServerInfoMap& quic_server_info_map,
    const BrokenAlternativeServiceList& broken_list,
    const RecentlyBrokenAlternativeServices& recently_broken,
    base::WallTime now, base::MonotonicTime now_ticks) {
  std::set<std::pair<std::string, NetworkAnonymizationKey>> written_canonical;
  std::vector<base::DictValue> servers;
  for (const auto& [key, info] : server_info_map) {
    base::Value anonymization = base::ValueFromKind(base::ValueKind::kNone);
    // A key that has no stored form, such as one with an opaque site, makes the whole server stay
    // in memory only.
    if (!key.network_anonymization_key.ToValue(&anonymization)) continue;
    base::DictValue server;
    if (info.supports_spdy == true) server.SetBool("supports_spdy", true);
    if (info.alternative_services) {
      std::vector<const AlternativeServiceInfo*> kept;
      for (const AlternativeServiceInfo& alternative : *info.alternative_services) {
        if (alternative.expiration() >= now &&
            IsPersistableAlternateProtocol(alternative.protocol())) {
          kept.push_back(&alternative);
        }
      }
      // Expired alternatives are filtered out before the suffix is claimed. Otherwise a recent
      // server with nothing valid left would claim it and suppress an older server of the same
      // suffix that still has usable alternatives. Claims are separate for each anonymization key.
      // The server that loses keeps its other properties.
      if (!kept.empty()) {
        if (std::optional<std::string> suffix =
                get_canonical_suffix(key.server.host())) {
          // Only the most recent server of a suffix is stored.
          if (!written_canonical.emplace(*suffix, key.network_anonymization_key)
                   .second) {
            kept.clear();
          }
        }
      }
      if (!kept.empty()) {
        base::ListValue list;
        for (const AlternativeServiceInfo* alternative : kept)
          list.AppendDict(AlternativeServiceInfoToDict(*alternative));
        server.SetList("alternative_service", std::move(list));
      }
    }
    if (info.server_network_stats) {
      server.SetDict("network_stats",
                     std::move(base::DictValue().SetInt(
                         "srtt", static_cast<int32_t>(
                                     info.server_network_stats->srtt
                                         .InMicroseconds()))));
    }
    // This test has to come before "server" and "anonymization" are added, since with them no
    // entry would look empty.
    if (server.begin() == server.end()) continue;
    server.SetString("server", key.server.Serialize());
    server.Set("anonymization", std::move(anonymization));
    servers.push_back(std::move(server));
  }
  base::ListValue server_list;
  // The map was walked from most to least recent, so the collected entries are reversed here.
  // Loaded in this order, the most recent server is put last and ends up most recent again.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it)
    server_list.AppendDict(std::move(*it));

  base::DictValue dict;
  dict.SetList("servers", std::move(server_list));
  dict.SetInt("version", kVersion);

  if (last_local_address_when_quic_worked.IsValid()) {
    dict.SetDict("supports_quic",
                 std::move(base::DictValue()
                               .SetBool("used_quic", true)
                               .SetString("address",
                                          last_local_address_when_quic_worked
                                              .ToString())));
  }

  if (!quic_server_info_map.empty()) {
    base::ListValue quic_servers;
    for (auto it = quic_server_info_map.rbegin();
         it != quic_server_info_map.rend(); ++it) {
      base::Value anonymization = base::ValueFromKind(base::ValueKind::kNone);
      if (!it->first.network_anonymization_key.ToValue(&anonymization)) continue;
      base::DictValue entry;
      entry.SetString(
          "server_id",
          "https://" + it->first.server_id.ToHostPortString() +
              std::string(kPrivacySuffixes[static_cast<int>(
                  it->first.privacy_mode)]));
      entry.Set("anonymization", std::move(anonymization));
      entry.SetString("server_info", it->second);
      quic_servers.AppendDict(std::move(entry));
    }
    dict.SetList("quic_servers", std::move(quic_servers));
  }

  // Without breaks of either kind the key is absent, which the loader treats like an empty list.
  if (broken_list.empty() && recently_broken.empty()) return dict;
  std::vector<base::DictValue> broken;
  // Remembers where each counted service sits in `broken`, so that a service which is both counted
  // and currently broken yields one entry. Indexes are used because pointers would not survive the
  // vector growing.
  std::map<BrokenAlternativeService, size_t> position;
  for (auto it = recently_broken.rbegin(); it != recently_broken.rend(); ++it) {
    base::Value anonymization = base::ValueFromKind(base::ValueKind::kNone);
    if (!it->first.network_anonymization_key.ToValue(&anonymization)) continue;
    base::DictValue entry;
    entry.Set("anonymization", std::move(anonymization));
    AddServiceFields(it->first.alternative_service, entry);
    entry.SetInt("broken_count", it->second);
    position[it->first] = broken.size();
    broken.push_back(std::move(entry));
  }
  size_t counted = 0;
  for (const auto& [key, expiry] : broken_list) {
    // The cap applies to the list entries looked at, including those skipped later for lacking a
    // stored form. It takes them from the front, so the order of `broken_list` decides which are
    // written. A counted service beyond the cap is stored with its count alone.
    if (counted++ == kMaxBrokenUntilWritten) break;
    // The reverse of the conversion done on loading: at Unix time 1000, an expiry 300 seconds
    // after now_ticks is written as "1300". Fractions are rounded down, so a reloaded break may
    // end up to a second early.
    const std::string until =
        std::to_string(UnixSeconds(now + (expiry - now_ticks)));
    auto known = position.find(key);
    if (known != position.end()) {
      broken[known->second].SetString("broken_until", until);
      continue;
    }
    base::Value anonymization = base::ValueFromKind(base::ValueKind::kNone);
    if (!key.network_anonymization_key.ToValue(&anonymization)) continue;
    base::DictValue entry;
    entry.Set("anonymization", std::move(anonymization));
    AddServiceFields(key.alternative_service, entry);
    entry.SetString("broken_until", until);
    broken.push_back(std::move(entry));
  }
  // The list can still be empty here, when none of the keys had a stored form.
  if (!broken.empty()) {
    base::ListValue list;
    for (base::DictValue& entry : broken) list.AppendDict(std::move(entry));
    dict.SetList("broken_alternative_services", std::move(list));
  }
  return dict;
}

}  // namespace net
