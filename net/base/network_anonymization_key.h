// NetworkAnonymizationKey: the coarser key that partitions connections, DNS
// results and server properties: the top-frame site, whether the frame was
// cross-site to it, an optional nonce and a partition. A handle to an
// immutable shared record; copies are cheap and may be used on any thread.

#ifndef NET_BASE_NETWORK_ANONYMIZATION_KEY_H_
#define NET_BASE_NETWORK_ANONYMIZATION_KEY_H_

#include <optional>
#include <string>

#include "base/token.h"
#include "base/values.h"
#include "net/base/isolation_partition.h"
#include "net/base/network_isolation_key.h"
#include "net/base/schemeful_site.h"
#include "net/base/shared_record.h"

namespace net {

struct AnonymizationKeyShared;

class NetworkAnonymizationKey {
 public:
  // The empty key: no site, same-site, no nonce, the general partition.
  NetworkAnonymizationKey();
  NetworkAnonymizationKey(
      std::optional<SchemefulSite> top_frame_site, bool is_cross_site,
      std::optional<base::RandomToken> nonce = std::nullopt,
      IsolationPartition partition = IsolationPartition::kGeneral);
  NetworkAnonymizationKey(const NetworkAnonymizationKey&);
  NetworkAnonymizationKey& operator=(const NetworkAnonymizationKey&);
  NetworkAnonymizationKey(NetworkAnonymizationKey&&) noexcept;
  NetworkAnonymizationKey& operator=(NetworkAnonymizationKey&&) noexcept;
  ~NetworkAnonymizationKey();

  // The top-frame site of `key`, cross-site when its two sites differ, and
  // its nonce and partition.
  static NetworkAnonymizationKey FromIsolationKey(
      const NetworkIsolationKey& key);
  // The key of a new opaque site.
  static NetworkAnonymizationKey CreateTransient();

  const std::optional<SchemefulSite>& GetTopFrameSite() const;
  bool IsCrossSite() const;
  const std::optional<base::RandomToken>& GetNonce() const;
  IsolationPartition GetPartition() const;

  // No top-frame site.
  bool IsEmpty() const;
  std::string ToDebugString() const;
  // Writes the key's stored form into `*value` (a list) and returns true;
  // false, writing nothing, for a key with an opaque site or a nonce.
  bool ToValue(base::Value* value) const;

  // Three-way order: site (absent first), cross-site flag, nonce (absent
  // first), partition. The order of every map keyed by this key.
  static int Compare(const NetworkAnonymizationKey& a,
                     const NetworkAnonymizationKey& b);
  friend bool operator==(const NetworkAnonymizationKey& a,
                         const NetworkAnonymizationKey& b) {
    return Compare(a, b) == 0;
  }
  friend bool operator<(const NetworkAnonymizationKey& a,
                        const NetworkAnonymizationKey& b) {
    return Compare(a, b) < 0;
  }

  // Whether two keys share one record (for tests of the sharing).
  bool SharesRecordWith(const NetworkAnonymizationKey& other) const {
    return record_ == other.record_;
  }

 private:
  SharedRecordRef<AnonymizationKeyShared> record_;
};

// Whether connections and DNS results are split by the anonymization key:
// the feature "PartitionConnectionsByNetworkIsolationKey", off by default.
bool IsNetworkPartitioningEnabled();

}  // namespace net

#endif  // NET_BASE_NETWORK_ANONYMIZATION_KEY_H_
