/*
 * Remembers what servers support: HTTP/2, alternative services, network statistics and QUIC server
 * configurations, together with which alternatives are broken. Setters update in-memory maps and,
 * when a change is worth keeping, queue one delayed write through the manager; the manager's load
 * callback merges stored data with what was gathered in the meantime. A lookup for alternatives
 * tries the server's own entry, then a configured hint, then a sibling host under the same
 * canonical suffix. When a broken service expires, the delegate method is called back and removes
 * it from the servers that offered it.
 */
#include "net/http/server_properties/http_server_properties.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/exploded_time.h"
#include "net/base/url_util.h"
#include "net/http/server_properties/http_server_properties_manager.h"

namespace net {

// While this is off, QuicHintParams::FromFeature() returns default params and neither hint
// parameter below is read.
constinit const base::Feature kConfigureQuicHints{
    "ConfigureQuicHints", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constinit const base::FeatureParam<std::string> kQuicHintsParam{
    &kConfigureQuicHints, "quic_hints", ""};
constinit const base::FeatureParam<std::string> kWildcardQuicHintsParam{
    &kConfigureQuicHints, "wildcard_quic_hints", ""};

// The content-delivery and user-content domains whose hosts share one
// set of alternative services and QUIC server configurations.
const std::vector<std::string>& CanonicalSuffixes() {
  // Allocated once and deliberately not freed, so the reference stays valid during shutdown. Each
  // suffix starts with a dot: "a.zivezi-cdn.example" matches, the bare "zivezi-cdn.example" does
  // not.
  static const std::vector<std::string>* const suffixes =
      new std::vector<std::string>{
          ".zivezi-cdn.example", ".zivezi-static.example",
          ".zivezi-user.example", ".zivezi-content.example",
          ".zivezi-video.example"};
  return *suffixes;
}

// "ws" is kept as "http" and "wss" as "https".
url::SchemeHostPortTuple NormalizeSchemeHostPort(
    const url::SchemeHostPortTuple& server) {
  // Without this a WebSocket request would look up its own key and miss what was learned over
  // plain HTTP(S) for the same host and port. Other schemes pass through unchanged.
  if (server.scheme() == "ws" || server.scheme() == "wss") {
    return url::SchemeHostPortTuple(
        server.scheme() == "ws" ? "http" : "https", server.host(),
        server.port(),
        url::SchemeHostPortTuple::ConstructPolicy::kAlreadyCanonicalized);
  }
  return server;
}

// Also used with a canonical suffix such as ".zivezi-cdn.example" as the host, to form keys for
// the canonical map. The policy skips canonicalization, so callers must pass a host already in
// canonical form.
url::SchemeHostPortTuple Https(std::string host, uint16_t port) {
  return url::SchemeHostPortTuple(
      "https", std::move(host), port,
      url::SchemeHostPortTuple::ConstructPolicy::kAlreadyCanonicalized);
}

// Remaining lifetimes more than twice apart make a change worth writing.
bool ExpirationsFarApart(base::WallTime old_expiration,
                         base::WallTime new_expiration, base::WallTime now) {
  // With 10 h left before, a new lifetime of 21 h counts as far apart and 20 h does not, since the
  // comparison is strict. Small refreshes of the same advertisement thus cause no write.
  const base::TimeDelta old_left = old_expiration - now;
  const base::TimeDelta new_left = new_expiration - now;
  return new_left > old_left * 2 || old_left > new_left * 2;
}

// Compares position by position, so the same services in another order count as different. Only
// this result decides whether SetAlternativeServices() queues a write; the new list is stored
// either way.
bool SignificantlyDifferent(const AlternativeServiceInfoVector& old_infos,
                            const AlternativeServiceInfoVector& new_infos,
                            base::WallTime now) {
  if (old_infos.size() != new_infos.size()) return true;
  for (size_t i = 0; i < old_infos.size(); ++i) {
    const AlternativeServiceInfo& a = old_infos[i];
    const AlternativeServiceInfo& b = new_infos[i];
    if (a.alternative_service() != b.alternative_service() ||
        a.advertised_versions() != b.advertised_versions() ||
        ExpirationsFarApart(a.expiration(), b.expiration(), now)) {
      return true;
    }
  }
  return false;
}

// Accepts an IPv6 literal with or without brackets, so "[::1]" is parsed as "::1". The length test
// leaves "[]" as it is rather than reducing it to an empty string.
bool IsIpLiteral(std::string_view host) {
  IPAddress address;
  std::string_view bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  return ParseIPAddressLiteral(bare, &address);
}

// Parsed as 32 bits and range-checked before narrowing, so "65536" is rejected instead of wrapping
// to 0. Port 0 is rejected too.
std::optional<uint16_t> ParsePort(std::string_view text) {
  int32_t value = 0;
  if (!base::ParseDecimalInt32(text, &value) || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

QuicHintParams QuicHintParams::FromFeature() {
  QuicHintParams params;
  if (!base::IsFeatureEnabled(kConfigureQuicHints)) return params;
  params.quic_hints = base::CachedFeatureParamValue(kQuicHintsParam);
  params.wildcard_quic_hints =
      base::CachedFeatureParamValue(kWildcardQuicHintsParam);
  return params;
}

// With partitioning off, the caller's key is replaced by an empty one, so lookups from different
// network contexts meet in a single entry. Comparison code can then ignore the setting.
HttpServerProperties::ServerInfoKey::ServerInfoKey(
    url::SchemeHostPortTuple server, const NetworkAnonymizationKey& key,
    bool use_network_anonymization_key)
    : server(std::move(server)),
      network_anonymization_key(use_network_anonymization_key
                                    ? key
                                    : NetworkAnonymizationKey()) {}

// Orders by port, then scheme, then host, and looks at the network key only on a tie. std::cref
// makes the tuples hold references, so comparing copies no strings.
bool operator<(const HttpServerProperties::ServerInfoKey& a,
               const HttpServerProperties::ServerInfoKey& b) {
  const auto as = std::make_tuple(a.server.port(), std::cref(a.server.scheme()),
                                  std::cref(a.server.host()));
  const auto bs = std::make_tuple(b.server.port(), std::cref(b.server.scheme()),
                                  std::cref(b.server.host()));
  if (as != bs) return as < bs;
  return a.network_anonymization_key < b.network_anonymization_key;
}

HttpServerProperties::QuicServerInfoKey::QuicServerInfoKey(
    const QuicServerId& server_id, PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& key, bool use_network_anonymization_key)
    : server_id(server_id),
      privacy_mode(privacy_mode),
      network_anonymization_key(use_network_anonymization_key
                                    ? key
                                    : NetworkAnonymizationKey()) {}

// QuicServerId is compared in both directions with operator<; if neither is smaller the ids are
// equivalent and the privacy mode decides, then the network key.
bool operator<(const HttpServerProperties::QuicServerInfoKey& a,
               const HttpServerProperties::QuicServerInfoKey& b) {
  if (a.server_id < b.server_id) return true;
  if (b.server_id < a.server_id) return false;
  if (a.privacy_mode != b.privacy_mode) return a.privacy_mode < b.privacy_mode;
  return a.network_anonymization_key < b.network_anonymization_key;
}

// Without a pref delegate there is nothing to load, so the object counts as initialized at once.
// With one, it stays uninitialized until OnPrefsLoaded() or Clear(), and changes made before that
// only set queue_write_on_load_. The null test reads pref_delegate before the body moves it into
// the manager. Members that need a clock get tick_clock_, not the parameter, because the parameter
// may be null.
HttpServerProperties::HttpServerProperties(
    std::unique_ptr<ServerPropertiesPrefDelegate> pref_delegate,
    NetLog* net_log, base::MonotonicClockSource* tick_clock,
    base::WallClockSource* clock, QuicHintParams quic_hints,
    std::optional<bool> use_network_anonymization_key)
    : tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      use_network_anonymization_key_(use_network_anonymization_key.value_or(
          IsNetworkPartitioningEnabled())),
      is_initialized_(pref_delegate == nullptr),
      broken_alternative_services_(kMaxRecentlyBrokenEntries, this,
                                   tick_clock_),
      canonical_suffixes_(CanonicalSuffixes()),
      write_timer_(tick_clock_) {
  if (pref_delegate) {
    // The weak handle turns a load that finishes after this object is gone into a no-op.
    manager_ = std::make_unique<HttpServerPropertiesManager>(
        std::move(pref_delegate),
        base::BindReusable(&HttpServerProperties::OnPrefsLoaded,
                           weak_factory_.GetWeakHandle()),
        kDefaultMaxQuicServerEntries, net_log, tick_clock_,
        use_network_anonymization_key_, clock_);
  }
  ApplyConfiguredQuicHints(quic_hints);
}

// A write still waiting on the timer would be lost with this object, so the timer is stopped and
// the current state is handed to the manager right away.
HttpServerProperties::~HttpServerProperties() {
  if (manager_) {
    is_initialized_ = true;
    write_timer_.Stop();
    WriteProperties(base::SingleUseClosure());
  }
}

// Forgets the learned data but keeps the configured QUIC hints, which live in lists of their own.
// With a manager the cleared state is written at once and the callback goes along with that write.
void HttpServerProperties::Clear(base::SingleUseClosure callback) {
  server_info_map_.Clear();
  broken_alternative_services_.Clear();
  canonical_alt_svc_map_.clear();
  last_local_address_when_quic_worked_ = IPAddress();
  quic_server_info_map_.Clear();
  canonical_server_info_map_.clear();
  if (manager_) {
    is_initialized_ = true;
    // The write below already covers whatever was waiting for the load or for the timer, so both
    // are cancelled first.
    queue_write_on_load_ = false;
    write_timer_.Stop();
    WriteProperties(std::move(callback));
  } else if (callback) {
    // Posted rather than run here, so the caller is not re-entered from inside Clear().
    base::GetCurrentSingleThreadTaskRunner()->PostTask(FROM_HERE,
                                                       std::move(callback));
  }
}

HttpServerProperties::ServerInfoKey HttpServerProperties::CreateServerInfoKey(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) const {
  return ServerInfoKey(server, key, use_network_anonymization_key_);
}

BrokenAlternativeService HttpServerProperties::BrokenKey(
    const AlternativeService& service,
    const NetworkAnonymizationKey& key) const {
  return BrokenAlternativeService(service, key, use_network_anonymization_key_);
}

// Call this after resetting a field of an entry, so that servers about which nothing is known take
// no room in the map. It may erase the entry, after which the iterator must not be used; end() is
// accepted.
void HttpServerProperties::EraseIfEmpty(ServerInfoMap::iterator it) {
  if (it != server_info_map_.end() && it->second.empty())
    server_info_map_.Erase(it);
}

bool HttpServerProperties::GetSupportsSpdy(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  // WebSocket schemes are not normalized here, so callers must convert "ws" and "wss" or avoid the
  // call, as CanPrioritizeRequests() does.
  CHECK(server.scheme() == "http" || server.scheme() == "https")
      << "bad scheme " << server.scheme();
  if (server.host().empty()) return false;
  auto it = server_info_map_.Get(CreateServerInfoKey(server, key));
  return it != server_info_map_.end() &&
         it->second.supports_spdy.value_or(false);
}

void HttpServerProperties::SetSupportsSpdy(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key, bool supports_spdy) {
  CHECK(server.scheme() == "http" || server.scheme() == "https")
      << "bad scheme " << server.scheme();
  if (server.host().empty()) return;
  auto it = server_info_map_.GetOrPut(CreateServerInfoKey(server, key));
  // An unset value compares as false: recording false for a new server creates its entry but
  // queues no write, while the first true does.
  const bool changed = it->second.supports_spdy.value_or(false) != supports_spdy;
  it->second.supports_spdy = supports_spdy;
  if (changed) MaybeQueueWriteProperties();
}

// True if the server is known to speak HTTP/2 or has a QUIC alternative. For "wss" the first test
// is skipped, as GetSupportsSpdy() would fail its scheme check, and the answer rests on the
// alternatives of the matching "https" server.
bool HttpServerProperties::CanPrioritizeRequests(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  if (server.host().empty()) return false;
  if ((server.scheme() == "http" || server.scheme() == "https") &&
      GetSupportsSpdy(server, key)) {
    return true;
  }
  for (const AlternativeServiceInfo& info : GetAlternativeServiceInfos(
           NormalizeSchemeHostPort(server), key)) {
    if (info.protocol() == NextProto::kProtoQUIC) return true;
  }
  return false;
}

bool HttpServerProperties::RequiresHttp11(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  // The empty test comes first to spare building a key in the common case where no server has been
  // recorded.
  if (http11_servers_.empty() || server.host().empty()) return false;
  return http11_servers_.Get(CreateServerInfoKey(
             NormalizeSchemeHostPort(server), key)) != http11_servers_.end();
}

// Kept in memory only: no write is queued and WriteProperties() does not pass these servers on, so
// the requirement has to be learned again after a restart.
void HttpServerProperties::SetHttp11Required(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  if (server.host().empty()) return;
  http11_servers_.Put(CreateServerInfoKey(NormalizeSchemeHostPort(server), key),
                      true);
}

void HttpServerProperties::MaybeForceHttp11(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key, SSLConfig* ssl_config) {
  // Replaces the whole ALPN list, so the handshake can offer nothing but HTTP/1.1. For other
  // servers the config is left as the caller set it.
  if (RequiresHttp11(server, key))
    ssl_config->alpn_protos = {NextProto::kProtoHTTP11};
}

// Tries three sources in order and stops at the first that applies: the server's own entry, a
// configured QUIC hint, then the sibling named for its canonical suffix. Despite being a getter it
// changes state, dropping expired alternatives from the entry it reads. Broken services are
// filtered out for the hint and the sibling but not for the server's own entry, so callers check
// those with IsAlternativeServiceBroken().
AlternativeServiceInfoVector HttpServerProperties::GetAlternativeServiceInfos(
    const url::SchemeHostPortTuple& origin,
    const NetworkAnonymizationKey& key) {
  const url::SchemeHostPortTuple server = NormalizeSchemeHostPort(origin);
  const base::WallTime now = clock_->Now();
  AlternativeServiceInfoVector result;
  auto it = server_info_map_.Get(CreateServerInfoKey(server, key));
  if (it != server_info_map_.end() && it->second.alternative_services) {
    AlternativeServiceInfoVector& stored = *it->second.alternative_services;
    for (auto info = stored.begin(); info != stored.end();) {
      // An alternative that expires exactly now is still kept.
      if (info->expiration() < now) {
        info = stored.erase(info);
        continue;
      }
      // The empty host, meaning "same host as the origin", is filled in on a copy only. The stored
      // entry must keep it empty so that sibling hosts can put in their own name.
      AlternativeServiceInfo copy = *info;
      if (copy.alternative_service().host.empty()) copy.set_host(server.host());
      // Advanced before the test below, whose continue would otherwise visit the same element
      // forever.
      ++info;
      if (copy.protocol() == NextProto::kProtoHTTP2 &&
          copy.alternative_service().host == server.host() &&
          copy.alternative_service().port == server.port()) {
        continue;  // The origin itself is no alternative.
      }
      result.push_back(std::move(copy));
    }
    // Once the last alternative has expired, the field is unset, so later lookups can go on to
    // hints and siblings. The reference `stored` is dead after the reset.
    if (stored.empty()) {
      it->second.alternative_services.reset();
      EraseIfEmpty(it);
    }
    // Having an own entry ends the search even if the result is empty: if its alternatives all
    // expired just now, this call returns nothing and only the next one reaches the hint.
    return result;
  }

  if (std::optional<AlternativeService> hint =
          GetQuicHintAlternativeService(server)) {
    // Needed before the broken check: a wildcard hint carries its reversed suffix as host, not a
    // name that can be connected to.
    hint->host = server.host();
    // A hint that is currently broken is passed over, and the search goes on to the canonical
    // sibling.
    if (hint->protocol == NextProto::kProtoQUIC &&
        !broken_alternative_services_.IsBroken(BrokenKey(*hint, key))) {
      // Hints come from configuration rather than from a server's advertisement, so they get an
      // expiration that is never reached.
      result.push_back(AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
          *hint, base::WallTime::Max(), {kQuicVersionRfcV1}));
      return result;
    }
  }

  auto canonical = GetCanonicalAltSvcHost(server, key);
  if (canonical == canonical_alt_svc_map_.end()) return result;
  // The canonical map can name a server whose entry has since been erased or lost its
  // alternatives, so both cases are checked before use.
  auto canonical_it =
      server_info_map_.Get(CreateServerInfoKey(canonical->second, key));
  if (canonical_it == server_info_map_.end() ||
      !canonical_it->second.alternative_services) {
    return result;
  }
  const std::string canonical_host = canonical_it->first.server.host();
  AlternativeServiceInfoVector& stored =
      *canonical_it->second.alternative_services;
  for (auto info = stored.begin(); info != stored.end();) {
    if (info->expiration() < now) {
      info = stored.erase(info);
      continue;
    }
    AlternativeServiceInfo copy = *info;
    ++info;
    if (copy.alternative_service().host.empty()) {
      // Brokenness is looked up under the sibling's name, then the caller's host is put in. If
      // b.zivezi-cdn.example advertised an empty host on port 443 and a.zivezi-cdn.example asks,
      // the check is for b on 443 and the result names a on 443.
      copy.set_host(canonical_host);
      if (broken_alternative_services_.IsBroken(
              BrokenKey(copy.alternative_service(), key))) {
        continue;
      }
      copy.set_host(server.host());
    } else if (broken_alternative_services_.IsBroken(
                   BrokenKey(copy.alternative_service(), key))) {
      continue;
    }
    result.push_back(std::move(copy));
  }
  EraseIfEmpty(canonical_it);
  return result;
}

// Replaces the server's whole list; an empty list withdraws it. The new list is always stored, but
// a write is queued only if services, versions or lifetimes changed enough to matter.
void HttpServerProperties::SetAlternativeServices(
    const url::SchemeHostPortTuple& origin, const NetworkAnonymizationKey& key,
    const AlternativeServiceInfoVector& infos) {
  const url::SchemeHostPortTuple server = NormalizeSchemeHostPort(origin);
  if (infos.empty()) {
    // The suffix must stop pointing here, or siblings would go on looking for alternatives in an
    // entry that no longer has them.
    RemoveAltSvcCanonicalHost(server, key);
    auto it = server_info_map_.Peek(CreateServerInfoKey(server, key));
    if (it == server_info_map_.end() || !it->second.alternative_services)
      return;
    it->second.alternative_services.reset();
    EraseIfEmpty(it);
    MaybeQueueWriteProperties();
    return;
  }
  auto it = server_info_map_.GetOrPut(CreateServerInfoKey(server, key));
  // Has to be worked out before the assignment below overwrites the old list.
  const bool significant =
      !it->second.alternative_services ||
      SignificantlyDifferent(*it->second.alternative_services, infos,
                             clock_->Now());
  // Also has to come before the assignment, since afterwards the server's own entry would be found
  // every time. It can be true through a sibling alone, and it can drop a canonical mapping whose
  // services are all broken.
  const bool had_alternatives =
      GetIteratorWithAlternativeServiceInfo(server, key) !=
      server_info_map_.end();
  it->second.alternative_services = infos;
  // Records usage only when the server goes from no alternatives to at least one. The lookup
  // erases the entry if the new infos have already expired, so `it` must not be used from here on.
  if (!had_alternatives && !GetAlternativeServiceInfos(server, key).empty())
    HistogramAlternateProtocolUsage(3, IsMakerHost(server.host()));
  if (server.scheme() == "https") {
    if (std::optional<std::string> suffix =
            GetCanonicalSuffix(server.host())) {
      // The server set last speaks for its suffix. The port is part of the key, so hosts on 443
      // and on 8443 have separate representatives.
      canonical_alt_svc_map_[CreateServerInfoKey(
          Https(*suffix, server.port()), key)] = server;
    }
  }
  if (significant) MaybeQueueWriteProperties();
}

void HttpServerProperties::SetQuicAlternativeService(
    const url::SchemeHostPortTuple& server, const NetworkAnonymizationKey& key,
    const AlternativeService& service, base::WallTime expiration,
    const std::vector<QuicVersion>& versions) {
  // The list has a single element, so any other alternatives stored for this server are replaced.
  SetAlternativeServices(
      server, key,
      {AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
          service, expiration, versions)});
}

void HttpServerProperties::MarkAlternativeServiceBroken(
    const AlternativeService& service, const NetworkAnonymizationKey& key) {
  // The broken state is keyed by service and network key, not by origin, so one mark covers every
  // origin that uses the service under that key.
  broken_alternative_services_.MarkBroken(BrokenKey(service, key));
  MaybeQueueWriteProperties();
}

void HttpServerProperties::
    MarkAlternativeServiceBrokenUntilDefaultNetworkChanges(
        const AlternativeService& service,
        const NetworkAnonymizationKey& key) {
  broken_alternative_services_.MarkBrokenUntilDefaultNetworkChanges(
      BrokenKey(service, key));
  MaybeQueueWriteProperties();
}

void HttpServerProperties::MarkAlternativeServiceRecentlyBroken(
    const AlternativeService& service, const NetworkAnonymizationKey& key) {
  broken_alternative_services_.MarkRecentlyBroken(BrokenKey(service, key));
  MaybeQueueWriteProperties();
}

bool HttpServerProperties::IsAlternativeServiceBroken(
    const AlternativeService& service,
    const NetworkAnonymizationKey& key) const {
  return broken_alternative_services_.IsBroken(BrokenKey(service, key));
}

bool HttpServerProperties::WasAlternativeServiceRecentlyBroken(
    const AlternativeService& service, const NetworkAnonymizationKey& key) {
  return broken_alternative_services_.WasRecentlyBroken(
      BrokenKey(service, key));
}

// Clears the broken and recently broken state after the service has worked. A write is queued only
// if IsBroken() changes; a service that was merely recently broken is forgotten without one.
void HttpServerProperties::ConfirmAlternativeService(
    const AlternativeService& service, const NetworkAnonymizationKey& key) {
  const BrokenAlternativeService broken = BrokenKey(service, key);
  const bool was_broken = broken_alternative_services_.IsBroken(broken);
  broken_alternative_services_.Confirm(broken);
  if (was_broken != broken_alternative_services_.IsBroken(broken))
    MaybeQueueWriteProperties();
}

void HttpServerProperties::OnDefaultNetworkChanged() {
  // The result tells whether a service was waiting for the change, so an ordinary network change
  // causes no write.
  if (broken_alternative_services_.OnDefaultNetworkChanged())
    MaybeQueueWriteProperties();
}

void HttpServerProperties::SetBrokenAlternativeServicesDelayParams(
    std::optional<base::TimeDelta> initial_delay,
    std::optional<bool> exponential_backoff_on_initial_delay) {
  broken_alternative_services_.SetDelayParams(
      initial_delay, exponential_backoff_on_initial_delay);
}

// Lists servers with their alternatives for display and changes nothing. It does not filter by
// expiration, so alternatives stay listed until a lookup removes them.
base::ListValue HttpServerProperties::GetAlternativeServiceInfoAsValue() const {
  // Both clocks are read once, before the loop, so the expiry times in one listing share the same
  // base.
  const base::WallTime now = clock_->Now();
  const base::MonotonicTime now_ticks = tick_clock_->Now();
  base::ListValue list;
  for (const auto& [key, info] : server_info_map_) {
    if (!info.alternative_services) continue;
    base::ListValue texts;
    for (const AlternativeServiceInfo& alternative :
         *info.alternative_services) {
      std::string text = alternative.ToString();
      AlternativeService service = alternative.alternative_service();
      // Broken services are stored under their real host, so an empty host has to be filled in
      // before asking.
      if (service.host.empty()) service.host = key.server.host();
      base::MonotonicTime expiry;
      if (broken_alternative_services_.IsBroken(
              BrokenKey(service, key.network_anonymization_key), &expiry)) {
        // The expiry is in monotonic time and has no date of its own. Its distance from now_ticks
        // is added to the wall clock: 300 s ahead at 12:00:00 becomes 12:05:00 local time.
        const base::ExplodedTime t = base::WallTimeToExploded(
            now + (expiry - now_ticks), /*is_local=*/true);
        char until[80];
        snprintf(until, sizeof(until), " (broken until %04d-%02d-%02d %0d:%0d:%0d)",
                 t.year, t.month, t.day_of_month, t.hour, t.minute, t.second);
        text += until;
      }
      texts.AppendString(std::move(text));
    }
    if (texts.empty()) continue;
    base::DictValue dict;
    dict.SetString("server", key.server.Serialize());
    dict.SetString("network_anonymization_key",
                   key.network_anonymization_key.ToDebugString());
    dict.SetList("alternative_service", std::move(texts));
    list.AppendDict(std::move(dict));
  }
  return list;
}

// An empty address stands for "not known", so no separate flag is needed.
bool HttpServerProperties::HasLastLocalAddressWhenQuicWorked() const {
  return !last_local_address_when_quic_worked_.empty();
}

bool HttpServerProperties::WasLastLocalAddressWhenQuicWorked(
    const IPAddress& address) const {
  // The first test is needed because an unset address would otherwise equal an empty argument.
  return HasLastLocalAddressWhenQuicWorked() &&
         last_local_address_when_quic_worked_ == address;
}

void HttpServerProperties::SetLastLocalAddressWhenQuicWorked(
    const IPAddress& address) {
  if (last_local_address_when_quic_worked_ == address) return;
  last_local_address_when_quic_worked_ = address;
  MaybeQueueWriteProperties();
}

void HttpServerProperties::ClearLastLocalAddressWhenQuicWorked() {
  if (!HasLastLocalAddressWhenQuicWorked()) return;
  last_local_address_when_quic_worked_ = IPAddress();
  MaybeQueueWriteProperties();
}

// The pointer leads into the map entry. Use it at once: clearing the stats or erasing the entry
// leaves it dangling.
const ServerNetworkStats* HttpServerProperties::GetServerNetworkStats(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  auto it = server_info_map_.Get(
      CreateServerInfoKey(NormalizeSchemeHostPort(server), key));
  if (it == server_info_map_.end() || !it->second.server_network_stats)
    return nullptr;
  return &*it->second.server_network_stats;
}

void HttpServerProperties::SetServerNetworkStats(
    const url::SchemeHostPortTuple& server, const NetworkAnonymizationKey& key,
    const ServerNetworkStats& stats) {
  auto it = server_info_map_.GetOrPut(
      CreateServerInfoKey(NormalizeSchemeHostPort(server), key));
  // Stats that were never set compare unequal to any value, so the first call always stores them;
  // repeating the same stats queues no write.
  if (it->second.server_network_stats == stats) return;
  it->second.server_network_stats = stats;
  MaybeQueueWriteProperties();
}

void HttpServerProperties::ClearServerNetworkStats(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  // Peek leaves the order of use alone, since clearing an entry should not make it look recently
  // used.
  auto it = server_info_map_.Peek(
      CreateServerInfoKey(NormalizeSchemeHostPort(server), key));
  if (it == server_info_map_.end() || !it->second.server_network_stats) return;
  it->second.server_network_stats.reset();
  EraseIfEmpty(it);
  MaybeQueueWriteProperties();
}

// Returns the configuration stored for exactly this server or, failing that, one from the sibling
// last stored under the same suffix, port, privacy mode and network key. The pointer leads into
// the map, so do not keep it across changes to the map.
const std::string* HttpServerProperties::GetQuicServerInfo(
    const QuicServerId& server_id, PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& key) {
  const QuicServerInfoKey full(server_id, privacy_mode, key,
                               use_network_anonymization_key_);
  auto it = quic_server_info_map_.Get(full);
  if (it != quic_server_info_map_.end()) return &it->second;
  std::optional<std::string> suffix = GetCanonicalSuffix(server_id.host());
  if (!suffix) return nullptr;
  const QuicServerInfoKey canonical(QuicServerId(*suffix, server_id.port()),
                                    privacy_mode, key,
                                    use_network_anonymization_key_);
  auto named = canonical_server_info_map_.find(canonical);
  if (named == canonical_server_info_map_.end()) return nullptr;
  // Peek keeps a borrowed configuration from counting as use of the sibling. The entry may be
  // missing, because eviction from the map does not update the canonical names.
  auto peeked = quic_server_info_map_.Peek(QuicServerInfoKey(
      named->second, privacy_mode, key, use_network_anonymization_key_));
  return peeked == quic_server_info_map_.end() ? nullptr : &peeked->second;
}

void HttpServerProperties::SetQuicServerInfo(
    const QuicServerId& server_id, PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& key, const std::string& server_info) {
  const QuicServerInfoKey full(server_id, privacy_mode, key,
                               use_network_anonymization_key_);
  // Looked up before Put overwrites the old value. Storing an identical configuration still
  // refreshes its place in the order of use but queues no write.
  auto it = quic_server_info_map_.Peek(full);
  const bool same = it != quic_server_info_map_.end() && it->second == server_info;
  quic_server_info_map_.Put(full, server_info);
  UpdateCanonicalServerInfoMap(full);
  if (!same) MaybeQueueWriteProperties();
}

// Makes this server the one its suffix refers to, replacing the previous one. Code that rebuilds
// the names must therefore go from least to most recently used.
void HttpServerProperties::UpdateCanonicalServerInfoMap(
    const QuicServerInfoKey& key) {
  std::optional<std::string> suffix = GetCanonicalSuffix(key.server_id.host());
  if (!suffix) return;
  QuicServerInfoKey canonical = key;
  canonical.server_id = QuicServerId(*suffix, key.server_id.port());
  canonical_server_info_map_[canonical] = key.server_id;
}

// Changes the capacity by building a new map, as the limit is given at construction, and tells the
// manager so that both keep to the same limit.
void HttpServerProperties::SetMaxServerConfigsStoredInProperties(
    size_t max_entries) {
  if (max_entries == max_server_configs_stored_in_properties_) return;
  max_server_configs_stored_in_properties_ = max_entries;
  // Entries at the back are the least recently used and go first. With A, B, C, D from newest to
  // oldest and a limit of 2, D and C are dropped.
  while (quic_server_info_map_.size() > max_entries)
    quic_server_info_map_.Erase(std::prev(quic_server_info_map_.end()));
  // Cleared so that dropped servers are no longer named; the loop below fills it again from the
  // survivors.
  canonical_server_info_map_.clear();
  QuicServerInfoMap resized(max_entries);
  // Put makes an entry the most recent, so copying from the back keeps the order: B goes in first,
  // then A ends up in front.
  for (auto it = quic_server_info_map_.rbegin();
       it != quic_server_info_map_.rend(); ++it) {
    resized.Put(it->first, it->second);
    UpdateCanonicalServerInfoMap(it->first);
  }
  quic_server_info_map_.Swap(resized);
  if (manager_) manager_->set_max_server_configs_stored_in_properties(max_entries);
}

// Matching ignores ASCII case, but the suffix is returned as spelled in the list, so differently
// written hosts still produce the same canonical key. The first match wins.
std::optional<std::string> HttpServerProperties::GetCanonicalSuffix(
    std::string_view host) const {
  for (const std::string& suffix : canonical_suffixes_) {
    if (base::HasSuffix(host, suffix, base::CaseSensitivity::kInsensitiveAscii))
      return suffix;
  }
  return std::nullopt;
}

// Finds the entry whose alternatives apply to the server: its own, whether broken or not, or a
// sibling's if at least one of its services is not broken. Returns end() if neither exists.
HttpServerProperties::ServerInfoMap::const_iterator
HttpServerProperties::GetIteratorWithAlternativeServiceInfo(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  auto it = server_info_map_.Get(CreateServerInfoKey(server, key));
  if (it != server_info_map_.end() && it->second.alternative_services)
    return it;
  auto canonical = GetCanonicalAltSvcHost(server, key);
  if (canonical == canonical_alt_svc_map_.end()) return server_info_map_.end();
  // Copied because RemoveAltSvcCanonicalHost() below erases the map node that holds the original.
  const url::SchemeHostPortTuple canonical_server = canonical->second;
  auto canonical_it =
      server_info_map_.Get(CreateServerInfoKey(canonical_server, key));
  if (canonical_it == server_info_map_.end() ||
      !canonical_it->second.alternative_services) {
    return server_info_map_.end();
  }
  for (const AlternativeServiceInfo& info :
       *canonical_it->second.alternative_services) {
    AlternativeService service = info.alternative_service();
    if (service.host.empty()) service.host = canonical_server.host();
    if (!broken_alternative_services_.IsBroken(BrokenKey(service, key)))
      return canonical_it;
  }
  // The sibling has nothing usable left, so the mapping is dropped and a later
  // SetAlternativeServices() call can name another server.
  RemoveAltSvcCanonicalHost(canonical_server, key);
  return server_info_map_.end();
}

// Only "https" servers share alternatives. The result may be end(), and it names a server without
// promising that the server still has an entry.
HttpServerProperties::CanonicalMap::const_iterator
HttpServerProperties::GetCanonicalAltSvcHost(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) const {
  if (server.scheme() != "https") return canonical_alt_svc_map_.end();
  std::optional<std::string> suffix = GetCanonicalSuffix(server.host());
  if (!suffix) return canonical_alt_svc_map_.end();
  return canonical_alt_svc_map_.find(
      CreateServerInfoKey(Https(*suffix, server.port()), key));
}

// Erases the mapping for this server's suffix, port and network key, whichever sibling it
// currently names. It does nothing if there is none.
void HttpServerProperties::RemoveAltSvcCanonicalHost(
    const url::SchemeHostPortTuple& server,
    const NetworkAnonymizationKey& key) {
  auto it = GetCanonicalAltSvcHost(server, key);
  if (it != canonical_alt_svc_map_.end()) canonical_alt_svc_map_.erase(it);
}

// Called by broken_alternative_services_ when a break runs out. The alternative is removed from
// the servers that list it under the same network key, so they must advertise it again before it
// is used.
void HttpServerProperties::OnExpireBrokenAlternativeService(
    const AlternativeService& expired, const NetworkAnonymizationKey& key) {
  for (auto it = server_info_map_.begin(); it != server_info_map_.end();) {
    if (!it->second.alternative_services ||
        !(it->first.network_anonymization_key == key)) {
      ++it;
      continue;
    }
    AlternativeServiceInfoVector& infos = *it->second.alternative_services;
    std::erase_if(infos, [&](const AlternativeServiceInfo& info) {
      AlternativeService service = info.alternative_service();
      // The reported service has its host filled in, so a stored empty host must be resolved the
      // same way or it would not match.
      if (service.host.empty()) service.host = it->first.server.host();
      return service == expired;
    });
    if (!infos.empty()) {
      ++it;
      continue;
    }
    // Done while the entry still exists, because the arguments are references into its key.
    RemoveAltSvcCanonicalHost(it->first.server, it->first.network_anonymization_key);
    it->second.alternative_services.reset();
    // Erase invalidates the iterator and returns the next one; an entry that still holds other
    // data is kept and stepped over.
    it = it->second.empty() ? server_info_map_.Erase(it) : std::next(it);
  }
}

// Reads comma-separated triples of host, port and alternate port, for example
// "a.example,443,8443". A list whose number of pieces is not a multiple of three is ignored as a
// whole, while a bad triple is skipped on its own.
void HttpServerProperties::ApplyConfiguredQuicHints(
    const QuicHintParams& params) {
  const std::pair<const std::string*, bool> lists[] = {
      {&params.quic_hints, false}, {&params.wildcard_quic_hints, true}};
  for (const auto& [text, wildcard] : lists) {
    if (text->empty()) continue;
    // Empty pieces are kept so that positions hold: in "a.example,,8443" only this hint fails, and
    // the following triples stay aligned.
    const std::vector<std::string_view> pieces = base::SplitTextViews(
        *text, ",", base::WhitespaceHandling::kKeepWhitespace,
        base::SplitResultMode::kKeepEmpty);
    if (pieces.empty() || pieces.size() % 3 != 0) continue;
    for (size_t i = 0; i < pieces.size(); i += 3)
      ParseQuicHint(pieces[i], pieces[i + 1], pieces[i + 2], wildcard);
  }
  // GetQuicHintAlternativeService() searches these lists with lower_bound, so they must be sorted
  // before the first lookup and stay so.
  std::sort(quic_hints_.begin(), quic_hints_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(wildcard_quic_hints_.begin(), wildcard_quic_hints_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(reversed_hint_suffixes_.begin(), reversed_hint_suffixes_.end());
  // A suffix configured for two ports was added twice; unique removes only neighbours, hence the
  // sort before it.
  reversed_hint_suffixes_.erase(
      std::unique(reversed_hint_suffixes_.begin(), reversed_hint_suffixes_.end()),
      reversed_hint_suffixes_.end());
}

void HttpServerProperties::ParseQuicHint(std::string_view raw_host,
                                         std::string_view port_text,
                                         std::string_view alternate_port_text,
                                         bool wildcard) {
  url::CanonHostInfo info;
  const std::string host = CanonicalizeHost(raw_host, &info);
  if (wildcard) {
    // A wildcard has to start with a dot, so ".cdn.example" covers "a.cdn.example" but not
    // "mycdn.example".
    if (!base::HasPrefix(host, ".")) return;
  } else if (!IsIpLiteral(host) && !IsValidDnsHostname(host)) {
    return;
  }
  const std::optional<uint16_t> port = ParsePort(port_text);
  const std::optional<uint16_t> alternate_port = ParsePort(alternate_port_text);
  if (!port || !alternate_port) return;
  AddQuicHint(host, *port, *alternate_port, wildcard);
}

void HttpServerProperties::AddQuicHint(const std::string& host, uint16_t port,
                                       uint16_t alternate_port, bool wildcard) {
  std::string key_host = host;
  if (wildcard) {
    // Reversing turns a suffix match into a prefix match, which a sorted list can answer:
    // ".cdn.example" is stored as "elpmaxe.ndc.".
    std::reverse(key_host.begin(), key_host.end());
    reversed_hint_suffixes_.push_back(key_host);
  }
  auto& hints = wildcard ? wildcard_quic_hints_ : quic_hints_;
  // For a wildcard the service's host is the reversed suffix too, so whoever uses the hint must
  // put in the real host.
  const AlternativeService service(NextProto::kProtoQUIC, key_host,
                                   alternate_port);
  // A later hint for the same server replaces an earlier one.
  for (auto& [existing, alternative] : hints) {
    if (existing == std::make_pair(key_host, port)) {
      alternative = service;
      return;
    }
  }
  hints.push_back({{key_host, port}, service});
}

// Prefers a hint for the exact host and port, then tries the wildcards. The returned host may be a
// reversed suffix, which GetAlternativeServiceInfos() overwrites.
std::optional<AlternativeService>
HttpServerProperties::GetQuicHintAlternativeService(
    const url::SchemeHostPortTuple& server) const {
  if (server.scheme() != "https") return std::nullopt;
  auto find = [](const auto& hints, const std::pair<std::string, uint16_t>& key)
      -> std::optional<AlternativeService> {
    auto it = std::lower_bound(
        hints.begin(), hints.end(), key,
        [](const auto& entry, const auto& k) { return entry.first < k; });
    if (it != hints.end() && it->first == key) return it->second;
    return std::nullopt;
  };
  if (auto exact = find(quic_hints_, {server.host(), server.port()}))
    return exact;
  if (reversed_hint_suffixes_.empty()) return std::nullopt;
  // "a.cdn.example" becomes "elpmaxe.ndc.a", which sorts just after its suffix "elpmaxe.ndc.". The
  // element before the lower bound is therefore the candidate.
  std::string reversed = server.host();
  std::reverse(reversed.begin(), reversed.end());
  // Only the greatest suffix below the reversed host is tried.
  auto it = std::lower_bound(reversed_hint_suffixes_.begin(),
                             reversed_hint_suffixes_.end(), reversed);
  if (it == reversed_hint_suffixes_.begin()) return std::nullopt;
  --it;
  // Being the nearest smaller string does not make it a prefix; without this test an unrelated
  // suffix would match.
  if (!base::HasPrefix(reversed, *it)) return std::nullopt;
  // The suffix list holds no ports, so a suffix configured only for another port still yields
  // nothing here.
  return find(wildcard_quic_hints_, {*it, server.port()});
}

// Receives the stored data once it has been read. A null server map means there is nothing to
// merge, but the object still becomes initialized and a waiting write is still queued.
void HttpServerProperties::OnPrefsLoaded(
    std::unique_ptr<ServerInfoMap> server_info_map,
    const IPAddress& last_local_address_when_quic_worked,
    std::unique_ptr<QuicServerInfoMap> quic_server_info_map,
    std::unique_ptr<BrokenAlternativeServiceList> broken_list,
    std::unique_ptr<RecentlyBrokenAlternativeServices> recently_broken) {
  if (server_info_map) {
    OnServerInfoLoaded(std::move(server_info_map));
    last_local_address_when_quic_worked_ = last_local_address_when_quic_worked;
    OnQuicServerInfoMapLoaded(std::move(quic_server_info_map));
    if (recently_broken) {
      broken_alternative_services_
          .SetBrokenAndRecentlyBrokenAlternativeServices(
              broken_list ? std::move(*broken_list)
                          : BrokenAlternativeServiceList(),
              std::move(*recently_broken));
    }
  }
  // Must come before the call below, which would otherwise only set queue_write_on_load_ again and
  // return.
  is_initialized_ = true;
  if (queue_write_on_load_) {
    queue_write_on_load_ = false;
    MaybeQueueWriteProperties();
  }
}

// Takes over the loaded map and folds in what was learned while loading. Where both know a field
// the loaded value stays; values from memory only fill the gaps.
void HttpServerProperties::OnServerInfoLoaded(
    std::unique_ptr<ServerInfoMap> loaded) {
  server_info_map_.Swap(*loaded);
  // `loaded` now holds what was in memory.
  for (auto it = loaded->rbegin(); it != loaded->rend(); ++it) {
    auto present = server_info_map_.Get(it->first);
    if (present == server_info_map_.end()) {
      server_info_map_.Put(it->first, std::move(it->second));
      continue;
    }
    // Get has just moved this entry to the front. As the walk starts at the oldest in-memory
    // entry, servers used in this session end up ahead of those known only from storage, in their
    // own order.
    ServerInfo& kept = present->second;
    if (!kept.supports_spdy) kept.supports_spdy = it->second.supports_spdy;
    if (!kept.alternative_services)
      kept.alternative_services = std::move(it->second.alternative_services);
    if (!kept.server_network_stats)
      kept.server_network_stats = it->second.server_network_stats;
  }
  // Each suffix names its most recently used server, on that server's own
  // port: walk from the least recent so that later entries overwrite.
  canonical_alt_svc_map_.clear();
  for (auto it = server_info_map_.rbegin(); it != server_info_map_.rend();
       ++it) {
    const url::SchemeHostPortTuple& server = it->first.server;
    if (server.scheme() != "https" || !it->second.alternative_services)
      continue;
    std::optional<std::string> suffix = GetCanonicalSuffix(server.host());
    if (!suffix) continue;
    // The entry's network key is already in its final form, so true passes it on unchanged instead
    // of applying the partitioning setting again.
    canonical_alt_svc_map_[ServerInfoKey(
        Https(*suffix, server.port()), it->first.network_anonymization_key,
        /*use_network_anonymization_key=*/true)] = server;
  }
}

// Merges like OnServerInfoLoaded(): a loaded configuration wins over one in memory for the same
// key. A null map leaves the memory contents as they are.
void HttpServerProperties::OnQuicServerInfoMapLoaded(
    std::unique_ptr<QuicServerInfoMap> loaded) {
  if (loaded) {
    quic_server_info_map_.Swap(*loaded);
    for (auto it = loaded->rbegin(); it != loaded->rend(); ++it) {
      if (quic_server_info_map_.Get(it->first) == quic_server_info_map_.end())
        quic_server_info_map_.Put(it->first, it->second);
    }
  }
  // Rebuilt even when nothing was loaded, from oldest to newest, so that each suffix ends up
  // naming its most recently used server.
  canonical_server_info_map_.clear();
  for (auto it = quic_server_info_map_.rbegin();
       it != quic_server_info_map_.rend(); ++it) {
    UpdateCanonicalServerInfoMap(it->first);
  }
}

// Gathers changes into one delayed write. A running timer needs no restart, because
// WriteProperties() reads the state when it fires and so includes later changes. Without a manager
// nothing is stored, and before loading has finished the request is only remembered.
void HttpServerProperties::MaybeQueueWriteProperties() {
  if (write_timer_.IsRunning() || !manager_) return;
  if (!is_initialized_) {
    queue_write_on_load_ = true;
    return;
  }
  // Bound to a weak handle, so a task that outlives this object does nothing.
  write_timer_.Start(
      FROM_HERE, kWriteDelay,
      base::BindSingleUse(&HttpServerProperties::WriteProperties,
                          weak_factory_.GetWeakHandle(),
                          base::SingleUseClosure()));
}

void HttpServerProperties::WriteProperties(base::SingleUseClosure callback) {
  // Callers make sure there is a manager: the destructor and Clear() test for it, and the timer is
  // not started without one.
  CHECK(manager_);
  manager_->WriteToPrefs(
      server_info_map_,
      [this](std::string_view host) { return GetCanonicalSuffix(host); },
      last_local_address_when_quic_worked_, quic_server_info_map_,
      broken_alternative_services_.broken_alternative_service_list(),
      broken_alternative_services_.recently_broken_alternative_services(),
      std::move(callback));
}

}  // namespace net
