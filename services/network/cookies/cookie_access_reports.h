// What the restricted cookie manager keeps across calls: the batching of
// cookie-access reports to its client's observer (with a cache that keeps
// repeated reads of unchanged cookies from being reported again), the
// shared cookie version that a client watches to know when a cached cookie
// string may be stale, and the watchers that forward the cookie changes of
// one URL to a client's listener. One sequence, the network context's.

#ifndef SERVICES_NETWORK_COOKIES_COOKIE_ACCESS_REPORTS_H_
#define SERVICES_NETWORK_COOKIES_COOKIE_ACCESS_REPORTS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/read_only_shared_memory_region.h"
#include "base/memory/shared_memory_mapping.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "lumo/bindings/pending_handles.h"
#include "net/cookies/cookie_change_notifier.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/first_party_set_records.h"
#include "net/cookies/site_for_cookies.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"
#include "url/canonical_url.h"

namespace network {

// The access cache's size switch, with its parameter
// "cookie-access-cache-size".
extern const base::Feature kIncreaseCookieAccessCacheSize;

// One report to the observer: kind 0 a read, 1 a change.
using CookieAccessReport = lumom::CookieAccessDetailsRecord;

// Reports wait up to this long to go out together.
inline constexpr base::TimeDelta kAccessReportDelay =
    base::TimeDelta::FromMilliseconds(100);

// The observer of one client and its pending reports.
class CookieAccessReportQueue {
 public:
  // `observer` may be invalid: then nothing is ever queued. Timers run on
  // `task_runner` with `tick_clock` (both null: the current sequence and
  // the system clock).
  CookieAccessReportQueue(lumo::PendingRemoteHandle observer,
                          base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                          base::MonotonicClockSource* tick_clock);
  CookieAccessReportQueue(const CookieAccessReportQueue&) = delete;
  CookieAccessReportQueue& operator=(const CookieAccessReportQueue&) = delete;
  // Sends what is pending when the window is open.
  ~CookieAccessReportQueue();

  bool has_observer() const { return observer_ != nullptr; }
  // Opens a window of kAccessReportDelay unless one is open; every report
  // queued within it goes out in one call, in queue order.
  void QueueAccessReport(CookieAccessReport report);
  void FlushAccessReports();
  size_t pending_count() const { return pending_.size(); }

 private:
  std::unique_ptr<lumom::CookieAccessObserverRemote> observer_;
  std::vector<CookieAccessReport> pending_;
  base::OneShotTimer timer_;
};

// The last reported access of each cookie of one list call's (URL,
// site-for-cookies), keyed by the cookie's strict identity.
class CookieAccessCache {
 public:
  using CookieIdentity = std::tuple<std::optional<net::CookiePartitionKey>, std::string,
                                    std::string, std::string, int32_t, int32_t>;
  using Entries = std::map<CookieIdentity, net::CookieWithOutcome>;

  // The size the feature "IncreaseCookieAccessCacheSize" gives: its
  // parameter "cookie-access-cache-size" (default 100) when on, else 32.
  static size_t DefaultSize();

  explicit CookieAccessCache(size_t size = DefaultSize());
  CookieAccessCache(const CookieAccessCache&) = delete;
  CookieAccessCache& operator=(const CookieAccessCache&) = delete;
  ~CookieAccessCache();

  static CookieIdentity IdentityOf(const net::StoredCookie& cookie);
  // Whether the cookies and the access results are equal in every field.
  static bool SameAccess(const net::CookieWithOutcome& a, const net::CookieWithOutcome& b);

  Entries& EntriesFor(const url::CanonicalURL& url,
                      const net::SiteForCookies& site_for_cookies);
  // True when exactly this access was recorded before; otherwise it is
  // recorded (a full set is emptied first) and the answer is false.
  [[nodiscard]] bool RecordAccess(Entries& entries,
                                  const net::CookieWithOutcome& access);

  size_t size() const { return size_; }

 private:
  const size_t size_;
  std::map<std::pair<std::string, net::SiteForCookies>, Entries> entries_;
};

// 16 shared bytes: the version at offset 0, the write count at offset 8.
class SharedCookieVersion {
 public:
  // Creates and maps the region, and sets the version to 1; a failure
  // leaves every reading at 0 and every increment without effect.
  SharedCookieVersion();
  SharedCookieVersion(const SharedCookieVersion&) = delete;
  SharedCookieVersion& operator=(const SharedCookieVersion&) = delete;
  ~SharedCookieVersion();

  bool is_valid() const { return valid_; }
  void BumpVersion();
  void BumpWriteCount();
  uint64_t ReadVersion() const;
  uint64_t ReadWriteCount() const;
  // Invalid when creation failed.
  base::ReadOnlySharedMemoryRegion DuplicateReadOnly() const;

 private:
  // Creates and maps the region and sets the version to 1; records
  // whether that succeeded.
  void CreateVersion();
  uint64_t* Counter(size_t offset) const;

  base::ReadOnlySharedMemoryRegion region_;
  base::WritableSharedMemoryMapping mapping_;
  bool valid_ = false;
};

// Forwards the changes of one URL's cookies that the client may see to
// its listener.
class CookieChangeWatcher {
 public:
  // `store` and `settings` must outlive the watcher. `on_disconnect` runs
  // (later, from a posted task) once the listener's pipe closes.
  CookieChangeWatcher(net::CookieJar* store, const CookieSettings* settings,
                      const url::CanonicalURL& url,
                      const net::SiteForCookies& site_for_cookies,
                      const url::SecurityOrigin& top_frame_origin,
                      int32_t storage_access_status,
                      const std::optional<net::CookiePartitionKey>& partition_key,
                      const net::CookieAccessOptions& options,
                      const net::FirstPartySetMetadata& metadata,
                      CookieSettingOverrides overrides,
                      lumo::PendingRemoteHandle listener,
                      base::SingleUseClosure on_disconnect);
  CookieChangeWatcher(const CookieChangeWatcher&) = delete;
  CookieChangeWatcher& operator=(const CookieChangeWatcher&) = delete;
  ~CookieChangeWatcher();

 private:
  void OnCookieChange(const net::CookieChange& change);

  net::CookieJar* const store_;
  const CookieSettings* const settings_;
  const url::CanonicalURL url_;
  const net::SiteForCookies site_for_cookies_;
  const url::SecurityOrigin top_frame_origin_;
  const int32_t storage_access_status_;
  const net::CookieAccessOptions options_;
  const net::FirstPartySetMetadata metadata_;
  const CookieSettingOverrides overrides_;
  std::unique_ptr<lumom::CookieChangeListenerRemote> listener_;
  std::unique_ptr<net::CookieChangeWatch> subscription_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_COOKIE_ACCESS_REPORTS_H_
