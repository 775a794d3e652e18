// Test doubles for the pools and connect jobs: a socket whose connect,
// reads and writes follow a script, a factory of such sockets keyed by
// address, and a host resolver that answers what the test scripts. Every
// asynchronous step is a posted task, so mock time drives them all.
// Tests only.

#ifndef NET_SOCKET_POOLS_POOLS_TEST_SUPPORT_H_
#define NET_SOCKET_POOLS_POOLS_TEST_SUPPORT_H_

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/socket/socket_factory.h"
#include "net/socket/transport_stream_socket.h"
#include "net/ssl/ssl_config.h"

namespace net::test {

// What a scripted step does.
enum class Mode { kSync, kAsync, kHang };

// With the defaults a connect succeeds at once. Under kHang the result is not used, since the
// connect never completes.
struct ScriptedConnect {
  Mode mode = Mode::kSync;
  int result = OK;
};

// One read: bytes, or an error (0 is end of stream).
struct ScriptedRead {
  // The mode belongs to the whole entry: data that takes several reads to drain completes each of
  // them the same way.
  Mode mode = Mode::kSync;
  std::string data;
  int result = OK;  // used when data is empty
};

// Completes a request from a task of its own, so the caller has already returned ERR_IO_PENDING
// when the callback runs. Nothing here checks that the callback's target is still alive, so a
// caller whose object may die first must bind that check into the callback, as Request::Start
// does.
inline void PostResult(NetCompletionCallback callback, int result) {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](NetCompletionCallback cb, int rv) {
                       std::move(cb).Run(rv);
                     },
                     std::move(callback), result));
}

