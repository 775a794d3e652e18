// Test peers of the DNS transaction tests: a scripted UDP and TCP server on
// one loopback port, run on a thread of its own, and a dnsmasq process.
// Tests only; header-only so that nothing of it enters the library.

#ifndef NET_DNS_DNS_TRANSACTION_TEST_UTIL_H_
#define NET_DNS_DNS_TRANSACTION_TEST_UTIL_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace net::test {

// What the scripted server does with one query.
enum class ServerAction {
  kAnswer,      // NOERROR with one A record 192.0.2.1.
  kNxdomain,    // RCODE 3, no answer.
  kTruncated,   // NOERROR with TC set, no answer.
  kWrongId,     // An answer whose id is the query's plus one.
  kSilent,      // Nothing.
  kZeroLength,  // TCP only: a length prefix of 0.
  kLargeAnswer,  // NOERROR with 50 A records, well over 512 bytes.
  kManyAnswers,  // NOERROR with kManyAnswerCount A records (TCP only: 32 kB).
};

inline constexpr int kManyAnswerCount = 1999;

struct ReceivedQuery {
  uint16_t id;
  std::string qname;  // Dotted.
  bool over_tcp;
};

// Name and question end of a query (no compression in queries).
inline std::optional<std::pair<std::string, size_t>> QuestionOf(
    const std::vector<uint8_t>& q) {
  std::string name;
  size_t i = 12;
  while (i < q.size() && q[i] != 0) {
    const size_t len = q[i];
    if (i + 1 + len > q.size()) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(&q[i + 1]), len);
    i += len + 1;
  }
  if (i + 5 > q.size()) return std::nullopt;
  return std::make_pair(name, i + 5);
}

inline std::vector<uint8_t> BuildResponse(const std::vector<uint8_t>& query,
                                          ServerAction action) {
  auto question = QuestionOf(query);
  if (!question) return {};
  std::vector<uint8_t> r(query.begin(), query.begin() + question->second);
  uint16_t id = static_cast<uint16_t>(r[0] << 8 | r[1]);
  if (action == ServerAction::kWrongId) ++id;
  uint16_t flags = 0x8180;  // QR RD RA.
  if (action == ServerAction::kNxdomain) flags |= 3;
  if (action == ServerAction::kTruncated) flags |= 0x0200;
  const int answers = action == ServerAction::kManyAnswers ? kManyAnswerCount
                      : action == ServerAction::kLargeAnswer ? 50
                      : action == ServerAction::kAnswer ||
                              action == ServerAction::kWrongId
                          ? 1
                          : 0;
  const bool answer = answers > 0;
  const uint8_t header[12] = {static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id),
                              static_cast<uint8_t>(flags >> 8),
                              static_cast<uint8_t>(flags),
                              0, 1, static_cast<uint8_t>(answers >> 8),
                              static_cast<uint8_t>(answers),
                              0, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), r.begin());
  for (int i = 0; answer && i < answers; ++i) {
    // 192.0.2.1 onwards; past 255 records the third byte counts on.
    const int n = 1 + i;
    const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192,
                              0, static_cast<uint8_t>(2 + (n >> 8)),
                              static_cast<uint8_t>(n)};
    r.insert(r.end(), std::begin(record), std::end(record));
  }
  return r;
}

// Serves UDP and TCP on one loopback port with `script`, until stopped or
// until nothing happened for the time limit.
class ScriptedDnsServer {
 public:
  using Script = std::function<ServerAction(const ReceivedQuery&)>;

  explicit ScriptedDnsServer(Script script) : script_(std::move(script)) {
    for (int tries = 0; tries < 20 && !Bind(); ++tries) CloseListeners();
    if (port_ == 0) {
      ADD_FAILURE() << "no free loopback port for UDP and TCP";
      return;
    }
    EXPECT_EQ(pipe(wake_), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedDnsServer() {
    if (thread_.joinable()) {
      EXPECT_EQ(write(wake_[1], "x", 1), 1);
      thread_.join();
      close(wake_[0]);
      close(wake_[1]);
    }
    CloseListeners();
  }

  uint16_t port() const { return port_; }
  std::vector<ReceivedQuery> queries() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queries_;
  }
  // The server thread sees a datagram some time after it was sent: waits
  // (up to the time limit) until `count` queries arrived.
  [[nodiscard]] bool WaitForQueries(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(kTimeLimitMs),
                             [&] { return queries_.size() >= count; });
  }

 private:
  static constexpr int kTimeLimitMs = 20000;

