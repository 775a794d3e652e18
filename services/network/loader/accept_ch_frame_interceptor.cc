/*
 * Decides whether a request that lacks hints named in an ACCEPT_CH frame must wait for the
 * observer's answer. OnConnected parses the frame, drops the hints whose headers the request
 * already carries, and hands the rest to NeedsObserverCheck, which compares them with the
 * enablement copied in at construction. If that gives NotNeeded, the connection goes on at once
 * and the caller's callback is left alone. Otherwise the callback moves into the observer call's
 * reply, which records timing and status and then passes the answer on.
 */
#include "services/network/loader/accept_ch_frame_interceptor.h"

#include <algorithm>
#include <utility>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

namespace {

constinit const base::Feature kAcceptCHFrame{"AcceptCHFrame",
                                             base::FEATURE_ENABLED_BY_DEFAULT};

constexpr char kTraceCategory[] = "loading";

// Compares as numbers, because the enablement lists hold plain uint32_t values while the parsed
// hints are ClientHintType.
bool Contains(const std::vector<uint32_t>& types, ClientHintType type) {
  return std::find(types.begin(), types.end(), static_cast<uint32_t>(type)) !=
         types.end();
}

// Searches by type, and gives an empty view for a type that the map does not list.
std::string_view HeaderNameOf(ClientHintType type) {
  for (const auto& [entry_type, name] : GetClientHintToNameMap()) {
    if (entry_type == type) return name;
  }
  return {};
}

}  // namespace

constinit const base::Feature kOffloadAcceptCHFrameCheck{
    "OffloadAcceptCHFrameCheck", base::FEATURE_DISABLED_BY_DEFAULT};

AcceptCHOffloadParams AcceptCHOffloadParams::FromFeatures() {
  AcceptCHOffloadParams params;
  // With the switch off its parameters are not even read, so values configured for them have no
  // effect.
  if (!base::IsFeatureEnabled(kOffloadAcceptCHFrameCheck)) return params;
  params.for_subframe = base::ReadFeatureParamBool(
      kOffloadAcceptCHFrameCheck, "AcceptCHOffloadForSubframe", false);
  params.not_allowed_hints = base::ReadFeatureParamBool(
      kOffloadAcceptCHFrameCheck, "AcceptCHFrameOffloadNotAllowedHints", false);
  return params;
}

std::unique_ptr<AcceptCHFrameInterceptor> AcceptCHFrameInterceptor::MaybeCreate(
    lumo::PendingRemoteHandle observer,
    const std::optional<EnabledClientHints>& enabled_client_hints,
    OffloadParams params) {
  if (!observer.is_valid() || !base::IsFeatureEnabled(kAcceptCHFrame))
    return nullptr;
  return std::make_unique<AcceptCHFrameInterceptor>(
      std::move(observer), enabled_client_hints, params);
}

// Replies are delivered on the sequence that is current here, so build the interceptor on the
// sequence where OnConnected's callback should run. The enablement is stored by value, so later
// changes to the caller's copy are not seen.
AcceptCHFrameInterceptor::AcceptCHFrameInterceptor(
    lumo::PendingRemoteHandle observer,
    const std::optional<EnabledClientHints>& enabled_client_hints,
    OffloadParams params)
    : observer_(std::make_unique<lumom::AcceptCHFrameObserverRemote>(
          observer.PassPipe(), base::GetCurrentSequencedTaskRunner())),
      enabled_client_hints_(enabled_client_hints),
      params_(params) {}

AcceptCHFrameInterceptor::~AcceptCHFrameInterceptor() = default;

