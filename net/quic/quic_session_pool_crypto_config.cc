// The session pool's crypto client configurations: one owner per
// partition, proxy chain and usage, handed out through counted handles and
// kept in a bounded most-recently-used cache once released.

#include <utility>

#include <openssl/aead.h>

#include "base/feature_list.h"
#include "base/memory/memory_pressure_listener.h"
#include "base/metrics/histogram_functions.h"
#include "base/time/clock_source.h"
#include "net/base/isolation_partition.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_session_pool_crypto_config.h"
#include "net/ssl/ssl_client_context.h"

namespace net {

namespace {

// Finds or builds the crypto client configuration for a key and decides how long its session
// tickets live. A request looks among the active owners, then the recent ones, and builds a new
// owner only when both miss. When the last handle goes, the owner moves from the active map to the
// front of the recent list, tickets included, and a later request for its key moves it back.
// Memory pressure trims each owner's ticket cache separately, while clearing by origin walks both
// containers.
constinit const base::Feature kIgnoreQuicCryptoConfigMemoryPressure{
    "IgnoreQuicCryptoConfigMemoryPressure", base::FEATURE_DISABLED_BY_DEFAULT};
// Enabled by default, but it exempts only owners whose key lies in the DNS-over-HTTPS partition;
// the feature above exempts every owner.
constinit const base::Feature kIgnoreQuicCryptoConfigMemoryPressureForDoh{
    "IgnoreQuicCryptoConfigMemoryPressureForDoh", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kStatefulMemoryPressure{
    "StatefulMemoryPressure", base::FEATURE_DISABLED_BY_DEFAULT};

// The pressure listener's tag that names the QUIC crypto configurations.
constexpr int32_t kMemoryPressureTag = 15;

// Bounds released owners only; owners with live handles are not counted.
constexpr size_t kMaxRecentCryptoConfigs = 100;
// Applies to each owner's own cache, not to the pool as a whole.
constexpr size_t kSessionCacheCapacity = 1024;

// Servers under one suffix share cached server configurations: the
// maker's content-delivery and user-content domains, the same five whose
// hosts share alternative services in the server properties.
constexpr const char* kCanonicalSuffixes[] = {
    ".zivezi-cdn.example", ".zivezi-static.example", ".zivezi-user.example",
    ".zivezi-content.example", ".zivezi-video.example"};

// Integer division drops the milliseconds: 101999 ms gives 101.
uint64_t SecondsSince1970(base::WallClockSource* clock) {
  return static_cast<uint64_t>(base::WallTimeToUnixMillis(clock->Now()) / 1000);
}

}  // namespace

// The owner starts with no references; the caller must wrap it in a handle, whose release later
// retires it. The capacity is passed beside the cache because the stateful pressure path computes
// its limits from the original figure.
QuicSessionPool::QuicCryptoClientConfigOwner::QuicCryptoClientConfigOwner(
    const NetworkAnonymizationKey& network_anonymization_key,
    std::unique_ptr<QuicProofVerifier> proof_verifier,
    std::unique_ptr<QuicTlsSessionCache> session_cache, size_t capacity,
    QuicSessionPool* pool)
    : network_anonymization_key_(network_anonymization_key),
      config_(std::move(proof_verifier), std::move(session_cache)),
      clock_(base::DefaultClocks::Get<base::WallClockSource>()),
      session_cache_capacity_(capacity),
      registration_(FROM_HERE, kMemoryPressureTag, this, 0),
      pool_(pool) {}

// The exemptions come first, so an ignored owner is untouched at every level. After them either
// the stateful path or the one-off path runs, never both.
void QuicSessionPool::QuicCryptoClientConfigOwner::OnMemoryPressure(
    base::MemoryPressureLevel level) {
  QuicTlsSessionCache* cache = config_.session_cache();
  if (!cache) return;
  if (base::IsFeatureEnabled(kIgnoreQuicCryptoConfigMemoryPressure)) return;
  if (base::IsFeatureEnabled(kIgnoreQuicCryptoConfigMemoryPressureForDoh) &&
      network_anonymization_key_.GetPartition() ==
          IsolationPartition::kDnsOverHttps) {
    return;
  }
  if (base::IsFeatureEnabled(kStatefulMemoryPressure)) {
    // Any level other than none or moderate falls through to a share of zero. With a capacity of
    // 1024 the limits are 1024, 512 and 0, and a return to none restores the full limit because
    // the share is taken from the stored capacity, not from the current limit.
    const double share = level == base::MemoryPressureLevel::kNone     ? 1.0
                         : level == base::MemoryPressureLevel::kModerate ? 0.5
                                                                         : 0.0;
    cache->SetLimit(static_cast<size_t>(session_cache_capacity_ * share));
    return;
  }
  // Without the stateful feature the limit stays as it was, so the cache can fill again at once;
  // level none does nothing here.
  if (level == base::MemoryPressureLevel::kCritical) {
    cache->Clear();
  } else if (level == base::MemoryPressureLevel::kModerate) {
    cache->RemoveExpiredEntries(SecondsSince1970(clock_));
  }
}

// Returns a handle that already counts as a reference. The key is copied so that it can be
// normalized before any lookup; the same normalized key is then used for searching, building and
// storing.
std::unique_ptr<QuicCryptoClientConfigHandle>
QuicSessionPool::CreateCryptoConfigHandle(const QuicCryptoClientConfigKey& key_in) {
  QuicCryptoClientConfigKey key = key_in;
  if (!network_partitioning_enabled_)
    key.network_anonymization_key = NetworkAnonymizationKey();

  if (auto it = active_crypto_config_map_.find(key);
      it != active_crypto_config_map_.end()) {
    return std::make_unique<CryptoClientConfigHandle>(it->second.get());
  }
  // An owner must sit in one container at a time, so a hit is moved to the active map and its
  // emptied entry erased. The raw pointer is read before the move and stays good, since only
  // ownership changes hands.
  for (auto it = recent_crypto_config_map_.begin();
       it != recent_crypto_config_map_.end(); ++it) {
    if (!(it->first == key)) continue;
    QuicCryptoClientConfigOwner* owner = it->second.get();
    active_crypto_config_map_[key] = std::move(it->second);
    recent_crypto_config_map_.erase(it);
    return std::make_unique<CryptoClientConfigHandle>(owner);
  }

  const QuicParams& params = options_.params;
  std::set<std::string> hostnames_to_allow_unknown_roots;
  // Only the host is kept, so forcing b.test on port 8443 allows unknown roots for b.test on
  // whatever port it is reached.
  for (const HostAndPort& origin : params.origins_to_force_quic_on)
    hostnames_to_allow_unknown_roots.insert(origin.host());
  if (params.force_quic_on_all_origins) hostnames_to_allow_unknown_roots.insert("");
  auto verifier = std::make_unique<QuicProofVerifier>(
      options_.cert_verifier, options_.transport_security_state,
      std::move(hostnames_to_allow_unknown_roots), key.network_anonymization_key);
  auto owner = std::make_unique<QuicCryptoClientConfigOwner>(
      key.network_anonymization_key, std::move(verifier),
      std::make_unique<QuicTlsSessionCache>(kSessionCacheCapacity),
      kSessionCacheCapacity, this);
  QuicCryptoClientConfig* config = owner->config();
  // Without a configuration service the groups keep the configuration's own defaults. Both lists
  // come from one snapshot, so they cannot disagree.
  if (options_.ssl_config_service) {
    const SSLContextConfig tls =
        options_.ssl_config_service->GetSSLContextConfig();
    config->set_preferred_groups(tls.GroupIds(/*key_shares_only=*/false));
    config->set_key_share_groups(tls.GroupIds(/*key_shares_only=*/true));
  }
  for (const char* suffix : kCanonicalSuffixes) config->AddCanonicalSuffix(suffix);
  config->set_grease_enabled(params.crypto_config_option);
  ConfigureQuicCryptoClientConfig(*config);
  // A static's initializer runs once per process, so one sample is recorded however many
  // configurations or pools are made.
  static const bool recorded = [] {
    // The TLS library puts AES-GCM first where the CPU speeds it up.
    base::RecordHistogramBoolean("Net.QuicSession.PreferAesGcm",
                                 EVP_has_aes_hardware() == 1);
    return true;
  }();
  (void)recorded;
  // Taken before the move, which leaves the unique pointer null.
  QuicCryptoClientConfigOwner* raw = owner.get();
  active_crypto_config_map_[key] = std::move(owner);
  return std::make_unique<CryptoClientConfigHandle>(raw);
}

// Called by an owner whose count has just reached zero. The search is by address because the owner
// does not hold its full map key.
void QuicSessionPool::OnAllCryptoClientRefReleased(
    QuicCryptoClientConfigOwner* owner) {
  for (auto it = active_crypto_config_map_.begin();
       it != active_crypto_config_map_.end(); ++it) {
    if (it->second.get() != owner) continue;
    // Key and owner are both taken out before the erase, which would otherwise destroy them and
    // the tickets.
    QuicCryptoClientConfigKey key = it->first;
    std::unique_ptr<QuicCryptoClientConfigOwner> released = std::move(it->second);
    active_crypto_config_map_.erase(it);
    // Keeps keys unique in the recent list, so a lookup cannot find a stale duplicate.
    for (auto recent = recent_crypto_config_map_.begin();
         recent != recent_crypto_config_map_.end(); ++recent) {
      if (recent->first == key) {
        recent_crypto_config_map_.erase(recent);
        break;
      }
    }
    if (kMaxRecentCryptoConfigs == 0) return;
    // Makes room before inserting: at 100 entries the oldest, at the back, is destroyed, leaving
    // 99, and the new one brings the list back to 100.
    while (recent_crypto_config_map_.size() >= kMaxRecentCryptoConfigs)
      recent_crypto_config_map_.pop_back();
    recent_crypto_config_map_.emplace_front(std::move(key), std::move(released));
    return;
  }
  // Reached only when the owner is not in the active map, which would mean the bookkeeping is
  // broken.
  CHECK(false) << "a released crypto configuration is an active one";
}

void QuicSessionPool::ClearCachedStatesInCryptoConfig(
    const std::function<bool(const std::string& origin)>& origin_filter) {
  // A null filter matches every server. A host with a colon is taken as an IPv6 literal and
  // bracketed unless it already starts with a bracket, so ::1 becomes [::1] and its colons stay
  // apart from the port's.
  const auto server_filter = [&](const QuicServerId& server_id) {
    if (!origin_filter) return true;
    const std::string& host = server_id.host();
    const bool bracket = host.find(':') != std::string::npos &&
                         !(host.size() > 1 && host.front() == '[');
    return origin_filter(std::string("https") + "://" +
                         (bracket ? "[" + host + "]" : host) + ":" +
                         std::to_string(server_id.port()));
  };
  for (auto& [key, owner] : active_crypto_config_map_)
    owner->config()->ClearCachedStates(server_filter);
  // Recent owners are cleared too, since they would bring their tickets back when their key is
  // next requested.
  for (auto& [key, owner] : recent_crypto_config_map_)
    owner->config()->ClearCachedStates(server_filter);
}

}  // namespace net
