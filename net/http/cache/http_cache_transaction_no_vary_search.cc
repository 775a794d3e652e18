// No-Vary-Search use in the cache transaction: looking the request up in
// the index, borrowing the entry stored under another URL, and giving it
// up with its reason and the time it cost.

#include "net/http/cache/http_cache_transaction.h"

#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/http/cache/http_cache_key.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"

namespace net {

// Lets a transaction answer from an entry stored under a different URL by pointing request_ and
// cache_key_ at that URL, and gives the borrowing up when the entry cannot serve. A lookup that
// finds another URL opens a net-log event, keeps an erase handle and sets nvs_in_use;
// EndNoVarySearchUse closes the event and drops both. A restart stores its reason in
// nvs_use_result, may erase the index record, ends the use and turns nvs_enabled off before the
// state machine goes on. The lost-time recorder reads that reason with nvs_not_usable_since, then
// resets the time so that one loss is counted once.
void HttpCache::Transaction::RecordNoVarySearchLostTime() {
  // Time spent on a borrowed entry that could not serve the request.
  if (nvs_not_usable_since == base::MonotonicTime() ||
      nvs_use_result == NoVarySearchUseResult::kUsed)
    return;
  const base::TimeDelta lost = NowTicks() - nvs_not_usable_since;
  base::RecordHistogramTimes("HttpCache.NoVarySearch.NotUsableLostTime2", lost);
  auto record_micros = [&lost](const char* name) {
    base::RecordHistogramCustomMicrosecondsTimes(
        name, lost, base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromSeconds(1), 50);
  };
  if (nvs_use_result == NoVarySearchUseResult::kNotSuitable)
    record_micros("HttpCache.NoVarySearch.NotUsableLostTime2.NotSuitable");
  if ((effective_load_flags_ & kLoadMainFrameDeprecated) &&
      IsMakerHost(request_->url)) {
    record_micros("HttpCache.NoVarySearch.NotUsableLostTime2.TalvioHost.MainFrame");
  }
  nvs_not_usable_since = base::MonotonicTime();
}

NoVarySearchUseResult
HttpCache::Transaction::LookupRequestInNoVarySearchCache() {
  TRACE_EVENT("net",
              "HttpCache::Transaction::LookupRequestInNoVarySearchCache");
  bool base_url_matched = false;
  const base::WallTime start = base::WallClockNow();
  std::optional<NoVarySearchCache::NoVarySearchLookupResult> found =
      cache_->no_vary_search_cache()->Lookup(*request_, &base_url_matched);
  // Recorded ahead of both early returns, so a match on the request's own URL is timed too, and
  // counts as a hit.
  RecordNoVarySearchLookupTime(base::WallClockNow() - start, found.has_value(),
                               base_url_matched);
  if (!found) return NoVarySearchUseResult::kNoMatch;
  // The index can return the very URL asked for; nothing is borrowed then, so request_, cache_key_
  // and the net log stay untouched.
  if (found->original_url.spec() == request_->url.spec())
    return NoVarySearchUseResult::kURLUnchanged;
  // An earlier use still open is closed without a reason, which keeps BEGIN and END events paired.
  if (nvs_in_use) EndNoVarySearchUse(std::nullopt);
  // Must run while request_ is still the caller's; after the switch below both parameters would
  // show the stored URL.
  net_log_.net_log()->AddEntry(
      NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL,
      net_log_.source(), NetLogEventPhase::BEGIN,
      [&](NetLogCaptureMode mode) {
        base::DictValue params;
        params.SetString("request_url", NetLogUrlText(request_->url, mode));
        params.SetString("cached_url",
                         NetLogUrlText(found->original_url, mode));
        return params;
      });
  // The copy keeps the caller's method, headers and flags and changes the URL alone; the caller's
  // own object is never written to.
  custom_request = *request_;
  custom_request.url = found->original_url;
  request_ = &custom_request;
  nvs_erase_handle_ = found->erase_handle;
  nvs_in_use = true;
  // Built from the switched request_, so the key names the stored entry.
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  CHECK(key.has_value()) << "a recorded URL without a cache key";
  cache_key_ = std::move(*key);
  return NoVarySearchUseResult::kUsed;
}

void HttpCache::Transaction::RecordNoVarySearchLookupTime(
    base::TimeDelta elapsed, bool hit, bool base_url_matched) {
  // Rows: all lookups, hits, misses; columns: main frame with its base URL
  // matched, main frame, base URL matched, every lookup.
  static constexpr const char* kNames[3][4] = {
      {"HttpCache.NoVarySearch.LookupTime.MainFrame.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.MainFrame",
       "HttpCache.NoVarySearch.LookupTime.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime"},
      {"HttpCache.NoVarySearch.LookupTime.Hit.MainFrame.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Hit.MainFrame",
       "HttpCache.NoVarySearch.LookupTime.Hit.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Hit"},
      {"HttpCache.NoVarySearch.LookupTime.Miss.MainFrame.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Miss.MainFrame",
       "HttpCache.NoVarySearch.LookupTime.Miss.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Miss"},
  };
  const bool main_frame = effective_load_flags_ & kLoadMainFrameDeprecated;
  // Row 0 is always filled, plus the hit or miss row. A main-frame hit without a base URL match
  // fills columns 1 and 3 of rows 0 and 1, four samples in all.
  for (int row : {0, hit ? 1 : 2}) {
    const bool wanted[4] = {main_frame && base_url_matched, main_frame,
                            base_url_matched, true};
    for (int column = 0; column < 4; ++column) {
      if (!wanted[column]) continue;
      base::RecordHistogramCustomMicrosecondsTimes(
          kNames[row][column], elapsed, base::TimeDelta::FromMicroseconds(1),
          base::TimeDelta::FromSeconds(1), 50);
    }
  }
}

void HttpCache::Transaction::EndNoVarySearchUse(
    std::optional<NoVarySearchUseResult> restart_reason) {
  CHECK(nvs_in_use) << "no borrowed entry to end";
  if (restart_reason && net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL,
        net_log_.source(), NetLogEventPhase::END, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.SetStringView("restart_reason",
                               NoVarySearchUseResultText(*restart_reason));
          return params;
        });
  } else {
    net_log_.EndEvent(NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL);
  }
  // Only the handle and the flag are reset; request_ and cache_key_ keep naming the stored URL.
  nvs_erase_handle_ = NoVarySearchCache::NoVarySearchEraseHandle();
  nvs_in_use = false;
}

int HttpCache::Transaction::RestartWithoutNoVarySearchMatch(
    bool erase, NoVarySearchUseResult reason) {
  nvs_use_result = reason;
  // Erasing has to come before EndNoVarySearchUse, which replaces the handle with an empty one.
  if (erase) {
    CHECK(nvs_in_use) << "an index entry erased without a borrowed entry";
    if (cache_ && cache_->no_vary_search_cache())
      cache_->no_vary_search_cache()->EraseByHandle(nvs_erase_handle_);
  }
  if (nvs_in_use) EndNoVarySearchUse(reason);
  nvs_enabled = false;
  DoneWithEntry(true);
  next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
  return OK;
}

}  // namespace net
