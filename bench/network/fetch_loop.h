// Fetches through URL requests of one context: a list of URLs, a number of
// them in flight at once, each body read to its end and counted, not kept.
// Runs on the calling thread's IO task executor until every fetch ended.

#ifndef BENCH_NETWORK_FETCH_LOOP_H_
#define BENCH_NETWORK_FETCH_LOOP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/base/request_priority.h"

namespace net {
class URLRequestContextImpl;
}

namespace bench {

struct FetchTotals {
  int completed = 0;  // whole bodies with status 200
  int failed = 0;
  int first_error = 0;
  uint64_t bytes = 0;
  double seconds = 0;
  double requests_per_second() const {
    return seconds > 0 ? completed / seconds : 0;
  }
  double megabytes_per_second() const {
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
  }
};

// Fetches every URL of `urls` through `context`, `in_flight` at a time,
// each request at `priority`, incremental or not (a request's default is
// incremental).
FetchTotals FetchAll(
    net::URLRequestContextImpl* context, const std::vector<std::string>& urls,
    int in_flight,
    net::NetRequestPriority priority = net::NetRequestPriority::MEDIUM,
    bool incremental = true);

}  // namespace bench

#endif  // BENCH_NETWORK_FETCH_LOOP_H_
