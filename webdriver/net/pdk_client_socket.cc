#include "webdriver/net/pdk_client_socket.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/time/time.h"
#include "net/base/endpoint_list.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/traffic_annotation.h"

namespace webdriver {

namespace {

constexpr int kBufferGrowth = 16384;
constexpr std::string_view kOkay = "OKAY";
constexpr std::string_view kFail = "FAIL";

std::string HexLength(size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[i] = kDigits[length & 0xF];
    length >>= 4;
  }
  return text;
}

void AppendLittleEndian32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// One conversation with the server: owns the socket, and deletes itself
// after its reply callback has run (Finish). Completion callbacks refer to
// it by plain pointer, which is safe because only its own completion paths
// free it and no operation is pending then.
class PdkConversation {
 public:
  PdkConversation(const PdkConversation&) = delete;
  PdkConversation& operator=(const PdkConversation&) = delete;

 protected:
  PdkConversation(int32_t port, PdkReplyCallback callback)
      : port_(port), callback_(std::move(callback)) {}
  virtual ~PdkConversation() = default;

  // Connects to 127.0.0.1, then ::1; `next` runs with the result.
  void ConnectToServer(net::NetCompletionCallback next) {
    net::EndpointList endpoints;
    const uint16_t port = static_cast<uint16_t>(port_);
    endpoints.push_back(net::IPEndPoint(net::IPAddress::IPv4Localhost(), port));
    endpoints.push_back(net::IPEndPoint(net::IPAddress::IPv6Localhost(), port));
    endpoints.SetAliases({"localhost"});
    socket_ = std::make_unique<net::TcpClientSocket>(endpoints, nullptr,
                                                     net::NetLogSource());
    step_done_ = std::move(next);
    const int rv = socket_->Connect(
        base::BindSingleUse(&PdkConversation::OnStepDone, this));
    if (rv != net::ERR_IO_PENDING) OnStepDone(rv);
  }

  // Sends one request and reads its reply: the status word alone, or with
  // `read_to_end` everything up to the end of the stream, decoded with
  // StripReplyHeaders.
  void WriteCommand(const std::string& command, bool read_to_end,
                    bool strip_length, PdkReplyCallback on_reply) {
    CHECK_LE(command.size(), PdkClientSocket::kMaxCommandLength);
    reply_done_ = std::move(on_reply);
    read_to_end_ = read_to_end;
    strip_length_ = strip_length;
    WriteAll(HexLength(command.size()) + command,
             base::BindSingleUse(&PdkConversation::OnCommandWritten, this));
  }

  // Sends one sync packet as a single buffer; `next` runs with the result.
  void WriteSyncPacket(std::string_view id, uint32_t value,
                       std::string_view payload,
                       net::NetCompletionCallback next) {
    CHECK_EQ(id.size(), 4u);
    std::string packet(id);
    AppendLittleEndian32(value, &packet);
    packet.append(payload);
    WriteAll(std::move(packet), std::move(next));
  }

  // Reads one status word: (0, "OKAY") or (1, "FAIL") for anything else.
  void ReadStatusWord(PdkReplyCallback on_reply) {
    reply_done_ = std::move(on_reply);
    StartReading();
    ContinueStatusWord();
  }

  // Reports and ends the conversation; `this` is gone afterwards.
  void Finish(int32_t result, const std::string& response) {
    PdkReplyCallback callback = std::move(callback_);
    socket_.reset();
    delete this;
    std::move(callback).Run(result, response);
  }

 private:
  void OnStepDone(int result) { std::move(step_done_).Run(result); }

  // Writes all of `bytes`, however many writes that takes.
  void WriteAll(std::string bytes, net::NetCompletionCallback next) {
    const int size = static_cast<int>(bytes.size());
    write_buffer_ = net::ConsumableNetBuffer::Create(
        net::MakeNetBuffer<net::StringNetBuffer>(std::move(bytes)), size);
    step_done_ = std::move(next);
    ContinueWrite();
  }

  void ContinueWrite() {
    while (write_buffer_->size() > 0) {
      const int rv = socket_->Write(
          write_buffer_.get(), write_buffer_->size(),
          base::BindSingleUse(&PdkConversation::OnWriteDone, this),
          net::TrafficAnnotation());
      if (rv == net::ERR_IO_PENDING) return;
      if (rv < 0) return WriteFinished(rv);
      write_buffer_->Consume(rv);
    }
    WriteFinished(net::OK);
  }

  void OnWriteDone(int result) {
    if (result < 0) return WriteFinished(result);
    write_buffer_->Consume(result);
    ContinueWrite();
  }

  void WriteFinished(int result) {
    write_buffer_ = nullptr;
    OnStepDone(result);
  }

