// A stand-in pdk server for tests: listens on 127.0.0.1 on a port the
// system chooses and speaks the host protocol to one client at a time. It
// plays a set of attached devices: "host:devices" lists them, a device is
// selected with "host:transport:<serial>", "shell:" commands are answered
// from a table, "sync:" receives pushed files, and "forward:tcp:" really
// forwards a local TCP port to a loopback port standing for the device
// socket. A test may replace the answer to any command with raw bytes.
//
// Every blocking call has a deadline; the destructor stops and joins all
// threads.

#ifndef WEBDRIVER_NET_PDK_PEER_FOR_TESTING_H_
#define WEBDRIVER_NET_PDK_PEER_FOR_TESTING_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace webdriver {

class PdkPeerForTesting {
 public:
  // Raw bytes sent in place of the normal answer, in separate writes with a
  // pause between them; the connection is closed afterwards unless
  // `keep_open`.
  struct RawReply {
    std::vector<std::string> pieces;
    bool keep_open = false;
  };
  using Script =
      std::function<std::optional<RawReply>(const std::string& command)>;

  struct PushedFile {
    std::string content;
    uint32_t mode = 0;
  };

  PdkPeerForTesting() {
    listener_ = Listen(0, &port_);
    if (listener_ >= 0) server_ = std::thread([this] { Serve(); });
  }
  PdkPeerForTesting(const PdkPeerForTesting&) = delete;
  PdkPeerForTesting& operator=(const PdkPeerForTesting&) = delete;
  ~PdkPeerForTesting() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    for (std::thread& relay : relays_) relay.join();
    if (listener_ >= 0) close(listener_);
  }

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }

  // The "host:devices" state of `serial` ("device", "offline", ...).
  void AddDevice(const std::string& serial, const std::string& state) {
    std::lock_guard<std::mutex> hold(lock_);
    devices_.emplace_back(serial, state);
  }
  // What the device's shell prints for `command`; unknown commands print
  // nothing.
  void SetShellOutput(const std::string& command, const std::string& output) {
    std::lock_guard<std::mutex> hold(lock_);
    shell_outputs_[command] = output;
  }
  // Connections forwarded to the device socket `name` reach 127.0.0.1:port.
  void SetDeviceSocket(const std::string& name, int port) {
    std::lock_guard<std::mutex> hold(lock_);
    device_sockets_[name] = port;
  }
  // The status sent after a push's DONE packet, in place of "OKAY".
  void SetPushReply(RawReply reply) {
    std::lock_guard<std::mutex> hold(lock_);
    push_reply_ = std::move(reply);
  }
  void SetScript(Script script) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(script);
  }

  // The four length digits of every request, as they came.
  std::vector<std::string> length_prefixes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return length_prefixes_;
  }
  std::vector<std::string> commands() const {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
  }
  std::map<std::string, PushedFile> files() const {
    std::lock_guard<std::mutex> hold(lock_);
    return files_;
  }
  // Lengths of the DATA packets of every push, in order.
  std::vector<uint32_t> data_packet_lengths() const {
    std::lock_guard<std::mutex> hold(lock_);
    return data_lengths_;
  }
  // Local ports forwarded so far and not killed.
  std::vector<int> forwarded_ports() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int> ports;
    for (const auto& [port, fd] : forwards_) ports.push_back(port);
    return ports;
  }

 private:
  static constexpr int kPollMs = 50;
  static constexpr int kIoTimeoutMs = 10000;

  [[nodiscard]] static int Listen(int port, int* chosen) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      return -1;
    }
    *chosen = ntohs(address.sin_port);
    return fd;
  }

  [[nodiscard]] static int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Waits until `fd` is readable or the stop flag is set; false on stop.
  [[nodiscard]] bool WaitReadable(int fd, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms && !stop_; waited += kPollMs) {
      pollfd entry = {fd, POLLIN, 0};
      if (poll(&entry, 1, kPollMs) > 0) return true;
    }
    return false;
  }

  [[nodiscard]] bool ReadExactly(int fd, size_t size, std::string* out) {
    out->clear();
    while (out->size() < size) {
      if (!WaitReadable(fd, kIoTimeoutMs)) return false;
      char chunk[65536];
      const size_t want = std::min(sizeof(chunk), size - out->size());
      const ssize_t count = recv(fd, chunk, want, 0);
      if (count <= 0) return false;
      out->append(chunk, static_cast<size_t>(count));
    }
    return true;
  }

  static bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t count =
          send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return false;
      sent += static_cast<size_t>(count);
    }
    return true;
  }

  static std::string Hex4(size_t length) {
    char text[8];
    snprintf(text, sizeof(text), "%04zX", length & 0xFFFF);
    return text;
  }

  static std::string Fail(const std::string& text) {
    return "FAIL" + Hex4(text.size()) + text;
  }

  static int Number(const std::string& text, int base = 10) {
    return static_cast<int>(strtol(text.c_str(), nullptr, base));
  }

  static uint32_t LittleEndian32(const std::string& bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
  }

  void Serve() {
    while (!stop_) {
      if (!WaitReadable(listener_, kPollMs)) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      HandleConnection(fd);
      close(fd);
    }
  }

  // Answers requests until one of them ends the conversation.
  void HandleConnection(int fd) {
    std::string selected_serial;
    while (!stop_) {
      std::string length_text;
      std::string command;
      if (!ReadExactly(fd, 4, &length_text)) return;
      const size_t length = static_cast<size_t>(Number(length_text, 16));
      if (!ReadExactly(fd, length, &command)) return;
      std::optional<RawReply> raw;
      {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_back(command);
        length_prefixes_.push_back(length_text);
        if (script_) raw = script_(command);
      }
      if (raw) {
        for (size_t i = 0; i < raw->pieces.size(); ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
          SendAll(fd, raw->pieces[i]);
        }
        if (raw->keep_open) continue;
        return;
      }
      if (!Answer(fd, command, &selected_serial)) return;
    }
  }

  // The normal answer; false when the conversation ends with it.
  [[nodiscard]] bool Answer(int fd, const std::string& command,
                            std::string* serial) {
    if (command == "host:devices") {
      std::string list;
      {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [name, state] : devices_)
          list += name + "\t" + state + "\n";
      }
      SendAll(fd, "OKAY" + Hex4(list.size()) + list);
      return false;
    }
    const std::string transport = "host:transport:";
    if (command.rfind(transport, 0) == 0) {
      *serial = command.substr(transport.size());
      if (!HasDevice(*serial)) {
        SendAll(fd, Fail("device not found"));
        return false;
      }
      return SendAll(fd, "OKAY");
    }
    if (command.rfind("shell:", 0) == 0) {
      std::string output;
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = shell_outputs_.find(command.substr(6));
        if (found != shell_outputs_.end()) output = found->second;
      }
      SendAll(fd, "OKAY" + output);
      return false;
    }
    if (command == "sync:") {
      SendAll(fd, "OKAY");
      ReceiveFile(fd);
      return false;
    }
    const std::string host_serial = "host-serial:";
    if (command.rfind(host_serial, 0) == 0) {
      const size_t colon = command.find(':', host_serial.size());
      if (colon == std::string::npos) return false;
      AnswerForwarding(fd, command.substr(colon + 1));
      return false;
    }
    SendAll(fd, Fail("unknown command"));
    return false;
  }

  bool HasDevice(const std::string& serial) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [name, state] : devices_)
      if (name == serial) return true;
    return false;
  }

  void ReceiveFile(int fd) {
    std::string path;
    PushedFile file;
    while (true) {
      std::string header;
      if (!ReadExactly(fd, 8, &header)) return;
      const std::string id = header.substr(0, 4);
      const uint32_t value = LittleEndian32(header.substr(4));
      if (id == "DONE") break;
      std::string payload;
      if (!ReadExactly(fd, value, &payload)) return;
      if (id == "SEND") {
        const size_t comma = payload.rfind(',');
        path = payload.substr(0, comma);
        file.mode = static_cast<uint32_t>(Number(payload.substr(comma + 1)));
      } else if (id == "DATA") {
        file.content += payload;
        std::lock_guard<std::mutex> hold(lock_);
        data_lengths_.push_back(value);
      } else {
        return;
      }
    }
    std::optional<RawReply> reply;
    {
      std::lock_guard<std::mutex> hold(lock_);
      files_[path] = file;
      reply = push_reply_;
    }
    if (!reply) {
      SendAll(fd, std::string("OKAY\0\0\0\0", 8));
      return;
    }
    for (size_t i = 0; i < reply->pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      SendAll(fd, reply->pieces[i]);
    }
  }

  void AnswerForwarding(int fd, const std::string& request) {
    const std::string forward = "forward:tcp:";
    const std::string kill = "killforward:tcp:";
    if (request.rfind(kill, 0) == 0) {
      const int port = Number(request.substr(kill.size()));
      std::lock_guard<std::mutex> hold(lock_);
      if (forwards_.erase(port) == 0) {
        SendAll(fd, Fail("listener not found"));
        return;
      }
      SendAll(fd, "OKAY");
      return;
    }
    if (request.rfind(forward, 0) != 0) return;
    const size_t semicolon = request.find(';');
    const int requested = Number(request.substr(forward.size()));
    const std::string abstract = "localabstract:";
    const std::string name = request.substr(semicolon + 1 + abstract.size());
    int target = -1;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = device_sockets_.find(name);
      if (found != device_sockets_.end()) target = found->second;
    }
    int chosen = 0;
    int listener = target < 0 ? -1 : Listen(requested, &chosen);
    if (listener < 0) {
      SendAll(fd, Fail("cannot bind"));
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      forwards_[chosen] = listener;
    }
    relays_.emplace_back([this, listener, target] { Relay(listener, target); });
    const std::string port_text = std::to_string(chosen);
    SendAll(fd, "OKAYOKAY" + Hex4(port_text.size()) + port_text);
  }

  // Copies bytes both ways between every accepted connection and a new
  // connection to the target port.
  void Relay(int listener, int target) {
    std::vector<std::pair<int, int>> pairs;
    std::vector<pollfd> entries;
    while (!stop_) {
      entries.assign(1, pollfd{listener, POLLIN, 0});
      for (const auto& [a, b] : pairs) {
        entries.push_back({a, POLLIN, 0});
        entries.push_back({b, POLLIN, 0});
      }
      if (poll(entries.data(), entries.size(), kPollMs) <= 0) continue;
      if (entries[0].revents & POLLIN) {
        int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        int outgoing = accepted < 0 ? -1 : ConnectLoopback(target);
        if (outgoing >= 0) {
          pairs.emplace_back(accepted, outgoing);
        } else if (accepted >= 0) {
          close(accepted);
        }
      }
      // entries[1 + 2i] and entries[2 + 2i] belong to pairs[i]; a pair
      // accepted above has no entries yet.
      const size_t polled = (entries.size() - 1) / 2;
      std::vector<size_t> ended;
      for (size_t i = 0; i < polled; ++i) {
        bool open = true;
        if (entries[1 + 2 * i].revents) open = Pump(pairs[i].first, pairs[i].second);
        if (open && entries[2 + 2 * i].revents)
          open = Pump(pairs[i].second, pairs[i].first);
        if (!open) ended.push_back(i);
      }
      for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
        close(pairs[*it].first);
        close(pairs[*it].second);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
      }
    }
    for (const auto& [a, b] : pairs) {
      close(a);
      close(b);
    }
    close(listener);
  }

  [[nodiscard]] static bool Pump(int from, int to) {
    char chunk[65536];
    const ssize_t count = recv(from, chunk, sizeof(chunk), 0);
    if (count <= 0) return false;
    return SendAll(to, std::string(chunk, static_cast<size_t>(count)));
  }

  std::atomic<bool> stop_{false};
  int listener_ = -1;
  int port_ = 0;
  std::thread server_;
  std::vector<std::thread> relays_;  // touched only by the server thread

  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> devices_;
  std::map<std::string, std::string> shell_outputs_;
  std::map<std::string, int> device_sockets_;
  Script script_;
  std::optional<RawReply> push_reply_;
  std::vector<std::string> commands_;
  std::vector<std::string> length_prefixes_;
  std::map<std::string, PushedFile> files_;
  std::vector<uint32_t> data_lengths_;
  std::map<int, int> forwards_;  // local port -> listening descriptor
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PDK_PEER_FOR_TESTING_H_
