// Server iterators: which server of the session's configuration the next
// attempt of one query goes to, from per-query counters and the per-server
// statistics the resolve context keeps across queries. One per query, owned
// by the transaction.

#ifndef NET_DNS_DNS_SERVER_ITERATOR_H_
#define NET_DNS_DNS_SERVER_ITERATOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/dns/secure_dns_mode.h"

namespace net {

class DnsSession;
class ResolveContext;

class DnsServerIterator {
 public:
  DnsServerIterator(size_t nameservers_size, size_t starting_index,
                    int32_t max_times_returned, int32_t max_failures,
                    const ResolveContext* resolve_context,
                    const DnsSession* session);
  DnsServerIterator(const DnsServerIterator&) = delete;
  DnsServerIterator& operator=(const DnsServerIterator&) = delete;
  virtual ~DnsServerIterator();

  // Only after AttemptAvailable answered true.
  virtual size_t GetNextAttemptIndex() = 0;
  [[nodiscard]] virtual bool AttemptAvailable() = 0;

 protected:
  // The walk shared by the classic and DNS-over-HTTPS kinds: the first
  // usable server from `next_index_` that is not failing, else the usable
  // server that failed least recently. `is_doh` picks the statistics.
  size_t NextIndex(bool is_doh);
  // Some usable server has been handed out less than the maximum.
  bool AnyUnused() const;
  // Servers the walk may hand out at all.
  virtual bool Usable(size_t /*index*/) const { return true; }

  std::vector<int32_t> times_returned_;
  const int32_t max_times_returned_;
  const int32_t max_failures_;
  const ResolveContext* const resolve_context_;
  size_t next_index_;
  const DnsSession* const session_;
};

class ClassicDnsServerIterator : public DnsServerIterator {
 public:
  using DnsServerIterator::DnsServerIterator;
  ~ClassicDnsServerIterator() override;

  size_t GetNextAttemptIndex() override;
  [[nodiscard]] bool AttemptAvailable() override;
};

class DohDnsServerIterator : public DnsServerIterator {
 public:
  DohDnsServerIterator(size_t nameservers_size, size_t starting_index,
                       int32_t max_times_returned, int32_t max_failures,
                       SecureDnsMode secure_dns_mode,
                       const ResolveContext* resolve_context,
                       const DnsSession* session);
  ~DohDnsServerIterator() override;

  size_t GetNextAttemptIndex() override;
  [[nodiscard]] bool AttemptAvailable() override;

 private:
  // Secure mode tries every server; otherwise only available ones.
  bool Usable(size_t index) const override;

  const SecureDnsMode secure_dns_mode_;
};

// Exactly one attempt, at index 0.
class PlatformDnsServerIterator : public DnsServerIterator {
 public:
  PlatformDnsServerIterator();
  ~PlatformDnsServerIterator() override;

  size_t GetNextAttemptIndex() override;
  [[nodiscard]] bool AttemptAvailable() override { return available_; }

 private:
  bool available_ = true;
};

}  // namespace net

#endif  // NET_DNS_DNS_SERVER_ITERATOR_H_
