// RestrictedCookieManager: one client's access to the cookies of a single
// origin, "network.lumom.RestrictedCookieManager". Every operation is
// checked against what the manager was bound to (origin, isolation info,
// partition key), decided through the context's CookieSettings, served by
// the context's cookie store, and reported to the client's cookie-access
// observer.
//
// The manager decides with its bound isolation info: a call's differing
// site-for-cookies or top-frame origin is logged and counted, not used.
// One sequence, the network context's.

#ifndef SERVICES_NETWORK_COOKIES_RESTRICTED_COOKIE_MANAGER_H_
#define SERVICES_NETWORK_COOKIES_RESTRICTED_COOKIE_MANAGER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/isolation_info.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/first_party_set_records.h"
#include "services/network/cookies/cookie_access_reports.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/public/bindings/restricted_cookie_manager.lumom.h"

namespace network {

// Where a restricted cookie manager's timers run (null members: the current
// sequence and the system clock), the size of its access cache (none:
// CookieAccessCache::DefaultSize) and what draws its one-in-a-thousand
// metric samples (null: base::ShouldSampleWithProbability).
struct RestrictedCookieManagerTuning {
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner;
  base::MonotonicClockSource* tick_clock = nullptr;
  std::optional<size_t> access_cache_size;
  bool (*sampler)(double probability) = nullptr;
};

// The name filter of the list operation: the name, and match type 0 (equal)
// or 1 (prefix).
using CookieNameFilter = lumom::CookieNameFilterRecord;

class RestrictedCookieManager : public lumom::RestrictedCookieManager {
 public:
  enum Role : int32_t {
    kScript = 0,   // A document's script: HTTP-only cookies stay hidden.
    kNetwork = 1,
  };

  using Tuning = RestrictedCookieManagerTuning;

  // Null (and a logged refusal) for a binding that cannot be served: a
  // role outside the two, developer-tool overrides other than forced
  // third-party blocking, an isolation info without a top-frame origin, or
  // a script role whose origin is not the isolation's frame origin.
  // `store` and `settings` must outlive the manager.
  static std::unique_ptr<RestrictedCookieManager> Create(
      int32_t role, net::CookieJar* store, const CookieSettings* settings,
      const url::SecurityOrigin& origin, const net::IsolationInfo& isolation_info,
      CookieSettingOverrides overrides, CookieSettingOverrides dizirire_overrides,
      lumo::PendingRemoteHandle cookie_observer,
      const net::FirstPartySetMetadata& first_party_set_metadata,
      Tuning tuning = {});
  RestrictedCookieManager(const RestrictedCookieManager&) = delete;
  RestrictedCookieManager& operator=(const RestrictedCookieManager&) = delete;
  // Flushes pending reports when their window is open.
  ~RestrictedCookieManager() override;

  // Serves `receiver` on the current sequence; `on_disconnect` runs (from
  // a posted task) once the client's pipe closes.
  void Bind(lumo::PendingReceiverHandle receiver, base::SingleUseClosure on_disconnect);