// Connect and Read pass their outcome to Finish, which applies the scripted mode; Write always
// completes synchronously. The connect script is fixed at construction, so a second Connect
// repeats the first outcome.
class ScriptedSocket : public TransportStreamSocket {
 public:
  ScriptedSocket(IPEndPoint address, ScriptedConnect connect, NetLog* net_log)
      : address_(std::move(address)),
        connect_(connect),
        net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::SOCKET)) {}
  // The flag is written through a raw pointer, so the test's bool has to outlive the socket.
  ~ScriptedSocket() override {
    if (destroyed_) *destroyed_ = true;
  }

  void set_destroyed_flag(bool* flag) { destroyed_ = flag; }
  // Entries are used in order, first in first out. Queue them before the code under test reads: a
  // Read that finds the queue empty drops its callback, and an entry added later does not wake it.
  void AddRead(ScriptedRead read) { reads_.push_back(std::move(read)); }
  // Writes take at most this many bytes at once; 0 is no limit.
  void set_write_chunk(int chunk) { write_chunk_ = chunk; }
  void set_has_unread_data(bool has) { has_unread_data_ = has; }
  // Overrides the flag that Read and Write otherwise raise on their own, for example to make a
  // fresh socket look reused.
  void set_was_used(bool used) { was_used_ = used; }
  const std::string& written() const { return written_; }

  [[nodiscard]] int Bind(const IPEndPoint&) override { return OK; }
  [[nodiscard]] int Connect(NetCompletionCallback callback) override {
    // The connected flag changes when the connect completes, not when it is called: at once for
    // kSync, inside the posted task for kAsync, never for kHang. The raw `this` is sound because
    // Finish runs the lambda only while the socket is alive.
    return Finish(connect_.mode, connect_.result, std::move(callback),
                  [this](int rv) { connected_ = rv == OK; });
  }
  void Disconnect() override { connected_ = false; }
  bool IsConnected() const override { return connected_; }
  // Queued reads do not count as unread data here; only set_has_unread_data changes this answer.
  bool IsConnectedAndNoData() const override {
    return connected_ && !has_unread_data_;
  }
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override {
    *address = address_;
    return OK;
  }
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override {
    *address = address_;
    return OK;
  }
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return was_used_; }
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const SocketTag&) override {}
  [[nodiscard]] int SetReceiveBufferSize(int32_t) override { return OK; }
  [[nodiscard]] int SetSendBufferSize(int32_t) override { return OK; }

  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override {
    // The callback is dropped here, so this read stays pending for good.
    if (reads_.empty()) return ERR_IO_PENDING;  // nothing more: waits
    ScriptedRead& read = reads_.front();
    int rv = read.result;
    if (!read.data.empty()) {
      // When there is data, the byte count replaces the scripted result. Ten bytes read through a
      // 4-byte buffer come back as 4, 4 and 2, and the entry leaves the queue after the third
      // read.
      rv = std::min<int>(buf_len, static_cast<int>(read.data.size()));
      // The bytes are copied during the call even for kAsync; only the completion is delayed, so
      // the posted task never touches the caller's buffer.
      std::memcpy(buf->data(), read.data.data(), rv);
      read.data.erase(0, rv);
    }
    // The mode is copied out before pop_front, which destroys the entry that `read` refers to.
    Mode mode = read.mode;
    // An error or end-of-stream entry has no data from the start, so it is popped after a single
    // use.
    if (read.data.empty()) reads_.pop_front();
    if (rv > 0) was_used_ = true;
    return Finish(mode, rv, std::move(callback), [](int) {});
  }
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len, NetCompletionCallback,
                          const TrafficAnnotation&) override {
    // With a chunk of 3, a 5-byte write takes 3 bytes and returns 3, and the caller has to write
    // the other 2 itself. This is how tests exercise partial writes.
    int n = write_chunk_ ? std::min(write_chunk_, buf_len) : buf_len;
    written_.append(buf->data(), n);
    was_used_ = true;
    return n;
  }

 private:
  // Applies a mode to an outcome. `then` updates the socket's own state and runs before the
  // callback, so a callback that asks IsConnected sees the new value. For kSync the callback is
  // dropped and the result is returned instead, so a caller never gets both.
  template <typename Then>
  [[nodiscard]] int Finish(Mode mode, int result,
                           NetCompletionCallback callback, Then then) {
    if (mode == Mode::kSync) {
      then(result);
      return result;
    }
    if (mode == Mode::kHang) return ERR_IO_PENDING;
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<ScriptedSocket> self, Then then,
               NetCompletionCallback cb, int rv) {
              // Destroying the socket cancels the completion: neither `then`, which may hold a raw
              // pointer to the socket, nor the callback runs.
              if (!self.get()) return;
              then(rv);
              // Runs last because the callback may delete the socket.
              std::move(cb).Run(rv);
            },
            weak_factory_.GetWeakHandle(), then, std::move(callback), result));
    return ERR_IO_PENDING;
  }

  const IPEndPoint address_;
  const ScriptedConnect connect_;
  SourcedNetLog net_log_;
  std::deque<ScriptedRead> reads_;
  std::string written_;
  int write_chunk_ = 0;
  bool connected_ = false;
  bool was_used_ = false;
  bool has_unread_data_ = false;
  bool* destroyed_ = nullptr;
  // Declared last so that it is destroyed first, which invalidates the handles before the other
  // members go away.
  base::WeakHandleFactory<ScriptedSocket> weak_factory_{this};
};

// Makes ScriptedSockets; the connect of each address follows its script
// (a synchronous success when none is given).
class ScriptedSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    return nullptr;
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList& addresses, SocketPerformanceWatcher*,
      NetworkQualityEstimator*, NetLog* net_log,
      const NetLogSource&) override {
    // Only the first endpoint is used, and the list must not be empty. Code that wants to try
    // several addresses has to ask for one socket per address.
    const IPEndPoint& address = addresses.front();
    // Recorded at creation, so an attempt counts even if the socket is never connected.
    attempts.push_back(address);
    ScriptedConnect connect;
    if (auto it = scripts.find(address); it != scripts.end()) {
      connect = it->second;
    }
    auto socket = std::make_unique<ScriptedSocket>(address, connect, net_log);
    // Not owned: the pointer is valid only as long as the caller keeps the returned socket.
    last_socket = socket.get();
    return socket;
  }

  // Looked up when a socket is created; changing an entry later does not affect sockets that
  // already exist.
  std::map<IPEndPoint, ScriptedConnect> scripts;
  std::vector<IPEndPoint> attempts;
  ScriptedSocket* last_socket = nullptr;
};

