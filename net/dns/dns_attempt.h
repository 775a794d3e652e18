// DNS attempts: one exchange of one query with one server. DnsUdpAttempt
// sends one datagram and reads one; DnsTcpAttempt writes and reads over a
// stream with two-byte length prefixes. Each is a state machine driven by a
// loop that runs one step per state until a step is pending; the
// transaction owns the attempts and interprets their results.

#ifndef NET_DNS_DNS_ATTEMPT_H_
#define NET_DNS_DNS_ATTEMPT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DatagramClientSocket;
class DnsQuery;
class DnsResponse;
class DnsUdpTracker;
class StreamSocket;

// The connection that carried a DNS-over-HTTPS answer.
struct DohConnectionInfo {
  // 0 a new connection, any other value an existing one.
  uint32_t session_source = 0;
  // 0 HTTP/1, 1 HTTP/2, 2 QUIC, 3 other.
  uint32_t protocol_family = 0;
};

// The error for a parsed response with a non-zero RCODE.
[[nodiscard]] int RcodeToNetError(uint8_t rcode);

// {"hostname", "query_type"}: the begin parameters of a transaction.
base::DictValue NetLogStartParams(std::string_view hostname,
                                  uint16_t qtype);

class DnsAttempt {
 public:
  explicit DnsAttempt(size_t server_index) : server_index_(server_index) {}
  DnsAttempt(const DnsAttempt&) = delete;
  DnsAttempt& operator=(const DnsAttempt&) = delete;
  virtual ~DnsAttempt();

  // Pending, or the final result at once (the callback then never runs).
  [[nodiscard]] virtual int Start(NetCompletionCallback callback) = 0;
  virtual const DnsQuery* GetQuery() const = 0;
  // The response when one was read and parsed, else null.
  virtual const DnsResponse* GetResponse() const = 0;
  // The response bytes for the event log, or a none value.
  virtual base::Value GetRawResponseBufferForLog() const = 0;
  virtual std::optional<DohConnectionInfo> GetDohConnectionInfo() const {
    return std::nullopt;
  }
  virtual const SourcedNetLog& GetSocketNetLog() const = 0;
  virtual bool IsPending() const = 0;

  // Header counts of the response, the socket's source and, when
  // everything is captured, the response bytes.
  base::DictValue NetLogResponseParams(NetLogCaptureMode capture_mode) const;

  size_t server_index() const { return server_index_; }

 private:
  const size_t server_index_;
};

class DnsUdpAttempt : public DnsAttempt {
 public:
  DnsUdpAttempt(size_t server_index,
                std::unique_ptr<DatagramClientSocket> socket,
                const IPEndPoint& server, std::unique_ptr<DnsQuery> query,
                DnsUdpTracker* udp_tracker);
  ~DnsUdpAttempt() override;

  [[nodiscard]] int Start(NetCompletionCallback callback) override;
  const DnsQuery* GetQuery() const override { return query_.get(); }
  const DnsResponse* GetResponse() const override;
  base::Value GetRawResponseBufferForLog() const override;
  const SourcedNetLog& GetSocketNetLog() const override;
  bool IsPending() const override { return next_state_ != State::kNone; }

 private:
  enum class State : int32_t {
    kConnectComplete = 0,
    kSendQuery = 1,
    kSendQueryComplete = 2,
    kReadResponse = 3,
    kReadResponseComplete = 4,
    kNone = 5,
  };

  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoConnectComplete(int rv);
  [[nodiscard]] int DoSendQuery(int rv);
  [[nodiscard]] int DoSendQueryComplete(int rv);
  [[nodiscard]] int DoReadResponse();
  [[nodiscard]] int DoReadResponseComplete(int rv);
  void OnIOComplete(int rv);
  // What a datagram may hold: the advertised payload size when the query
  // carries an OPT record, the classic 512 bytes (and one to spot
  // overlong answers) otherwise.
  size_t ResponseBufferSize() const;

  State next_state_ = State::kNone;
  std::unique_ptr<DatagramClientSocket> socket_;
  const IPEndPoint server_;
  std::unique_ptr<DnsQuery> query_;
  DnsUdpTracker* const udp_tracker_;
  std::unique_ptr<DnsResponse> response_;
  int read_size_ = 0;
  NetCompletionCallback callback_;
};

class DnsTcpAttempt : public DnsAttempt {
 public:
  DnsTcpAttempt(size_t server_index, std::unique_ptr<StreamSocket> socket,
                std::unique_ptr<DnsQuery> query);
  ~DnsTcpAttempt() override;

  [[nodiscard]] int Start(NetCompletionCallback callback) override;
  const DnsQuery* GetQuery() const override { return query_.get(); }
  const DnsResponse* GetResponse() const override;
  base::Value GetRawResponseBufferForLog() const override;
  const SourcedNetLog& GetSocketNetLog() const override;
  bool IsPending() const override { return next_state_ != State::kNone; }

 private:
  enum class State : int32_t {
    kConnectComplete = 0,
    kSendLength = 1,
    kSendQuery = 2,
    kReadLength = 3,
    kReadLengthComplete = 4,
    kReadResponse = 5,
    kReadResponseComplete = 6,
    kNone = 7,
  };

  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoConnectComplete(int rv);
  [[nodiscard]] int DoSendLength(int rv);
  [[nodiscard]] int DoSendQuery(int rv);
  [[nodiscard]] int DoReadLength();
  [[nodiscard]] int DoReadLengthComplete(int rv);
  [[nodiscard]] int DoReadResponse();
  [[nodiscard]] int DoReadResponseComplete(int rv);
  void OnIOComplete(int rv);
  [[nodiscard]] int WriteBuffer();
  [[nodiscard]] int ReadIntoBuffer();

  State next_state_ = State::kNone;
  std::unique_ptr<StreamSocket> socket_;
  std::unique_ptr<DnsQuery> query_;
  NetBufferRef<SizedNetBuffer> length_buffer_;
  NetBufferRef<ConsumableNetBuffer> buffer_;
  uint16_t response_length_ = 0;
  std::unique_ptr<DnsResponse> response_;
  NetCompletionCallback callback_;
};

}  // namespace net

#endif  // NET_DNS_DNS_ATTEMPT_H_