  // lumom::RestrictedCookieManager. The flags of each method, in order:
  // list (report flag, apply developer-tool overrides, force third-party
  // blocking); set from parts and from a line (report flag, apply
  // developer-tool overrides); the string (return the version handle,
  // report flag, apply developer-tool overrides, force third-party
  // blocking); enabled (apply developer-tool overrides).
  void GetAllCookiesForUrl(const lumom::URLRecord& url,
                           const lumom::SiteForCookiesRecord& site_for_cookies,
                           const lumom::OriginRecord& top_frame_origin,
                           int32_t access_status,
                           const lumom::CookieNameFilterRecord& filter, bool report,
                           bool apply_dizirire_overrides, bool force_block,
                           GetAllCookiesForUrlCallback callback) override;
  void SetCookieFromParts(const lumom::RestrictedCookieRecord& cookie,
                          const lumom::URLRecord& url,
                          const lumom::SiteForCookiesRecord& site_for_cookies,
                          const lumom::OriginRecord& top_frame_origin,
                          int32_t access_status, bool report,
                          bool apply_dizirire_overrides,
                          SetCookieFromPartsCallback callback) override;
  void AddUrlChangeListener(const lumom::URLRecord& url,
                            const lumom::SiteForCookiesRecord& site_for_cookies,
                            const lumom::OriginRecord& top_frame_origin,
                            int32_t access_status, lumo::PendingRemoteHandle listener,
                            AddUrlChangeListenerCallback callback) override;
  void SetCookieFromString(const lumom::URLRecord& url,
                           const lumom::SiteForCookiesRecord& site_for_cookies,
                           const lumom::OriginRecord& top_frame_origin,
                           int32_t access_status, bool report,
                           bool apply_dizirire_overrides,
                           const std::string& cookie_line) override;
  void GetCookiesString(const lumom::URLRecord& url,
                        const lumom::SiteForCookiesRecord& site_for_cookies,
                        const lumom::OriginRecord& top_frame_origin,
                        int32_t access_status, bool return_version_handle,
                        bool report, bool apply_dizirire_overrides, bool force_block,
                        GetCookiesStringCallback callback) override;
  void AreCookiesEnabled(const lumom::URLRecord& url,
                         const lumom::SiteForCookiesRecord& site_for_cookies,
                         const lumom::OriginRecord& top_frame_origin,
                         int32_t access_status, bool apply_dizirire_overrides,
                         AreCookiesEnabledCallback callback) override;

  // The names of the manager's own description.
  void ListCookiesForUrl(const lumom::URLRecord& url,
                         const lumom::SiteForCookiesRecord& site_for_cookies,
                         const lumom::OriginRecord& top_frame_origin,
                         int32_t access_status, const lumom::CookieNameFilterRecord& filter,
                         bool report, bool apply_dizirire_overrides, bool force_block,
                         GetAllCookiesForUrlCallback callback) {
    GetAllCookiesForUrl(url, site_for_cookies, top_frame_origin, access_status, filter,
                        report, apply_dizirire_overrides, force_block,
                        std::move(callback));
  }
  void StoreCookie(const lumom::RestrictedCookieRecord& cookie, const lumom::URLRecord& url,
                   const lumom::SiteForCookiesRecord& site_for_cookies,
                   const lumom::OriginRecord& top_frame_origin, int32_t access_status,
                   bool report, bool apply_dizirire_overrides,
                   SetCookieFromPartsCallback callback) {
    SetCookieFromParts(cookie, url, site_for_cookies, top_frame_origin, access_status,
                       report, apply_dizirire_overrides, std::move(callback));
  }
  void WatchCookieChanges(const lumom::URLRecord& url,
                          const lumom::SiteForCookiesRecord& site_for_cookies,
                          const lumom::OriginRecord& top_frame_origin,
                          int32_t access_status, lumo::PendingRemoteHandle listener,
                          AddUrlChangeListenerCallback callback) {
    AddUrlChangeListener(url, site_for_cookies, top_frame_origin, access_status,
                         std::move(listener), std::move(callback));
  }
  void QueryCookiesEnabled(const lumom::URLRecord& url,
                           const lumom::SiteForCookiesRecord& site_for_cookies,
                           const lumom::OriginRecord& top_frame_origin,
                           int32_t access_status, bool apply_dizirire_overrides,
                           AreCookiesEnabledCallback callback) {
    AreCookiesEnabled(url, site_for_cookies, top_frame_origin, access_status,
                      apply_dizirire_overrides, std::move(callback));
  }

  const std::optional<net::CookiePartitionKey>& partition_key() const {
    return partition_key_;
  }
  uint64_t version() const { return version_.ReadVersion(); }
  uint64_t write_count() const { return version_.ReadWriteCount(); }
  size_t watcher_count() const { return watchers_.size(); }
  size_t pending_report_count() const { return reports_.pending_count(); }

 private:
  // What a call is decided with: the bound isolation's site-for-cookies
  // and top-frame origin, and the call's overrides.
  struct CallContext {
    url::CanonicalURL url;
    net::SiteForCookies site_for_cookies;
    url::SecurityOrigin top_frame_origin;
    CookieSettingOverrides overrides = 0;
    bool report = false;
  };
  using StoreCallback = base::SingleUseCallback<void(bool)>;