  [[nodiscard]] bool Bind() {
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(udp_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      return false;
    }
    socklen_t len = sizeof(addr);
    getsockname(udp_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (bind(tcp_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(tcp_, 8) != 0) {
      return false;
    }
    port_ = ntohs(addr.sin_port);
    return true;
  }
  void CloseListeners() {
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
    udp_ = tcp_ = -1;
  }

  ServerAction Record(const std::vector<uint8_t>& query, bool over_tcp) {
    auto question = QuestionOf(query);
    ReceivedQuery received{
        static_cast<uint16_t>(query.size() >= 2 ? query[0] << 8 | query[1] : 0),
        question ? question->first : "?", over_tcp};
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queries_.push_back(received);
    }
    arrived_.notify_all();
    return script_(received);
  }

  void Serve() {
    while (true) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (poll(fds, 3, kTimeLimitMs) <= 0 || fds[0].revents) return;
      if (fds[1].revents) ServeUdp();
      if (fds[2].revents) ServeTcp();
    }
  }

  void ServeUdp() {
    std::vector<uint8_t> query(4096);
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(udp_, query.data(), query.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    query.resize(static_cast<size_t>(n));
    const ServerAction action = Record(query, false);
    if (action == ServerAction::kSilent) return;
    std::vector<uint8_t> r = BuildResponse(query, action);
    sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }

  // One connection, one query, served in full before the next event.
  void ServeTcp() {
    const int conn = accept(tcp_, nullptr, nullptr);
    if (conn < 0) return;
    uint8_t prefix[2];
    std::vector<uint8_t> query;
    if (ReadAll(conn, prefix, 2)) {
      query.resize(static_cast<size_t>(prefix[0] << 8 | prefix[1]));
      if (!ReadAll(conn, query.data(), query.size())) query.clear();
    }
    if (!query.empty()) {
      const ServerAction action = Record(query, true);
      std::vector<uint8_t> out;
      if (action == ServerAction::kZeroLength) {
        out = {0, 0};
      } else if (action != ServerAction::kSilent) {
        std::vector<uint8_t> r = BuildResponse(query, action);
        out = {static_cast<uint8_t>(r.size() >> 8), static_cast<uint8_t>(r.size())};
        out.insert(out.end(), r.begin(), r.end());
      }
      if (!out.empty()) {
        EXPECT_EQ(write(conn, out.data(), out.size()), ssize_t(out.size()));
      }
      if (action == ServerAction::kSilent) {
        // Keep the connection open until the client goes.
        pollfd fd = {conn, POLLIN, 0};
        poll(&fd, 1, kTimeLimitMs);
      }
    }
    close(conn);
  }

  [[nodiscard]] static bool ReadAll(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, kTimeLimitMs) <= 0) return false;
      const ssize_t n = read(fd, out + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  Script script_;
  int udp_ = -1;
  int tcp_ = -1;
  uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedQuery> queries_;
};

// dnsmasq on 127.0.0.1 with the given records, without upstream servers, a
// hosts file or a system service. Started on a free port; stopped (SIGTERM,
// then waited for) when the object goes.
class DnsmasqPeer {
 public:
  explicit DnsmasqPeer(std::vector<std::string> records) {
    for (int tries = 0; tries < 5 && pid_ <= 0; ++tries) Launch(records);
    if (pid_ <= 0) ADD_FAILURE() << "dnsmasq did not start (tools/install-deps)";
  }
  ~DnsmasqPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      close(log_fd_);
    }
  }
  uint16_t port() const { return port_; }
  bool started() const { return pid_ > 0; }

 private:
  static uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
  }

  void Launch(const std::vector<std::string>& records) {
    port_ = FreeUdpPort();
    std::vector<std::string> args = {
        "dnsmasq", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        "--port=" + std::to_string(port_),
        "--listen-address=127.0.0.1", "--bind-interfaces",
        "--keep-in-foreground", "--pid-file=", "--log-facility=-"};
    args.insert(args.end(), records.begin(), records.end());
    int err[2];
    if (pipe(err) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("dnsmasq", argv.data());
      _exit(127);
    }
    close(err[1]);
    // Ready once it reports that it started; it binds before that.
    std::string log;
    char buf[512];
    while (log.find("started") == std::string::npos) {
      pollfd p = {err[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(err[0], buf, sizeof(buf));
      if (n <= 0) break;
      log.append(buf, static_cast<size_t>(n));
    }
    if (log.find("started") != std::string::npos) {
      // Kept open so that its later log lines never meet a closed pipe.
      log_fd_ = err[0];
      pid_ = pid;
      return;
    }
    close(err[0]);
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  }

  pid_t pid_ = -1;
  int log_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace net::test

#endif  // NET_DNS_DNS_TRANSACTION_TEST_UTIL_H_
