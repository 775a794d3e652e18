#include "webdriver/net/http_fetch.h"

#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_source.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/traffic_annotation.h"
#include "webdriver/net/http_response_head.h"
#include "webdriver/net/net_util.h"
#include "webdriver/net/request_context_getter.h"

namespace webdriver {

namespace {

constexpr int32_t kTrafficAnnotation = 3556498;
constexpr int kReadBufferSize = 16384;
// The endpoint's documents are small; anything this large is not one.
constexpr size_t kMaxResponseBytes = size_t{64} << 20;

enum class BodyState { kIncomplete, kComplete, kInvalid };

// Decodes a chunked body read so far.
BodyState DecodeChunked(std::string_view raw, std::string* body) {
  body->clear();
  while (true) {
    size_t line_end = raw.find("\r\n");
    if (line_end == std::string_view::npos) return BodyState::kIncomplete;
    std::string_view size_text = raw.substr(0, line_end);
    size_text = size_text.substr(0, size_text.find(';'));
    uint64_t size = 0;
    if (size_text.empty()) return BodyState::kInvalid;
    for (char c : size_text) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                       (c >= 'A' && c <= 'F');
      if (!hex || size > (uint64_t{1} << 40)) return BodyState::kInvalid;
      const int digit = base::HexDigitValue(c);
      size = size * 16 + static_cast<uint64_t>(digit);
    }
    raw.remove_prefix(line_end + 2);
    if (size == 0) return BodyState::kComplete;
    if (raw.size() < size + 2) return BodyState::kIncomplete;
    body->append(raw.substr(0, size));
    raw.remove_prefix(size + 2);
  }
}

}  // namespace

// One GET over a new TCP connection, on the IO thread. Reports once: the
// status code and body, or nothing on any failure or at the time-out.
class DirectHttpLoader {
 public:
  using Completion =
      base::SingleUseCallback<void(int response_code, std::optional<std::string>)>;

  DirectHttpLoader(const url::CanonicalURL& url, base::TimeDelta timeout,
                   Completion completion)
      : url_(url), completion_(std::move(completion)),
        read_buffer_(net::SizedNetBuffer::Create(kReadBufferSize)) {
    timer_.Start(FROM_HERE, timeout,
                 base::BindSingleUse(&DirectHttpLoader::Fail,
                                     weak_factory_.GetWeakHandle()));
  }

  void Start() {
    const int port = url_.PortOrDefault();
    net::EndpointList endpoints = ResolveHostEndpoints(
        std::string(url_.ComponentView(url::HOST)),
        static_cast<uint16_t>(port < 0 ? 0 : port));
    if (!url_.is_valid() || !url_.IsHttpFamily() || endpoints.empty())
      return Fail();
    socket_ = std::make_unique<net::TcpClientSocket>(endpoints, nullptr,
                                                     net::NetLogSource());
    const int result = socket_->Connect(base::BindSingleUse(
        &DirectHttpLoader::OnConnect, weak_factory_.GetWeakHandle()));
    if (result != net::ERR_IO_PENDING) OnConnect(result);
  }

 private:
  void OnConnect(int result) {
    if (result != net::OK) return Fail();
    std::string host(url_.ComponentView(url::HOST));
    if (url_.IntPort() >= 0) host += ":" + std::to_string(url_.IntPort());
    std::string request = "GET " + url_.PathForRequest() + " HTTP/1.1\r\nHost: " +
                          host + "\r\nUser-Agent: " + kServerUserAgent +
                          "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    const int size = static_cast<int>(request.size());
    write_buffer_ = net::ConsumableNetBuffer::Create(
        net::MakeNetBuffer<net::StringNetBuffer>(std::move(request)), size);
    Write();
  }

  void Write() {
    while (write_buffer_->size() > 0) {
      const int result = socket_->Write(
          write_buffer_.get(), write_buffer_->size(),
          base::BindSingleUse(&DirectHttpLoader::OnWrite,
                              weak_factory_.GetWeakHandle()),
          net::TrafficAnnotation{kTrafficAnnotation});
      if (result == net::ERR_IO_PENDING) return;
      if (result < 0) return Fail();
      write_buffer_->Consume(result);
    }
    Read();
  }

  void OnWrite(int result) {
    if (result < 0) return Fail();
    write_buffer_->Consume(result);
    Write();
  }

