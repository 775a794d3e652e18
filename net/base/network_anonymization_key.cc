/*
 * Implements a key made of a top-frame site, a cross-site flag, an optional nonce and a partition,
 * held in a reference-counted record. The record's fields are const, so copies of a key can share
 * one record without seeing each other change. Keys are built directly or derived from a
 * NetworkIsolationKey, then ordered with Compare, printed, or turned into a list value where their
 * contents allow it.
 */
#include "net/base/network_anonymization_key.h"

#include <utility>

#include "base/check.h"
#include "base/feature_list.h"

namespace net {

struct AnonymizationKeyShared : SharedRecord {
  AnonymizationKeyShared(std::optional<SchemefulSite> top_frame_site,
                         bool is_cross_site,
                         std::optional<base::RandomToken> nonce,
                         IsolationPartition partition)
      : top_frame_site(std::move(top_frame_site)),
        is_cross_site(is_cross_site),
        nonce(nonce),
        partition(partition) {}

  const std::optional<SchemefulSite> top_frame_site;
  const bool is_cross_site;
  const std::optional<base::RandomToken> nonce;
  const IsolationPartition partition;
};

namespace {

constinit const base::Feature kPartitionConnectionsByNetworkIsolationKey{
    "PartitionConnectionsByNetworkIsolationKey",
    base::FEATURE_DISABLED_BY_DEFAULT};

// The record every empty key shares; never destroyed.
const AnonymizationKeyShared* EmptyRecord() {
  static const AnonymizationKeyShared* record = [] {
    auto* shared = new AnonymizationKeyShared(std::nullopt, false, std::nullopt,
                                              IsolationPartition::kGeneral);
    // This extra reference is never released, so the count cannot reach zero however many empty
    // keys come and go.
    shared->AddReference();
    return shared;
  }();
  return record;
}

// Needs only operator<. For bool, false sorts before true, so an absent optional comes before a
// present one in Compare.
template <typename T>
int ThreeWay(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

}  // namespace

NetworkAnonymizationKey::NetworkAnonymizationKey() : record_(EmptyRecord()) {}

// Allocates a new record each time, even for equal contents, which is why Compare cannot rely on
// addresses alone.
NetworkAnonymizationKey::NetworkAnonymizationKey(
    std::optional<SchemefulSite> top_frame_site, bool is_cross_site,
    std::optional<base::RandomToken> nonce, IsolationPartition partition)
    : record_(new AnonymizationKeyShared(std::move(top_frame_site),
                                         is_cross_site, nonce, partition)) {}

NetworkAnonymizationKey::NetworkAnonymizationKey(
    const NetworkAnonymizationKey&) = default;
NetworkAnonymizationKey& NetworkAnonymizationKey::operator=(
    const NetworkAnonymizationKey&) = default;
NetworkAnonymizationKey::NetworkAnonymizationKey(
    NetworkAnonymizationKey&&) noexcept = default;
NetworkAnonymizationKey& NetworkAnonymizationKey::operator=(
    NetworkAnonymizationKey&&) noexcept = default;
NetworkAnonymizationKey::~NetworkAnonymizationKey() = default;

NetworkAnonymizationKey NetworkAnonymizationKey::FromIsolationKey(
    const NetworkIsolationKey& key) {
  // Compares optionals: two absent sites are equal, and an absent site differs from a present one.
  // The frame site itself is not kept, only whether it differed.
  const bool is_cross_site = key.GetTopFrameSite() != key.GetFrameSite();
  // With nothing to tell it from a default key, the shared empty record is used and no allocation
  // is made.
  if (!key.GetTopFrameSite() && !is_cross_site && !key.GetNonce() &&
      key.GetPartition() == IsolationPartition::kGeneral) {
    return NetworkAnonymizationKey();
  }
  return NetworkAnonymizationKey(key.GetTopFrameSite(), is_cross_site,
                                 key.GetNonce(), key.GetPartition());
}

NetworkAnonymizationKey NetworkAnonymizationKey::CreateTransient() {
  return NetworkAnonymizationKey(SchemefulSite(url::SecurityOrigin()), false);
}

const std::optional<SchemefulSite>& NetworkAnonymizationKey::GetTopFrameSite()
    const {
  return record_->top_frame_site;
}

bool NetworkAnonymizationKey::IsCrossSite() const {
  return record_->is_cross_site;
}

const std::optional<base::RandomToken>& NetworkAnonymizationKey::GetNonce()
    const {
  return record_->nonce;
}

IsolationPartition NetworkAnonymizationKey::GetPartition() const {
  return record_->partition;
}

bool NetworkAnonymizationKey::IsEmpty() const {
  // Looks at the site alone, so a key with another partition and no site is empty too, yet Compare
  // tells it from the default key.
  return !record_->top_frame_site.has_value();
}

std::string NetworkAnonymizationKey::ToDebugString() const {
  const AnonymizationKeyShared& key = *record_;
  if (!key.top_frame_site) return "null" + PartitionDebugText(key.partition);
  return key.top_frame_site->DescribeForLog() +
         (key.is_cross_site ? " cross_site" : " same_site") +
         NonceDebugText(key.nonce) + PartitionDebugText(key.partition);
}

bool NetworkAnonymizationKey::ToValue(base::Value* value) const {
  const AnonymizationKeyShared& key = *record_;
  const int32_t partition = static_cast<int32_t>(key.partition);
  base::ListValue list;
  // Without a site, the list is empty for partition number 0 and otherwise holds just that number;
  // with a site it has three entries.
  if (!key.top_frame_site) {
    if (partition != 0) list.AppendInt(partition);
    *value = base::ValueFromList(std::move(list));
    return true;
  }
  // Returns before *value is written, so the caller's value keeps its contents.
  if (key.top_frame_site->opaque() || key.nonce) return false;
  std::optional<std::string> site = key.top_frame_site->SerializeWithNonce();
  CHECK(site);
  list.AppendString(std::move(*site));
  list.AppendBool(key.is_cross_site);
  list.AppendInt(partition);
  *value = base::ValueFromList(std::move(list));
  return true;
}

int NetworkAnonymizationKey::Compare(const NetworkAnonymizationKey& a,
                                     const NetworkAnonymizationKey& b) {
  const AnonymizationKeyShared& x = *a.record_;
  const AnonymizationKeyShared& y = *b.record_;
  // Copies of one key, and default keys, share a record and need no field comparison.
  if (&x == &y) return 0;
  if (int c = ThreeWay(x.top_frame_site.has_value(),
                       y.top_frame_site.has_value())) {
    return c;
  }
  // Presence is equal by now, so testing x also covers y.
  if (x.top_frame_site) {
    if (int c = ThreeWay(*x.top_frame_site, *y.top_frame_site)) return c;
  }
  if (int c = ThreeWay(x.is_cross_site, y.is_cross_site)) return c;
  if (int c = ThreeWay(x.nonce.has_value(), y.nonce.has_value())) return c;
  if (x.nonce) {
    if (int c = ThreeWay(x.nonce->high(), y.nonce->high())) return c;
    if (int c = ThreeWay(x.nonce->low(), y.nonce->low())) return c;
  }
  return ThreeWay(static_cast<int32_t>(x.partition),
                  static_cast<int32_t>(y.partition));
}

bool IsNetworkPartitioningEnabled() {
  return base::IsFeatureEnabled(kPartitionConnectionsByNetworkIsolationKey);
}

}  // namespace net
