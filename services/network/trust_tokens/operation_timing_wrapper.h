// The timing of a private-state-token operation: OperationTimingWrapper
// wraps the request helper of one operation and measures its begin step,
// the server's time between the steps and its finalize step into the
// histograms of OperationMetricsRecorder, each split by success or failure
// and by operation.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_OPERATION_TIMING_WRAPPER_H_
#define SERVICES_NETWORK_TRUST_TOKENS_OPERATION_TIMING_WRAPPER_H_

#include <memory>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "services/network/trust_tokens/trust_token_request_helper.h"

namespace network {

class OperationMetricsRecorder {
 public:
  // `clock` is the system's monotonic clock when null.
  explicit OperationMetricsRecorder(TrustTokenOperationType type,
                                    base::MonotonicClockSource* clock = nullptr);

  void BeginBegin();
  // Records "Net.TrustTokens.OperationBeginTime".
  void FinishBegin(TrustTokenOperationStatus status);
  void BeginFinalize();
  // Records the server, total and finalize times.
  void FinishFinalize(TrustTokenOperationStatus status);

 private:
  const TrustTokenOperationType type_;
  base::MonotonicClockSource* const clock_;
  base::MonotonicTime begin_start_;
  base::MonotonicTime begin_end_;
  base::MonotonicTime finalize_start_;
};

class OperationTimingWrapper : public TrustTokenRequestHelper {
 public:
  OperationTimingWrapper(std::unique_ptr<OperationMetricsRecorder> recorder,
                         std::unique_ptr<TrustTokenRequestHelper> helper);
  ~OperationTimingWrapper() override;

  void Begin(const url::CanonicalURL& url, BeginDone done) override;
  void Finalize(TrustTokenResponseHeaders* headers, FinalizeDone done) override;
  TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) override;

 private:
  std::unique_ptr<OperationMetricsRecorder> recorder_;
  std::unique_ptr<TrustTokenRequestHelper> helper_;
  base::WeakHandleFactory<OperationTimingWrapper> weak_factory_{this};
};

// Records the final network error of a request that carried an operation,
// in "Net.TrustTokens.NetErrorForTrustTokenOperation" split by the
// operation's status and type.
void RecordNetErrorForOperation(TrustTokenOperationType type,
                                TrustTokenOperationStatus status,
                                int net_error);

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_OPERATION_TIMING_WRAPPER_H_
