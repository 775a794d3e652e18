// Test support for the multicast DNS client: a datagram socket that records
// what is sent and lets the test deliver datagrams and completions, a
// factory of such sockets, and a builder of mDNS messages.

#ifndef NET_DNS_MDNS_TEST_UTIL_H_
#define NET_DNS_MDNS_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/mdns_connection.h"
#include "net/log/net_log.h"
#include "net/socket/datagram_listen_socket.h"

namespace net {

// State shared by a fake socket and the test; it outlives the socket so a
// test can still look after the connection dropped the socket.
struct FakeMdnsSocketState {
  IPEndPoint local_address;
  int local_address_error = OK;
  // What the next SendTo returns; ERR_IO_PENDING keeps `send_callback`.
  int send_result = OK;
  std::vector<std::pair<std::vector<uint8_t>, IPEndPoint>> sent;
  NetCompletionCallback send_callback;
  // The pending read, if any.
  NetBuffer* read_buffer = nullptr;
  int read_buffer_length = 0;
  IPEndPoint* read_address = nullptr;
  NetCompletionCallback read_callback;
  // Datagrams (or negative errors, as empty data with `error`) handed out
  // at once by the next reads.
  struct Ready {
    std::vector<uint8_t> data;
    int error = OK;
    IPEndPoint sender;
  };
  std::vector<Ready> ready;
  int reads_started = 0;
  bool destroyed = false;

  // Completes the pending read with `data`.
  void Deliver(const std::vector<uint8_t>& data,
               const IPEndPoint& sender = IPEndPoint()) {
    CHECK(!read_callback.is_null()) << "no read pending";
    CHECK(static_cast<int>(data.size()) <= read_buffer_length);
    std::copy(data.begin(), data.end(), read_buffer->bytes());
    if (read_address) *read_address = sender;
    read_buffer = nullptr;
    std::move(read_callback).Run(static_cast<int>(data.size()));
  }
  void FailRead(int error) {
    CHECK(!read_callback.is_null()) << "no read pending";
    read_buffer = nullptr;
    std::move(read_callback).Run(error);
  }
  void CompleteSend(int rv) {
    CHECK(!send_callback.is_null()) << "no send pending";
    std::move(send_callback).Run(rv);
  }
  bool read_pending() const { return !read_callback.is_null(); }
};

class FakeMdnsSocket : public DatagramListenSocket {
 public:
  explicit FakeMdnsSocket(std::shared_ptr<FakeMdnsSocketState> state)
      : state_(std::move(state)) {}
  ~FakeMdnsSocket() override { state_->destroyed = true; }

  [[nodiscard]] int Listen(const IPEndPoint&) override { return OK; }
  [[nodiscard]] int RecvFrom(NetBuffer* buf, int buf_len, IPEndPoint* address,
                             NetCompletionCallback callback) override {
    ++state_->reads_started;
    if (!state_->ready.empty()) {
      FakeMdnsSocketState::Ready ready = std::move(state_->ready.front());
      state_->ready.erase(state_->ready.begin());
      if (ready.error != OK) return ready.error;
      if (address) *address = ready.sender;
      std::copy(ready.data.begin(), ready.data.end(), buf->bytes());
      return static_cast<int>(ready.data.size());
    }
    state_->read_buffer = buf;
    state_->read_buffer_length = buf_len;
    state_->read_address = address;
    state_->read_callback = std::move(callback);
    return ERR_IO_PENDING;
  }
  [[nodiscard]] int SendTo(NetBuffer* buf, int buf_len,
                           const IPEndPoint& address,
                           NetCompletionCallback callback) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(buf->data());
    state_->sent.emplace_back(std::vector<uint8_t>(bytes, bytes + buf_len),
                              address);
    if (state_->send_result == ERR_IO_PENDING) {
      state_->send_callback = std::move(callback);
    }
    return state_->send_result;
  }
  [[nodiscard]] int SetReceiveBufferSize(int32_t) override { return OK; }
  [[nodiscard]] int SetSendBufferSize(int32_t) override { return OK; }
  void EnableAddressReuse() override {}
  void EnableBroadcast() override {}
  void EnableMulticastSharing() override {}
  [[nodiscard]] int JoinMulticastGroup(const IPAddress&) override { return OK; }
  [[nodiscard]] int LeaveMulticastGroup(const IPAddress&) override {
    return OK;
  }
  [[nodiscard]] int SetMulticastInterfaceIndex(uint32_t) override { return OK; }
  [[nodiscard]] int SetMulticastTtl(int) override { return OK; }
  [[nodiscard]] int SetMulticastLoopback(bool) override { return OK; }
  [[nodiscard]] int SetDscp(int) override { return OK; }
  void Close() override {}
  [[nodiscard]] int GetPeerAddress(IPEndPoint*) const override {
    return ERR_FAILED;
  }
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override {
    *address = state_->local_address;
    return state_->local_address_error;
  }
  [[nodiscard]] int SetDontFragment() override { return OK; }
  [[nodiscard]] int EnableRecvTos() override { return OK; }
  [[nodiscard]] int SetTos(int, int) override { return OK; }
  void SetConfirmFlag(bool) override {}
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  DscpAndEcn LastReceivedTos() const override { return {}; }

