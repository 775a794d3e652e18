#include "net/dns/dns_session.h"

#include "base/check.h"

namespace net {

DnsSession::DnsSession(const DnsConfig& config,
                       RandIntCallback rand_int_callback, NetLog* net_log)
    : config_(config),
      rand_int_callback_(std::move(rand_int_callback)),
      net_log_(net_log) {}

DnsSession::~DnsSession() = default;

uint16_t DnsSession::NextQueryId() const {
  return static_cast<uint16_t>(rand_int_callback_.Run(0, 65535));
}

void DnsSession::ReleaseReference() const {
  CHECK(ref_count_ > 0);
  if (--ref_count_ == 0) delete this;
}

}  // namespace net
