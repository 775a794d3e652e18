// HttpRequestHeaders: the header fields a request sends, in the order they
// were first set. Names compare without regard to ASCII case; names and
// values are checked on insertion so that no header can break the framing.

#ifndef NET_HTTP_HTTP_REQUEST_HEADERS_H_
#define NET_HTTP_HTTP_REQUEST_HEADERS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/values.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"

namespace url {
class CanonicalURL;
}

namespace net {

class SourcedNetLog;

// The content codings a request may accept.
enum class ContentCoding : int32_t {
  kBrotli = 0,
  kDeflate = 1,
  kGzip = 2,
  kZstd = 3,
};

class HttpRequestHeaders {
 public:
  using HeaderVector = std::vector<std::pair<std::string, std::string>>;

  // A forward cursor over the pairs. It holds positions into the list, so
  // the list must outlive it and stay unchanged.
  class Cursor {
   public:
    explicit Cursor(const HttpRequestHeaders& headers);

    // The first call stands on the first pair; each later one steps on.
    // True while the cursor stands on a pair.
    bool Advance();
    const std::string& name() const { return current_->first; }
    const std::string& value() const { return current_->second; }

   private:
    bool started_ = false;
    HeaderVector::const_iterator current_;
    HeaderVector::const_iterator end_;
  };

  HttpRequestHeaders();
  HttpRequestHeaders(const HttpRequestHeaders&);
  HttpRequestHeaders& operator=(const HttpRequestHeaders&);
  HttpRequestHeaders(HttpRequestHeaders&&);
  HttpRequestHeaders& operator=(HttpRequestHeaders&&);
  ~HttpRequestHeaders();

  // A name that is an HTTP token and a value without CR, LF or NUL.
  static bool IsValidHeaderName(std::string_view name);
  static bool IsValidHeaderValue(std::string_view value);

  HeaderVector::const_iterator Locate(std::string_view name) const;
  std::optional<std::string> Lookup(std::string_view name) const;
  // Valid until the list changes.
  std::optional<std::string_view> LookupView(std::string_view name) const;
  std::optional<std::string> GetHeader(std::string_view name) const {
    return Lookup(name);
  }

  // Replaces the value of the first header named `name` (any case; the
  // first spelling stays) or appends one. An invalid name or value is the
  // caller's error and stops the process: callers check outside input
  // first.
  void Put(std::string_view name, std::string_view value);
  void Put(std::string_view name, std::string&& value);
  void Put(std::string_view name, const char* value) {
    Put(name, std::string_view(value));
  }
  // Appends only when no header has that name.
  void PutIfAbsent(std::string_view name, std::string_view value);
  // Removes the first header with that name.
  void Erase(std::string_view name);
  void Clear() { headers_.clear(); }
  // Put of every header of `other`, in its order.
  void AddAllFrom(const HttpRequestHeaders& other);

  // Sets "Accept-Encoding" unless the caller did: "identity" for a range
  // request, else the codings that `accepted` (all when absent) allows, br
  // and zstd only when enabled and only to secure or local URLs.
  void AddAcceptEncodingIfMissing(
      const url::CanonicalURL& url,
      const std::optional<std::set<ContentCoding>>& accepted,
      bool enable_brotli, bool enable_zstd);

  // "name: value\r\n" per header, then "\r\n".
  std::string ToWireText() const;
  // {"line": request_line, "headers": ["name: value", ...]}, values
  // redacted for `mode`.
  base::DictValue NetLogParams(std::string_view request_line,
                               NetLogCaptureMode mode) const;

  const HeaderVector& headers() const { return headers_; }
  bool empty() const { return headers_.empty(); }

 private:
  HeaderVector::iterator Find(std::string_view name);

  HeaderVector headers_;
};

// Logs the request line and headers as one entry of `type` while the log
// captures; the parameters are built only then.
void RequestHeadersToNetLog(const SourcedNetLog& net_log, NetLogEventType type,
                            std::string_view request_line,
                            const HttpRequestHeaders& headers);

}  // namespace net

#endif  // NET_HTTP_HTTP_REQUEST_HEADERS_H_
