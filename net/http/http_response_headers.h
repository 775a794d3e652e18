// HttpResponseHeaders: the status line and header fields of one response,
// kept as one normalised block with an index of value ranges into it.
//
// The block is the status line ("HTTP/<major>.<minor> <code>[ <reason>]")
// and the header lines, each ended by NUL, then one more NUL. List headers
// are indexed value by value: a line "A: x, y" gives an entry for "x" that
// carries the name and a continuation entry for "y". Readers return views
// into the block; editors rebuild and reparse it.

#ifndef NET_HTTP_HTTP_RESPONSE_HEADERS_H_
#define NET_HTTP_HTTP_RESPONSE_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"

namespace base {
class SerialBuffer;
class SerialBufferReader;
}  // namespace base

namespace net {

class SourcedNetLog;

// Major in the upper 16 bits, minor in the lower; compares as an integer.
using HttpVersion = uint32_t;
constexpr HttpVersion MakeHttpVersion(uint16_t major, uint16_t minor) {
  return (uint32_t{major} << 16) | minor;
}

// What FilteredText leaves out.
enum PersistOptions : int32_t {
  kPersistRaw = -1,  // The block unchanged.
  kPersistDiscardCookies = 1,
  kPersistDiscardChallenges = 2,
  kPersistDiscardHopByHop = 4,
  kPersistDiscardNoCacheListed = 8,
  kPersistDiscardRanges = 16,
  kPersistDiscardSecurityState = 32,
};

// How long a stored response is fresh after its Date, and how much longer
// it may be served while it is revalidated in the background.
struct FreshnessLifetimes {
  base::TimeDelta freshness;
  base::TimeDelta staleness;
};

struct CacheControlDirectives {
  bool must_revalidate = false;
  std::optional<base::TimeDelta> max_age;
  std::optional<base::TimeDelta> stale_while_revalidate;
};

enum class ValidationType : int32_t {
  kNone = 0,
  kAsynchronous = 1,
  kSynchronous = 2,
};

// Digits alone, spaces around allowed, clamped so that the seconds never
// overflow a TimeDelta.
std::optional<base::TimeDelta> ParseDeltaSeconds(std::string_view text);

// "set-cookie", "set-cookie2" and "clear-site-data", in any case.
bool IsCookieHeaderName(std::string_view name);

class HttpResponseHeaders {
 public:
  // Collects a response from parts (an HTTP/2 or QUIC header list). The
  // views must stay valid until Build.
  class Builder {
   public:
    Builder(HttpVersion version, std::string_view status);
    Builder& AddHeader(std::string_view name, std::string_view value) {
      headers_.emplace_back(name, value);
      return *this;
    }
    std::shared_ptr<HttpResponseHeaders> Build();

   private:
    HttpVersion version_;
    std::string_view status_;
    std::vector<std::pair<std::string_view, std::string_view>> headers_;
  };

  // Parses a block in the NUL-separated form of HttpText::JoinRawHeaderBlock
  // and counts a known status code in "Net.HttpResponseCode2".
  explicit HttpResponseHeaders(std::string_view raw);
  HttpResponseHeaders(const HttpResponseHeaders&);
  HttpResponseHeaders& operator=(const HttpResponseHeaders&);
  ~HttpResponseHeaders();

  static std::shared_ptr<HttpResponseHeaders> Create(std::string_view raw);
  // Parses like Create but counts nothing: for a block that copies headers
  // already counted where they arrived (carried over IPC, re-read from a
  // response head) and for headers the stack makes up itself, so that one
  // response is counted once.
  static std::shared_ptr<HttpResponseHeaders> CreateUncounted(
      std::string_view raw);
  // From CRLF text; none when it holds a NUL or exceeds 2^31 - 1 bytes.
  static std::shared_ptr<HttpResponseHeaders> TryCreate(std::string_view text);
  // Reads the string Persist wrote and parses it (not counted in the
  // histogram: the response was counted when it arrived). When no string
  // can be read the result is empty, with response code -1.
  static std::shared_ptr<HttpResponseHeaders> FromSerialBuffer(
      base::SerialBufferReader* reader);

  int32_t response_code() const { return response_code_; }
  HttpVersion version() const { return version_; }
  std::string StatusLine() const;
  std::string StatusText() const;

