// DnsSession: what every transaction made under one DNS configuration
// shares: a copy of the configuration, the UDP tracker and the query-id
// source. Reference counted on the network sequence; a configuration change
// makes a new session, so running transactions keep theirs.

#ifndef NET_DNS_DNS_SESSION_H_
#define NET_DNS_DNS_SESSION_H_

#include <cstdint>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/task_runner.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_udp_tracker.h"

namespace net {

class NetLog;

class DnsSession {
 public:
  // Returns a random integer in the inclusive range given.
  using RandIntCallback = base::ReusableCallback<int32_t(int32_t, int32_t)>;

  DnsSession(const DnsConfig& config, RandIntCallback rand_int_callback,
             NetLog* net_log);
  DnsSession(const DnsSession&) = delete;
  DnsSession& operator=(const DnsSession&) = delete;

  const DnsConfig& config() const { return config_; }
  DnsUdpTracker* udp_tracker() { return &udp_tracker_; }
  NetLog* net_log() const { return net_log_; }

  // A fresh id for every classic query sent, retries included.
  uint16_t NextQueryId() const;

  base::WeakHandle<DnsSession> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  void AddReference() const { ++ref_count_; }
  void ReleaseReference() const;

 private:
  ~DnsSession();

  const DnsConfig config_;
  DnsUdpTracker udp_tracker_;
  const RandIntCallback rand_int_callback_;
  NetLog* const net_log_;
  mutable int32_t ref_count_ = 0;
  base::WeakHandleFactory<DnsSession> weak_factory_{this};
};

using DnsSessionRef = base::TaskRunnerRef<DnsSession>;

}  // namespace net

#endif  // NET_DNS_DNS_SESSION_H_
