/*
 * Answers verification requests from a cache keyed by the request parameters and hands misses to
 * the wrapped verifier. A miss notes its start times and the current config_id_, then ends either
 * at once in Verify or later in OnRequestFinished; both paths time it and offer the outcome to
 * AddResultToCache. Nothing here locks, so calls, completions and change notices must share one
 * sequence.
 */
#include "net/cert/caching_cert_verifier.h"

#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_histograms.h"

namespace net {
namespace {

constexpr MakerHistogramNames kCacheHit{
    "Net.CachingCertVerifier.CacheHit",
    "Net.CachingCertVerifier.CacheHit.TalvioWithAlpnH3",
    "Net.CachingCertVerifier.CacheHit.Talvio"};
constexpr MakerHistogramNames kSyncTime{
    "Net.CachingCertVerifier.Sync.UncachedVerifyTime",
    "Net.CachingCertVerifier.Sync.UncachedVerifyTime.TalvioWithAlpnH3",
    "Net.CachingCertVerifier.Sync.UncachedVerifyTime.Talvio"};
constexpr MakerHistogramNames kAsyncTime{
    "Net.CachingCertVerifier.Async.UncachedVerifyTime",
    "Net.CachingCertVerifier.Async.UncachedVerifyTime.TalvioWithAlpnH3",
    "Net.CachingCertVerifier.Async.UncachedVerifyTime.Talvio"};

}  // namespace

// What a miss must remember until it ends. The result pointer belongs to the caller and has to
// stay valid until the callback runs or the request handle is destroyed.
struct CachingCertVerifier::PendingInfo {
  uint32_t config_id;
  CertVerifyRequestParams params;
  base::WallTime start_wall;
  base::MonotonicTime start_monotonic;
  NetCompletionCallback callback;
  CertVerifyResult* result;
};

CachingCertVerifier::CachingCertVerifier(
    std::unique_ptr<CertVerifier> verifier, base::WallClockSource* wall_clock,
    base::MonotonicClockSource* monotonic_clock)
    : verifier_(std::move(verifier)),
      wall_clock_(wall_clock ? wall_clock
                             : base::DefaultClocks::Get<base::WallClockSource>()),
      monotonic_clock_(
          monotonic_clock
              ? monotonic_clock
              : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      cache_(kMaxCacheEntries) {
  verifier_->AddObserver(this);
  CertDatabase::GetInstance()->AddObserver(this);
}

CachingCertVerifier::~CachingCertVerifier() {
  CertDatabase::GetInstance()->RemoveObserver(this);
  verifier_->RemoveObserver(this);
  cache_.Clear();
  // As the first declared member, verifier_ would otherwise be destroyed last; resetting it here
  // drops pending completions while the other members still exist.
  verifier_.reset();
}

int CachingCertVerifier::Verify(const CertVerifyRequestParams& params,
                                CertVerifyResult* verify_result,
                                NetCompletionCallback callback,
                                std::unique_ptr<CertVerifierRequest>* out_request,
                                const SourcedNetLog& net_log) {
  out_request->reset();
  ++requests_;
  const base::WallTime now = wall_clock_->Now();
  // An entry that has expired, or is dated after now because the wall clock was set back, is
  // erased and counts as a miss.
  const CachedResult* cached = cache_.Get(params, now);
  RecordWithMakerVariants(
      kCacheHit, params.hostname(),
      [&](const char* name) {
        base::RecordHistogramBoolean(name, cached != nullptr);
      });
  // On a hit the outcome is returned directly and the callback never runs.
  if (cached) {
    ++cache_hits_;
    *verify_result = cached->result;
    return cached->error;
  }

  // config_id_ is read before the inner call so that a change during the verification is noticed.
  // The synchronous path below still reads this record through shared.
  PendingInfo info{config_id_, params, now, monotonic_clock_->Now(),
                   std::move(callback), verify_result};
  // The inner verifier never runs a completion after it is destroyed, and
  // this layer destroys it first, so the raw receiver is safe.
  auto shared = std::make_shared<PendingInfo>(std::move(info));
  int error = verifier_->Verify(
      params, verify_result,
      base::BindSingleUse(
          [](CachingCertVerifier* self, std::shared_ptr<PendingInfo> pending,
             int result) { self->OnRequestFinished(std::move(*pending), result); },
          this, shared),
      out_request, net_log);
  if (error == ERR_IO_PENDING) return error;
  const base::TimeDelta elapsed = monotonic_clock_->Now() - shared->start_monotonic;
  RecordVerifyTimeWithMakerVariants(kSyncTime, params.hostname(), elapsed);
  AddResultToCache(shared->config_id, params, shared->start_wall,
                   *verify_result, error);
  return error;
}

void CachingCertVerifier::OnRequestFinished(PendingInfo info, int error) {
  const base::TimeDelta elapsed = monotonic_clock_->Now() - info.start_monotonic;
  RecordVerifyTimeWithMakerVariants(kAsyncTime, info.params.hostname(),
                                    elapsed);
  // The result goes to the cache before the callback runs, because the callback may free it or
  // destroy this verifier.
  AddResultToCache(info.config_id, info.params, info.start_wall, *info.result,
                   error);
  std::move(info.callback).Run(error);
}

// Failures are stored like successes. If config_id is 3 and config_id_ has since risen to 4,
// nothing is stored, though the caller still gets its result.
void CachingCertVerifier::AddResultToCache(
    uint32_t config_id, const CertVerifyRequestParams& params,
    base::WallTime start, const CertVerifyResult& result, int error) {
  // The configuration or trust changed while this one ran.
  if (config_id != config_id_) return;
  CachedResult cached{error, result};
  // The lifetime counts from the start, not the end: a verification begun at 12:00:00 and finished
  // at 12:00:05 is usable until just before 12:30:00.
  cache_.Put(params, std::move(cached), start,
             CachedResultValidityPeriod{start, start + kCacheLifetime});
}

void CachingCertVerifier::Verify2QwacBinding(
    const std::string& binding, const std::string& hostname,
    const X509CertificateRef& tls_certificate, QwacCallback callback,
    const SourcedNetLog& net_log) {
  verifier_->Verify2QwacBinding(binding, hostname, tls_certificate,
                                std::move(callback), net_log);
}

void CachingCertVerifier::SetConfig(const CertVerifierConfig& config) {
  verifier_->SetConfig(config);
  ClearCache();
}

void CachingCertVerifier::AddObserver(CertVerifierObserver* observer) {
  verifier_->AddObserver(observer);
}

void CachingCertVerifier::RemoveObserver(CertVerifierObserver* observer) {
  verifier_->RemoveObserver(observer);
}

void CachingCertVerifier::OnCertVerifierChanged() { ClearCache(); }

void CachingCertVerifier::OnTrustStoreChanged() { ClearCache(); }

// Emptying alone would miss verifications still running; the new config_id_ makes AddResultToCache
// refuse them.
void CachingCertVerifier::ClearCache() {
  ++config_id_;
  cache_.Clear();
}

}  // namespace net