  // Lookups: names in any ASCII case; continuations never match a name.
  std::optional<size_t> Locate(size_t start, std::string_view name) const;
  bool Contains(std::string_view name) const;
  // The value after `*position` (0 or none to start); advances it.
  std::optional<std::string_view> NextValue(size_t* position,
                                            std::string_view name) const;
  [[nodiscard]] bool NextValueText(size_t* position, std::string_view name,
                                   std::string* value) const;
  bool ContainsValue(std::string_view name, std::string_view value) const;
  // The next line: its name and its whole value text (all continuations).
  [[nodiscard]] bool NextLine(size_t* position, std::string_view* name,
                              std::string_view* value) const;
  // Every line of the name, values joined with ", ".
  std::optional<std::string> JoinedValue(std::string_view name) const;
  std::optional<std::string> GetNormalizedHeader(std::string_view name) const {
    return JoinedValue(name);
  }
  // The first value as a non-negative decimal.
  std::optional<int64_t> Int64Value(std::string_view name) const;
  std::optional<int64_t> BodyLength() const {
    return Int64Value("content-length");
  }
  [[nodiscard]] bool PartialContentRange(int64_t* first, int64_t* last,
                                         int64_t* instance_length) const;
  bool IsChunked() const;
  bool IsKeepAlive() const;
  // For 301, 302, 303, 307 and 308: the first non-empty Location, non-ASCII
  // bytes percent-escaped.
  [[nodiscard]] bool RedirectTarget(std::string* location) const;
  void MediaTypeAndCharset(std::string* mime_type, std::string* charset) const;
  // Lower-cased; false when empty.
  [[nodiscard]] bool MediaType(std::string* mime_type) const;
  [[nodiscard]] bool Charset(std::string* charset) const;
  bool HasStrongEntityValidators() const;
  // Whether "Activate-Storage-Access: retry" allows this origin (any when
  // "*"; the serialised `expected_origin` when given).
  bool AllowsStorageAccessRetry(
      std::optional<std::string_view> expected_origin) const;

  // Freshness, from Cache-Control, Pragma, Date, Expires and Last-Modified.
  // Times are when the request was sent, when the response arrived and the
  // moment of the use in question.
  FreshnessLifetimes FreshnessWindows(base::WallTime response_time) const;
  base::TimeDelta CurrentAge(base::WallTime request_time,
                             base::WallTime response_time,
                             base::WallTime current_time) const;
  ValidationType ValidationNeeded(base::WallTime request_time,
                                  base::WallTime response_time,
                                  base::WallTime current_time) const;
  struct CacheControlDirectives CacheControlDirectives() const;
  // A date-valued header as UTC; "Expires: 0" is the smallest time.
  std::optional<base::WallTime> TimeValue(std::string_view name) const;
  std::optional<base::WallTime> DateValue() const { return TimeValue("Date"); }
  std::optional<base::TimeDelta> AgeValue() const;

  // Editing. Each rebuilds the block, so earlier positions go stale.
  // Append and Put do not check their text: callers pass their own.
  void Append(std::string_view name, std::string_view value);
  void Erase(std::string_view name);
  // The name the private-state-token code uses for Erase.
  void RemoveHeader(std::string_view name) { Erase(name); }
  void EraseAll(const std::set<std::string>& names);
  void Put(std::string_view name, std::string_view value);
  void SetStatusLine(std::string_view status_line);
  void ApplyByteRange(int64_t first, int64_t last, int64_t instance_size,
                      bool replace_status);
  // Takes the end-to-end headers of a 304 or 206 answer over ours.
  void MergeRevalidation(const HttpResponseHeaders& newer);

  const std::string& raw_headers() const { return raw_; }
  // Writes the block (kPersistRaw) or FilteredText(options) as one string.
  void Persist(base::SerialBuffer* buffer, int32_t options) const;
  // The block without the headers that `options` (not kPersistRaw) names.
  std::string FilteredText(int32_t options) const;
  std::string TextWithoutCookies() const {
    return FilteredText(kPersistDiscardCookies);
  }
  // {"headers": [status line, "name: value", ...]}, values redacted for
  // `mode`.
  base::DictValue NetLogParams(NetLogCaptureMode mode) const;

 private:
  struct ParsedHeader {
    bool is_continuation() const { return name_begin == name_end; }
    size_t name_begin, name_end, value_begin, value_end;
  };

  HttpResponseHeaders() = default;

  void Parse(std::string_view input);
  void ParseStatusLine(std::string_view line, bool has_headers);
  void AddValueRanges(size_t name_begin, size_t name_end, size_t value_begin,
                      size_t value_end);
  void FromParts(HttpVersion version, std::string_view status,
                 const std::vector<std::pair<std::string_view,
                                             std::string_view>>& headers);
  void RebuildWith(std::string block, const std::set<std::string>& drop);
  // The index after the last continuation of the header at `i`.
  size_t HeaderEnd(size_t i) const;
  std::string_view NameOf(size_t i) const;
  // Raw text from the header's name to the end of its last value.
  std::string_view LineText(size_t i) const;

  std::vector<ParsedHeader> parsed_;
  std::string raw_;
  int32_t response_code_ = -1;
  HttpVersion version_ = 0;
};

void ResponseHeadersToNetLog(const SourcedNetLog& net_log, NetLogEventType type,
                             const HttpResponseHeaders& headers);

}  // namespace net

#endif  // NET_HTTP_HTTP_RESPONSE_HEADERS_H_
