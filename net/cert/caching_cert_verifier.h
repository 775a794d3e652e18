// CachingCertVerifier: the outermost verifier layer. It answers a request
// from up to 256 earlier outcomes, each kept for 30 minutes from the start
// of its verification, and passes everything else to the verifier it
// owns. Any configuration or trust change empties the cache, and outcomes
// of verifications begun before the change are not stored.

#ifndef NET_CERT_CACHING_CERT_VERIFIER_H_
#define NET_CERT_CACHING_CERT_VERIFIER_H_

#include <cstdint>
#include <map>
#include <memory>

#include "base/time/clock_source.h"
#include "net/cert/cert_database.h"
#include "net/cert/cert_verifier.h"

namespace net {

// An ordered map whose entries are usable from their verification time up
// to (not including) their expiration time.
template <typename Key, typename Value>
class ExpiringCache {
 public:
  struct Validity {
    base::WallTime verification_time;
    base::WallTime expiration_time;
    bool IsUsableAt(base::WallTime now) const {
      return verification_time <= now && now < expiration_time;
    }
  };

  explicit ExpiringCache(size_t max_entries) : max_entries_(max_entries) {}

  // Removes the entry when it is there but not usable.
  const Value* Get(const Key& key, base::WallTime now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    if (!it->second.second.IsUsableAt(now)) {
      entries_.erase(it);
      return nullptr;
    }
    return &it->second.first;
  }

  void Put(const Key& key, Value value, base::WallTime now,
           const Validity& validity) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      it->second = {std::move(value), validity};
      return;
    }
    if (entries_.size() >= max_entries_) Compact(now);
    entries_.emplace(key, std::make_pair(std::move(value), validity));
  }

  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool Contains(const Key& key) const { return entries_.count(key) != 0; }

 private:
  // Drops what is no longer usable, then the smallest keys until there is
  // room.
  void Compact(base::WallTime now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.second.IsUsableAt(now) ? std::next(it) : entries_.erase(it);
    }
    while (!entries_.empty() && entries_.size() >= max_entries_)
      entries_.erase(entries_.begin());
  }

  const size_t max_entries_;
  std::map<Key, std::pair<Value, Validity>> entries_;
};

class CachingCertVerifier : public CertVerifier,
                            public CertVerifierObserver,
                            public CertDatabaseObserver {
 public:
  static constexpr size_t kMaxCacheEntries = 256;
  static constexpr base::TimeDelta kCacheLifetime =
      base::TimeDelta::FromSeconds(1800);

  // `wall_clock` and `monotonic_clock` are the system's when null.
  explicit CachingCertVerifier(
      std::unique_ptr<CertVerifier> verifier,
      base::WallClockSource* wall_clock = nullptr,
      base::MonotonicClockSource* monotonic_clock = nullptr);
  ~CachingCertVerifier() override;

  [[nodiscard]] int Verify(const CertVerifyRequestParams& params,
                           CertVerifyResult* verify_result,
                           NetCompletionCallback callback,
                           std::unique_ptr<CertVerifierRequest>* out_request,
                           const SourcedNetLog& net_log) override;
  void Verify2QwacBinding(const std::string& binding,
                          const std::string& hostname,
                          const X509CertificateRef& tls_certificate,
                          QwacCallback callback,
                          const SourcedNetLog& net_log) override;
  void SetConfig(const CertVerifierConfig& config) override;
  void AddObserver(CertVerifierObserver* observer) override;
  void RemoveObserver(CertVerifierObserver* observer) override;

  void OnCertVerifierChanged() override;
  void OnTrustStoreChanged() override;

  size_t cache_entries() const { return cache_.size(); }

 private:
  struct CachedResult {
    int error = 0;
    CertVerifyResult result;
  };
  using CachedResultValidityPeriod =
      ExpiringCache<CertVerifyRequestParams, CachedResult>::Validity;
  struct PendingInfo;

  void OnRequestFinished(PendingInfo info, int error);
  void AddResultToCache(uint32_t config_id,
                        const CertVerifyRequestParams& params,
                        base::WallTime start, const CertVerifyResult& result,
                        int error);
  void ClearCache();

  std::unique_ptr<CertVerifier> verifier_;
  base::WallClockSource* const wall_clock_;
  base::MonotonicClockSource* const monotonic_clock_;
  uint32_t config_id_ = 0;
  ExpiringCache<CertVerifyRequestParams, CachedResult> cache_;
  uint64_t requests_ = 0;
  uint64_t cache_hits_ = 0;
};

}  // namespace net

#endif  // NET_CERT_CACHING_CERT_VERIFIER_H_
