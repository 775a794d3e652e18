// The multicast DNS client: standing record listeners and one-shot
// transactions over one shared record cache and one set of mDNS sockets.
//
//   std::unique_ptr<MdnsClient> client = CreateDefaultMdnsClient();
//   client->StartListening(&socket_factory);
//   auto transaction = client->CreateTransaction(
//       dns_protocol::kTypeA, "printer.local",
//       MdnsTransactionFlags::SingleResult | MdnsTransactionFlags::QueryCache |
//           MdnsTransactionFlags::QueryNetwork,
//       callback);
//   transaction->Start();
//
// Listeners and transactions belong to their users and must be gone before
// the client stops listening.

#ifndef NET_DNS_MDNS_CLIENT_H_
#define NET_DNS_MDNS_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "net/dns/mdns_cache.h"
#include "net/dns/record_parsed.h"

namespace net {

class MdnsSocketFactory;

// What a record listener reports to its user.
class MdnsListenerDelegate {
 public:
  virtual ~MdnsListenerDelegate() = default;
  // Added, Changed or Removed.
  virtual void OnRecordUpdate(MdnsUpdateType update,
                              const ParsedRecord* record) = 0;
  // An NSEC record says that `name` has no record of `type`.
  virtual void OnNsecRecord(const std::string& name, unsigned type) = 0;
  virtual void OnCachePurged() = 0;
};

// A standing watch on one name and record type. With active refresh on it
// re-asks the network before the record it last saw expires.
class MdnsRecordListener {
 public:
  virtual ~MdnsRecordListener() = default;
  [[nodiscard]] virtual bool Start() = 0;
  virtual void SetActiveRefresh(bool active_refresh) = 0;
  virtual const std::string& GetName() const = 0;
  virtual uint16_t GetType() const = 0;
};

// Bits, combined with `|`; the enumerators stay out of the namespace.
struct MdnsTransactionFlags {
  enum : int32_t {
    // Ends after the first result.
    SingleResult = 1 << 0,
    // Answers from the cache first.
    QueryCache = 1 << 1,
    // Sends a query and listens for the answers.
    QueryNetwork = 1 << 2,
  };
};

enum class MdnsTransactionResult : int32_t {
  Record = 0,     // A record, given with the result.
  Done = 1,       // No more records.
  NoResults = 2,  // A single-result transaction ends without a record.
  Nsec = 3,       // No record of this type exists.
};

// One lookup. Its callback may run inside Start and may destroy it.
class MdnsTransaction {
 public:
  using ResultCallback = base::ReusableCallback<void(
      MdnsTransactionResult result, const ParsedRecord* record)>;

  // How long a transaction that asked the network waits for answers.
  static constexpr int64_t kTimeoutSeconds = 3;

  virtual ~MdnsTransaction() = default;
  // False when the query cannot be sent: nothing more happens then.
  [[nodiscard]] virtual bool Start() = 0;
  virtual const std::string& GetName() const = 0;
  virtual uint16_t GetType() const = 0;
};

class MdnsClient {
 public:
  virtual ~MdnsClient() = default;
  virtual std::unique_ptr<MdnsRecordListener> CreateListener(
      uint16_t rrtype, const std::string& name,
      MdnsListenerDelegate* delegate) = 0;
  virtual std::unique_ptr<MdnsTransaction> CreateTransaction(
      uint16_t rrtype, const std::string& name, int flags,
      const MdnsTransaction::ResultCallback& callback) = 0;
  // OK once at least one socket is open; the client is then listening.
  [[nodiscard]] virtual int StartListening(
      MdnsSocketFactory* socket_factory) = 0;
  // Drops the cache and the sockets.
  virtual void StopListening() = 0;
  virtual bool IsListening() const = 0;
};

std::unique_ptr<MdnsClient> CreateDefaultMdnsClient();

}  // namespace net

#endif  // NET_DNS_MDNS_CLIENT_H_