// A resolver whose every request answers `answer`, now or later.
class ScriptedHostResolver : public HostResolver {
 public:
  // The result getters hand out the groups and aliases whatever the mode and error are, so a
  // script may combine an error with endpoints.
  struct Answer {
    Mode mode = Mode::kSync;
    int error = OK;
    std::vector<ResolvedEndpointGroup> groups;
    std::set<std::string> aliases;
  };

  struct Asked {
    std::string host;
    std::optional<ResolveOptions> options;
  };

  void OnShutdown() override {}
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host, NetworkAnonymizationKey,
      SourcedNetLog, std::optional<ResolveOptions> options) override {
    // Both overloads log the host and options in `asked` before the request is started, so a
    // request that is created but never started is listed too.
    asked.push_back({host.host(), options});
    return std::make_unique<Request>(this);
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host, const NetworkAnonymizationKey&,
      const SourcedNetLog&,
      const std::optional<ResolveOptions>& options) override {
    asked.push_back({host.host(), options});
    return std::make_unique<Request>(this);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    // Such requests are refused and leave no trace in `asked`.
    return CreateFailingServiceEndpointRequest(ERR_NOT_IMPLEMENTED);
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  Answer answer;
  std::vector<Asked> asked;
  // Summed over all requests of this resolver.
  int priority_changes = 0;

 private:
  // Copies the answer when it is created, so a test can change `answer` between requests without
  // disturbing earlier ones. The resolver must outlive its requests, because a priority change
  // writes to it.
  class Request : public HostResolveRequest {
   public:
    explicit Request(ScriptedHostResolver* owner)
        : owner_(owner), answer_(owner->answer) {
      std::vector<IPEndPoint> all;
      // Flattens the groups in order and keeps duplicates: groups {A, B} and {B} give the address
      // list A, B, B.
      for (const auto& group : answer_.groups) {
        all.insert(all.end(), group.endpoints.begin(), group.endpoints.end());
      }
      for (const auto& endpoint : all) addresses_.push_back(endpoint);
    }
    [[nodiscard]] int Start(NetCompletionCallback callback) override {
      if (answer_.mode == Mode::kSync) return answer_.error;
      if (answer_.mode == Mode::kHang) return ERR_IO_PENDING;
      // PostResult has no liveness check of its own, so the weak handle is what makes destroying
      // the request cancel its callback.
      PostResult(base::BindSingleUse(
                     [](base::WeakHandle<Request> self,
                        NetCompletionCallback cb, int rv) {
                       if (self.get()) std::move(cb).Run(rv);
                     },
                     weak_factory_.GetWeakHandle(), std::move(callback)),
                 answer_.error);
      return ERR_IO_PENDING;
    }
    const EndpointList& GetAddressResults() const override {
      return addresses_;
    }
    const std::vector<ResolvedEndpointGroup>& GetEndpointResults()
        const override {
      return answer_.groups;
    }
    const std::vector<std::string>& GetTextResults() const override {
      return empty_text_;
    }
    const std::vector<HostAndPort>& GetHostnameResults() const override {
      return empty_hosts_;
    }
    const std::set<std::string>& GetDnsAliasResults() const override {
      return answer_.aliases;
    }
    ResolutionErrorInfo GetResolveErrorInfo() const override {
      return ResolutionErrorInfo(answer_.error, false);
    }
    const std::optional<CacheStaleness>& GetStaleInfo() const override {
      return stale_;
    }
    void ChangeRequestPriority(NetRequestPriority) override {
      ++owner_->priority_changes;
    }
    std::optional<ResolutionDetails> GetResolutionDetails() const override {
      return ResolutionDetails();
    }

   private:
    ScriptedHostResolver* const owner_;
    const Answer answer_;
    EndpointList addresses_;
    std::vector<std::string> empty_text_;
    std::vector<HostAndPort> empty_hosts_;
    std::optional<CacheStaleness> stale_;
    base::WeakHandleFactory<Request> weak_factory_{this};
  };
};