 private:
  std::shared_ptr<FakeMdnsSocketState> state_;
  SourcedNetLog net_log_;
};

// Opens one fake socket per state, in order.
class FakeMdnsSocketFactory : public MdnsSocketFactory {
 public:
  // Adds a socket bound to the IPv4 group (or the IPv6 one).
  std::shared_ptr<FakeMdnsSocketState> AddSocket(bool ipv6 = false) {
    auto state = std::make_shared<FakeMdnsSocketState>();
    IPAddress address;
    CHECK(ParseIPAddressLiteral(ipv6 ? "FF02::FB" : "224.0.0.251", &address));
    state->local_address = IPEndPoint(address, 5353);
    states_.push_back(state);
    return state;
  }
  void CreateSockets(
      std::vector<std::unique_ptr<DatagramListenSocket>>* sockets) override {
    for (const auto& state : states_) {
      sockets->push_back(std::make_unique<FakeMdnsSocket>(state));
    }
  }

 private:
  std::vector<std::shared_ptr<FakeMdnsSocketState>> states_;
};

// Writes mDNS messages byte by byte, so tests can also write broken ones.
class MdnsPacketBuilder {
 public:
  explicit MdnsPacketBuilder(uint16_t flags = 0x8400) : flags_(flags) {}

  static std::vector<uint8_t> Name(const std::string& dotted) {
    if (dotted.empty()) return {0};
    auto wire = DottedToDnsName(dotted, false);
    CHECK(wire) << dotted;
    return *wire;
  }
  static std::vector<uint8_t> A(const std::string& literal) {
    IPAddress address;
    CHECK(ParseIPAddressLiteral(literal, &address));
    return std::vector<uint8_t>(address.bytes().begin(),
                                address.bytes().end());
  }
  static std::vector<uint8_t> Srv(uint16_t port, const std::string& target) {
    std::vector<uint8_t> rdata = {0, 0, 0, 0, uint8_t(port >> 8),
                                  uint8_t(port)};
    std::vector<uint8_t> name = Name(target);
    rdata.insert(rdata.end(), name.begin(), name.end());
    return rdata;
  }
  static std::vector<uint8_t> Txt(const std::vector<std::string>& strings) {
    std::vector<uint8_t> rdata;
    for (const std::string& s : strings) {
      rdata.push_back(static_cast<uint8_t>(s.size()));
      rdata.insert(rdata.end(), s.begin(), s.end());
    }
    return rdata;
  }
  // An NSEC record naming `name` itself and listing `types` (below 256).
  static std::vector<uint8_t> Nsec(const std::string& name,
                                   const std::vector<uint16_t>& types) {
    std::vector<uint8_t> rdata = Name(name);
    std::vector<uint8_t> bitmap(32, 0);
    size_t length = 1;
    for (uint16_t type : types) {
      bitmap[type / 8] |= uint8_t(0x80 >> (type % 8));
      length = std::max<size_t>(length, type / 8 + 1);
    }
    rdata.push_back(0);
    rdata.push_back(static_cast<uint8_t>(length));
    rdata.insert(rdata.end(), bitmap.begin(), bitmap.begin() + length);
    return rdata;
  }

  // Section 0 answers, 1 authority, 2 additional.
  MdnsPacketBuilder& Add(const std::string& name, uint16_t type,
                         const std::vector<uint8_t>& rdata,
                         uint32_t ttl = 120, uint16_t klass = 0x8001,
                         int section = 0) {
    std::vector<uint8_t>& out = sections_[section];
    std::vector<uint8_t> wire = Name(name);
    out.insert(out.end(), wire.begin(), wire.end());
    Put16(out, type);
    Put16(out, klass);
    Put16(out, uint16_t(ttl >> 16));
    Put16(out, uint16_t(ttl));
    Put16(out, static_cast<uint16_t>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
    ++counts_[section];
    return *this;
  }
  // Raw bytes at the end, counted as one more answer.
  MdnsPacketBuilder& AddBrokenAnswer(const std::vector<uint8_t>& bytes) {
    sections_[2].insert(sections_[2].end(), bytes.begin(), bytes.end());
    ++counts_[0];
    return *this;
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, flags_);
    Put16(out, 0);  // No questions.
    for (int count : counts_) Put16(out, static_cast<uint16_t>(count));
    for (const std::vector<uint8_t>& section : sections_) {
      out.insert(out.end(), section.begin(), section.end());
    }
    return out;
  }

 private:
  static void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
  }

  uint16_t flags_;
  int counts_[3] = {0, 0, 0};
  std::vector<uint8_t> sections_[3];
};

}  // namespace net

#endif  // NET_DNS_MDNS_TEST_UTIL_H_