  void OnCommandWritten(int result) {
    if (result < 0) return std::move(reply_done_).Run(result, "IO error");
    StartReading();
    if (read_to_end_) {
      ReadToEnd();
    } else {
      ContinueStatusWord();
    }
  }

  void StartReading() {
    read_buffer_ = net::ResizableNetBuffer::Create();
    read_buffer_->SetCapacity(kBufferGrowth);
  }

  std::string_view BytesRead() const {
    std::span<uint8_t> bytes = read_buffer_->SpanBeforeOffset();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // The word may come in pieces: reads go on until four bytes are in.
  void ContinueStatusWord() {
    while (read_buffer_->offset() < static_cast<int>(kOkay.size())) {
      const int rv = socket_->Read(
          read_buffer_.get(), read_buffer_->size(),
          base::BindSingleUse(&PdkConversation::OnStatusWordRead, this));
      if (rv == net::ERR_IO_PENDING) return;
      if (rv <= 0) return StatusWordDone();
      read_buffer_->SetOffset(read_buffer_->offset() + rv);
    }
    StatusWordDone();
  }

  void OnStatusWordRead(int result) {
    if (result <= 0) return StatusWordDone();
    read_buffer_->SetOffset(read_buffer_->offset() + result);
    ContinueStatusWord();
  }

  // Bytes after the first four are not part of the answer.
  void StatusWordDone() {
    const bool okay = base::HasPrefix(BytesRead(), kOkay);
    read_buffer_ = nullptr;
    if (okay) return std::move(reply_done_).Run(0, std::string(kOkay));
    std::move(reply_done_).Run(1, std::string(kFail));
  }

  void ReadToEnd() {
    while (true) {
      if (read_buffer_->size() == 0)
        read_buffer_->SetCapacity(read_buffer_->capacity() + kBufferGrowth);
      const int rv = socket_->Read(
          read_buffer_.get(), read_buffer_->size(),
          base::BindSingleUse(&PdkConversation::OnReadToEnd, this));
      if (rv == net::ERR_IO_PENDING) return;
      if (rv <= 0) return ReadToEndDone(rv);
      read_buffer_->SetOffset(read_buffer_->offset() + rv);
    }
  }

  void OnReadToEnd(int result) {
    if (result <= 0) return ReadToEndDone(result);
    read_buffer_->SetOffset(read_buffer_->offset() + result);
    ReadToEnd();
  }

  void ReadToEndDone(int result) {
    if (result < 0) {
      VLOG(3) << "IO error";
      read_buffer_ = nullptr;
      return std::move(reply_done_).Run(result, "IO error");
    }
    std::string reply(BytesRead());
    read_buffer_ = nullptr;
    std::string payload;
    const int32_t status =
        StripReplyHeaders(std::move(reply), strip_length_, &payload);
    std::move(reply_done_).Run(status, payload);
  }

  std::unique_ptr<net::StreamSocket> socket_;
  const int32_t port_;
  PdkReplyCallback callback_;

  // The step in progress: a connect or a whole write.
  net::NetCompletionCallback step_done_;
  net::NetBufferRef<net::ConsumableNetBuffer> write_buffer_;

  // The reply being read.
  PdkReplyCallback reply_done_;
  net::NetBufferRef<net::ResizableNetBuffer> read_buffer_;
  bool read_to_end_ = false;
  bool strip_length_ = false;
};

// Sends a list of queries on one connection; only the last one's reply is
// read to the end and reported.
class PdkQueryRunner : public PdkConversation {
 public:
  PdkQueryRunner(int32_t port, std::vector<std::string> queries,
                 PdkReplyCallback callback)
      : PdkConversation(port, std::move(callback)),
        queries_(std::move(queries)) {}

  void Start() {
    ConnectToServer(base::BindSingleUse(&PdkQueryRunner::IssueNextQuery, this));
  }

 private:
  void IssueNextQuery(int result) {
    if (result < 0) return Finish(result, std::string());
    const std::string& query = queries_[index_];
    if (query.size() > PdkClientSocket::kMaxCommandLength)
      return Finish(net::ERR_MSG_TOO_BIG, std::string());
    const bool last = index_ + 1 == queries_.size();
    WriteCommand(query, last, !base::HasPrefix(query, "shell:"),
                 base::BindSingleUse(&PdkQueryRunner::OnQueryReply, this));
  }

  // The reply to a query before the last is not examined.
  void OnQueryReply(int32_t result, const std::string& response) {
    ++index_;
    if (index_ < queries_.size()) return IssueNextQuery(net::OK);
    Finish(result, response);
  }

