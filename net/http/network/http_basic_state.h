// HttpBasicState: the connection side of an HTTP/1 stream: the pooled
// socket handle, the read buffer shared with the parser, and the parser
// made when a request is registered. The basic stream and the basic
// WebSocket handshake stream both build on it.

#ifndef NET_HTTP_NETWORK_HTTP_BASIC_STATE_H_
#define NET_HTTP_NETWORK_HTTP_BASIC_STATE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/request_priority.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/ssl/ssl_config.h"

namespace net {

class HttpStreamParser;
struct HttpRequestInfo;

class HttpBasicState {
 public:
  // `connection` must hold a connected socket.
  HttpBasicState(std::unique_ptr<ClientSocketHandle> connection,
                 bool is_for_get_to_http_proxy);
  HttpBasicState(const HttpBasicState&) = delete;
  HttpBasicState& operator=(const HttpBasicState&) = delete;
  ~HttpBasicState();

  // Makes the parser for `request_info` over the handle's socket.
  void Initialize(const HttpRequestInfo* request_info,
                  NetRequestPriority priority, const SourcedNetLog& net_log);
  // "METHOD target HTTP/1.1\r\n": the whole URL through a plain proxy,
  // else the path and query.
  std::string GenerateRequestLine() const;
  // Destroys the parser and gives the handle away.
  std::unique_ptr<ClientSocketHandle> ReleaseConnection();

  bool IsConnectionReused() const;
  void SetConnectionReused();
  bool CanReuseConnection() const;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const;
  void GetSSLInfo(SSLInfo* ssl_info);
  int GetRemoteEndpoint(IPEndPoint* endpoint);
  const std::set<std::string>& GetDnsAliases() const;

  HttpStreamParser* parser() const { return parser_.get(); }
  // Holds, before its offset, the bytes read past the last response
  // headers: the first frames of an upgraded WebSocket connection.
  const NetBufferRef<ResizableNetBuffer>& read_buf() const {
    return read_buf_;
  }
  ClientSocketHandle* connection() const { return connection_.get(); }
  bool is_for_get_to_http_proxy() const { return is_for_get_to_http_proxy_; }
  int32_t traffic_annotation_hash() const { return traffic_annotation_hash_; }
  // The parser forgets the request once it is initialized; the request
  // line needs its URL and method.
  void SetRequestLineParts(std::string method, std::string target);

 private:
  NetBufferRef<ResizableNetBuffer> read_buf_;
  std::unique_ptr<ClientSocketHandle> connection_;
  std::unique_ptr<HttpStreamParser> parser_;
  const bool is_for_get_to_http_proxy_;
  int32_t traffic_annotation_hash_ = -1;
  std::string method_;
  std::string target_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_BASIC_STATE_H_
