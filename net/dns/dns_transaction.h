// DnsTransaction: resolves one name for one query type with the built-in
// client: expands the name through the search list, sends each candidate
// to the configured servers one attempt at a time, overlaps a new attempt
// with a slow one when the fallback period runs out, retries a truncated
// UDP answer once over TCP and moves to the next candidate on NXDOMAIN.
// The result is always posted, never delivered inside Start.

#ifndef NET_DNS_DNS_TRANSACTION_H_
#define NET_DNS_DNS_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/base/request_priority.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_session.h"
#include "net/dns/secure_dns_mode.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DnsProbeRunner;
class DnsResponse;
class ResolveContext;

enum class DnsTransactionKind : int32_t {
  kClassic = 0,
  kDoH = 1,
  kPlatform = 2,
};

class DnsTransaction {
 public:
  // The response is non-null on OK and lives as long as the transaction;
  // on an error it may be null or the failing attempt's response.
  using ResponseCallback =
      base::SingleUseCallback<void(int neterror, const DnsResponse* response)>;

  virtual ~DnsTransaction() = default;

  virtual const std::string& GetHostname() const = 0;
  virtual uint16_t GetType() const = 0;
  // Once; the callback runs later on this sequence unless the transaction
  // is destroyed first.
  virtual void Start(ResponseCallback callback) = 0;
  virtual void SetRequestPriority(NetRequestPriority priority) = 0;
  virtual std::optional<DohConnectionInfo> GetDohConnectionInfo() const = 0;
};

class DnsTransactionFactory {
 public:
  virtual ~DnsTransactionFactory() = default;

  // `session` is held by the factory and by every transaction it makes.
  static std::unique_ptr<DnsTransactionFactory> CreateFactory(
      DnsSession* session);

  // `resolve_context` must be alive now and whenever a query starts.
  virtual std::unique_ptr<DnsTransaction> CreateTransaction(
      std::string hostname, uint16_t qtype, const SourcedNetLog& net_log,
      DnsTransactionKind kind, SecureDnsMode secure_dns_mode,
      ResolveContext* resolve_context, bool fast_timeout) = 0;

  // A runner that probes the session's DNS-over-HTTPS servers until the
  // resolve context finds them available; the session must be alive.
  virtual std::unique_ptr<DnsProbeRunner> CreateDohProbeRunner(
      ResolveContext* resolve_context) = 0;

  virtual SecureDnsMode SessionSecureDnsMode() const = 0;
};

}  // namespace net

#endif  // NET_DNS_DNS_TRANSACTION_H_
