/*
 * Drives one operation through a chain of callbacks: BeginOperation asks the factory for a helper,
 * OnHelper tells the access observer and starts the helper, and OnBegun hands the headers or an
 * error to the loader. FinalizeOperation may follow only a successful begin, and ends in
 * OnFinalized. The type, the helper and the last status are kept between the steps. Callbacks are
 * bound to weak handles, so once the interceptor is destroyed a late answer is dropped and `done`
 * is not run.
 */
#include "services/network/trust_tokens/trust_token_loader_interceptor.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"

namespace network {

TrustTokenLoaderInterceptor::TrustTokenLoaderInterceptor(
    std::unique_ptr<TrustTokenRequestHelperFactory> factory)
    : factory_(std::move(factory)) {
  CHECK(factory_);
}

TrustTokenLoaderInterceptor::~TrustTokenLoaderInterceptor() = default;

int TrustTokenLoaderInterceptor::ExtraLoadFlags(
    const TokenOperationParams& params) {
  return params.type == TrustTokenOperationType::kSigning
             ? 0
             : kLoadFlagBypassCache;
}

void TrustTokenLoaderInterceptor::BeginOperation(
    TrustTokenOperationType type, const url::CanonicalURL& request_url,
    const url::SecurityOrigin& top_frame_origin,
    const std::vector<std::string>& request_header_names,
    const TokenOperationParams& params, const net::SourcedNetLog& net_log,
    AccessObserverGetter access_observer_getter, ReportGetter report_getter,
    BeginDone done) {
  CHECK(access_observer_getter);
  // Set before the factory is called, since the factory can answer before it returns and OnHelper
  // reads both members.
  type_ = type;
  report_getter_ = std::move(report_getter);
  factory_->CreateTrustTokenHelperForRequest(
      top_frame_origin, request_header_names, params, net_log,
      base::BindSingleUse(&TrustTokenLoaderInterceptor::OnHelper,
                          weak_factory_.GetWeakHandle(),
                          std::move(access_observer_getter), std::move(done),
                          request_url, top_frame_origin));
}

void TrustTokenLoaderInterceptor::OnHelper(
    AccessObserverGetter access_observer_getter, BeginDone done,
    url::CanonicalURL request_url, url::SecurityOrigin top_frame_origin,
    TrustTokenOperationStatus status,
    std::unique_ptr<TrustTokenRequestHelper> helper) {
  // The observer is told about refused operations as well as allowed ones, so this comes before
  // the status check.
  AccessObserver observer = std::move(access_observer_getter).Run();
  if (observer) {
    TokenAccessDetails details;
    details.type = *type_;
    details.origin = top_frame_origin;
    if (*type_ != TrustTokenOperationType::kSigning)
      details.issuer = url::SecurityOrigin(request_url);
    // Only kUnauthorized counts as blocked; another failure to get a helper is reported as not
    // blocked.
    details.blocked = status == TrustTokenOperationStatus::kUnauthorized;
    observer.Run(details);
  }
  if (status != TrustTokenOperationStatus::kOk) {
    last_status_ = status;
    if (report_getter_) {
      ReportCallback report = std::move(report_getter_).Run();
      if (report) {
        // No helper exists on this path to build the report, so it carries just the type and
        // status.
        TokenOperationReport result;
        result.type = *type_;
        result.status = status;
        report.Run(result);
      }
    }
    std::move(done).Run(std::nullopt, kNetErrorTrustTokenOperationFailed);
    return;
  }
  // Stored before Begin, because a helper that answers at once leads straight into OnBegun and
  // Report, which use helper_.
  helper_ = std::move(helper);
  CHECK(helper_);
  helper_->Begin(request_url,
                 base::BindSingleUse(&TrustTokenLoaderInterceptor::OnBegun,
                                     weak_factory_.GetWeakHandle(),
                                     std::move(done)));
}

void TrustTokenLoaderInterceptor::OnBegun(
    BeginDone done, std::optional<net::HttpRequestHeaders> headers,
    TrustTokenOperationStatus status) {
  last_status_ = status;
  // Counts each answer of the helper's begin step, success included. Failures to get a helper end
  // in OnHelper and are not counted here.
  base::RecordHistogramExactLinear(
      std::string("Net.TrustTokens.OperationOutcome.") +
          OperationTypeName(*type_),
      static_cast<int32_t>(status), 13);
  if (status != TrustTokenOperationStatus::kOk) {
    // Reporting reads members, so it comes before `done`, which may lead the owner to destroy the
    // interceptor.
    Report();
    std::move(done).Run(std::nullopt, NetErrorForBeginStatus(status));
    return;
  }
  std::move(done).Run(std::move(headers), 0);
}

void TrustTokenLoaderInterceptor::FinalizeOperation(
    TrustTokenResponseHeaders* response_headers, FinalizeDone done) {
  // An empty last_status_ does not equal kOk, so finalizing before begin has answered fails this
  // check just as finalizing after a failed begin does.
  CHECK(last_status_ == TrustTokenOperationStatus::kOk && helper_);
  helper_->Finalize(response_headers,
                    base::BindSingleUse(&TrustTokenLoaderInterceptor::OnFinalized,
                                        weak_factory_.GetWeakHandle(),
                                        std::move(done)));
}

void TrustTokenLoaderInterceptor::OnFinalized(FinalizeDone done,
                                              TrustTokenOperationStatus status) {
  last_status_ = status;
  Report();
  // Unlike in OnBegun, every failure maps to the same error here, as the request has already been
  // sent.
  std::move(done).Run(status == TrustTokenOperationStatus::kOk
                          ? 0
                          : kNetErrorTrustTokenOperationFailed);
}

void TrustTokenLoaderInterceptor::Report() {
  if (!report_getter_) return;
  // Running the getter uses it up, so an operation is reported once at most, whether it ends in
  // begin or in finalize.
  ReportCallback report = std::move(report_getter_).Run();
  if (report) report.Run(helper_->BuildOperationResult(*last_status_));
}

}  // namespace network
