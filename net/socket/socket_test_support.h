// Test helpers for sockets: a completion callback that can be waited for on
// the IO thread, a recording observer of the event log, and small raw-socket
// utilities. Tests only.

#ifndef NET_SOCKET_SOCKET_TEST_SUPPORT_H_
#define NET_SOCKET_SOCKET_TEST_SUPPORT_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/socket/stream_socket.h"
#include "net/socket/traffic_annotation.h"

namespace net::test {

// Hands out NetCompletionCallbacks and waits for their result by running
// the current thread's tasks (for at most `kTimeout`).
class TestCompletionCallback {
 public:
  static constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

  NetCompletionCallback callback() {
    have_result_ = false;
    return base::BindSingleUse(&TestCompletionCallback::SetResult,
                               weak_factory_.GetWeakHandle());
  }

  // The result of the callback handed out last.
  [[nodiscard]] int WaitForResult() {
    if (!have_result_) {
      base::RunLoop loop;
      quit_ = loop.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), kTimeout);
      loop.Run();
      quit_.Reset();
    }
    if (!have_result_) {
      ADD_FAILURE() << "no result within " << kTimeout.InSeconds() << " s";
      return ERR_TIMED_OUT;
    }
    have_result_ = false;
    return result_;
  }

  // `rv` unless it is ERR_IO_PENDING, else the callback's result.
  int GetResult(int rv) { return rv == ERR_IO_PENDING ? WaitForResult() : rv; }

  bool have_result() const { return have_result_; }

 private:
  void SetResult(int result) {
    EXPECT_FALSE(have_result_) << "callback ran twice";
    result_ = result;
    have_result_ = true;
    if (quit_) std::move(quit_).Run();
  }

  int result_ = 0;
  bool have_result_ = false;
  base::SingleUseClosure quit_;
  base::WeakHandleFactory<TestCompletionCallback> weak_factory_{this};
};

// Runs the current thread's tasks for `delay`.
inline void RunFor(base::TimeDelta delay) {
  base::RunLoop loop;
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), delay);
  loop.Run();
}

// Records what a NetLog delivers, with the parameters deep-copied.
class RecordingNetLogObserver : public NetLogObserverBase {
 public:
  struct Entry {
    NetLogEventType type;
    NetLogEventPhase phase;
    uint32_t source_id;
    base::DictValue params;
  };

  void OnAddEntry(const NetLogEntry& entry) override {
    entries.push_back({entry.type, entry.phase, entry.source.id,
                       base::DictClone(entry.params)});
  }

  // The entries of `type` (any phase when none is given).
  std::vector<const Entry*> Find(
      NetLogEventType type,
      std::optional<NetLogEventPhase> phase = std::nullopt) const {
    std::vector<const Entry*> found;
    for (const Entry& entry : entries) {
      if (entry.type == type && (!phase || entry.phase == *phase)) {
        found.push_back(&entry);
      }
    }
    return found;
  }

  std::vector<Entry> entries;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
inline uint16_t UnusedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  close(fd);
  return ntohs(address.sin_port);
}

inline IPEndPoint Loopback(uint16_t port) {
  return IPEndPoint(IPAddress::IPv4Localhost(), port);
}

// A socket listening on 127.0.0.1 with `backlog`, on a port of the
// kernel's choice, written to `*port`.
inline int ListenOnLoopback(int backlog, uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  EXPECT_EQ(0, listen(fd, backlog));
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  *port = ntohs(address.sin_port);
  return fd;
}

// A loopback listener that never accepts: connects to it complete (the
// kernel queues them) and then wait for bytes that never come, until
// `Close` resets every connection still queued.
class UnacceptingListener {
 public:
  UnacceptingListener() : fd_(ListenOnLoopback(4, &port_)) {}
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;
  ~UnacceptingListener() { Close(); }

  uint16_t port() const { return port_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
};

// A loopback listener whose accept queue is full and never drained: the
// kernel drops further handshakes, so a new connect to it stays pending.
class BackloggedListener {
 public:
  BackloggedListener() {
    listener_ = ListenOnLoopback(0, &port_);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    const socklen_t length = sizeof(address);
    for (int i = 0; i < 3; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&address), length);
      fillers_.push_back(fd);
    }
    // Let the first handshakes finish.
    usleep(50 * 1000);
  }
  BackloggedListener(const BackloggedListener&) = delete;
  BackloggedListener& operator=(const BackloggedListener&) = delete;
  ~BackloggedListener() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }

  IPEndPoint address() const { return Loopback(port_); }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Writes `text` through `socket` (a tunnel to an echo server) and reads the
// same bytes back.
inline void ExpectEcho(StreamSocket* socket, const std::string& text) {
  TestCompletionCallback callback;
  auto out = MakeNetBuffer<StringNetBuffer>(text);
  ASSERT_EQ(out->size(),
            callback.GetResult(socket->Write(out.get(), out->size(),
                                             callback.callback(),
                                             TrafficAnnotation())));
  std::string echoed;
  auto in = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4096));
  while (echoed.size() < text.size()) {
    int n = callback.GetResult(
        socket->Read(in.get(), in->size(), callback.callback()));
    ASSERT_GT(n, 0);
    echoed.append(in->data(), n);
  }
  EXPECT_EQ(text, echoed);
}

}  // namespace net::test

#endif  // NET_SOCKET_SOCKET_TEST_SUPPORT_H_
