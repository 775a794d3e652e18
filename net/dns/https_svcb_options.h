// HttpsSvcbOptions: how long a job's DNS task lets the optional HTTPS
// (service binding) query lag behind the address queries, separately for
// classic and secure DNS. Every job hands its manager's copy to its task.

#ifndef NET_DNS_HTTPS_SVCB_OPTIONS_H_
#define NET_DNS_HTTPS_SVCB_OPTIONS_H_

#include <cstdint>

#include "base/feature_list.h"
#include "base/time/time.h"

namespace net {

// Enabled by default; its parameters give the defaults of the options.
extern const base::Feature kUseDnsHttpsSvcb;

struct HttpsSvcbOptions {
  // The values of the feature's parameters, each falling back to its
  // default: 50 ms, 20 percent and 5 ms for both kinds.
  static HttpsSvcbOptions FromFeatures();

  base::TimeDelta insecure_extra_time_max;
  int32_t insecure_extra_time_percent = 0;
  base::TimeDelta insecure_extra_time_min;
  base::TimeDelta secure_extra_time_max;
  int32_t secure_extra_time_percent = 0;
  base::TimeDelta secure_extra_time_min;

  friend bool operator==(const HttpsSvcbOptions&,
                         const HttpsSvcbOptions&) = default;
};

}  // namespace net

#endif  // NET_DNS_HTTPS_SVCB_OPTIONS_H_
