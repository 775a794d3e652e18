/*
 * Hands each added entry to the registered observers in the detail of their capture mode. Entries
 * with finished parameters go through AddEntryAt, which makes at most one full and one redacted
 * version; builder entries are made once per mode in use and sent by DispatchToMode. The list of
 * observers is guarded by lock_, while active_modes_ mirrors their modes as a bit mask that adders
 * read without the lock, so an unobserved log costs little.
 */
#include "net/log/net_log.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/check.h"

namespace net {

namespace {

// Mode n becomes 1 << n, so the mask has room for eight modes.
constexpr uint8_t ModeBit(NetLogCaptureMode mode) {
  return static_cast<uint8_t>(1u << static_cast<uint8_t>(mode));
}

// Erasing yields the next position, so the iterator advances only past kept keys. {"i": 1,
// "method": "GET"} is reduced to {"method": "GET"}.
void RemoveRedactedKeys(base::DictValue& params) {
  const auto& allowed = HeavilyRedactedParamKeys();
  for (auto it = base::DictBegin(params); it != base::DictEnd(params);) {
    if (allowed.contains((*it).first))
      ++it;
    else
      it = base::DictErase(params, it);
  }
}

}  // namespace

NetLogObserverBase::NetLogObserverBase() = default;

NetLogObserverBase::~NetLogObserverBase() { net_log_ = nullptr; }

NetLog::NetLog() = default;
NetLog::~NetLog() = default;

NetLog* NetLog::Get() {
  // The initialisation of a local static is thread-safe, and the object is leaked so that late
  // entries at exit still find it.
  static NetLog* const log = new NetLog();
  return log;
}

NetLog* NetLog::GetUnboundLog() {
  static NetLog* const log = new NetLog();
  return log;
}

uint32_t NetLog::NextId() {
  // fetch_add returns the value before the addition, hence the + 1. Relaxed order is enough, since
  // ids need only differ.
  return static_cast<uint32_t>(
      last_id_.fetch_add(1, std::memory_order_relaxed) + 1);
}

void NetLog::AddObserver(NetLogObserverBase* observer, NetLogCaptureMode mode) {
  base::AutoLock hold(lock_);
  observers_.push_back(observer);
  observer->net_log_ = this;
  // Must be set before the mask is recomputed, which reads it.
  observer->capture_mode_ = mode;
  UpdateActiveModesLocked();
}

void NetLog::RemoveObserver(NetLogObserverBase* observer) {
  base::AutoLock hold(lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  // Checked first because erasing end() is undefined.
  CHECK(it != observers_.end()) << "observer is not registered";
  observers_.erase(it);
  observer->net_log_ = nullptr;
  observer->capture_mode_ = NetLogCaptureMode::kDefault;
  UpdateActiveModesLocked();
}

void NetLog::UpdateActiveModesLocked() {
  // Rebuilt from all observers, since one bit can stand for several: removing one of two kDefault
  // observers must leave the bit set.
  uint8_t modes = 0;
  for (const NetLogObserverBase* observer : observers_)
    modes |= ModeBit(observer->capture_mode_);
  active_modes_.store(modes, std::memory_order_relaxed);
}

void NetLog::AddEntry(NetLogEventType type, const NetLogSource& source,
                      NetLogEventPhase phase) {
  if (!IsCapturing()) return;
  AddEntryNow(type, source, phase, base::DictValue());
}

void NetLog::AddEntryNow(NetLogEventType type, const NetLogSource& source,
                         NetLogEventPhase phase, base::DictValue params) {
  AddEntryAt(type, source, phase, base::MonotonicNow(), std::move(params));
}

void NetLog::AddEntryAt(NetLogEventType type, const NetLogSource& source,
                        NetLogEventPhase phase, base::MonotonicTime time,
                        base::DictValue params) {
  // Read once, so both versions are decided from the same snapshot.
  const uint8_t modes = ActiveModes();
  const bool redacted_wanted =
      modes & ModeBit(NetLogCaptureMode::kHeavilyRedacted);

  // Built outside the lock; a dictionary is cloned only when both kinds of
  // entry are needed.
  std::optional<NetLogEntry> full;
  // True when a bit above bit 0 is set, which means a full entry is wanted provided that
  // kHeavilyRedacted is mode 0. The parameters are cloned if the redacted version still needs
  // them, and moved otherwise.
  if (modes >= 2) {
    full.emplace(type, source, phase, time,
                 redacted_wanted ? base::DictClone(params) : std::move(params));
  }
  std::optional<NetLogEntry> redacted;
  if (redacted_wanted) {
    // Has to follow the full entry, because it erases keys from `params` itself.
    RemoveRedactedKeys(params);
    redacted.emplace(type, source, phase, time, std::move(params));
  }

  base::AutoLock hold(lock_);
  for (NetLogObserverBase* observer : observers_) {
    // Observers registered after `modes` was read may find no entry.
    const bool wants_redacted =
        observer->capture_mode_ == NetLogCaptureMode::kHeavilyRedacted;
    const std::optional<NetLogEntry>& entry = wants_redacted ? redacted : full;
    if (entry) observer->OnAddEntry(*entry);
  }
}

void NetLog::AddEntryWithBuilder(NetLogEventType type,
                                 const NetLogSource& source,
                                 NetLogEventPhase phase, BuildParams build,
                                 void* context) {
  // With no mode in use the loop never calls `build`; with two modes it calls it twice. The lock
  // is not held meanwhile, so a builder may use the log itself.
  const uint8_t modes = ActiveModes();
  for (int m = 0; m < kNetLogCaptureModeCount; ++m) {
    const auto mode = static_cast<NetLogCaptureMode>(m);
    if (!(modes & ModeBit(mode))) continue;
    base::DictValue params = build(context, mode);
    if (mode == NetLogCaptureMode::kHeavilyRedacted) RemoveRedactedKeys(params);
    NetLogEntry entry(type, source, phase, base::MonotonicNow(),
                      std::move(params));
    DispatchToMode(entry, mode);
  }
}

void NetLog::DispatchToMode(const NetLogEntry& entry, NetLogCaptureMode mode) {
  base::AutoLock hold(lock_);
  for (NetLogObserverBase* observer : observers_) {
    // The mode is compared again under the lock, so an observer that was removed or re-registered
    // in another mode since the mask was read is skipped.
    if (observer->capture_mode_ == mode) observer->OnAddEntry(entry);
  }
}

const std::unordered_set<std::string_view>& HeavilyRedactedParamKeys() {
  // The views point to string literals, which live as long as the program.
  static const auto* const keys = new std::unordered_set<std::string_view>{
      "allow_cached_response",
      "allow_dns_over_https_upgrade",
      "append_to_multi_label_name",
      "attempts",
      "backup_job",
      "byte_count",
      "cached",
      "can_use_insecure_dns_transactions",
      "can_use_secure_dns_transactions",
      "dns_over_tls_active",
      "dns_query_type",
      "doh_attempts",
      "elapsed",
      "error_ttl_sec",
      "expect_spdy",
      "extraction_error",
      "get_address_net_error",
      "get_sts_state_result",
      "host_found_in_hsts_bypass_list",
      "ipv6_available",
      "is_preconnect",
      "is_speculative",
      "load_flags",
      "method",
      "ndots",
      "net_error",
      "num_hosts",
      "os_error",
      "priority",
      "privacy_mode",
      "queued_transactions",
      "request_type",
      "rotate",
      "secure_dns_mode",
      "secure_dns_policy",
      "secure",
      "should_upgrade_to_ssl",
      "should_wait",
      "source_dependency",
      "started_transactions",
      "thread_number",
      "timedout",
      "timeout",
      "transactions_needed",
      "type",
      "unhandled_options",
      "use_local_ipv6",
      "using_quic",
  };
  return *keys;
}

}  // namespace net