// Narrows the frame in stages, each of which can end with OK before `callback` is touched: no
// frame, no missing hint, no need to ask. Only past the last of them is `callback` moved away.
int AcceptCHFrameInterceptor::OnConnected(const url::CanonicalURL& url,
                                          std::string_view frame,
                                          const net::HttpRequestHeaders& headers,
                                          net::NetCompletionCallback callback) {
  if (frame.empty() || !observer_) return net::OK;
  // A frame that fails to parse becomes an empty list, so it ends as one that asks for nothing
  // instead of failing the connection.
  const std::vector<ClientHintType> parsed =
      ParseClientHintsHeader(frame).value_or(std::vector<ClientHintType>());
  std::vector<ClientHintType> missing_hints;
  for (ClientHintType type : parsed) {
    // Skipped before the header lookup; otherwise a frame naming a width hint would count it as
    // missing and could cause an observer call for it alone.
    if (type == ClientHintType::kResourceWidthDeprecated ||
        type == ClientHintType::kResourceWidth)
      continue;
    if (!headers.GetHeader(HeaderNameOf(type))) missing_hints.push_back(type);
  }
  // Recorded before the early return so that both outcomes are counted. True means that some hint
  // is missing; the check below can still find the call unnecessary.
  base::RecordHistogramBoolean("Net.URLLoader.AcceptCH.RunObserverCall",
                               !missing_hints.empty());
  if (missing_hints.empty()) return net::OK;

  const url::SecurityOrigin request_origin(url);
  const ObserverCheckReason reason =
      NeedsObserverCheck(request_origin, missing_hints);
  // The 5 is one above the largest reason, HintMismatch = 4, and has to grow if a reason is added.
  base::RecordHistogramExactLinear(
      "Net.AcceptCHFrameInterceptor.NeedsObserverCheckReason",
      static_cast<int32_t>(reason), 5);
  if (reason == ObserverCheckReason::NotNeeded) return net::OK;

  std::vector<int32_t> types;
  for (ClientHintType type : missing_hints)
    types.push_back(static_cast<int32_t>(type));
  // The call and its answer share one flow, named by this interceptor.
  const uint64_t flow_id = reinterpret_cast<uintptr_t>(this);
  TRACE_EVENT(kTraceCategory, "AcceptCHObserver::OnAcceptCHFrameReceived call",
              base::trace_event::Flow::ProcessScoped(flow_id), "url",
              url.spec());
  (*observer_)->OnAcceptCHFrameReceived(
      lumom::OriginToRecord(request_origin), types,
      base::BindSingleUse(
          [](net::NetCompletionCallback callback, base::MonotonicTime start,
             uint64_t flow_id, int32_t status) {
            // The reply uses only the values bound to it, never the interceptor's members. `start`
            // was taken while the call was being built, so the time covers the whole trip to the
            // observer and back.
            base::RecordHistogramCustomMicrosecondsTimes(
                "Net.URLLoader.AcceptCH.RoundTripTime",
                base::MonotonicNow() - start,
                base::TimeDelta::FromMicroseconds(1),
                base::TimeDelta::FromSeconds(10), 50);
            // Net errors are negative, so the sign is flipped: ERR_ABORTED, -3, is recorded as 3,
            // and OK stays 0.
            base::RecordHistogramSparse("Net.URLLoader.AcceptCH.Status",
                                        -status);
            TRACE_EVENT(kTraceCategory,
                        "AcceptCHObserver::OnAcceptCHFrameReceived answer",
                        base::trace_event::TerminatingFlow::ProcessScoped(
                            flow_id),
                        "status", status);
            // Runs last, after the metrics and the trace, since the callback resumes the caller's
            // work.
            std::move(callback).Run(status);
          },
          std::move(callback), base::MonotonicNow(), flow_id));
  return net::ERR_IO_PENDING;
}

// The order of the checks matters: the enablement must exist before it is read, and the hint lists
// are compared only once the frame type and origin permit it. For example, with hint 9 enabled and
// hints 9 and 11 missing, 9 is passed over, 11 sets `mismatch`, and the result is HintMismatch.
AcceptCHFrameInterceptor::ObserverCheckReason
AcceptCHFrameInterceptor::NeedsObserverCheck(
    const url::SecurityOrigin& request_origin,
    const std::vector<ClientHintType>& missing_hints) const {
  if (!enabled_client_hints_) return ObserverCheckReason::NoEnabledHints;
  const EnabledClientHints& enabled = *enabled_client_hints_;
  // The origin is compared for outermost main frames only; a subframe's outcome hangs on
  // `for_subframe` and then on the hint lists.
  if (enabled.is_outermost_main_frame &&
      !request_origin.SameAs(OriginFromRecord(enabled.origin)))
    return ObserverCheckReason::OriginMismatch;
  if (!enabled.is_outermost_main_frame && !params_.for_subframe)
    return ObserverCheckReason::SubframeNotOffloaded;
  bool mismatch = false;
  // Every hint is looked at, so that each mismatch is recorded.
  for (ClientHintType type : missing_hints) {
    if (Contains(enabled.hints, type)) continue;
    // A hint on the not-allowed list counts as settled only with the parameter on. With it off,
    // the same hint falls through and is recorded as a mismatch.
    if (params_.not_allowed_hints && Contains(enabled.not_allowed_hints, type)) {
      base::RecordHistogramExactLinear(
          "Net.AcceptCHFrameInterceptor.OffloadSuccessForNotAllowedHint",
          static_cast<int32_t>(type), 31);
      continue;
    }
    base::RecordHistogramExactLinear(
        "Net.AcceptCHFrameInterceptor.MismatchClientHint2",
        static_cast<int32_t>(type), 31);
    mismatch = true;
  }
  return mismatch ? ObserverCheckReason::HintMismatch
                  : ObserverCheckReason::NotNeeded;
}

}  // namespace network
