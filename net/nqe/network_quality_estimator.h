// NetworkQualityEstimator: what a request context's estimator hears of the
// HTTP traffic of its requests. The URL request's HTTP job calls these
// hooks whenever its context has an estimator; what the estimator makes of
// them (RTT and throughput observations, the effective connection type) is
// its own business. No context of this program is built with one.

#ifndef NET_NQE_NETWORK_QUALITY_ESTIMATOR_H_
#define NET_NQE_NETWORK_QUALITY_ESTIMATOR_H_

#include <cstdint>

namespace net {

class URLRequest;

class NetworkQualityEstimator {
 public:
  virtual ~NetworkQualityEstimator() = default;

  // The HTTP transaction of `request` starts.
  virtual void NotifyStartTransaction(const URLRequest& request) = 0;
  // The first raw body bytes arrived after the headers; `prefilter_bytes`
  // is the count read so far, before decoding.
  virtual void NotifyHeadersReceived(const URLRequest& request,
                                     int64_t prefilter_bytes) = 0;
  // Later raw body bytes arrived; the total so far.
  virtual void NotifyBytesRead(const URLRequest& request,
                               int64_t prefilter_bytes) = 0;
  virtual void NotifyRequestCompleted(const URLRequest& request) = 0;
  // The request is going: the estimator drops every reference to it.
  virtual void NotifyURLRequestDestroyed(const URLRequest& request) = 0;
};

}  // namespace net

#endif  // NET_NQE_NETWORK_QUALITY_ESTIMATOR_H_
