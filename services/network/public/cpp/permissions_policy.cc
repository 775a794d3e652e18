/*
 * Decides whether a numbered feature is enabled for an origin. An answer draws on up to three
 * layers in turn: the inherited set, the allowlists declared for the policy, and a default list.
 * There are two default lists, set apart by their entry for feature 104; switches, the command
 * line and the origin decide which one FromParts picks. Both are built on first use and never
 * freed, so policies keep plain pointers to them. A moved-from policy has no list and must be
 * assigned again before use.
 */
#include "services/network/public/cpp/permissions_policy.h"

#include <algorithm>

#include "base/check.h"
#include "base/command_line.h"
#include "base/feature_list_params.h"
#include "base/hash.h"
#include "base/strings/string_split.h"

namespace network {

constinit const base::Feature kAdInterestGroupAPIRestrictedPolicyByDefault{
    "AdInterestGroupAPIRestrictedPolicyByDefault", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kDeprecateUnload{"DeprecateUnload",
                                               base::FEATURE_DISABLED_BY_DEFAULT};
// This switch and the next narrow the restriction to some hosts; through FeatureListForOrigin they
// have no effect while kDeprecateUnload is off.
constinit const base::Feature kDeprecateUnloadByAllowList{
    "DeprecateUnloadByAllowList", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kDeprecateUnloadByBucket{
    "DeprecateUnloadByBucket", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

using Default = PermissionsPolicyFeatureDefault;

constexpr int32_t kEnabledForAll[] = {13,  26,  27,  50,  51,  52,  59,  62,  69,  70,
                                      72,  73,  79,  91,  92,  97,  98,  99,  103, 104,
                                      108, 109, 110, 121, 128, 129, 137, 140};
// A number in neither table, 9 for example, gets no entry in the list, so
// IsFeatureEnabledForOrigin denies it by default. Were one in both, this table would win, as
// BuildFeatureList applies it second.
constexpr int32_t kEnabledForSelf[] = {
    1,   2,   3,   4,   5,   6,   7,   8,   14,  17,  18,  19,  20,  31,  41,  42,  43,
    44,  53,  54,  55,  56,  58,  60,  61,  63,  64,  66,  67,  71,  74,  75,  76,  77,
    78,  80,  81,  83,  84,  85,  86,  87,  89,  90,  93,  95,  100, 101, 102, 105, 106,
    107, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 122, 124, 125, 126, 130, 131,
    132, 133, 134, 135, 136, 138, 139, 141, 142, 143, 144, 145, 146};
// Guards the total of 28 + 81 entries, so a number added or dropped by accident stops the build.
static_assert(std::size(kEnabledForAll) + std::size(kEnabledForSelf) == 109);

// Listed in kEnabledForAll, but BuildFeatureList sets its entry last from the argument, so the
// table's value does not survive.
constexpr int32_t kUnloadFeature = 104;

PermissionsPolicyFeatureList* BuildFeatureList(bool unload_restricted) {
  auto* list = new PermissionsPolicyFeatureList();
  for (int32_t feature : kEnabledForAll) (*list)[feature] = Default::kEnableForAll;
  for (int32_t feature : kEnabledForSelf) (*list)[feature] = Default::kEnableForSelf;
  const bool restricted_ads =
      base::IsFeatureEnabled(kAdInterestGroupAPIRestrictedPolicyByDefault);
  if (restricted_ads) list->at(92) = Default::kEnableForSelf;
  const base::CommandLine* line = base::CurrentProcessCommandLine();
  if (line && base::CommandLineHasSwitch(
                  *line, "local-network-access-permissions-policy-default-enabled")) {
    for (int32_t feature : {144, 136, 145}) list->at(feature) = Default::kEnableForAll;
  }
  if (restricted_ads) list->at(91) = Default::kEnableForSelf;
  list->at(kUnloadFeature) =
      unload_restricted ? Default::kEnableForNone : Default::kEnableForAll;
  return list;
}

// The text is read once and kept. Sorting is required by the binary_search in
// UnloadRestrictionApplies, which matches whole hosts exactly. A text of "b.example, a.example,,"
// gives a.example and b.example.
const std::vector<std::string>& UnloadAllowlist() {
  static const std::vector<std::string>* const hosts = [] {
    auto* list = new std::vector<std::string>(base::SplitText(
        base::ReadFeatureParamString(kDeprecateUnloadByAllowList, "allowlist", ""),
        ",", base::WhitespaceHandling::kTrimWhitespace,
        base::SplitResultMode::kDropEmpty));
    std::sort(list->begin(), list->end());
    return list;
  }();
  return *hosts;
}

}  // namespace

const PermissionsPolicyFeatureList& StandardFeatureList() {
  static const PermissionsPolicyFeatureList* const list = BuildFeatureList(false);
  return *list;
}

const PermissionsPolicyFeatureList& RestrictedFeatureList() {
  static const PermissionsPolicyFeatureList* const list = BuildFeatureList(true);
  return *list;
}

// With neither narrowing switch on, the restriction covers each origin, opaque ones included.
// Otherwise just http and https origins can qualify, by allowlist or by bucket; a host that the
// allowlist misses still gets its chance in the bucket.
bool UnloadRestrictionApplies(const url::SecurityOrigin& origin) {
  const bool by_allowlist = base::IsFeatureEnabled(kDeprecateUnloadByAllowList);
  const bool by_bucket = base::IsFeatureEnabled(kDeprecateUnloadByBucket);
  if (!by_allowlist && !by_bucket) return true;
  const std::string& scheme = origin.tuple().scheme();
  if (origin.opaque() || (scheme != "https" && scheme != "http")) return false;
  const std::string& host = origin.tuple().host();
  if (by_allowlist) {
    const std::vector<std::string>& hosts = UnloadAllowlist();
    // An empty allowlist matches each http or https host.
    if (hosts.empty() || std::binary_search(hosts.begin(), hosts.end(), host))
      return true;
  }
  if (by_bucket) {
    const int32_t percent =
        base::ReadFeatureParamInt(kDeprecateUnload, "rollout_percent", 100);
    const int32_t bucket =
        base::ReadFeatureParamInt(kDeprecateUnloadByBucket, "rollout_bucket", 0);
    if (percent == 100) return true;
    if (percent == 0) return false;
    // The host's low hash byte and the bucket number are hashed together, so a host gets the same
    // result each time for a given bucket. The remainder is 0 to 99; a percent of 25 takes 0 to
    // 24. The signed cast keeps a negative percent from turning into a huge unsigned number in the
    // comparison.
    const uint8_t pair[2] = {static_cast<uint8_t>(base::StableHash32(host) & 0xFF),
                             static_cast<uint8_t>(bucket & 0xFF)};
    return static_cast<int64_t>(base::StableHash32(std::span<const uint8_t>(pair)) %
                                100u) < percent;
  }
  return false;
}

// Without a command line, or with the force switch, the standard list is used whatever the other
// switches say.
const PermissionsPolicyFeatureList& FeatureListForOrigin(
    const url::SecurityOrigin& origin) {
  const base::CommandLine* line = base::CurrentProcessCommandLine();
  if (line &&
      !base::CommandLineHasSwitch(*line, "force-permission-policy-unload-default-enabled") &&
      base::IsFeatureEnabled(kDeprecateUnload) && UnloadRestrictionApplies(origin)) {
    return RestrictedFeatureList();
  }
  return StandardFeatureList();
}

// Bits are numbered from the end of the array: feature 0 is the lowest bit of the last byte, and
// feature 10 is bit 2 of the byte before it. The CHECK keeps a bad number from indexing outside
// the array.
bool InheritedFeatureSet::Contains(int32_t feature) const {
  CHECK(feature >= 0 && feature < kPermissionsPolicyFeatureCount)
      << "feature number out of range: " << feature;
  return (bytes_[kBytes - 1 - feature / 8] >> (feature % 8)) & 1;
}

void InheritedFeatureSet::Set(int32_t feature) {
  CHECK(feature >= 0 && feature < kPermissionsPolicyFeatureCount)
      << "feature number out of range: " << feature;
  bytes_[kBytes - 1 - feature / 8] |= static_cast<uint8_t>(1u << (feature % 8));
}

bool InheritedFeatureSet::FromBytes(std::string_view bytes) {
  if (bytes.size() > kBytes) return false;
  // Cleared first so that no older bits survive in front of a short input, which is aligned to the
  // end. Too long an input returns before this and leaves the set as it was.
  bytes_.fill(0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + (kBytes - bytes.size()));
  return true;
}

// Drops leading zero bytes; FromBytes puts them back, so the round trip keeps the set.
std::string InheritedFeatureSet::ToBytes() const {
  auto first = std::find_if(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b != 0; });
  return std::string(first, bytes_.end());
}

Allowlist Allowlist::FromDeclaration(const PermissionsPolicyDeclaration& declaration) {
  Allowlist allowlist;
  allowlist.allowed_origins_ = declaration.allowed_origins;
  allowlist.opaque_value_ = declaration.self_if_matches;
  allowlist.matches_all_origins_ = declaration.matches_all_origins;
  allowlist.matches_opaque_src_ = declaration.matches_opaque_src;
  return allowlist;
}

// An opaque origin is not covered by matches_all_origins_; it needs the matching opaque_value_, a
// matching source or matches_opaque_src_.
bool Allowlist::Contains(const url::SecurityOrigin& origin) const {
  if (opaque_value_ && opaque_value_->SameAs(origin)) return true;
  for (const CSPSource& source : allowed_origins_) {
    if (CSPSourceMatchesOrigin(source, origin)) return true;
  }
  return origin.opaque() ? matches_opaque_src_ : matches_all_origins_;
}

PermissionsPolicy::PermissionsPolicy() : feature_list_(&RestrictedFeatureList()) {}
PermissionsPolicy::PermissionsPolicy(const PermissionsPolicy&) = default;
PermissionsPolicy& PermissionsPolicy::operator=(const PermissionsPolicy&) = default;
PermissionsPolicy::PermissionsPolicy(PermissionsPolicy&& other) noexcept
    : origin_(std::move(other.origin_)),
      enable_for_none_defaults_(other.enable_for_none_defaults_),
      allowlists_(std::move(other.allowlists_)),
      reporting_endpoints_(std::move(other.reporting_endpoints_)),
      inherited_policies_(other.inherited_policies_),
      feature_list_(other.feature_list_) {
  // Clears what a move may leave in an unspecified state. The null list makes a later default
  // lookup on other trip the CHECK in IsFeatureEnabledForOrigin instead of giving an answer.
  other.allowlists_.clear();
  other.reporting_endpoints_.clear();
  other.feature_list_ = nullptr;
}
PermissionsPolicy& PermissionsPolicy::operator=(PermissionsPolicy&& other) noexcept {
  // Without this, the clearing below would wipe the object itself.
  if (this == &other) return *this;
  origin_ = std::move(other.origin_);
  enable_for_none_defaults_ = other.enable_for_none_defaults_;
  allowlists_ = std::move(other.allowlists_);
  reporting_endpoints_ = std::move(other.reporting_endpoints_);
  inherited_policies_ = other.inherited_policies_;
  feature_list_ = other.feature_list_;
  other.allowlists_.clear();
  other.reporting_endpoints_.clear();
  other.feature_list_ = nullptr;
  return *this;
}
PermissionsPolicy::~PermissionsPolicy() = default;

// Returns false for an allowed source without a scheme or for too many inherited bytes. The result
// is built in a local, so out is untouched on failure.
bool PermissionsPolicy::FromParts(
    url::SecurityOrigin origin, bool enable_for_none_defaults,
    const std::vector<PermissionsPolicyDeclaration>& declarations,
    std::string_view inherited_bytes, PermissionsPolicy* out) {
  for (const PermissionsPolicyDeclaration& declaration : declarations) {
    for (const CSPSource& allowed : declaration.allowed_origins) {
      if (allowed.scheme.empty()) return false;
    }
  }
  InheritedFeatureSet inherited;
  if (!inherited.FromBytes(inherited_bytes)) return false;
  PermissionsPolicy policy;
  policy.origin_ = std::move(origin);
  policy.enable_for_none_defaults_ = enable_for_none_defaults;
  for (const PermissionsPolicyDeclaration& declaration : declarations) {
    // The first declaration of a feature wins; try_emplace ignores later ones.
    policy.allowlists_.try_emplace(declaration.feature,
                                   Allowlist::FromDeclaration(declaration));
    if (declaration.reporting_endpoint) {
      policy.reporting_endpoints_.try_emplace(declaration.feature,
                                              *declaration.reporting_endpoint);
    }
  }
  policy.inherited_policies_ = inherited;
  // Reads policy.origin_, since origin has been moved from by now.
  policy.feature_list_ = &FeatureListForOrigin(policy.origin_);
  *out = std::move(policy);
  return true;
}

std::vector<PermissionsPolicyDeclaration> PermissionsPolicy::ToDeclarations() const {
  std::vector<PermissionsPolicyDeclaration> declarations;
  for (const auto& [feature, allowlist] : allowlists_) {
    PermissionsPolicyDeclaration declaration;
    declaration.feature = feature;
    declaration.allowed_origins = allowlist.allowed_origins();
    declaration.self_if_matches = allowlist.opaque_value();
    declaration.matches_all_origins = allowlist.matches_all_origins();
    declaration.matches_opaque_src = allowlist.matches_opaque_src();
    declarations.push_back(std::move(declaration));
  }
  return declarations;
}

bool PermissionsPolicy::IsFeatureEnabledForOrigin(
    int32_t feature, const url::SecurityOrigin& origin,
    bool override_default_policy_to_all) const {
  CHECK(feature >= 0 && feature < kPermissionsPolicyFeatureCount)
      << "feature number out of range: " << feature;
  // Inheritance can only take away: a feature missing here is denied even if its allowlist names
  // the origin.
  if (!inherited_policies_.Contains(feature)) return false;
  // A declared allowlist settles the matter, so override_default_policy_to_all has no effect on a
  // declared feature.
  if (auto it = allowlists_.find(feature); it != allowlists_.end())
    return it->second.Contains(origin);
  if (override_default_policy_to_all) return true;
  CHECK(feature_list_) << "used after a move";
  auto it = feature_list_->find(feature);
  // A number the list does not know is simply not enabled.
  if (it == feature_list_->end()) return false;
  switch (it->second) {
    case Default::kEnableForSelf:
      return origin_.SameAs(origin);
    case Default::kEnableForAll:
      return true;
    case Default::kEnableForNone:
      return enable_for_none_defaults_;
  }
  return false;
}

std::string PermissionsPolicy::GetReportingEndpoint(int32_t feature) const {
  auto it = reporting_endpoints_.find(feature);
  return it == reporting_endpoints_.end() ? std::string() : it->second;
}

}  // namespace network
