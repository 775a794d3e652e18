// A connected socket for the HTTP/1 stream parser's tests and fuzzer: it
// plays scripted reads, records writes, and completes an operation marked
// `async` only when its driver calls CompletePending().

#ifndef NET_HTTP_TEST_SCRIPTED_HTTP_SOCKET_H_
#define NET_HTTP_TEST_SCRIPTED_HTTP_SOCKET_H_

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/stream_socket.h"

namespace net::test {

// One scripted socket operation: bytes (reads) or a byte count (writes),
// else an error.
struct SocketStep {
  int result = 0;
  std::string data;
  bool async = false;
};

inline SocketStep Data(std::string data, bool async = false) {
  const int size = static_cast<int>(data.size());
  return {size, std::move(data), async};
}
inline SocketStep Error(int error, bool async = false) {
  return {error, "", async};
}

// Reads play `reads` in order, each handing out at most the read's length;
// after the script the peer has closed (0). Writes take at most `max_write`
// bytes each unless a scripted write step says otherwise. One operation at
// a time may be pending: the parser never reads while it writes.
class ScriptedHttpSocket : public StreamSocket {
 public:
  std::deque<SocketStep> reads;
  std::deque<SocketStep> write_results;  // consumed first, then writes succeed
  std::vector<std::string> writes;
  int max_write = 1 << 30;
  bool connected = true;
  bool async_close = false;  // the close after the script comes later
  int peer_error = OK;

  // Completes the pending operation; false when none is pending.
  bool CompletePending() {
    if (!pending_) return false;
    NetCompletionCallback callback = std::move(pending_);
    std::move(callback).Run(pending_result_);
    return true;
  }

  int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override {
    CHECK(!pending_) << "a read while an operation is pending";
    CHECK(buf_len > 0 && buf_len <= buf->size())
        << "a read of " << buf_len << " bytes into " << buf->size();
    if (reads.empty()) {  // closed after the script
      connected = false;
      return Finish(0, async_close, std::move(callback));
    }
    SocketStep& step = reads.front();
    int result = step.result;
    if (result > 0) {
      result = std::min(buf_len, static_cast<int>(step.data.size()));
      std::memcpy(buf->data(), step.data.data(), static_cast<size_t>(result));
      step.data.erase(0, static_cast<size_t>(result));
    }
    const bool async = step.async;
    if (step.result <= 0 || step.data.empty()) reads.pop_front();
    return Finish(result, async, std::move(callback));
  }

  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback callback,
            const TrafficAnnotation&) override {
    CHECK(!pending_) << "a write while an operation is pending";
    int result = std::min(buf_len, max_write);
    bool async = false;
    if (!write_results.empty()) {
      SocketStep step = std::move(write_results.front());
      write_results.pop_front();
      async = step.async;
      if (step.result < 0) return Finish(step.result, async, std::move(callback));
      result = std::min(result, step.result);
    }
    writes.emplace_back(buf->data(), static_cast<size_t>(result));
    return Finish(result, async, std::move(callback));
  }

  std::string Written() const {
    std::string all;
    for (const std::string& write : writes) all += write;
    return all;
  }

  int Connect(NetCompletionCallback) override { return OK; }
  void Disconnect() override { connected = false; }
  bool IsConnected() const override { return connected; }
  bool IsConnectedAndNoData() const override { return connected; }
  int GetPeerAddress(IPEndPoint* address) const override {
    if (peer_error != OK) return peer_error;
    *address = IPEndPoint(IPAddress::IPv4Localhost(), 80);
    return OK;
  }
  int GetLocalAddress(IPEndPoint* address) const override {
    *address = IPEndPoint(IPAddress::IPv4Localhost(), 1);
    return OK;
  }
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return true; }
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const SocketTag&) override {}
  int SetReceiveBufferSize(int32_t) override { return OK; }
  int SetSendBufferSize(int32_t) override { return OK; }

 private:
  int Finish(int result, bool async, NetCompletionCallback callback) {
    if (!async) return result;
    pending_ = std::move(callback);
    pending_result_ = result;
    return ERR_IO_PENDING;
  }

  NetCompletionCallback pending_;
  int pending_result_ = 0;
  SourcedNetLog net_log_;
};

}  // namespace net::test

#endif  // NET_HTTP_TEST_SCRIPTED_HTTP_SOCKET_H_
