/*
 * Turns a leaf's serial number into an index and tests it against a constraint set's bounds and an
 * anchor's revoked ranges; the functions keep no state.
 */
#include "net/cert/internal/mtc_anchor.h"

#include <algorithm>

#include "base/feature_list.h"
#include "net/cert/internal/trust_store_vellum.h"

namespace net {
namespace {

constexpr base::Feature kVerifyMTCs{"VerifyMTCs",
                                    base::FEATURE_DISABLED_BY_DEFAULT};

}  // namespace

bool VerifyMtcsEnabled() { return base::IsFeatureEnabled(kVerifyMTCs); }

std::optional<uint64_t> MtcIndexFromSerial(pki::der::Input serial) {
  std::span<const uint8_t> bytes = serial.span();
  if (bytes.empty() || (bytes[0] & 0x80)) return std::nullopt;
  // A leading zero octet only keeps the sign bit clear.
  if (bytes.size() > 1 && bytes[0] == 0) bytes = bytes.subspan(1);
  // Counted after the sign octet is gone: 00 and eight ff octets fit, while 01 and eight zero
  // octets do not.
  if (bytes.size() > 8) return std::nullopt;
  uint64_t index = 0;
  for (uint8_t byte : bytes) index = index << 8 | byte;
  return index;
}

bool MtcIndexSatisfiesConstraints(const RootCertConstraints& set,
                                  std::optional<uint64_t> index) {
  if (!set.index_max && !set.index_min_exclusive) return true;
  if (!index) return false;
  if (set.index_max && *index > *set.index_max) return false;
  if (set.index_min_exclusive && !(*index > *set.index_min_exclusive))
    return false;
  return true;
}

bool IsMtcIndexRevoked(const std::vector<MtcRevokedRange>& ranges,
                       uint64_t index) {
  // Finds the first range whose end is above `index`. With [10, 20) and [30, 31), index 20 skips
  // the first range, lands on the second and is below its start, so it is not revoked.
  auto it = std::upper_bound(
      ranges.begin(), ranges.end(), index,
      [](uint64_t value, const MtcRevokedRange& range) {
        return value < range.upper_exclusive;
      });
  return it != ranges.end() && index >= it->lower_inclusive;
}

}  // namespace net
