/*
 * Collects the timings and result codes of one DNS task's address and HTTPS queries and turns them
 * into histograms when the object is destroyed. The save methods only store what they are given;
 * the destructor then decides whether the data is complete enough to report. A failed address
 * query or a missing timing suppresses the whole report.
 */
#include "net/dns/httpssvc_metrics.h"

#include <algorithm>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"

namespace net {

HttpssvcDnsRcode TranslateRcodeForHttpssvc(uint8_t rcode) {
  // Codes 0 to 5 map by offset, which needs their enumerators to stay consecutive from kNoError
  // on; 3 becomes the third value after it.
  if (rcode > 5) return HttpssvcDnsRcode::kUnrecognizedRcode;
  return static_cast<HttpssvcDnsRcode>(
      static_cast<int32_t>(HttpssvcDnsRcode::kNoError) + rcode);
}

HttpssvcMetrics::HttpssvcMetrics(bool secure) : secure_(secure) {}

HttpssvcMetrics::~HttpssvcMetrics() { RecordMetrics(); }

void HttpssvcMetrics::SaveForAddressQuery(base::TimeDelta resolve_time,
                                          HttpssvcDnsRcode rcode) {
  address_resolve_times_.push_back(resolve_time);
  // The mark is never cleared, so one failed address query silences the report even if the others
  // succeed.
  if (rcode != HttpssvcDnsRcode::kNoError) disqualified_ = true;
}

void HttpssvcMetrics::SaveForHttps(HttpssvcDnsRcode rcode,
                                   const std::vector<bool>& record_is_parsable,
                                   base::TimeDelta resolve_time) {
  rcode_https_ = rcode;
  num_https_records_ = record_is_parsable.size();
  // This is true for an empty list as well, which is why the report looks at the record count
  // before using it.
  https_parsable_ = std::all_of(record_is_parsable.begin(),
                                record_is_parsable.end(),
                                [](bool parsable) { return parsable; });
  https_resolve_time_ = resolve_time;
}

std::string HttpssvcMetrics::HistogramName(std::string_view metric) const {
  // For a secure task the metric "Parsable" gives
  // Net.DNS.HTTPSSVC.RecordHttps.Secure.ExpectNoerror.Parsable.
  std::string name = "Net.DNS.HTTPSSVC.RecordHttps.";
  name += secure_ ? "Secure" : "Insecure";
  name += ".ExpectNoerror.";
  name += metric;
  return name;
}

void HttpssvcMetrics::RecordMetrics() {
  CHECK(!already_recorded_);
  already_recorded_ = true;
  // Without both kinds of timing the task tells nothing about the cost of
  // the HTTPS query.
  if (!https_resolve_time_ || address_resolve_times_.empty()) {
    disqualified_ = true;
  }
  if (disqualified_) return;

  base::RecordHistogramMediumTimes(HistogramName("ResolveTimeExperimental"),
                                   *https_resolve_time_);
  for (base::TimeDelta time : address_resolve_times_) {
    base::RecordHistogramMediumTimes(HistogramName("ResolveTimeAddress"),
                                     time);
  }
  const base::TimeDelta slowest = *std::max_element(
      address_resolve_times_.begin(), address_resolve_times_.end());
  // A zero time cannot serve as the divisor below. The times recorded above stand, but the ratio,
  // record and result code histograms are left out.
  if (slowest.IsZero()) return;

  // The HTTPS time as a percentage of the slowest address query, later counted in steps of ten: 30
  // ms against 20 ms is 150 percent and lands in bucket 15.
  const int64_t percent = static_cast<int64_t>(
      https_resolve_time_->InMicroseconds() * 100.0 /
      slowest.InMicroseconds());
  // A ratio past the last bucket is counted in the overflow bucket; it
  // must not wrap around on the way there.
  base::RecordHistogramExactLinear(
      HistogramName("ResolveTimeRatio"),
      static_cast<int32_t>(std::min<int64_t>(percent / 10, 20)), 20);
  if (num_https_records_ > 0) {
    if (rcode_https_ == HttpssvcDnsRcode::kNoError) {
      base::RecordHistogramBoolean(HistogramName("Parsable"),
                                   https_parsable_.value_or(false));
    } else {
      base::RecordHistogramBoolean(HistogramName("RecordWithError"), true);
    }
  }
  // The result code is certain to be set here, because SaveForHttps stores it together with the
  // time tested at the top.
  base::RecordHistogramExactLinear(HistogramName("DnsRcode"),
                                   static_cast<int32_t>(*rcode_https_), 9);
}

}  // namespace net
