/*
 * Turns the record of a permissions policy into the policy object and back. Reading builds from
 * the inside out: an allowed origin becomes a source, sources and flags become a declaration, and
 * the declarations go with the origin and the inherited bytes to PermissionsPolicy::FromParts,
 * whose answer is the result. A refusal at one level is passed straight up, so one bad entry
 * refuses the whole policy. The writer packs with the same bit constants that the readers test, so
 * the two sides change together.
 */
#include "services/network/public/bindings/permissions_policy_record.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/token.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

// The wildcard bits sit just above the 32 port bits. The shift needs a 64-bit operand, since
// shifting a 32-bit 1 by 32 is undefined.
constexpr uint64_t kHostWildcardBit = uint64_t{1} << 32;
constexpr uint64_t kPortWildcardBit = uint64_t{1} << 33;
constexpr uint32_t kAllOriginsBit = 1;
constexpr uint32_t kOpaqueOriginsBit = 2;
constexpr uint64_t kEnableForNoneBit = 1;

std::optional<url::SecurityOrigin> ReadOrigin(const lumom::OriginRecord& record) {
  return lumom::OriginOf(record);
}

lumom::AllowlistOrigin WriteAllowedOrigin(const CSPSource& source) {
  lumom::AllowlistOrigin record;
  record.pattern = source.scheme;
  record.host = source.host;
  // Going through uint32_t stops sign extension: port -1 becomes 0x00000000FFFFFFFF, while
  // widening it directly to 64 bits would also set bits 32 and 33 and turn on both wildcards.
  record.scalars = static_cast<uint32_t>(source.port);
  if (source.host_wildcard) record.scalars |= kHostWildcardBit;
  if (source.port_wildcard) record.scalars |= kPortWildcardBit;
  return record;
}

}  // namespace

bool ReadAllowedOrigin(const lumom::AllowlistOrigin& record, CSPSource* out) {
  // Only the scheme is required; an empty host is accepted, as in a `data` source.
  if (record.pattern.empty()) return false;
  CSPSource source;
  source.scheme = record.pattern;
  source.host = record.host;
  // The cast to 32 bits drops the wildcard bits first, so 0x1FFFFFFFF gives 0xFFFFFFFF and then
  // port -1.
  source.port = static_cast<int32_t>(static_cast<uint32_t>(record.scalars));
  source.host_wildcard = (record.scalars & kHostWildcardBit) != 0;
  source.port_wildcard = (record.scalars & kPortWildcardBit) != 0;
  *out = std::move(source);
  return true;
}

bool ReadPolicyDeclaration(const lumom::PolicyDeclaration& record,
                           PermissionsPolicyDeclaration* out) {
  PermissionsPolicyDeclaration declaration;
  declaration.feature = static_cast<int32_t>(record.feature);
  declaration.matches_all_origins = (record.flags & kAllOriginsBit) != 0;
  declaration.matches_opaque_src = (record.flags & kOpaqueOriginsBit) != 0;
  for (const lumom::AllowlistOrigin& allowed : record.allowed_origins) {
    CSPSource source;
    if (!ReadAllowedOrigin(allowed, &source)) return false;
    declaration.allowed_origins.push_back(std::move(source));
  }
  // An absent self origin leaves self_if_matches empty; one that is present has to form an origin.
  if (record.self_origin) {
    std::optional<url::SecurityOrigin> self = ReadOrigin(*record.self_origin);
    if (!self) return false;
    declaration.self_if_matches = std::move(*self);
  }
  *out = std::move(declaration);
  return true;
}

bool ReadPermissionsPolicy(const lumom::PermissionsPolicyRecord& record,
                           PermissionsPolicy* out) {
  std::optional<url::SecurityOrigin> origin = ReadOrigin(record.origin);
  if (!origin) return false;
  std::vector<PermissionsPolicyDeclaration> declarations;
  declarations.reserve(record.declarations.size());
  for (const lumom::PolicyDeclaration& item : record.declarations) {
    PermissionsPolicyDeclaration declaration;
    if (!ReadPolicyDeclaration(item, &declaration)) return false;
    declarations.push_back(std::move(declaration));
  }
  // The loop passes on repeated features and the inherited bytes unchecked; FromParts settles
  // both.
  return PermissionsPolicy::FromParts(
      std::move(*origin), (record.scalars & kEnableForNoneBit) != 0,
      declarations, record.text, out);
}

lumom::PermissionsPolicyRecord WritePermissionsPolicy(
    const PermissionsPolicy& policy) {
  lumom::PermissionsPolicyRecord record;
  record.origin = lumom::OriginToRecord(policy.origin());
  record.scalars = policy.enable_for_none_defaults() ? kEnableForNoneBit : 0;
  for (const PermissionsPolicyDeclaration& declaration :
       policy.ToDeclarations()) {
    lumom::PolicyDeclaration item;
    item.feature = static_cast<uint32_t>(declaration.feature);
    for (const CSPSource& source : declaration.allowed_origins)
      item.allowed_origins.push_back(WriteAllowedOrigin(source));
    if (declaration.self_if_matches)
      item.self_origin = lumom::OriginToRecord(*declaration.self_if_matches);
    if (declaration.matches_all_origins) item.flags |= kAllOriginsBit;
    if (declaration.matches_opaque_src) item.flags |= kOpaqueOriginsBit;
    record.declarations.push_back(std::move(item));
  }
  record.text = policy.inherited_policies().ToBytes();
  return record;
}

}  // namespace network

namespace network::lumom {

// Builds a full policy and drops it, so this check can't drift from what ReadPermissionsPolicy
// accepts.
bool HoldsPermissionsPolicy(const PermissionsPolicyRecord& record) {
  PermissionsPolicy policy;
  return ReadPermissionsPolicy(record, &policy);
}

}  // namespace network::lumom
