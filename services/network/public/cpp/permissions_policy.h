// Permissions policy: the process-wide feature lists with each
// policy-controlled feature's default, the 147-bit set of inherited
// features, the declared allowlists of one document's policy and the check
// whether a feature is enabled for an origin.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_PERMISSIONS_POLICY_H_
#define SERVICES_NETWORK_PUBLIC_CPP_PERMISSIONS_POLICY_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "services/network/public/cpp/content_security_policy.h"
#include "url/security_origin.h"

namespace network {

extern const base::Feature kAdInterestGroupAPIRestrictedPolicyByDefault;
extern const base::Feature kDeprecateUnload;
extern const base::Feature kDeprecateUnloadByAllowList;
extern const base::Feature kDeprecateUnloadByBucket;

inline constexpr int32_t kPermissionsPolicyFeatureCount = 147;

enum class PermissionsPolicyFeatureDefault : int32_t {
  kEnableForSelf = 0,
  kEnableForAll = 1,
  kEnableForNone = 2,
};

using PermissionsPolicyFeatureList =
    std::map<int32_t, PermissionsPolicyFeatureDefault>;

// Built once each, on first use, and never changed afterwards.
const PermissionsPolicyFeatureList& StandardFeatureList();
const PermissionsPolicyFeatureList& RestrictedFeatureList();
const PermissionsPolicyFeatureList& FeatureListForOrigin(
    const url::SecurityOrigin& origin);
bool UnloadRestrictionApplies(const url::SecurityOrigin& origin);

// Feature f lives in byte 18 - f / 8 at bit f % 8.
class InheritedFeatureSet {
 public:
  static constexpr size_t kBytes = 19;

  void Clear() { bytes_.fill(0); }
  // `feature` must be below 147 (fatal check).
  bool Contains(int32_t feature) const;
  void Set(int32_t feature);
  // False, leaving the set unchanged, for more than 19 bytes; fewer bytes
  // are placed at the end with zero bytes in front.
  [[nodiscard]] bool FromBytes(std::string_view bytes);
  // The 19 bytes without their leading zero bytes.
  std::string ToBytes() const;

  friend bool operator==(const InheritedFeatureSet&,
                         const InheritedFeatureSet&) = default;

 private:
  std::array<uint8_t, kBytes> bytes_{};
};

struct PermissionsPolicyDeclaration {
  int32_t feature = 0;
  std::vector<CSPSource> allowed_origins;
  std::optional<url::SecurityOrigin> self_if_matches;
  bool matches_all_origins = false;
  bool matches_opaque_src = false;
  std::optional<std::string> reporting_endpoint;
};

class Allowlist {
 public:
  static Allowlist FromDeclaration(const PermissionsPolicyDeclaration& declaration);

  bool Contains(const url::SecurityOrigin& origin) const;

  const std::vector<CSPSource>& allowed_origins() const { return allowed_origins_; }
  const std::optional<url::SecurityOrigin>& opaque_value() const {
    return opaque_value_;
  }
  bool matches_all_origins() const { return matches_all_origins_; }
  bool matches_opaque_src() const { return matches_opaque_src_; }

 private:
  std::vector<CSPSource> allowed_origins_;
  std::optional<url::SecurityOrigin> opaque_value_;
  bool matches_all_origins_ = false;
  bool matches_opaque_src_ = false;
};

class PermissionsPolicy {
 public:
  // An opaque origin, nothing declared or inherited, the restricted list.
  PermissionsPolicy();
  PermissionsPolicy(const PermissionsPolicy&);
  PermissionsPolicy& operator=(const PermissionsPolicy&);
  PermissionsPolicy(PermissionsPolicy&&) noexcept;
  PermissionsPolicy& operator=(PermissionsPolicy&&) noexcept;
  ~PermissionsPolicy();

  // The typed-message reader's work once the bindings have taken the
  // record apart: false (the message is refused) for an allowed origin
  // without a scheme or more than 19 inherited bytes. The first
  // declaration of a feature wins.
  [[nodiscard]] static bool FromParts(
      url::SecurityOrigin origin, bool enable_for_none_defaults,
      const std::vector<PermissionsPolicyDeclaration>& declarations,
      std::string_view inherited_bytes, PermissionsPolicy* out);
  // One declaration per allowlist, in feature order, for the writer.
  std::vector<PermissionsPolicyDeclaration> ToDeclarations() const;

  // `feature` must be below 147 (fatal check). A feature the list lacks
  // answers false.
  bool IsFeatureEnabledForOrigin(int32_t feature, const url::SecurityOrigin& origin,
                                 bool override_default_policy_to_all) const;
  std::string GetReportingEndpoint(int32_t feature) const;

  const url::SecurityOrigin& origin() const { return origin_; }
  bool enable_for_none_defaults() const { return enable_for_none_defaults_; }
  const std::map<int32_t, Allowlist>& allowlists() const { return allowlists_; }
  const InheritedFeatureSet& inherited_policies() const { return inherited_policies_; }
  const PermissionsPolicyFeatureList* feature_list() const { return feature_list_; }

 private:
  url::SecurityOrigin origin_;
  bool enable_for_none_defaults_ = false;
  std::map<int32_t, Allowlist> allowlists_;
  std::map<int32_t, std::string> reporting_endpoints_;
  InheritedFeatureSet inherited_policies_;
  const PermissionsPolicyFeatureList* feature_list_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_PERMISSIONS_POLICY_H_