  RestrictedCookieManager(int32_t role, net::CookieJar* store,
                          const CookieSettings* settings,
                          const url::SecurityOrigin& origin,
                          const net::IsolationInfo& isolation_info,
                          CookieSettingOverrides overrides,
                          CookieSettingOverrides dizirire_overrides,
                          lumo::PendingRemoteHandle cookie_observer,
                          const net::FirstPartySetMetadata& first_party_set_metadata,
                          Tuning tuning);

  CallContext MakeContext(const lumom::URLRecord& url, int32_t access_status,
                          bool apply_dizirire_overrides, bool force_block,
                          bool report) const;
  // Logs and counts a call's differing site-for-cookies and top-frame
  // origin. The refusal text for an opaque bound origin, a cookie of
  // another domain or a URL of another origin; null when access is valid.
  const char* ValidateAccess(const url::CanonicalURL& url,
                      const lumom::SiteForCookiesRecord& site_for_cookies,
                      const lumom::OriginRecord& top_frame_origin,
                      const net::StoredCookie* cookie);
  // Reports the message being dispatched as bad and closes the client's
  // pipe, after the caller has answered it.
  void RejectCall(const char* error);
  net::CookieAccessOptions MakeGetOptions(const CallContext& context) const;
  net::CookieAccessOptions MakeSetOptions(const CallContext& context) const;
  void OnCookieList(CallContext context, lumom::CookieNameFilterRecord filter,
                    base::SingleUseCallback<void(net::CookieWithOutcomeList)> reply,
                    const net::CookieWithOutcomeList& included,
                    const net::CookieWithOutcomeList& excluded);
  void ListCookies(CallContext context, lumom::CookieNameFilterRecord filter,
                   base::SingleUseCallback<void(net::CookieWithOutcomeList)> reply);
  void StoreStep(net::StoredCookie cookie, net::CookieInclusionVerdict verdict,
                 const CallContext& context,
                 const lumom::SiteForCookiesRecord& site_for_cookies,
                 const lumom::OriginRecord& top_frame_origin, StoreCallback callback);
  void OnCookieSet(CallContext context, net::StoredCookie cookie, StoreCallback callback,
                   net::CookieAccessOutcome outcome);
  CookieAccessReport MakeReport(int32_t kind, const CallContext& context) const;
  void QueueChangeReport(const CallContext& context, lumom::CookieOrLineRecord cookie,
                         const net::CookieInclusionVerdict& verdict);
  // A read-only duplicate of the version region; the version follows the
  // changes of `url` from now on (one URL at a time).
  base::ReadOnlySharedMemoryRegion VersionHandleFor(const url::CanonicalURL& url);
  void ScheduleVersionInvalidation(const net::CookieWithOutcomeList& cookies);
  void RemoveWatcher(uint64_t id);
  // Whether this call's subsampled metrics are recorded (one in 1,000).
  bool SampleMetrics() const;
  // Records the line read's elapsed time when the call is sampled.
  void RecordGetCookiesStringDuration(base::MonotonicTime start);
  base::MonotonicTime Now() const;

  const int32_t role_;
  net::CookieJar* const store_;
  const CookieSettings* const settings_;
  const CookieSettingOverrides overrides_;
  const CookieSettingOverrides dizirire_overrides_;
  const url::SecurityOrigin origin_;
  const net::IsolationInfo isolation_info_;
  const net::FirstPartySetMetadata first_party_set_metadata_;
  const std::optional<net::CookiePartitionKey> partition_key_;
  const net::PartitionKeySet partition_keys_;
  std::unique_ptr<net::CookieChangeWatch> version_subscription_;
  url::CanonicalURL version_url_;
  SharedCookieVersion version_;
  base::OneShotTimer version_timer_;
  base::MonotonicClockSource* const tick_clock_;
  bool (*const sampler_)(double);
  CookieAccessReportQueue reports_;
  CookieAccessCache access_cache_;
  std::map<uint64_t, std::unique_ptr<CookieChangeWatcher>> watchers_;
  uint64_t next_watcher_id_ = 1;
  std::unique_ptr<lumom::RestrictedCookieManagerReceiver> receiver_;
  base::WeakHandleFactory<RestrictedCookieManager> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_RESTRICTED_COOKIE_MANAGER_H_
