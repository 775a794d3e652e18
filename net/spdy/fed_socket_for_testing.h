// Test-only: a connected socket whose input a test or a fuzzer feeds at
// any time, a pooled handle to carry it, and an owner that keeps one
// session the way the pool does.
// Free of the test framework, so fuzz programs share them with the tests.

#ifndef NET_SPDY_FED_SOCKET_FOR_TESTING_H_
#define NET_SPDY_FED_SOCKET_FOR_TESTING_H_

#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check_op.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/spdy/spdy_protocol.h"
#include "net/spdy/spdy_session.h"
#include "net/ssl/ssl_config.h"

namespace net {

// A connected socket whose input the test feeds at any time. It notes
// when each read is asked for, counted in posted tasks, so a test can tell
// which reads ran in one run of the read loop, and leaves what was written
// behind when the session destroys it.
class FedSocket : public test::ScriptedSocket {
 public:
  FedSocket(base::MockTimeEnvironment* env, NetLog* net_log,
            std::string* written_at_end)
      : ScriptedSocket(IPEndPoint(IPAddress::IPv4Localhost(), 443), {},
                       net_log),
        env_(env),
        written_at_end_(written_at_end) {
    CHECK_EQ(OK, Connect(NetCompletionCallback()));
  }
  ~FedSocket() override { *written_at_end_ = written(); }

  void ApplyTag(const SocketTag&) override { ++tags_applied; }
  int tags_applied = 0;

  // Bytes to read, or with no bytes a read result (0 for end of stream).
  void Feed(std::string data, int result = OK) {
    input_.push_back({std::move(data), result});
    if (!pending_callback_) return;
    // A reader waiting to be told that it may read reads itself.
    if (!pending_buffer_) {
      test::PostResult(std::move(pending_callback_), OK);
      return;
    }
    int rv = Take(pending_buffer_.get(), pending_length_);
    pending_buffer_ = nullptr;
    test::PostResult(std::move(pending_callback_), rv);
  }

  // With `read_when_ready` set, a reader may wait without a buffer.
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) override {
    if (!read_when_ready) return ERR_READ_IF_READY_NOT_IMPLEMENTED;
    read_post_counts.push_back(env_->GetPostCount());
    if (!input_.empty()) return Take(buf, buf_len);
    pending_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  bool read_when_ready = false;

  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override {
    read_post_counts.push_back(env_->GetPostCount());
    if (!clock_step_per_read.IsZero()) env_->AdvanceClock(clock_step_per_read);
    if (!input_.empty()) return Take(buf, buf_len);
    pending_buffer_ = NetBufferRef<NetBuffer>(buf);
    pending_length_ = buf_len;
    pending_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }

  // Records each write's frame type (the fourth byte of the frame header
  // it starts with, past the connection preface) and the tag it carries;
  // each write holds one queued frame.
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& annotation) override {
    std::string_view bytes(buf->data(), static_cast<size_t>(buf_len));
    if (bytes.starts_with(kHttp2ConnectionPreface))
      bytes.remove_prefix(kHttp2ConnectionPreface.size());
    if (bytes.size() >= 9) {
      write_tags.push_back({static_cast<uint8_t>(bytes[3]),
                            annotation.unique_id_hash_code});
    }
    return ScriptedSocket::Write(buf, buf_len, std::move(callback),
                                 annotation);
  }
  // {frame type, annotation hash} of each write, in order.
  std::vector<std::pair<uint8_t, int32_t>> write_tags;

  std::optional<std::string> NegotiatedAppSettings() const override {
    return alps;
  }
  // Holds the confirmation while `hold_confirmation` is set.
  [[nodiscard]] int ConfirmReady(NetCompletionCallback callback) override {
    ++confirm_calls;
    if (!hold_confirmation) return OK;
    held_confirmation = std::move(callback);
    return ERR_IO_PENDING;
  }
  bool hold_confirmation = false;
  int confirm_calls = 0;
  NetCompletionCallback held_confirmation;
  int NegotiatedProtocol() const override {
    return static_cast<int>(NextProto::kProtoHTTP2);
  }
  bool GetTlsInfo(SSLInfo* info) override {
    if (!tls_info) return false;
    *info = *tls_info;
    return true;
  }
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override {
    if (peer_gone) return ERR_SOCKET_NOT_CONNECTED;
    return ScriptedSocket::GetPeerAddress(address);
  }
  // The peer address is no longer known, as after a disconnect.
  bool peer_gone = false;

  std::vector<uint64_t> read_post_counts;
  // How far the clock moves at each read, as if reading took that long.
  base::TimeDelta clock_step_per_read;
  // What the TLS handshake would have carried as application settings.
  std::optional<std::string> alps;
  std::optional<SSLInfo> tls_info;

 private:
  [[nodiscard]] int Take(NetBuffer* buf, int buf_len) {
    auto& [data, result] = input_.front();
    if (data.empty()) {
      int rv = result;
      input_.pop_front();
      return rv;
    }
    int n = std::min<int>(buf_len, static_cast<int>(data.size()));
    memcpy(buf->data(), data.data(), n);
    data.erase(0, n);
    if (data.empty()) input_.pop_front();
    return n;
  }

  base::MockTimeEnvironment* env_;
  std::string* written_at_end_;
  std::deque<std::pair<std::string, int>> input_;
  NetBufferRef<NetBuffer> pending_buffer_;
  int pending_length_ = 0;
  NetCompletionCallback pending_callback_;
};

class TestOwner : public SpdySessionOwner {
 public:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {
    ++unavailable_calls;
  }
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    error_on_close = session->error_on_close();
    drain_description = session->drain_description().value_or("");
    session.reset();
  }
  std::unique_ptr<SpdySession> session;
  int unavailable_calls = 0;
  NetError error_on_close = OK;
  std::string drain_description;
};

// What a pooled socket handle saw of its session: the higher layered pool
// registered with it, and whether its pool is to say it is stalled; and how
// the handle says its socket was obtained.
struct HandleRecord {
  HigherLayeredPool* higher = nullptr;
  int removed = 0;
  bool stalled = false;
  StreamSocketHandle::SocketReuseType reuse_type =
      StreamSocketHandle::SocketReuseType::kUnused;
};

// Like a pool's handle, it drops its higher layered pool when it goes.
class StallableSocketHandle : public StreamSocketHandle {
 public:
  explicit StallableSocketHandle(HandleRecord* record) : record_(record) {}
  ~StallableSocketHandle() override {
    if (record_->higher) RemoveHigherLayeredPool(record_->higher);
  }
  void AddHigherLayeredPool(HigherLayeredPool* higher) override {
    record_->higher = higher;
  }
  void RemoveHigherLayeredPool(HigherLayeredPool* higher) override {
    if (record_->higher == higher) record_->higher = nullptr;
    ++record_->removed;
  }
  void Reset() override { SetSocket(nullptr); }
  bool IsPoolStalled() const override { return record_->stalled; }

 private:
  HandleRecord* const record_;
};

}  // namespace net

#endif  // NET_SPDY_FED_SOCKET_FOR_TESTING_H_
