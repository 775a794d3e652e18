/*
 * Keeps the contents of a key in an immutable, reference-counted record, so the getters read
 * straight through the handle. The record's constructor enforces that the two sites come together
 * and that a nonce is not zero. IsTransient rests on that pairing, and ToCacheKeyString calls
 * IsTransient before it dereferences the sites. Keys without sites or a special partition share a
 * single record.
 */
#include "net/base/network_isolation_key.h"

#include <utility>

#include "base/check.h"

namespace net {

struct IsolationKeyShared : SharedRecord {
  IsolationKeyShared(std::optional<SchemefulSite> top_frame_site,
                     std::optional<SchemefulSite> frame_site,
                     std::optional<base::RandomToken> nonce,
                     IsolationPartition partition)
      : top_frame_site(std::move(top_frame_site)),
        frame_site(std::move(frame_site)),
        nonce(nonce),
        partition(partition) {
    // IsTransient and ToDebugString test the top-frame site and then rely on the frame site, so a
    // lone site must stop here. `this->` is needed because the plain names mean the parameters,
    // which have been moved from.
    CHECK(this->top_frame_site.has_value() == this->frame_site.has_value());
    CHECK(!nonce || !nonce->IsZero()) << "a nonce must not be zero";
  }

  // Const because several keys can share one record and the getters hand out references into it.
  const std::optional<SchemefulSite> top_frame_site;
  const std::optional<SchemefulSite> frame_site;
  const std::optional<base::RandomToken> nonce;
  const IsolationPartition partition;
};

namespace {

// The record every empty key shares; never destroyed.
const IsolationKeyShared* EmptyRecord() {
  static const IsolationKeyShared* record = [] {
    auto* shared = new IsolationKeyShared(
        std::nullopt, std::nullopt, std::nullopt, IsolationPartition::kGeneral);
    // This reference belongs to no key, so the count stays above zero when the last empty key goes
    // away.
    shared->AddReference();
    return shared;
  }();
  return record;
}

}  // namespace

NetworkIsolationKey::NetworkIsolationKey() : record_(EmptyRecord()) {}

NetworkIsolationKey::NetworkIsolationKey(const SchemefulSite& top_frame_site,
                                         const SchemefulSite& frame_site,
                                         std::optional<base::RandomToken> nonce,
                                         IsolationPartition partition)
    : record_(new IsolationKeyShared(top_frame_site, frame_site, nonce,
                                     partition)) {}

NetworkIsolationKey::NetworkIsolationKey(
    SharedRecordRef<IsolationKeyShared> record)
    : record_(std::move(record)) {}

NetworkIsolationKey::NetworkIsolationKey(const NetworkIsolationKey&) = default;
NetworkIsolationKey& NetworkIsolationKey::operator=(
    const NetworkIsolationKey&) = default;
NetworkIsolationKey::NetworkIsolationKey(NetworkIsolationKey&&) noexcept =
    default;
NetworkIsolationKey& NetworkIsolationKey::operator=(
    NetworkIsolationKey&&) noexcept = default;
NetworkIsolationKey::~NetworkIsolationKey() = default;

NetworkIsolationKey NetworkIsolationKey::ForPartition(
    IsolationPartition partition) {
  // Reuses the shared empty record; any other partition allocates a new record on each call.
  if (partition == IsolationPartition::kGeneral) return NetworkIsolationKey();
  return NetworkIsolationKey(
      SharedRecordRef<IsolationKeyShared>(new IsolationKeyShared(
          std::nullopt, std::nullopt, std::nullopt, partition)));
}

// The reference points into the record, so it must not be used once the last key holding that
// record is gone or reassigned.
const std::optional<SchemefulSite>& NetworkIsolationKey::GetTopFrameSite()
    const {
  return record_->top_frame_site;
}

const std::optional<SchemefulSite>& NetworkIsolationKey::GetFrameSite() const {
  return record_->frame_site;
}

const std::optional<base::RandomToken>& NetworkIsolationKey::GetNonce() const {
  return record_->nonce;
}

IsolationPartition NetworkIsolationKey::GetPartition() const {
  return record_->partition;
}

bool NetworkIsolationKey::IsTransient() const {
  const IsolationKeyShared& key = *record_;
  // Keys from ForPartition end here as well, since they have no sites; the partition itself plays
  // no part.
  if (!key.top_frame_site || key.top_frame_site->opaque()) return true;
  CHECK(key.frame_site);
  return key.frame_site->opaque() || key.nonce.has_value();
}

std::optional<std::string> NetworkIsolationKey::ToCacheKeyString() const {
  // Past this test both sites are present and there is no nonce that the text would have to carry.
  if (IsTransient()) return std::nullopt;
  const IsolationKeyShared& key = *record_;
  std::string text = key.top_frame_site->origin().Serialize() + " " +
                     key.frame_site->origin().Serialize();
  // The enum's number becomes part of the text, so renumbering the partitions would change
  // existing cache keys.
  if (key.partition != IsolationPartition::kGeneral) {
    text += " " + std::to_string(static_cast<int32_t>(key.partition));
  }
  return text;
}

std::string NetworkIsolationKey::ToDebugString() const {
  const IsolationKeyShared& key = *record_;
  // Covers a missing frame site too, as the sites are absent together.
  if (!key.top_frame_site) {
    return "null null" + PartitionDebugText(key.partition);
  }
  return key.top_frame_site->DescribeForLog() + " " +
         key.frame_site->DescribeForLog() + NonceDebugText(key.nonce) +
         PartitionDebugText(key.partition);
}

std::string NonceDebugText(const std::optional<base::RandomToken>& nonce) {
  if (!nonce) return std::string();
  return " (with nonce " + nonce->ToString() + ")";
}

std::string PartitionDebugText(IsolationPartition partition) {
  if (partition == IsolationPartition::kGeneral) return std::string();
  return " (" + std::string(IsolationPartitionToString(partition)) + ")";
}

}  // namespace net
