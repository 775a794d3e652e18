// HttpssvcMetrics: the timings and outcome of the HTTPS-record query that a
// DNS task makes beside its address queries, recorded as histograms once
// when the holder is destroyed.

#ifndef NET_DNS_HTTPSSVC_METRICS_H_
#define NET_DNS_HTTPSSVC_METRICS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"

namespace net {

// What the DNS task learned of the HTTPS query's response code.
enum class HttpssvcDnsRcode : int32_t {
  kTimedOut = 0,
  kUnrecognizedRcode = 1,
  kMissingResponse = 2,
  kNoError = 3,
  kFormErr = 4,
  kServFail = 5,
  kNxDomain = 6,
  kNotImp = 7,
  kRefused = 8,
};

// A DNS response code as recorded: 0-5 map to kNoError..kRefused.
HttpssvcDnsRcode TranslateRcodeForHttpssvc(uint8_t rcode);

class HttpssvcMetrics {
 public:
  explicit HttpssvcMetrics(bool secure);
  HttpssvcMetrics(const HttpssvcMetrics&) = delete;
  HttpssvcMetrics& operator=(const HttpssvcMetrics&) = delete;
  ~HttpssvcMetrics();

  // An address query that did not end in NOERROR disqualifies the task.
  void SaveForAddressQuery(base::TimeDelta resolve_time,
                           HttpssvcDnsRcode rcode);
  // `record_is_parsable` holds one flag per HTTPS record of the answer.
  void SaveForHttps(HttpssvcDnsRcode rcode,
                    const std::vector<bool>& record_is_parsable,
                    base::TimeDelta resolve_time);

 private:
  std::string HistogramName(std::string_view metric) const;
  void RecordMetrics();

  const bool secure_;
  bool disqualified_ = false;
  bool already_recorded_ = false;
  std::optional<HttpssvcDnsRcode> rcode_https_;
  uint64_t num_https_records_ = 0;
  std::optional<bool> https_parsable_;
  std::optional<base::TimeDelta> https_resolve_time_;
  std::vector<base::TimeDelta> address_resolve_times_;
};

}  // namespace net

#endif  // NET_DNS_HTTPSSVC_METRICS_H_
