/*
 * Answers each request for a transaction with a newly made one, bound to the stored session.
 */
#include "net/http/network/http_network_layer.h"

#include "net/http/network/http_network_transaction.h"

namespace net {

std::unique_ptr<HttpTransaction> HttpNetworkLayer::CreateTransaction(
    NetRequestPriority priority) {
  return std::make_unique<HttpNetworkTransaction>(priority, session_);
}

}  // namespace net
