// TransportSecurityState: what the network stack knows about hosts that
// must be reached over HTTPS (Strict-Transport-Security) and hosts whose
// chains must hold particular keys (public-key pins). Learned entries come
// from response headers and the persister; compiled-in ones from the
// preload list and the static pin table, which stop answering 70 days
// after the data was made. Network thread only; no locks.

#ifndef NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_H_
#define NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/public_key_hash.h"
#include "net/cert/ct_policy.h"
#include "net/cert/x509_certificate.h"
#include "net/http/transport_security/transport_security_state_source.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_config.h"

namespace net {

extern const base::Feature kStaticKeyPinningEnforcement;
extern const base::Feature kHstsTopLevelNavigationsOnly;
extern const base::Feature kIgnoreHSTSForLocalhost;

class TransportSecurityState;

// Where the state reports changes (the persister).
class TransportSecurityStateSink {
 public:
  virtual ~TransportSecurityStateSink() = default;
  virtual void MarkDirty(TransportSecurityState* state) = 0;
  virtual void WriteImmediately(TransportSecurityState* state,
                                base::SingleUseClosure done) = 0;
};

class TransportSecurityState {
 public:
  // SHA-256 of a host's canonical (DNS wire) form.
  using HostDigest = std::array<uint8_t, 32>;

  enum class HstsMode : int32_t { kForceHttps = 0, kDefault = 1 };
  enum class HttpsUpgradeDecision : int32_t {
    kNoUpgrade = 0,
    kUpgradeLearned = 1,
    kUpgradePreloaded = 2,
  };
  enum class PinCheckResult : int32_t {
    kPinsViolated = 0,
    kPinsOk = 1,
    kPinsBypassed = 2,
  };
  enum class CtRequirementResult : int32_t {
    kCtNotRequired = 0,
    kCtMet = 1,
    kCtNotMet = 2,
  };

  struct HstsEntry {
    base::WallTime last_observed;
    base::WallTime expiry;
    HstsMode upgrade_mode = HstsMode::kDefault;
    bool include_subdomains = false;
    // The matching entry's name; filled by lookups only.
    std::string domain;
  };

  struct PinEntry {
    base::WallTime last_observed;
    base::WallTime expiry;
    std::vector<HostDigest> accepted_hashes;
    std::vector<HostDigest> rejected_hashes;
    bool include_subdomains = false;
    std::string domain;
  };

  explicit TransportSecurityState(
      std::vector<std::string> hsts_host_bypass_list = {});
  TransportSecurityState(const TransportSecurityState&) = delete;
  TransportSecurityState& operator=(const TransportSecurityState&) = delete;
  ~TransportSecurityState();

  // The sink is not owned; null clears it.
  void SetSink(TransportSecurityStateSink* sink) { sink_ = sink; }
  void TurnOnStaticPins() { static_pins_enabled_ = true; }
  void ExemptPinListFromAge(bool exempt) { pin_list_always_timely_ = exempt; }
  void SetBypassPinsForLocalAnchors(bool bypass) {
    bypass_pins_for_local_anchors_ = bypass;
  }

  HttpsUpgradeDecision NeedsHttpsUpgrade(std::string_view host,
                                         bool is_top_level_navigation,
                                         const SourcedNetLog& net_log);
  bool UpgradesToHttps(std::string_view host, bool is_top_level_navigation,
                       const SourcedNetLog& net_log) {
    return NeedsHttpsUpgrade(host, is_top_level_navigation, net_log) !=
           HttpsUpgradeDecision::kNoUpgrade;
  }
  base::DictValue UpgradeNetLogParams(std::string_view host);
  bool CertErrorsAreFatalFor(std::string_view host);
  [[nodiscard]] PinCheckResult VerifyPinnedKeys(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes);
  // Certificate transparency is required only while a delegate is set and
  // the emergency switch is off; `delegate` may be null.
  void SetRequireCTDelegate(std::shared_ptr<const RequireCTDelegate> delegate) {
    require_ct_delegate_ = std::move(delegate);
  }
  void SetCtEmergencyDisable(bool disable) { ct_emergency_disable_ = disable; }
  // Whether certificate transparency is required for a connection to
  // `host` with the verified chain `cert`: not required without a delegate
  // or with the emergency switch on, else the delegate's requirement
  // against `compliance`. HTTP/2 pooling asks it.
  CtRequirementResult CtRequirementFor(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes,
      const X509Certificate& cert, CtPolicyCompliance compliance) const;
  // Another name for CtRequirementFor, answering the CTRequirementStatus
  // value (the same numbers).
  uint32_t CheckCTRequirements(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes,
      const X509Certificate& cert, CtPolicyCompliance compliance) const {
    return static_cast<uint32_t>(CtRequirementFor(
        host, is_issued_by_known_root, public_key_hashes, cert, compliance));
  }