inline IPEndPoint V4(uint8_t last, uint16_t port = 80) {
  return IPEndPoint(IPAddress(10, 0, 0, last), port);
}

inline IPEndPoint V6(uint8_t last, uint16_t port = 80) {
  // The braces set the first four bytes and the language zeroes the other twelve, so two results
  // with the same port differ only in the last byte.
  uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
  bytes[15] = last;
  return IPEndPoint(IPAddress(bytes), port);
}

// Arguments left out give empty metadata lists.
inline ResolvedEndpointGroup Group(std::vector<IPEndPoint> endpoints,
                                   std::vector<std::string> alpns = {},
                                   std::vector<uint8_t> ech = {}) {
  ResolvedEndpointGroup group;
  group.endpoints = std::move(endpoints);
  group.metadata.supported_protocol_alpns = std::move(alpns);
  group.metadata.ech_config_list = std::move(ech);
  return group;
}

// Records the "net" trace category while alive; `Slices` counts the
// completed slices of one name recorded since.
class NetTraceRecorder {
 public:
  // The trace buffer and the category switch are global to the process, so keep only one recorder
  // alive at a time: a second one would wipe the first one's events and switch the category off
  // when it ends. Old events are cleared before recording starts so that they are not counted.
  NetTraceRecorder() {
    base::trace_event::ClearTraceEventsForTesting();
    base::trace_event::SetCategoryEnabledForTesting("net", true);
  }
  NetTraceRecorder(const NetTraceRecorder&) = delete;
  NetTraceRecorder& operator=(const NetTraceRecorder&) = delete;
  ~NetTraceRecorder() {
    base::trace_event::SetCategoryEnabledForTesting("net", false);
    base::trace_event::ClearTraceEventsForTesting();
  }

  // Compares the number of begin and end events without pairing them up. Two begins and two ends
  // give 2, no events give 0, and two begins with one end give -1, which exposes a slice still
  // open.
  int Slices(std::string_view name) const {
    int begins = 0, ends = 0;
    for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
      if (event.name != name) continue;
      if (event.phase == base::trace_event::TracePhase::kBegin) ++begins;
      if (event.phase == base::trace_event::TracePhase::kEnd) ++ends;
    }
    return begins == ends ? begins : -1;
  }
};

// A connected "h2" TLS 1.3 socket whose reads never complete: enough for
// the HTTP/2 session pool to hold an available session on it.
class IdleH2Socket : public ScriptedSocket {
 public:
  explicit IdleH2Socket(IPEndPoint address)
      : ScriptedSocket(std::move(address), {}, nullptr) {
    // The empty connect script means a synchronous success, so the socket is connected once
    // constructed and the null callback is never run.
    CHECK_EQ(OK, Connect(NetCompletionCallback()));
  }
  int NegotiatedProtocol() const override {
    return static_cast<int>(NextProto::kProtoHTTP2);
  }
  bool GetTlsInfo(SSLInfo* info) override {
    info->connection_status = 0x1301;  // TLS_AES_128_GCM_SHA256
    // The assignment above replaces the whole status word, so the version has to be merged in
    // after it.
    SSLConnectionStatusSetVersion(6, &info->connection_status);  // TLS 1.3
    return true;
  }
};

// A handle that holds a socket handed to it and belongs to no pool.
class BareSocketHandle : public StreamSocketHandle {
 public:
  // There is no pool to return the socket to, so the handle just lets go of it.
  void Reset() override { SetSocket(nullptr); }
  bool IsPoolStalled() const override { return false; }
};

}  // namespace net::test

#endif  // NET_SOCKET_POOLS_POOLS_TEST_SUPPORT_H_
