// NetLog: the network stack's structured trace, and NetLogObserverBase, the
// interface of whoever records it.
//
// Components log through their own SourcedNetLog (sourced_net_log.h). An
// entry is built only while some observer is registered, and each observer
// receives the detail of the capture mode it registered with:
//
//   if (log->IsCapturing())
//     log->AddEntryNow(type, source, NetLogEventPhase::NONE, MakeParams());
//   log->AddEntry(type, source, phase, [&](NetLogCaptureMode mode) {
//     return ParamsFor(mode);  // Runs once per capture mode in use.
//   });
//
// Any thread may add entries and take source ids. Observers are called on
// the adding thread with the log's lock held: OnAddEntry must be quick, safe
// on any thread, and must neither add entries nor (un)register observers.

#ifndef NET_LOG_NET_LOG_H_
#define NET_LOG_NET_LOG_H_

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source.h"

namespace net {

class NetLog;

class NetLogObserverBase {
 public:
  NetLogObserverBase();
  NetLogObserverBase(const NetLogObserverBase&) = delete;
  NetLogObserverBase& operator=(const NetLogObserverBase&) = delete;

  // Called with every entry of the capture mode; see the file comment.
  virtual void OnAddEntry(const NetLogEntry& entry) = 0;

  // Must be removed from its log first.
  virtual ~NetLogObserverBase();

  // kDefault while not registered.
  NetLogCaptureMode capture_mode() const { return capture_mode_; }
  // The log it is registered with, or null.
  NetLog* net_log() const { return net_log_; }

 private:
  friend class NetLog;

  NetLogCaptureMode capture_mode_ = NetLogCaptureMode::kDefault;
  NetLog* net_log_ = nullptr;
};

class NetLog {
 public:
  // The program logs into Get(); tests may make private logs.
  NetLog();
  NetLog(const NetLog&) = delete;
  NetLog& operator=(const NetLog&) = delete;
  ~NetLog();

  // The process-wide log, created on first use and never destroyed.
  static NetLog* Get();

  // A new source id; the first is 1.
  uint32_t NextId();

  // Registers `observer` (not registered with any log) in `mode`.
  void AddObserver(NetLogObserverBase* observer, NetLogCaptureMode mode);
  // Unregisters a registered observer; its mode goes back to kDefault. An
  // observer that is not registered here is a fatal check.
  void RemoveObserver(NetLogObserverBase* observer);

  // Bit n is set when some observer uses capture mode n.
  uint8_t ActiveModes() const {
    return active_modes_.load(std::memory_order_relaxed);
  }
  bool IsCapturing() const { return ActiveModes() != 0; }

  // An entry without parameters; returns at once when nobody observes.
  void AddEntry(NetLogEventType type, const NetLogSource& source,
                NetLogEventPhase phase);
  // An entry with finished parameters, stamped now.
  void AddEntryNow(NetLogEventType type, const NetLogSource& source,
                   NetLogEventPhase phase, base::DictValue params);
  void AddEntryAt(NetLogEventType type, const NetLogSource& source,
                  NetLogEventPhase phase, base::MonotonicTime time,
                  base::DictValue params);

  // An entry whose parameters `builder(NetLogCaptureMode)` makes, once for
  // each capture mode in use; each mode's entry is stamped when built.
  template <typename Builder>
  requires std::is_invocable_r_v<base::DictValue, Builder&, NetLogCaptureMode>
  void AddEntry(NetLogEventType type, const NetLogSource& source,
                NetLogEventPhase phase, Builder&& builder) {
    AddEntryWithBuilder(
        type, source, phase,
        [](void* context, NetLogCaptureMode mode) -> base::DictValue {
          return (*static_cast<std::remove_reference_t<Builder>*>(context))(
              mode);
        },
        const_cast<void*>(static_cast<const void*>(&builder)));
  }

 private:
  friend class SourcedNetLog;

  using BuildParams = base::DictValue (*)(void* context,
                                          NetLogCaptureMode mode);

  // The log that unbound SourcedNetLogs point to; nobody observes it.
  static NetLog* GetUnboundLog();

  void AddEntryWithBuilder(NetLogEventType type, const NetLogSource& source,
                           NetLogEventPhase phase, BuildParams build,
                           void* context);
  // Calls every observer whose mode is `mode`; takes the lock.
  void DispatchToMode(const NetLogEntry& entry, NetLogCaptureMode mode);
  void UpdateActiveModesLocked();

  base::Lock lock_;
  std::atomic<int32_t> last_id_{0};
  std::atomic<uint8_t> active_modes_{0};
  std::vector<NetLogObserverBase*> observers_;  // Guarded by lock_.
};

// The top-level parameter keys that kHeavilyRedacted observers receive;
// every other key is erased with its value (nested values of kept keys stay
// as they are). Built on first use.
const std::unordered_set<std::string_view>& HeavilyRedactedParamKeys();

}  // namespace net

#endif  // NET_LOG_NET_LOG_H_
