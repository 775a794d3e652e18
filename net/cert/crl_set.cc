#include "net/cert/crl_set.h"

#include <algorithm>

#include "base/time/time.h"

namespace net {
namespace {

bool SortedContains(const std::vector<std::string>& list,
                    std::string_view value) {
  return std::binary_search(list.begin(), list.end(), value);
}

}  // namespace

std::shared_ptr<const CRLSet> CRLSet::ForTesting(
    std::vector<std::string> blocked_spkis,
    std::vector<std::string> known_interception_spkis, uint64_t not_after) {
  std::shared_ptr<CRLSet> set(new CRLSet());
  std::sort(blocked_spkis.begin(), blocked_spkis.end());
  std::sort(known_interception_spkis.begin(), known_interception_spkis.end());
  set->blocked_spkis_ = std::move(blocked_spkis);
  set->known_interception_spkis_ = std::move(known_interception_spkis);
  set->not_after_ = not_after;
  return set;
}

std::shared_ptr<const CRLSet> CRLSet::Empty() {
  return std::shared_ptr<const CRLSet>(new CRLSet());
}

bool CRLSet::IsExpired() const {
  if (not_after_ == 0) return false;
  const int64_t now_seconds =
      (base::WallClockNow() - base::WallTime::UnixEpoch()).InSeconds();
  return now_seconds > 0 && static_cast<uint64_t>(now_seconds) > not_after_;
}

CRLSet::Result CRLSet::CheckSPKI(std::string_view spki_hash) const {
  return SortedContains(blocked_spkis_, spki_hash) ? REVOKED : GOOD;
}

bool CRLSet::IsKnownInterceptionKey(std::string_view spki_hash) const {
  return SortedContains(known_interception_spkis_, spki_hash);
}

std::shared_ptr<const CRLSet> BuiltinCRLSet() {
  static const std::shared_ptr<const CRLSet> set = CRLSet::Empty();
  return set;
}

}  // namespace net