  void Read() {
    while (completion_) {
      const int result = socket_->Read(
          read_buffer_.get(), read_buffer_->size(),
          base::BindSingleUse(&DirectHttpLoader::OnRead,
                              weak_factory_.GetWeakHandle()));
      if (result == net::ERR_IO_PENDING) return;
      if (!HandleRead(result)) return;
    }
  }

  void OnRead(int result) {
    if (HandleRead(result)) Read();
  }

  // False once the load is over.
  bool HandleRead(int result) {
    if (result < 0) {
      Fail();
      return false;
    }
    if (result > 0) {
      received_.append(read_buffer_->data(), static_cast<size_t>(result));
      if (received_.size() > kMaxResponseBytes) {
        Fail();
        return false;
      }
    }
    return !TryFinish(/*at_end=*/result == 0);
  }

  // True when the response is complete (or broken) and has been reported.
  bool TryFinish(bool at_end) {
    const int end = FindEndOfHeaders(received_, 0);
    if (end < 0) {
      if (at_end) Fail();
      return at_end;
    }
    std::optional<HttpResponseHead> head =
        HttpResponseHead::Parse(std::string_view(received_).substr(0, end));
    if (!head) {
      Fail();
      return true;
    }
    std::string_view raw_body = std::string_view(received_).substr(end);
    std::string body;
    if (head->ContainsValue("Transfer-Encoding", "chunked")) {
      BodyState state = DecodeChunked(raw_body, &body);
      if (state == BodyState::kIncomplete && !at_end) return false;
      if (state != BodyState::kComplete) {
        Fail();
        return true;
      }
    } else if (std::optional<std::string> length =
                   head->GetHeader("Content-Length")) {
      uint64_t expected = 0;
      if (!base::ParseDecimalUInt64(*length, &expected)) {
        Fail();
        return true;
      }
      if (raw_body.size() < expected) {
        if (at_end) Fail();
        return at_end;
      }
      body = std::string(raw_body.substr(0, expected));
    } else {
      // The body runs to the end of the connection.
      if (!at_end) return false;
      body = std::string(raw_body);
    }
    Finish(head->response_code(), std::move(body));
    return true;
  }

  void Fail() {
    if (completion_) Report(0, std::nullopt);
  }

  void Finish(int response_code, std::string body) {
    Report(response_code, std::move(body));
  }

  void Report(int response_code, std::optional<std::string> body) {
    timer_.Stop();
    if (socket_) socket_->Disconnect();
    // The completion may delete this loader.
    std::move(completion_).Run(response_code, std::move(body));
  }

  const url::CanonicalURL url_;
  Completion completion_;
  std::unique_ptr<net::TcpClientSocket> socket_;
  net::NetBufferRef<net::ConsumableNetBuffer> write_buffer_;
  net::NetBufferRef<net::SizedNetBuffer> read_buffer_;
  std::string received_;
  base::OneShotTimer timer_;
  base::WeakHandleFactory<DirectHttpLoader> weak_factory_{this};
};

namespace {

void OnFetchDone(FetchState* state, int response_code,
                 std::optional<std::string> body) {
  state->success = response_code == 200 && body.has_value();
  if (state->success) *state->response = std::move(*body);
  state->loader.reset();
  state->done.Signal();
}

void FetchOnIOThread(FetchState* state) {
  state->loader = std::make_unique<DirectHttpLoader>(
      state->url, state->timeout, base::BindSingleUse(&OnFetchDone, state));
  state->loader->Start();
}

}  // namespace

URLLoaderFactory::URLLoaderFactory(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner)
    : io_task_runner_(std::move(io_task_runner)) {}

URLLoaderFactory::~URLLoaderFactory() = default;

FetchState::FetchState() = default;

FetchState::~FetchState() = default;

bool Fetch(FetchState* state) {
  if (!state->task_runner->PostTask(
          FROM_HERE, base::BindSingleUse(&FetchOnIOThread, state)))
    return false;
  // The loader's own time-out guarantees that the completion comes.
  state->done.Wait();
  return state->success;
}

bool FetchUrlText(const std::string& url, URLLoaderFactory* factory,
                  std::string* response) {
  FetchState state;
  state.url = url::CanonicalURL(url);
  state.factory = factory;
  state.task_runner = factory->io_task_runner();
  state.response = response;
  return Fetch(&state);
}

}  // namespace webdriver
