#include "net/quic/quic_crypto_client_config.h"

#include <atomic>
#include <utility>

#include "net/quic/crypto/quic_proof_verifier.h"

namespace net {

namespace {

std::atomic<bool> g_tls_zero_rtt_disabled{false};

bool Expired(const SSL_SESSION* session, uint64_t now_seconds) {
  const uint64_t time = SSL_SESSION_get_time(session);
  return now_seconds < time ||
         now_seconds >= time + SSL_SESSION_get_timeout(session);
}

}  // namespace

uint64_t OfferedTicketTime(int64_t received_unix_millis, int64_t now_unix_millis) {
  if (now_unix_millis < received_unix_millis)
    return static_cast<uint64_t>(received_unix_millis / 1000);
  const int64_t whole_seconds_passed = (now_unix_millis - received_unix_millis) / 1000;
  return static_cast<uint64_t>(now_unix_millis / 1000 - whole_seconds_passed);
}

QuicTlsSessionCache::~QuicTlsSessionCache() = default;

void QuicTlsSessionCache::Insert(const QuicServerId& server_id,
                                 bssl::UniquePtr<SSL_SESSION> session,
                                 std::string peer_transport_params,
                                 int64_t received_unix_millis) {
  if (!session || limit_ == 0) return;
  if (auto it = index_.find(server_id); it != index_.end()) {
    entries_.erase(it->second);
    index_.erase(it);
  }
  entries_.emplace_front(server_id,
                         Entry{std::move(session), std::move(peer_transport_params),
                               received_unix_millis});
  index_[server_id] = entries_.begin();
  EvictToLimit();
}

std::optional<QuicTlsSessionCache::Entry> QuicTlsSessionCache::Lookup(
    const QuicServerId& server_id, uint64_t now_seconds) {
  auto it = index_.find(server_id);
  if (it == index_.end()) return std::nullopt;
  Entry entry = std::move(it->second->second);
  entries_.erase(it->second);
  index_.erase(it);
  if (Expired(entry.session.get(), now_seconds)) return std::nullopt;
  return entry;
}

void QuicTlsSessionCache::Clear() {
  entries_.clear();
  index_.clear();
}

void QuicTlsSessionCache::RemoveExpiredEntries(uint64_t now_seconds) {
  RemoveMatchingEntries([&](const std::pair<QuicServerId, Entry>& item) {
    return Expired(item.second.session.get(), now_seconds);
  });
}

void QuicTlsSessionCache::RemoveMatching(
    const std::function<bool(const QuicServerId&)>& filter) {
  RemoveMatchingEntries([&](const std::pair<QuicServerId, Entry>& item) {
    return filter(item.first);
  });
}

void QuicTlsSessionCache::SetLimit(size_t limit) {
  limit_ = limit;
  EvictToLimit();
}

void QuicTlsSessionCache::EvictToLimit() {
  while (entries_.size() > limit_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

QuicCryptoClientConfig::QuicCryptoClientConfig(
    std::unique_ptr<QuicProofVerifier> proof_verifier,
    std::unique_ptr<QuicTlsSessionCache> session_cache)
    : proof_verifier_(std::move(proof_verifier)),
      session_cache_(std::move(session_cache)),
      early_data_enabled_(!IsTlsZeroRttDisabled()) {}

QuicCryptoClientConfig::~QuicCryptoClientConfig() = default;

void QuicCryptoClientConfig::SetTlsZeroRttDisabled(bool disabled) {
  g_tls_zero_rtt_disabled.store(disabled);
}

bool QuicCryptoClientConfig::IsTlsZeroRttDisabled() {
  return g_tls_zero_rtt_disabled.load();
}

void QuicCryptoClientConfig::ClearCachedStates(
    const std::function<bool(const QuicServerId&)>& filter) {
  if (session_cache_) session_cache_->RemoveMatching(filter);
  std::erase_if(cached_states_,
                [&](const auto& entry) { return filter(entry.first); });
}

}  // namespace net
