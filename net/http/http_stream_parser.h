// HttpStreamParser: writes one HTTP/1.x request to a connected socket and
// reads its response back: any number of 1xx header blocks, the final
// headers, then the body (by Content-Length, chunked coding or close).
//
// One parser serves one exchange. A later exchange on the same connection
// gets a new parser over the same read buffer, where the bytes that arrived
// beyond the previous response wait.
//
// Calling order: SendRequest once; ReadResponseHeaders until the response
// holds non-1xx headers; ReadResponseBody until it returns 0 or an error.
// No operation may start while another one is pending.

#ifndef NET_HTTP_HTTP_STREAM_PARSER_H_
#define NET_HTTP_HTTP_STREAM_PARSER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/traffic_annotation.h"
#include "url/canonical_url.h"

namespace net {

class ChunkedBodyDecoder;
class HttpRequestHeaders;
class HttpResponseHeaders;
class StreamSocket;
class UploadDataStream;
struct HttpResponseInfo;

// Bytes beyond a response's Content-Length are thrown away (and the
// connection is not reused) instead of being kept for the next response.
extern const base::Feature kTruncateBodyToContentLength;

// A fixed block with a filled size and a consumed position; the window
// starts at the consumed position and runs to the end of the block.
class SeekableNetBuffer : public NetBuffer {
 public:
  static NetBufferRef<SeekableNetBuffer> Create(int capacity);

  int capacity() const { return capacity_; }
  int filled() const { return size_; }
  int BytesRemaining() const { return size_ - used_; }
  void DidConsume(int bytes);
  void DidAppend(int bytes);
  void Clear();

 private:
  explicit SeekableNetBuffer(int capacity);
  ~SeekableNetBuffer() override;
  void Reposition();

  std::unique_ptr<char[]> block_;
  int capacity_ = 0;
  int size_ = 0;
  int used_ = 0;
};

class HttpStreamParser {
 public:
  static constexpr int kBodySendBufferSize = 16384;
  static constexpr int kChunkHeaderFooterSize = 12;
  static constexpr int kChunkedUploadReadSize =
      kBodySendBufferSize - kChunkHeaderFooterSize;
  static constexpr size_t kMaxMergedHeaderAndBodySize = 1400;
  static constexpr int kHeaderBufInitialSize = 4096;
  static constexpr int kMaxHeaderBufSize = 256 * 1024;
  static constexpr int kMaxBufSize = 2 * 1024 * 1024;
  static constexpr int kHttp09MinimumBytes = 8;

  // `socket` and `upload` are not owned; the socket must outlive the parser
  // unless DetachSocket is called. `read_buf` belongs to the connection.
  HttpStreamParser(StreamSocket* socket, bool connection_is_reused,
                   const url::CanonicalURL& url, std::string method,
                   UploadDataStream* upload, ResizableNetBuffer* read_buf,
                   const SourcedNetLog& net_log);
  HttpStreamParser(const HttpStreamParser&) = delete;
  HttpStreamParser& operator=(const HttpStreamParser&) = delete;
  ~HttpStreamParser();

  [[nodiscard]] int SendRequest(std::string_view request_line,
                                const HttpRequestHeaders& headers,
                                const TrafficAnnotation& traffic_annotation,
                                HttpResponseInfo* response,
                                NetCompletionCallback callback);
  [[nodiscard]] int ConfirmReady(NetCompletionCallback callback);
  [[nodiscard]] int ReadResponseHeaders(NetCompletionCallback callback);
  [[nodiscard]] int ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback);

  bool IsResponseBodyComplete() const;
  bool BodyEndIsKnown() const;
  bool HasBufferedData() const;
  bool CanReuseConnection() const;
  void DetachSocket() { socket_ = nullptr; }
  bool has_socket() const { return socket_ != nullptr; }

  int64_t received_bytes() const { return received_bytes_; }
  int64_t sent_bytes() const { return sent_bytes_; }
  base::MonotonicTime first_response_start_time() const {
    return first_response_start_time_;
  }
  base::MonotonicTime current_response_start_time() const {
    return current_response_start_time_;
  }
  base::MonotonicTime non_informational_response_start_time() const {
    return non_informational_response_start_time_;
  }
  base::MonotonicTime first_early_hints_time() const {
    return first_early_hints_time_;
  }

