// NetworkIsolationKey: the key that partitions caches by the context a
// request is made from: the top-frame site, the frame site, an optional
// nonce (unique to one context) and a partition. A handle to an immutable
// shared record; copies are cheap and may be used on any thread.

#ifndef NET_BASE_NETWORK_ISOLATION_KEY_H_
#define NET_BASE_NETWORK_ISOLATION_KEY_H_

#include <optional>
#include <string>

#include "base/token.h"
#include "net/base/isolation_partition.h"
#include "net/base/schemeful_site.h"
#include "net/base/shared_record.h"

namespace net {

struct IsolationKeyShared;

class NetworkIsolationKey {
 public:
  // The empty key: no sites, no nonce, the general partition.
  NetworkIsolationKey();
  // A present `nonce` must not be all zero.
  NetworkIsolationKey(
      const SchemefulSite& top_frame_site, const SchemefulSite& frame_site,
      std::optional<base::RandomToken> nonce = std::nullopt,
      IsolationPartition partition = IsolationPartition::kGeneral);
  NetworkIsolationKey(const NetworkIsolationKey&);
  NetworkIsolationKey& operator=(const NetworkIsolationKey&);
  NetworkIsolationKey(NetworkIsolationKey&&) noexcept;
  NetworkIsolationKey& operator=(NetworkIsolationKey&&) noexcept;
  ~NetworkIsolationKey();

  // No sites and no nonce, in `partition`.
  static NetworkIsolationKey ForPartition(IsolationPartition partition);

  const std::optional<SchemefulSite>& GetTopFrameSite() const;
  const std::optional<SchemefulSite>& GetFrameSite() const;
  const std::optional<base::RandomToken>& GetNonce() const;
  IsolationPartition GetPartition() const;

  // Without a (non-opaque) top-frame site, or with an opaque frame site or
  // a nonce: nothing keyed by it outlives the context.
  bool IsTransient() const;
  // "top-origin frame-origin[ partition]"; nothing for a transient key.
  std::optional<std::string> ToCacheKeyString() const;
  std::string ToDebugString() const;

 private:
  explicit NetworkIsolationKey(SharedRecordRef<IsolationKeyShared> record);

  SharedRecordRef<IsolationKeyShared> record_;
};

// " (with nonce TOKEN)" or ""; " (partition text)" or "" for the general
// partition. The debug texts of both keys use them.
std::string NonceDebugText(const std::optional<base::RandomToken>& nonce);
std::string PartitionDebugText(IsolationPartition partition);

}  // namespace net

#endif  // NET_BASE_NETWORK_ISOLATION_KEY_H_