  const std::vector<std::string> queries_;
  size_t index_ = 0;
};

// Pushes one file: select the device, enter sync mode, SEND, DATA chunks,
// DONE, then the server's status word.
class PdkFileTransfer : public PdkConversation {
 public:
  PdkFileTransfer(int32_t port, std::string serial, std::string device_path,
                  std::string content, PdkReplyCallback callback)
      : PdkConversation(port, std::move(callback)),
        serial_(std::move(serial)),
        device_path_(std::move(device_path)),
        content_(std::move(content)) {}

  void Start() {
    ConnectToServer(base::BindSingleUse(&PdkFileTransfer::SelectDevice, this));
  }

 private:
  // A negative result ends the conversation; a "FAIL" word does not.
  bool ContinueIfNoError(int result) {
    if (result >= 0) return true;
    Finish(result, std::string());
    return false;
  }

  void SelectDevice(int result) {
    if (!ContinueIfNoError(result)) return;
    WriteCommand("host:transport:" + serial_, false, false,
                 base::BindSingleUse(&PdkFileTransfer::EnterSyncMode, this));
  }

  void EnterSyncMode(int32_t result, const std::string&) {
    if (!ContinueIfNoError(result)) return;
    WriteCommand("sync:", false, false,
                 base::BindSingleUse(&PdkFileTransfer::SendHeader, this));
  }

  void SendHeader(int32_t result, const std::string&) {
    if (!ContinueIfNoError(result)) return;
    const std::string payload =
        device_path_ + "," + std::to_string(PdkClientSocket::kPushedFileMode);
    WriteSyncPacket("SEND", static_cast<uint32_t>(payload.size()), payload,
                    base::BindSingleUse(&PdkFileTransfer::SendContent, this));
  }

  void SendContent(int result) {
    if (!ContinueIfNoError(result)) return;
    if (sent_ < content_.size()) {
      const size_t length =
          std::min(PdkClientSocket::kMaxSyncDataLength, content_.size() - sent_);
      std::string_view chunk(content_.data() + sent_, length);
      sent_ += length;
      return WriteSyncPacket(
          "DATA", static_cast<uint32_t>(length), chunk,
          base::BindSingleUse(&PdkFileTransfer::SendContent, this));
    }
    const uint32_t now = static_cast<uint32_t>(
        (base::WallClockNow() - base::WallTime::UnixEpoch()).InSeconds());
    WriteSyncPacket("DONE", now, std::string_view(),
                    base::BindSingleUse(&PdkFileTransfer::ReadFinalStatus, this));
  }

  void ReadFinalStatus(int result) {
    if (result < 0) return Finish(result, "IO error");
    ReadStatusWord(base::BindSingleUse(&PdkFileTransfer::OnFinalStatus, this));
  }

  void OnFinalStatus(int32_t result, const std::string& response) {
    Finish(result, response);
  }

  const std::string serial_;
  const std::string device_path_;
  const std::string content_;
  size_t sent_ = 0;
};

}  // namespace

int32_t StripReplyHeaders(std::string reply, bool strip_length,
                             std::string* payload) {
  std::string_view text(reply);
  int32_t status = 1;
  if (base::HasPrefix(text, kOkay)) {
    text.remove_prefix(kOkay.size());
    status = 0;
  }
  if (base::HasPrefix(text, kFail)) {
    text.remove_prefix(kFail.size());
    status = 1;
  }
  if (base::HasPrefix(text, kOkay)) {
    VLOG(3) << "PDK server responded with \"OKAYOKAY\" instead of \"OKAY\".";
    text.remove_prefix(kOkay.size());
  }
  if (strip_length && !text.empty()) {
    if (text.size() < 4) {
      VLOG(3) << "Error: PDK server responded without the expected hexstring "
                 "length";
      status = 1;
    } else {
      text.remove_prefix(4);
    }
  }
  payload->assign(text);
  return status;
}

void PdkClientSocket::RunQueries(int32_t port, const std::string& query_list,
                                 PdkReplyCallback callback) {
  std::vector<std::string> queries =
      base::SplitText(query_list, "|", base::WhitespaceHandling::kKeepWhitespace,
                      base::SplitResultMode::kDropEmpty);
  if (queries.empty()) {
    std::move(callback).Run(net::ERR_INVALID_ARGUMENT, std::string());
    return;
  }
  (new PdkQueryRunner(port, std::move(queries), std::move(callback)))->Start();
}

void PdkClientSocket::PushFile(int32_t port, const std::string& serial,
                               const std::string& device_path,
                               const std::string& content,
                               PdkReplyCallback callback) {
  (new PdkFileTransfer(port, serial, device_path, content, std::move(callback)))
      ->Start();
}

}  // namespace webdriver