  bool LookupLearnedHsts(std::string_view host, HstsEntry* out);
  bool LookupPreloadedHsts(std::string_view host, HstsEntry* out) const;
  bool LookupLearnedPins(std::string_view host, PinEntry* out);
  bool LookupPreloadedPins(std::string_view host, PinEntry* out) const;

  void LearnHsts(std::string_view host, base::WallTime expiry,
                 bool include_subdomains);
  // False when the header does not parse (nothing changes then).
  bool LearnHstsFromHeader(std::string_view host, std::string_view value);
  bool ForgetHost(std::string_view host);
  // Removes the learned entries observed in [start, end); `done` runs once
  // they are persisted, or at once when nothing changed.
  void ForgetObservedBetween(base::WallTime start, base::WallTime end,
                             base::SingleUseClosure done);
  // The older name, kept for the callers that clear browsing data with it.
  void DeleteLearnedDataBetween(base::WallTime start, base::WallTime end,
                                base::SingleUseClosure done) {
    ForgetObservedBetween(start, end, std::move(done));
  }
  void ClearLearnedEntries();
  void PutLearnedHsts(const HostDigest& digest, const HstsEntry& entry);
  const std::map<HostDigest, HstsEntry>& learned_hsts() const {
    return learned_hsts_;
  }

  // The time by the state's clock.
  base::WallTime Now() const { return clock_->Now(); }

  // The canonical form's digest; false without a canonical form.
  [[nodiscard]] static bool HostDigestOf(std::string_view host,
                                         HostDigest* out);

  // For tests: another compiled source and clock. Both must outlive the
  // state; null restores the defaults.
  void SetSourceForTesting(const StaticSecuritySource* source);
  void SetClockForTesting(base::WallClockSource* clock);
  // For tests: learned pins, which nothing else adds.
  void PutLearnedPinsForTesting(std::string_view host, const PinEntry& entry);

 private:
  void StoreLearnedHsts(std::string_view host, HstsMode mode,
                        base::WallTime expiry, bool include_subdomains);
  void MarkDirty();
  base::WallTime BuildTime() const;

  // What the preload table says of one host, kept with what it was read
  // from: one host's requests come one after another.
  struct PreloadWalk {
    bool known = false;
    std::string host;
    // The trie the answer was read from.
    const uint8_t* huffman_tree = nullptr;
    size_t huffman_tree_size = 0;
    const uint8_t* preloaded_data = nullptr;
    size_t preloaded_data_size = 0;
    size_t preloaded_bits = 0;
    size_t root_position = 0;
    // Whether an entry names the host or a parent, and that entry.
    bool found = false;
    size_t name_offset = 0;
    bool include_subdomains = false;
    bool forces_https = false;
  };
  // The table's answer for `host`, read again only for another host or
  // another table.
  const PreloadWalk& WalkPreloadedHsts(std::string_view host) const;

  std::map<HostDigest, HstsEntry> learned_hsts_;
  std::map<HostDigest, PinEntry> learned_pins_;
  TransportSecurityStateSink* sink_ = nullptr;
  bool static_pins_enabled_ = false;
  bool bypass_pins_for_local_anchors_ = true;
  const std::set<std::string, std::less<>> hsts_host_bypass_list_;
  bool pin_list_always_timely_ = false;
  std::shared_ptr<const RequireCTDelegate> require_ct_delegate_;
  bool ct_emergency_disable_ = false;
  const StaticSecuritySource* source_;
  base::WallClockSource* clock_;
  mutable PreloadWalk last_preload_walk_;
};

}  // namespace net

#endif  // NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_H_
