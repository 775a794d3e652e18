// The session pool's owners of crypto client configurations and the
// handles to them. Internal to the pool.

#ifndef NET_QUIC_QUIC_SESSION_POOL_CRYPTO_CONFIG_H_
#define NET_QUIC_QUIC_SESSION_POOL_CRYPTO_CONFIG_H_

#include <memory>

#include "base/memory/memory_pressure_listener.h"
#include "base/time/clock_source.h"
#include "net/base/network_anonymization_key.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_session_pool.h"

namespace net {

// Ties the life of a crypto client configuration to a count of handles. Creating a handle adds a
// reference and destroying it drops one; the last drop calls back into the pool, which takes the
// owner out of its active map. Handles hold plain pointers to owners, and owners to the pool, so
// handles must be destroyed before the pool.
class QuicSessionPool::QuicCryptoClientConfigOwner
    : public base::MemoryPressureListener {
 public:
  QuicCryptoClientConfigOwner(
      const NetworkAnonymizationKey& network_anonymization_key,
      std::unique_ptr<QuicProofVerifier> proof_verifier,
      std::unique_ptr<QuicTlsSessionCache> session_cache, size_t capacity,
      QuicSessionPool* pool);
  ~QuicCryptoClientConfigOwner() override = default;

  void OnMemoryPressure(base::MemoryPressureLevel level) override;

  QuicCryptoClientConfig* config() { return &config_; }
  int num_refs() const { return num_refs_; }
  void AddRef() { ++num_refs_; }
  // Nothing may touch members after the pool call, because the pool is free to destroy this owner
  // there.
  void ReleaseRef() {
    CHECK(num_refs_ > 0) << "a release without a handle";
    if (--num_refs_ == 0) pool_->OnAllCryptoClientRefReleased(this);
  }
  size_t session_cache_capacity() const { return session_cache_capacity_; }

 private:
  const NetworkAnonymizationKey network_anonymization_key_;
  QuicCryptoClientConfig config_;
  base::WallClockSource* const clock_;
  const size_t session_cache_capacity_;
  int num_refs_ = 0;
  // Declared after the configuration and clock, so it is destroyed before them and the pressure
  // callback's data outlives the registration.
  base::AsyncMemoryPressureListenerRegistration registration_;
  QuicSessionPool* const pool_;
};

class QuicSessionPool::CryptoClientConfigHandle
    : public QuicCryptoClientConfigHandle {
 public:
  explicit CryptoClientConfigHandle(QuicCryptoClientConfigOwner* owner)
      : owner_(owner) {
    owner_->AddRef();
  }
  ~CryptoClientConfigHandle() override { owner_->ReleaseRef(); }
  // The pointer belongs to the owner; use it only while a handle is held.
  QuicCryptoClientConfig* GetConfig() const override { return owner_->config(); }

 private:
  QuicCryptoClientConfigOwner* const owner_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_POOL_CRYPTO_CONFIG_H_
