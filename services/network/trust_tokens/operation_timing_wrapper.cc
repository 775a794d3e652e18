/*
 * Times the two steps of a token operation by standing between the caller and the real helper. The
 * wrapper notes the time before it forwards a step and replaces the completion with one that
 * records first and then runs the caller's. The recorder keeps the begin step's times until
 * finalize ends, so the calls must come in the order begin, then finalize.
 */
#include "services/network/trust_tokens/operation_timing_wrapper.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"

namespace network {

OperationMetricsRecorder::OperationMetricsRecorder(
    TrustTokenOperationType type, base::MonotonicClockSource* clock)
    : type_(type),
      clock_(clock ? clock : base::DefaultClocks::Get<base::MonotonicClockSource>()) {}

void OperationMetricsRecorder::BeginBegin() { begin_start_ = clock_->Now(); }

void OperationMetricsRecorder::FinishBegin(TrustTokenOperationStatus status) {
  // Kept in a member because the server's time is counted from here.
  begin_end_ = clock_->Now();
  base::RecordHistogramTimes(
      OperationHistogramName("Net.TrustTokens.OperationBeginTime", type_, status),
      begin_end_ - begin_start_);
}

void OperationMetricsRecorder::BeginFinalize() { finalize_start_ = clock_->Now(); }

void OperationMetricsRecorder::FinishFinalize(TrustTokenOperationStatus status) {
  // With begin running from 0 to 10 ms and finalize from 110 to 130 ms, the server time is 110 -
  // 10 = 100, the total 130 and the finalize time 20 ms.
  const base::MonotonicTime finalize_end = clock_->Now();
  base::RecordHistogramTimes(
      OperationHistogramName("Net.TrustTokens.OperationServerTime", type_, status),
      finalize_start_ - begin_end_);
  base::RecordHistogramTimes(
      OperationHistogramName("Net.TrustTokens.OperationTotalTime", type_, status),
      finalize_end - begin_start_);
  base::RecordHistogramTimes(
      OperationHistogramName("Net.TrustTokens.OperationFinalizeTime", type_,
                             status),
      finalize_end - finalize_start_);
}

OperationTimingWrapper::OperationTimingWrapper(
    std::unique_ptr<OperationMetricsRecorder> recorder,
    std::unique_ptr<TrustTokenRequestHelper> helper)
    : recorder_(std::move(recorder)), helper_(std::move(helper)) {}

OperationTimingWrapper::~OperationTimingWrapper() = default;

void OperationTimingWrapper::Begin(const url::CanonicalURL& url, BeginDone done) {
  recorder_->BeginBegin();
  helper_->Begin(
      url, base::BindSingleUse(
               [](base::WeakHandle<OperationTimingWrapper> wrapper, BeginDone done,
                  std::optional<net::HttpRequestHeaders> headers,
                  TrustTokenOperationStatus status) {
                 // If the wrapper is destroyed before the helper answers, nothing is recorded and
                 // the caller's completion is dropped without being run.
                 if (!wrapper) return;
                 // Recorded before the caller's completion runs, since that completion may destroy
                 // the wrapper and its recorder.
                 wrapper->recorder_->FinishBegin(status);
                 std::move(done).Run(std::move(headers), status);
               },
               weak_factory_.GetWeakHandle(), std::move(done)));
}

void OperationTimingWrapper::Finalize(TrustTokenResponseHeaders* headers,
                                      FinalizeDone done) {
  // Marks the end of the server's time as well as the start of the finalize step.
  recorder_->BeginFinalize();
  helper_->Finalize(
      headers, base::BindSingleUse(
                   [](base::WeakHandle<OperationTimingWrapper> wrapper,
                      FinalizeDone done, TrustTokenOperationStatus status) {
                     if (!wrapper) return;
                     wrapper->recorder_->FinishFinalize(status);
                     std::move(done).Run(status);
                   },
                   weak_factory_.GetWeakHandle(), std::move(done)));
}

TokenOperationReport OperationTimingWrapper::BuildOperationResult(
    TrustTokenOperationStatus status) {
  return helper_->BuildOperationResult(status);
}

void RecordNetErrorForOperation(TrustTokenOperationType type,
                                TrustTokenOperationStatus status,
                                int net_error) {
  // Net errors are scattered codes, not a range to divide into buckets, so a sparse histogram
  // counts each value by itself.
  base::RecordHistogramSparse(
      OperationHistogramName("Net.TrustTokens.NetErrorForTrustTokenOperation",
                             type, status),
      net_error);
}

}  // namespace network
