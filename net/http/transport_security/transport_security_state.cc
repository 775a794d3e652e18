/*
 * Decides whether a host must use HTTPS, whether its certificate errors are fatal and whether its
 * public keys satisfy the pins, from entries learned at run time and from compiled-in tables.
 * Learned entries are keyed by the digest of the host's DNS form, and lookups go from the full
 * name up through its parents. Learned lookups delete expired entries on the way, so they change
 * the state. Changes are reported to an optional sink, which can save them; loading uses separate
 * methods that do not report. Preloaded lookups stop answering once their list is too old.
 */
#include "net/http/transport_security/transport_security_state.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/strings/string_util.h"
#include "net/base/url_util.h"
#include "net/cert/crypto_hash.h"
#include "net/dns/dns_names_util.h"
#include "net/http/transport_security/http_security_headers.h"
#include "net/http/transport_security/transport_security_state_preload_decoder.h"
#include "net/log/net_log.h"

namespace net {

// Turning this off silences the compiled-in pins; learned pins still apply.
constexpr base::Feature kStaticKeyPinningEnforcement{
    "StaticKeyPinningEnforcement", base::FEATURE_ENABLED_BY_DEFAULT};
constexpr base::Feature kHstsTopLevelNavigationsOnly{
    "HstsTopLevelNavigationsOnly", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kIgnoreHSTSForLocalhost{
    "IgnoreHSTSForLocalhost", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// The compiled-in lists stop answering this long after they were made.
constexpr int64_t kMaxPreloadAgeUs = 6047999999999;
// Both lists end at the same age, 6,048,000 seconds or 70 days: the HSTS check uses > with a limit
// one microsecond lower, and the pin check uses >= with this one.
constexpr int64_t kMaxPinListAgeUs = 6048000000000;

// Gives the DNS wire form, in which each label follows its length and a zero byte ends the name:
// "A.test" becomes 1 a 4 t e s t 0. Lower-casing first makes differently cased spellings share one
// digest. A name that is not a valid internet hostname gives nullopt.
std::optional<std::vector<uint8_t>> CanonicalForm(std::string_view host) {
  return DottedNameToDns(base::LowercaseAscii(host),
                         /*require_valid_internet_hostname=*/true);
}

TransportSecurityState::HostDigest Digest(std::span<const uint8_t> bytes) {
  return crypto::Sha256Digest(bytes);
}

base::WallTime FromUs1601(int64_t us) {
  return base::WallTime::FromMicroseconds(us);
}

// Trailing dots stripped and lower-cased; empty when nothing remains.
std::string PreloadSearchName(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::LowercaseAscii(host);
}

bool Contains(const std::vector<TransportSecurityState::HostDigest>& list,
              std::span<const uint8_t, 32> hash) {
  return std::any_of(list.begin(), list.end(), [&](const auto& entry) {
    return std::equal(entry.begin(), entry.end(), hash.begin());
  });
}

// Keeps the table's order and drops repeats with a linear search.
void AddUnique(std::vector<TransportSecurityState::HostDigest>* list,
               const uint8_t (&hash)[32]) {
  TransportSecurityState::HostDigest digest;
  std::copy(std::begin(hash), std::end(hash), digest.begin());
  if (std::find(list->begin(), list->end(), digest) == list->end())
    list->push_back(digest);
}

// Binary search, so the table must be sorted by name in byte order. Names are compared by their
// stored length.
const StaticPinEntry* FindStaticPinEntry(const StaticSecuritySource& source,
                                         std::string_view name) {
  const StaticPinEntry* begin = source.pins;
  const StaticPinEntry* end = begin + source.pin_count;
  const StaticPinEntry* it = std::lower_bound(
      begin, end, name, [](const StaticPinEntry& entry, std::string_view key) {
        return std::string_view(entry.name, entry.name_length) < key;
      });
  // lower_bound gives the first name not less than the key, which may be a different name, so
  // equality is checked separately.
  if (it == end || std::string_view(it->name, it->name_length) != name)
    return nullptr;
  return it;
}

// Walks the labels of the canonical form: the whole name, then each
// parent. `visit` gets the digest, the position and the rest of the form;
// it returns true to stop.
template <typename Visit>
void WalkLabels(const std::vector<uint8_t>& form, Visit visit) {
  for (size_t position = 0; position < form.size() && form[position] != 0;
       position += form[position] + 1) {
    const std::span<const uint8_t> rest =
        std::span(form).subspan(position);
    if (visit(Digest(rest), position, rest)) return;
  }
}

}  // namespace

// Starts with the compiled-in source and the system's wall clock; the two testing setters below
// replace them, and passing null brings these defaults back.
TransportSecurityState::TransportSecurityState(
    std::vector<std::string> hsts_host_bypass_list)
    : hsts_host_bypass_list_(hsts_host_bypass_list.begin(),
                             hsts_host_bypass_list.end()),
      source_(&kDefaultStaticSecuritySource),
      clock_(base::DefaultClocks::Get<base::WallClockSource>()) {}

TransportSecurityState::~TransportSecurityState() = default;

void TransportSecurityState::SetSourceForTesting(
    const StaticSecuritySource* source) {
  source_ = source ? source : &kDefaultStaticSecuritySource;
  // A test may build its next table where the last one was.
  last_preload_walk_ = PreloadWalk();
}

void TransportSecurityState::SetClockForTesting(base::WallClockSource* clock) {
  clock_ = clock ? clock : base::DefaultClocks::Get<base::WallClockSource>();
}

base::WallTime TransportSecurityState::BuildTime() const {
  return FromUs1601(source_->build_time_us);
}

// Computes the key under which a host's learned entries are stored. On an invalid name it returns
// false and leaves `out` alone.
bool TransportSecurityState::HostDigestOf(std::string_view host,
                                          HostDigest* out) {
  auto form = CanonicalForm(host);
  if (!form) return false;
  *out = Digest(*form);
  return true;
}

// Without a sink, changes live in memory alone.
void TransportSecurityState::MarkDirty() {
  if (sink_) sink_->MarkDirty(this);
}

// Finds the closest learned entry that applies to `host`. `out` is written only when the result is
// true.
bool TransportSecurityState::LookupLearnedHsts(std::string_view host,
                                               HstsEntry* out) {
  // Nothing learned: no host's digests need computing to know that.
  if (learned_hsts_.empty()) return false;
  auto form = CanonicalForm(host);
  if (!form) return false;
  const base::WallTime now = Now();
  bool found = false;
  WalkLabels(*form, [&](const HostDigest& digest, size_t position,
                        std::span<const uint8_t> rest) {
    auto it = learned_hsts_.find(digest);
    if (it == learned_hsts_.end()) return false;
    // The entry is still good at the exact moment of its expiry. After erasing, `it` is no longer
    // valid, so the lambda returns at once, and the walk goes on to the parent.
    if (now > it->second.expiry) {
      learned_hsts_.erase(it);
      MarkDirty();
      return false;
    }
    if (position != 0 && !it->second.include_subdomains) return false;
    auto dotted = DnsNameToDotted(rest, true);
    if (!dotted) return true;
    *out = it->second;
    // Stored entries keep no name, so the domain is rebuilt from the part of the host that
    // matched.
    out->domain = std::move(*dotted);
    found = true;
    return true;
  });
  return found;
}

bool TransportSecurityState::LookupLearnedPins(std::string_view host,
                                               PinEntry* out) {
  // Nothing learned: no host's digests need computing to know that.
  if (learned_pins_.empty()) return false;
  auto form = CanonicalForm(host);
  if (!form) return false;
  const base::WallTime now = Now();
  bool found = false;
  WalkLabels(*form, [&](const HostDigest& digest, size_t position,
                        std::span<const uint8_t> rest) {
    auto it = learned_pins_.find(digest);
    if (it == learned_pins_.end()) return false;
    if (now > it->second.expiry) {
      learned_pins_.erase(it);
      MarkDirty();
      return false;
    }
    // The most specific entry decides, covering subdomains or not.
    if (position != 0 && !it->second.include_subdomains) return true;
    auto dotted = DnsNameToDotted(rest, true);
    if (!dotted) return true;
    *out = it->second;
    out->domain = std::move(*dotted);
    found = true;
    return true;
  });
  return found;
}

const TransportSecurityState::PreloadWalk&
TransportSecurityState::WalkPreloadedHsts(std::string_view host) const {
  // Remembers the last walk, so repeated questions about one host decode the table once. The
  // returned reference points at this single slot, so the next call for another host overwrites
  // it. Const lookups write here too, so they must not run at the same time on several threads.
  PreloadWalk& walk = last_preload_walk_;
  const StaticSecuritySource& source = *source_;
  // The key is the host as spelled plus each source field the reader is built from; a change in
  // one of them forces a new walk.
  if (walk.known && walk.host == host &&
      walk.huffman_tree == source.huffman_tree &&
      walk.huffman_tree_size == source.huffman_tree_size &&
      walk.preloaded_data == source.preloaded_data &&
      walk.preloaded_data_size == source.preloaded_data_size &&
      walk.preloaded_bits == source.preloaded_bits &&
      walk.root_position == source.root_position) {
    return walk;
  }
  // The key is stored before the checks below, so their early returns leave a remembered "not
  // found" as well.
  walk = PreloadWalk();
  walk.known = true;
  walk.host.assign(host);
  walk.huffman_tree = source.huffman_tree;
  walk.huffman_tree_size = source.huffman_tree_size;
  walk.preloaded_data = source.preloaded_data;
  walk.preloaded_data_size = source.preloaded_data_size;
  walk.preloaded_bits = source.preloaded_bits;
  walk.root_position = source.root_position;
  // Used as a validity test alone; the table is searched by dotted name, not by DNS form.
  if (!CanonicalForm(host)) return walk;
  const std::string name = PreloadSearchName(host);
  if (name.empty()) return walk;
  preload::HstsPreloadReader reader(
      source.huffman_tree, source.huffman_tree_size, source.preloaded_data,
      source.preloaded_data_size, source.preloaded_bits, source.root_position);
  bool found = false;
  // A walk that fails counts as not found.
  if (!reader.Walk(name, &found) || !found) return walk;
  walk.found = true;
  walk.name_offset = reader.match().name_offset;
  walk.include_subdomains = reader.match().include_subdomains;
  walk.forces_https = reader.match().forces_https;
  return walk;
}

bool TransportSecurityState::LookupPreloadedHsts(std::string_view host,
                                                 HstsEntry* out) const {
  // A clock set before the build time gives a negative age, which passes this check.
  if ((Now() - BuildTime()).InMicroseconds() > kMaxPreloadAgeUs) return false;
  const PreloadWalk& match = WalkPreloadedHsts(host);
  if (!match.found) return false;
  if (!match.forces_https || hsts_host_bypass_list_.count(host)) return false;
  CHECK_LE(match.name_offset, host.size());
  out->domain = std::string(host.substr(match.name_offset));
  out->include_subdomains = match.include_subdomains;
  out->last_observed = BuildTime();
  out->upgrade_mode = HstsMode::kForceHttps;
  return true;
}

bool TransportSecurityState::LookupPreloadedPins(std::string_view host,
                                                 PinEntry* out) const {
  if (!static_pins_enabled_) return false;
  // pin_list_always_timely_ switches off the age check; the feature check below still applies.
  if (!pin_list_always_timely_ &&
      (Now() - FromUs1601(source_->pin_list_time_us)).InMicroseconds() >=
          kMaxPinListAgeUs) {
    return false;
  }
  if (!base::IsFeatureEnabled(kStaticKeyPinningEnforcement)) return false;
  if (!CanonicalForm(host)) return false;
  const std::string whole = PreloadSearchName(host);
  std::string_view candidate = whole;
  for (;;) {
    const StaticPinEntry* entry = FindStaticPinEntry(*source_, candidate);
    // A parent entry that does not cover subdomains is passed over here, so a higher parent can
    // still answer, unlike in LookupLearnedPins().
    if (entry && (entry->include_subdomains || candidate.size() == whole.size())) {
      out->domain = std::string(candidate);
      out->last_observed = BuildTime();
      out->include_subdomains = entry->include_subdomains;
      // The caller may pass in a used PinEntry, and AddUnique() appends, so old hashes have to go
      // first.
      out->accepted_hashes.clear();
      out->rejected_hashes.clear();
      for (size_t i = 0; i < entry->pins->accepted_count; ++i)
        AddUnique(&out->accepted_hashes, entry->pins->accepted[i]);
      for (size_t i = 0; i < entry->pins->rejected_count; ++i)
        AddUnique(&out->rejected_hashes, entry->pins->rejected[i]);
      return true;
    }
    const size_t dot = candidate.find('.');
    if (candidate.empty() || dot == std::string_view::npos) return false;
    candidate.remove_prefix(dot + 1);
  }
}

TransportSecurityState::HttpsUpgradeDecision
TransportSecurityState::NeedsHttpsUpgrade(std::string_view host,
                                          bool is_top_level_navigation,
                                          const SourcedNetLog& net_log) {
  // Building the parameters costs extra lookups, so it is done only while a log is capturing.
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntryNow(
        NetLogEventType::TRANSPORT_SECURITY_STATE_SHOULD_UPGRADE_TO_SSL,
        net_log.source(), NetLogEventPhase::NONE, UpgradeNetLogParams(host));
  }
  if (!is_top_level_navigation &&
      base::IsFeatureEnabled(kHstsTopLevelNavigationsOnly)) {
    return HttpsUpgradeDecision::kNoUpgrade;
  }
  HstsEntry entry;
  if (LookupLearnedHsts(host, &entry)) {
    // A learned entry for a localhost name ends the decision here, before the preloaded list is
    // asked.
    if (IsLocalhostName(host) && base::IsFeatureEnabled(kIgnoreHSTSForLocalhost))
      return HttpsUpgradeDecision::kNoUpgrade;
    // The host is upgraded either way; when both sources know it, the preloaded one is reported.
    return LookupPreloadedHsts(host, &entry)
               ? HttpsUpgradeDecision::kUpgradePreloaded
               : HttpsUpgradeDecision::kUpgradeLearned;
  }
  return LookupPreloadedHsts(host, &entry)
             ? HttpsUpgradeDecision::kUpgradePreloaded
             : HttpsUpgradeDecision::kNoUpgrade;
}

// Reports what the entries say, without the top-level navigation and localhost rules, so
// should_upgrade_to_ssl can be true where NeedsHttpsUpgrade() answers kNoUpgrade.
base::DictValue TransportSecurityState::UpgradeNetLogParams(
    std::string_view host) {
  HstsEntry entry;
  const bool found =
      LookupLearnedHsts(host, &entry) || LookupPreloadedHsts(host, &entry);
  base::DictValue params;
  params.SetString("host", std::string(host));
  params.SetBool("get_sts_state_result", found);
  params.SetBool("should_upgrade_to_ssl",
                 found && entry.upgrade_mode == HstsMode::kForceHttps);
  params.SetBool("host_found_in_hsts_bypass_list",
                 hsts_host_bypass_list_.count(host) != 0);
  return params;
}

// One matching HSTS or pin entry from either source is enough. The learned lookups may erase
// expired entries, which is why this is not const.
bool TransportSecurityState::CertErrorsAreFatalFor(std::string_view host) {
  HstsEntry hsts;
  PinEntry pins;
  return LookupLearnedHsts(host, &hsts) || LookupPreloadedHsts(host, &hsts) ||
         LookupLearnedPins(host, &pins) || LookupPreloadedPins(host, &pins);
}

// The answers share their numbers with the CTRequirementStatus values.
using CtResult = TransportSecurityState::CtRequirementResult;
static_assert(static_cast<uint32_t>(CtResult::kCtNotRequired) ==
              CT_NOT_REQUIRED);
static_assert(static_cast<uint32_t>(CtResult::kCtMet) == CT_REQUIREMENTS_MET);
static_assert(static_cast<uint32_t>(CtResult::kCtNotMet) ==
              CT_REQUIREMENTS_NOT_MET);

TransportSecurityState::CtRequirementResult
TransportSecurityState::CtRequirementFor(
    std::string_view host, bool is_issued_by_known_root,
    const std::vector<PublicKeyHash>& public_key_hashes,
    const X509Certificate& cert, CtPolicyCompliance compliance) const {
  // With no delegate, or with the emergency switch set, the answer is given without evaluating the
  // certificate.
  if (!require_ct_delegate_ || ct_emergency_disable_)
    return CtRequirementResult::kCtNotRequired;
  // The cast back to the enum relies on the static_asserts above; changing a number on one side
  // alone stops the build.
  return static_cast<CtRequirementResult>(net::CheckCTRequirements(
      require_ct_delegate_.get(), host, is_issued_by_known_root,
      public_key_hashes, cert, static_cast<uint32_t>(compliance)));
}

TransportSecurityState::PinCheckResult TransportSecurityState::VerifyPinnedKeys(
    std::string_view host, bool is_issued_by_known_root,
    const std::vector<PublicKeyHash>& public_key_hashes) {
  PinEntry pins;
  // Learned pins take the place of preloaded ones; the two sets are not merged. A host with no
  // pins passes.
  if (!LookupLearnedPins(host, &pins) && !LookupPreloadedPins(host, &pins))
    return PinCheckResult::kPinsOk;
  if (pins.accepted_hashes.empty() && pins.rejected_hashes.empty())
    return PinCheckResult::kPinsOk;
  // Stays false for an empty key list, so a pinned host with no hashes to compare does not pass.
  bool passed = false;
  if (!public_key_hashes.empty()) {
    const bool rejected = std::any_of(
        public_key_hashes.begin(), public_key_hashes.end(),
        [&](const PublicKeyHash& hash) {
          return Contains(pins.rejected_hashes, hash.Bytes());
        });
    // One rejected key fails the chain even if another key is accepted. Otherwise a single
    // accepted key is enough, and an empty accepted list means that just the rejected ones matter.
    passed = !rejected &&
             (pins.accepted_hashes.empty() ||
              std::any_of(public_key_hashes.begin(), public_key_hashes.end(),
                          [&](const PublicKeyHash& hash) {
                            return Contains(pins.accepted_hashes, hash.Bytes());
                          }));
  }
  if (passed) return PinCheckResult::kPinsOk;
  // A mismatch is forgiven only when the root is not a publicly known one and the bypass for local
  // anchors is on.
  if (is_issued_by_known_root || !bypass_pins_for_local_anchors_)
    return PinCheckResult::kPinsViolated;
  return PinCheckResult::kPinsBypassed;
}

// Common end of both ways to learn. kDefault removes the host's entry and kForceHttps replaces it,
// so the map filled from here holds no kDefault entries. An invalid host is ignored silently.
void TransportSecurityState::StoreLearnedHsts(std::string_view host,
                                              HstsMode mode,
                                              base::WallTime expiry,
                                              bool include_subdomains) {
  HostDigest digest;
  if (!HostDigestOf(host, &digest)) return;
  if (mode == HstsMode::kDefault) {
    learned_hsts_.erase(digest);
  } else {
    learned_hsts_[digest] = {Now(), expiry, HstsMode::kForceHttps,
                             include_subdomains, std::string()};
  }
  // Reached even when the erase found nothing, so a write may be scheduled without a real change.
  MarkDirty();
}

void TransportSecurityState::LearnHsts(std::string_view host,
                                       base::WallTime expiry,
                                       bool include_subdomains) {
  StoreLearnedHsts(host, HstsMode::kForceHttps, expiry, include_subdomains);
}

bool TransportSecurityState::LearnHstsFromHeader(std::string_view host,
                                                 std::string_view value) {
  const base::WallTime now = Now();
  base::TimeDelta max_age;
  bool include_subdomains = false;
  if (!ParseHstsHeader(value, &max_age, &include_subdomains)) return false;
  // A max-age of 0 is how a site withdraws its policy, so it maps to kDefault and erases the
  // entry; 1 second or more stores one.
  const HstsMode mode = max_age < base::TimeDelta::FromSeconds(1)
                            ? HstsMode::kDefault
                            : HstsMode::kForceHttps;
  StoreLearnedHsts(host, mode, now + max_age, include_subdomains);
  // True means that the header parsed. It does not tell whether an entry was stored, since
  // StoreLearnedHsts() reports nothing back.
  return true;
}

// Removes entries for this exact name. Those of its parents stay, so a parent covering subdomains
// still applies afterwards.
bool TransportSecurityState::ForgetHost(std::string_view host) {
  HostDigest digest;
  if (!HostDigestOf(host, &digest)) return false;
  // Added rather than joined with ||, which would skip the pins whenever an HSTS entry had been
  // erased.
  const bool erased =
      (learned_hsts_.erase(digest) + learned_pins_.erase(digest)) != 0;
  if (erased) MarkDirty();
  return erased;
}

void TransportSecurityState::ForgetObservedBetween(
    base::WallTime start, base::WallTime end, base::SingleUseClosure done) {
  bool erased = false;
  // The range is half-open: an entry observed at `start` goes, and one observed at `end` stays.
  auto in_range = [&](base::WallTime t) { return start <= t && t < end; };
  for (auto it = learned_hsts_.begin(); it != learned_hsts_.end();) {
    if (in_range(it->second.last_observed)) {
      // erase() returns the next element, so the loop must not advance again in this branch.
      it = learned_hsts_.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  for (auto it = learned_pins_.begin(); it != learned_pins_.end();) {
    if (in_range(it->second.last_observed)) {
      it = learned_pins_.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  // With something erased and a sink present, the sink takes over `done` and runs it after the
  // write. Otherwise there is nothing to wait for, and `done` runs before this method returns.
  if (erased && sink_) {
    sink_->WriteImmediately(this, std::move(done));
    return;
  }
  std::move(done).Run();
}

// Does not call MarkDirty(): the persister uses this while loading, and a report would schedule a
// write of what was just read.
void TransportSecurityState::ClearLearnedEntries() {
  learned_hsts_.clear();
  learned_pins_.clear();
}

// Stores the entry as given, without checking its expiry, and replaces one with the same digest.
// Like ClearLearnedEntries(), it does not notify the sink.
void TransportSecurityState::PutLearnedHsts(const HostDigest& digest,
                                            const HstsEntry& entry) {
  learned_hsts_[digest] = entry;
}

void TransportSecurityState::PutLearnedPinsForTesting(std::string_view host,
                                                      const PinEntry& entry) {
  HostDigest digest;
  if (HostDigestOf(host, &digest)) learned_pins_[digest] = entry;
}

}  // namespace net
