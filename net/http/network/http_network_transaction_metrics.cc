/*
 * Turns the outcome of a network transaction's stream requests, stream initialisation and
 * WebSocket handshakes into histogram samples and a trace slice, and measures how soon a GET for
 * the same URL is repeated. A finished stream request enters through RecordStreamRequestMetrics,
 * which stops after the error code on failure and otherwise passes the same struct on to the
 * creation-time and session-source helpers. Most histograms are reached through function-local
 * static handles, indexed by each value that varies in the histogram's name. The duplicate log is
 * the one part with state of its own: a list in order of sending, a map from URL to its latest
 * list entry, and a one-shot timer that prunes both.
 */
#include "net/http/network/http_network_transaction_metrics.h"

#include <string>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_handle.h"
#include "net/base/address_family.h"
#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"

namespace net {

namespace {

constinit const base::Feature kLogDuplicateRequests{
    "LogDuplicateRequests", base::FEATURE_DISABLED_BY_DEFAULT};

constexpr char kPrefix[] = "Net.NetworkTransaction.";

// "Existing" when the stream came from a session or connection that was
// there before: the session source for HTTP/2 and QUIC, the stream's own
// reuse flag for HTTP/1. Both stream factories give every multiplexed
// stream its session source.
bool StreamWasExisting(const StreamRequestMetrics& metrics) {
  // The switch decides which source is believed: an HTTP/2 or QUIC stream ignores
  // connection_reused, and an HTTP/1 or unknown one ignores the session source. completion_details
  // is dereferenced without a test of its own, so the caller must have checked it, as
  // RecordSessionSource does.
  switch (metrics.negotiated_protocol) {
    case NextProto::kProtoHTTP2:
    case NextProto::kProtoQUIC:
      CHECK(metrics.completion_details->session_source)
          << "a multiplexed stream must come with its session source";
      return *metrics.completion_details->session_source ==
             SessionSource::kExisting;
    default:
      return metrics.connection_reused;
  }
}

// ProtocolShortName's answers, numbered: the index of a histogram handle.
constexpr size_t kProtocols = 3;
// Must stay in step with ProtocolShortName: two protocols that share an index share a handle, and
// so the name built first. An unknown protocol gets 0, the same as HTTP/1.1.
size_t ProtocolIndex(NextProto protocol) {
  switch (protocol) {
    case NextProto::kProtoHTTP2:
      return 1;
    case NextProto::kProtoQUIC:
      return 2;
    default:
      return 0;
  }
}

// The handle of the `Times` histogram a name variant records into: the
// name is built on the handle's first use only.
template <typename Name>
base::HistogramBase* TimesHistogram(base::HistogramHandle& handle,
                                    const Name& name) {
  // The handle keeps the histogram found by its first call, so a caller has to pick a different
  // handle for each name its lambda can produce.
  return handle.Get([&] { return base::TimesHistogramNamed(name()); });
}

void RecordCreateStreamTimes(const StreamRequestMetrics& metrics) {
  // A request that was not timed leaves no sample here, rather than a zero that would pull the
  // distribution down.
  if (!metrics.create_stream_delay) return;
  const base::TimeDelta delay = *metrics.create_stream_delay;
  const auto base = [&] {
    return std::string(kPrefix) +
           (metrics.websocket_handshake ? "CreateWebSocketStreamTime3"
                                        : "CreateHttpStreamTime3") +
           (metrics.primary_host ? ".TalvioHost" : "") + "." +
           ProtocolShortName(metrics.negotiated_protocol);
  };
  // The three indices mirror the three variable parts of the name: WebSocket or HTTP, primary host
  // or not, and protocol. A plain HTTP/2 request uses times[0][0][1], named
  // "Net.NetworkTransaction.CreateHttpStreamTime3.H2".
  const size_t protocol = ProtocolIndex(metrics.negotiated_protocol);
  static base::HistogramHandle times[2][2][kProtocols];
  base::HistogramAddTime(
      TimesHistogram(
          times[metrics.websocket_handshake][metrics.primary_host][protocol],
          base),
      delay);
  // A stream without a remote endpoint is still counted, under the unspecified family, so the
  // per-family samples add up to those of the histogram above.
  const AddressFamily family = metrics.remote_endpoint
                                   ? metrics.remote_endpoint->GetFamily()
                                   : ADDRESS_FAMILY_UNSPECIFIED;
  // One handle per family, ADDRESS_FAMILY_UNSPECIFIED .. IPV6.
  static base::HistogramHandle family_times[2][2][kProtocols][3];
  base::HistogramAddTime(
      TimesHistogram(
          family_times[metrics.websocket_handshake][metrics.primary_host]
                      [protocol][static_cast<size_t>(family)],
          [&] { return base() + "." + AddressFamilyName(family); }),
      delay);
}

void RecordSessionSource(const StreamRequestMetrics& metrics) {
  // Both stream factories complete every request with its details before
  // they hand out its stream.
  CHECK(metrics.completion_details)
      << "a stream request's completion details must be present";
  const char* protocol = ProtocolShortName(metrics.negotiated_protocol);
  const size_t index = ProtocolIndex(metrics.negotiated_protocol);
  // An absent source adds no sample. That is normal for HTTP/1, whose streams are judged by
  // connection_reused further down.
  if (const std::optional<SessionSource>& source =
          metrics.completion_details->session_source) {
    static base::HistogramHandle sources[kProtocols];
    sources[index]
        .Get([&] {
          return base::ExactLinearHistogramNamed(
              std::string(kPrefix) + "SessionSource3." + protocol, 2);
        })
        ->Add(static_cast<int32_t>(*source));
  }
  // WebSocket handshakes are left out of the creation times split by new and existing;
  // RecordCreateStreamTimes has already counted them under their own name.
  if (metrics.websocket_handshake || !metrics.create_stream_delay) return;
  const bool existing = StreamWasExisting(metrics);
  static base::HistogramHandle creation_times[kProtocols][2];
  // For example, an HTTP/2 stream on a session that was already there uses creation_times[1][1],
  // named "Net.NetworkTransaction.H2StreamCreationTime2.Existing".
  base::HistogramAddTime(
      TimesHistogram(creation_times[index][existing],
                     [&] {
                       return std::string(kPrefix) + protocol +
                              "StreamCreationTime2." +
                              (existing ? "Existing" : "New");
                     }),
      *metrics.create_stream_delay);
}

}  // namespace

const char* ProtocolShortName(NextProto protocol) {
  switch (protocol) {
    case NextProto::kProtoHTTP2:
      return "H2";
    case NextProto::kProtoQUIC:
      return "H3";
    default:
      return "H1";
  }
}

const char* ProtocolShortNameOrUnknown(NextProto protocol) {
  return protocol == NextProto::kProtoUnknown ? "Unknown"
                                              : ProtocolShortName(protocol);
}

void RecordStreamRequestMetrics(const StreamRequestMetrics& metrics) {
  const bool ok = metrics.result == OK;
  static base::HistogramHandle complete_times[2][2];
  base::HistogramAddTime(
      TimesHistogram(complete_times[metrics.primary_host][ok],
                     [&] {
                       return std::string(kPrefix) +
                              "StreamRequestCompleteTime3." +
                              (metrics.primary_host ? "TalvioHost." : "") +
                              (ok ? "Success" : "Failure");
                     }),
      metrics.elapsed);
  // Failure ends here, before RecordSessionSource and its CHECK, so a failed request may come
  // without completion details.
  if (!ok) {
    static base::HistogramHandle error_codes;
    // Net errors are negative and the sample is their magnitude: ERR_CONNECTION_CLOSED, -100, is
    // recorded as 100. The histogram is sparse because the codes are widely scattered.
    error_codes
        .Get([] {
          return base::SparseHistogramNamed(std::string(kPrefix) +
                                            "StreamRequestErrorCode3");
        })
        ->Add(-metrics.result);
    return;
  }
  static base::HistogramHandle protocols[2];
  protocols[metrics.primary_host]
      .Get([&] {
        return base::ExactLinearHistogramNamed(
            std::string(kPrefix) + "NegotiatedProtocol2" +
                (metrics.primary_host ? ".TalvioHost" : ""),
            4);
      })
      ->Add(static_cast<int32_t>(metrics.negotiated_protocol));
  // Unlike the creation times by family, this histogram skips a stream with no endpoint instead of
  // counting it as unspecified.
  if (metrics.remote_endpoint) {
    static base::HistogramHandle families;
    families
        .Get([] {
          return base::ExactLinearHistogramNamed(
              std::string(kPrefix) + "StreamAddressFamily2", 3);
        })
        ->Add(static_cast<int32_t>(metrics.remote_endpoint->GetFamily()));
  }
  RecordCreateStreamTimes(metrics);
  RecordSessionSource(metrics);
}

void OpenCreateStreamCompleteScope(
    std::optional<base::trace_event::ScopedTraceSlice>* scope,
    base::trace_event::Flow flow, int result,
    const std::optional<StreamCompletionDetails>& details) {
  constexpr char kScope[] = "HttpNetworkTransaction::CreateStreamComplete";
  // A value that is not known is left out of the slice's arguments altogether, so a trace never
  // shows a default protocol or source as if it had been reported.
  if (!details) {
    scope->emplace("net", kScope, flow, "result", result);
  } else if (!details->session_source) {
    scope->emplace("net", kScope, flow, "result", result,
                   "negotiated_protocol", details->negotiated_protocol);
  } else {
    scope->emplace("net", kScope, flow, "result", result,
                   "negotiated_protocol", details->negotiated_protocol,
                   "session_source", *details->session_source);
  }
}

void RecordInitializeStreamBlocked(bool primary_host, NextProto protocol,
                                   bool blocked) {
  // ProtocolShortNameOrUnknown's answers: H1, H2, H3 and Unknown last.
  static base::HistogramHandle blocked_histograms[2][kProtocols + 1];
  // Unknown needs the extra slot 3 because ProtocolIndex would give it 0, and its samples would
  // then land in the H1 histogram.
  const size_t index = protocol == NextProto::kProtoUnknown
                           ? kProtocols
                           : ProtocolIndex(protocol);
  base::HistogramAddBoolean(
      blocked_histograms[primary_host][index].Get([&] {
        return base::BooleanHistogramNamed(
            std::string(kPrefix) + "InitializeStreamBlocked" +
            (primary_host ? "TalvioHost." : ".") +
            ProtocolShortNameOrUnknown(protocol));
      }),
      blocked);
}

void RecordInitializeStreamBlockTime(bool primary_host, NextProto protocol,
                                     base::TimeDelta blocked_for) {
  // No handle is kept here: the name is put together on every call.
  base::RecordHistogramTimes(std::string(kPrefix) +
                                 "InitializeStreamBlockTime" +
                                 (primary_host ? "TalvioHost." : ".") +
                                 ProtocolShortNameOrUnknown(protocol),
                             blocked_for);
}

std::optional<WebSocketFallbackResult> WebSocketFallbackResultOf(
    int result, int32_t connection_protocol, bool after_http11_fallback) {
  const HttpConnectionFamily family =
      ConnectionProtocolFamily(connection_protocol);
  // This test comes before the result, so a failure on a connection of this family yields no value
  // either.
  if (family == HttpConnectionFamily::kOther) return std::nullopt;
  if (result != OK) {
    return after_http11_fallback
               ? WebSocketFallbackResult::kFailureAfterFallback
               : WebSocketFallbackResult::kFailure;
  }
  // Only the HTTP/1.1 outcome depends on after_http11_fallback. With OK and the flag set, an
  // HTTP/2 connection gives kSuccessHttp2 (1), while an HTTP/1.1 one gives
  // kSuccessHttp11AfterFallback (2).
  switch (family) {
    case HttpConnectionFamily::kHttp2:
      return WebSocketFallbackResult::kSuccessHttp2;
    case HttpConnectionFamily::kQuic:
      return WebSocketFallbackResult::kSuccessHttp3;
    default:
      return after_http11_fallback
                 ? WebSocketFallbackResult::kSuccessHttp11AfterFallback
                 : WebSocketFallbackResult::kSuccessHttp11;
  }
}

void RecordWebSocketFallbackResult(int result, int32_t connection_protocol,
                                   bool after_http11_fallback) {
  const std::optional<WebSocketFallbackResult> value = WebSocketFallbackResultOf(
      result, connection_protocol, after_http11_fallback);
  if (!value) return;
  base::RecordHistogramExactLinear("Net.WebSocket.FallbackResult",
                                   static_cast<int32_t>(*value),
                                   kWebSocketFallbackResultBoundary);
}

// DuplicateRequestLog ---------------------------------------------------------

// static
bool DuplicateRequestLog::IsEnabled() {
  return base::IsFeatureEnabled(kLogDuplicateRequests);
}

// static
DuplicateRequestLog* DuplicateRequestLog::ForProcess() {
  // Never destroyed: transactions of every session feed it until the end.
  static DuplicateRequestLog* const log = new DuplicateRequestLog();
  return log;
}

DuplicateRequestLog::DuplicateRequestLog(base::MonotonicClockSource* clock)
    : clock_(clock) {}

DuplicateRequestLog::~DuplicateRequestLog() = default;

// Stopping the timer lets the next Add start a full delay, and clearing the entries keeps times
// from two different clocks from being subtracted from each other.
void DuplicateRequestLog::ResetForTesting(base::MonotonicClockSource* clock) {
  timer_.Stop();
  newest_.clear();
  entries_.clear();
  clock_ = clock;
}

base::MonotonicTime DuplicateRequestLog::Now() const {
  return clock_ ? clock_->Now() : base::MonotonicNow();
}

void DuplicateRequestLog::Add(const std::string& url, bool main_frame,
                              bool primary_host) {
  // The timer runs only while there is something to prune, so the first entry after an idle spell
  // has to start it.
  if (!timer_.IsRunning()) StartTimer();
  const base::MonotonicTime now = Now();
  entries_.push_back(Entry{now, url});
  const auto newest = std::prev(entries_.end());
  // try_emplace leaves an existing place untouched, so it still points to the previous request for
  // this URL and its time can be read. List iterators stay valid while other entries come and go,
  // which is what allows the map to hold them.
  auto [place, added] = newest_.try_emplace(url, newest);
  if (!added) {
    const base::TimeDelta interval = now - place->second->sent;
    // Pruning is coarser than the window, so the previous entry may be older than 10 seconds and
    // must be tested here. An interval of exactly 10 seconds still counts.
    if (interval <= kWindow) {
      const std::string name =
          "Net.NetworkTransaction.DuplicateRequestInterval";
      base::RecordHistogramTimes(name, interval);
      if (main_frame) base::RecordHistogramTimes(name + ".MainFrame", interval);
      if (primary_host)
        base::RecordHistogramTimes(name + ".TalvioHost", interval);
      if (main_frame && primary_host)
        base::RecordHistogramTimes(name + ".TalvioHost.MainFrame", interval);
    }
    // Done even when the interval was too long, so the next one is measured from the latest
    // request: sends at 0, 4 and 9 seconds record 4 and 5, not 9.
    place->second = newest;
  }
}

void DuplicateRequestLog::StartTimer() {
  // A fixed posting location: task traces name the prune task the same
  // whatever file or line this code moves to.
  timer_.Start(base::SourceLocation("StartTimer",
                                    "net/http/http_network_transaction", 267),
               kPruneDelay,
               base::BindSingleUse(&DuplicateRequestLog::Prune, this));
}

void DuplicateRequestLog::Prune() {
  const base::MonotonicTime threshold = Now() - kWindow;
  // Entries are appended with monotonic times, so the first one young enough ends the walk. With
  // sends at 0 and 15 seconds, the prune at 20 has threshold 10: it drops the first, keeps the
  // second and starts the timer again. The prune at 40 empties the list and leaves the timer
  // stopped.
  while (!entries_.empty()) {
    const auto oldest = entries_.begin();
    if (oldest->sent >= threshold) {
      StartTimer();
      return;
    }
    auto place = newest_.find(oldest->url);
    // The map place goes only if it refers to this very entry; a repeated URL's place already
    // points to a later one that must remain findable. It has to go before the list entry is
    // erased, or it would hold a dangling iterator.
    if (place != newest_.end() && place->second == oldest) newest_.erase(place);
    entries_.erase(oldest);
  }
}

}  // namespace net
