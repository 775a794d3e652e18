#include "net/websockets/client/websocket_socket_handle_adapter.h"

#include <utility>

namespace net {

WebSocketSocketHandleAdapter::WebSocketSocketHandleAdapter(
    std::unique_ptr<ClientSocketHandle> handle)
    : handle_(std::move(handle)) {}

WebSocketSocketHandleAdapter::~WebSocketSocketHandleAdapter() = default;

int WebSocketSocketHandleAdapter::Read(NetBuffer* buffer, int length,
                                       NetCompletionCallback callback) {
  return handle_->socket()->Read(buffer, length, std::move(callback));
}

int WebSocketSocketHandleAdapter::Write(
    NetBuffer* buffer, int length, NetCompletionCallback callback,
    const TrafficAnnotation& traffic_annotation) {
  return handle_->socket()->Write(buffer, length, std::move(callback),
                                  traffic_annotation);
}

void WebSocketSocketHandleAdapter::Disconnect() {
  handle_->socket()->Disconnect();
}

bool WebSocketSocketHandleAdapter::is_initialized() const {
  return handle_->is_initialized();
}

}  // namespace net
