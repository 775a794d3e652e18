// HostResolverMdnsTask: resolves one host name over multicast DNS for a
// resolver job, one single-result transaction per query type, run side by
// side. The job reads the results once the completion has run.

#ifndef NET_DNS_HOST_RESOLVER_MDNS_TASK_H_
#define NET_DNS_HOST_RESOLVER_MDNS_TASK_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/mdns_client.h"

namespace net {

class HostResolverMdnsTask {
 public:
  // `query_types` without UNSPECIFIED; HTTPS is dropped, and at least one
  // other type must remain. `mdns_client` is listening and outlives this.
  HostResolverMdnsTask(MdnsClient* mdns_client, std::string hostname,
                       DnsQueryTypeSet query_types);
  HostResolverMdnsTask(const HostResolverMdnsTask&) = delete;
  HostResolverMdnsTask& operator=(const HostResolverMdnsTask&) = delete;
  // Pending transactions go without callbacks; a posted completion does
  // nothing.
  ~HostResolverMdnsTask();

  // `completion_closure` runs once, never inside Start.
  void Start(base::SingleUseClosure completion_closure);

  // After the completion: the first hard error alone, else every result.
  HostResolverInternalResultSet GetResults() const;

  // One resolver result for one mDNS answer (`record` null unless `error`
  // is OK).
  static std::unique_ptr<HostResolverInternalResult> ParseResult(
      int error, std::string_view query_name, DnsQueryType query_type,
      const ParsedRecord* record);

 private:
  class MdnsTaskQuery;

  void CheckCompletion(bool post_needed);
  void Complete(bool post_needed);
  void RunCompletion();

  MdnsClient* const mdns_client_;
  const std::string hostname_;
  std::vector<std::unique_ptr<MdnsTaskQuery>> queries_;
  base::SingleUseClosure completion_closure_;
  base::WeakHandleFactory<HostResolverMdnsTask> weak_ptr_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MDNS_TASK_H_