  // Frames `payload` as one chunk into `output`: the bytes written, or
  // ERR_INVALID_ARGUMENT when the output cannot hold payload plus framing.
  [[nodiscard]] static int EncodeChunk(std::string_view payload,
                                       std::span<char> output);

  // Tests compare both settings of the truncation switch in one process.
  void SetTruncateToContentLengthForTesting(bool truncate) {
    truncate_to_content_length_ = truncate;
  }

 private:
  enum State {
    STATE_NONE,
    STATE_SEND_HEADERS,
    STATE_SEND_HEADERS_COMPLETE,
    STATE_SEND_BODY,
    STATE_SEND_BODY_COMPLETE,
    STATE_SEND_REQUEST_READ_BODY_COMPLETE,
    STATE_SEND_REQUEST_COMPLETE,
    STATE_READ_HEADERS,
    STATE_READ_HEADERS_COMPLETE,
    STATE_READ_BODY,
    STATE_READ_BODY_COMPLETE,
    STATE_DONE,
  };

  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);

  [[nodiscard]] int DoSendHeaders();
  [[nodiscard]] int DoSendHeadersComplete(int result);
  [[nodiscard]] int DoSendBody();
  [[nodiscard]] int DoSendBodyComplete(int result);
  [[nodiscard]] int DoSendRequestReadBodyComplete(int result);
  [[nodiscard]] int DoSendRequestComplete(int result);
  [[nodiscard]] int DoReadHeaders();
  [[nodiscard]] int DoReadHeadersComplete(int result);
  [[nodiscard]] int HandleReadHeaderResult(int result);
  [[nodiscard]] int DoReadBody();
  [[nodiscard]] int DoReadBodyComplete(int result);

  void StartNewHeaderBlock();
  [[nodiscard]] int FindAndParseResponseHeaders(int new_bytes);
  [[nodiscard]] int ParseResponseHeaders(size_t end_offset);
  void CalculateResponseBodySize();
  void KeepBytesAfterHeaders(size_t end_offset);
  [[nodiscard]] int KeepOverreadBytes(int result, int raw_read);
  bool SendRequestBodyFollows() const;
  std::string_view Received() const;
  int64_t BodyBytesDue() const;

  State state_ = STATE_NONE;
  url::CanonicalURL url_;
  std::string method_;
  UploadDataStream* upload_;
  NetBufferRef<ConsumableNetBuffer> request_headers_;
  int request_headers_length_ = 0;
  NetBufferRef<ResizableNetBuffer> read_buf_;
  size_t read_buf_unused_offset_ = 0;
  size_t response_header_start_offset_ = kNotFound;
  int64_t received_bytes_ = 0;
  int64_t sent_bytes_ = 0;
  HttpResponseInfo* response_ = nullptr;
  base::MonotonicTime first_response_start_time_;
  base::MonotonicTime current_response_start_time_;
  base::MonotonicTime non_informational_response_start_time_;
  base::MonotonicTime first_early_hints_time_;
  int64_t response_body_length_ = -1;
  bool response_is_keep_alive_ = false;
  bool parsed_status_line_ = false;
  int64_t response_body_read_ = 0;
  std::unique_ptr<ChunkedBodyDecoder> chunked_decoder_;
  NetBufferRef<NetBuffer> user_read_buf_;
  int user_read_buf_len_ = 0;
  NetCompletionCallback confirm_ready_callback_;
  NetCompletionCallback callback_;
  StreamSocket* socket_;
  const bool connection_is_reused_;
  SourcedNetLog net_log_;
  base::ReusableCallback<void(int)> io_callback_;
  NetBufferRef<SeekableNetBuffer> request_body_read_buf_;
  NetBufferRef<SeekableNetBuffer> request_body_send_buf_;
  bool sent_last_chunk_ = false;
  bool discarded_extra_data_ = false;
  bool truncate_to_content_length_;
  int upload_error_ = OK;
  TrafficAnnotation traffic_annotation_;
  base::WeakHandleFactory<HttpStreamParser> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_HTTP_STREAM_PARSER_H_
