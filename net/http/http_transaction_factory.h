// HttpTransactionFactory: makes the transactions of a request context: the
// HTTP network layer, or the HTTP cache in front of it.

#ifndef NET_HTTP_HTTP_TRANSACTION_FACTORY_H_
#define NET_HTTP_HTTP_TRANSACTION_FACTORY_H_

#include <memory>

#include "net/base/request_priority.h"

namespace net {

class HttpCache;
class HttpNetworkSession;
class HttpTransaction;

class HttpTransactionFactory {
 public:
  virtual ~HttpTransactionFactory() = default;
  virtual std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) = 0;
  // The HTTP cache behind the factory, or null.
  virtual HttpCache* Cache() = 0;
  virtual HttpNetworkSession* Session() = 0;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_TRANSACTION_FACTORY_H_
