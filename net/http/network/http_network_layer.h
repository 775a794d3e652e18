// HttpNetworkLayer: the transaction factory of a request context without
// a cache: each transaction is a new HttpNetworkTransaction over the
// session, which must outlive the layer.

#ifndef NET_HTTP_NETWORK_HTTP_NETWORK_LAYER_H_
#define NET_HTTP_NETWORK_HTTP_NETWORK_LAYER_H_

#include "net/http/http_transaction_factory.h"

namespace net {

class HttpNetworkLayer : public HttpTransactionFactory {
 public:
  explicit HttpNetworkLayer(HttpNetworkSession* session) : session_(session) {}
  HttpNetworkLayer(const HttpNetworkLayer&) = delete;
  HttpNetworkLayer& operator=(const HttpNetworkLayer&) = delete;
  ~HttpNetworkLayer() override = default;

  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) override;
  HttpCache* Cache() override { return nullptr; }
  HttpNetworkSession* Session() override { return session_; }

 private:
  HttpNetworkSession* const session_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_NETWORK_LAYER_H_
