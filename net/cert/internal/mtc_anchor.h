// Merkle-tree-certificate (MTC) anchors as the root store keeps them and
// the checks the built-in verifier applies to a path ending in one: the
// leaf's index (its serial number) against a constraint set's bounds, and
// against the anchor's revoked index ranges. Dormant unless "VerifyMTCs"
// is enabled (off by default), since only then does the store load any.

#ifndef NET_CERT_INTERNAL_MTC_ANCHOR_H_
#define NET_CERT_INTERNAL_MTC_ANCHOR_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "net/cert/pki/input.h"

namespace net {

struct RootCertConstraints;

// A run of revoked indices [lower_inclusive, upper_exclusive).
struct MtcRevokedRange {
  uint64_t upper_exclusive = 0;
  uint64_t lower_inclusive = 0;
};

// Whether the "VerifyMTCs" feature is enabled.
bool VerifyMtcsEnabled();

// A serial number (INTEGER content octets) as an MTC index; none when it is
// negative or does not fit in 64 bits.
std::optional<uint64_t> MtcIndexFromSerial(pki::der::Input serial);

// The index bounds of `set`: at most index_max, above index_min_exclusive.
// An index that is not one (see above) fails any bound.
bool MtcIndexSatisfiesConstraints(const RootCertConstraints& set,
                                  std::optional<uint64_t> index);

// `ranges` sorted by upper bound: the first range ending above `index`
// decides.
bool IsMtcIndexRevoked(const std::vector<MtcRevokedRange>& ranges,
                       uint64_t index);

}  // namespace net

#endif  // NET_CERT_INTERNAL_MTC_ANCHOR_H_
