/*
 * Keeps request headers as an ordered list of name and value pairs and turns that list into wire
 * text or log parameters. Every insertion passes one check that stops the process on a bad name or
 * value, so the output methods can join the strings without escaping. The list grows only after a
 * search found no match, which keeps each name unique regardless of case. Lookups are plain walks
 * from the front.
 */
#include "net/http/http_request_headers.h"

#include <algorithm>

#include "base/check.h"
#include "base/strings/string_util.h"
#include "net/base/url_util.h"
#include "net/http/http_log_util.h"
#include "net/http/http_util.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"

namespace net {

namespace {

// Most header lists hold a handful of fields: room for them at the first
// one spares the list its growth steps on every request.
constexpr size_t kTypicalFieldCount = 8;

template <typename Fields>
void ReserveTypical(Fields& fields) {
  // Only a list without any storage gets room here; one that has some grows by the vector's own
  // rule.
  if (fields.capacity() == 0) fields.reserve(kTypicalFieldCount);
}

}  // namespace

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The sizes must match because a prefix test alone would take "Accept-Encoding" for "Accept".
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

void CheckHeader(std::string_view name, std::string_view value) {
  CHECK(HttpText::IsHeaderName(name)) << "bad header name: " << name;
  // The message carries the name but not the value, which may be a cookie or a credential.
  CHECK(HttpText::IsHeaderValue(value)) << "bad value for header " << name;
}

}  // namespace

HttpRequestHeaders::Cursor::Cursor(const HttpRequestHeaders& headers)
    : current_(headers.headers_.begin()), end_(headers.headers_.end()) {}

bool HttpRequestHeaders::Cursor::Advance() {
  // The first call must not step, as begin() is already the first pair. For an empty list begin()
  // equals end(), so that call returns false.
  if (!started_) {
    started_ = true;
    return current_ != end_;
  }
  // Calls after the end keep returning false; stepping past end() would be undefined behaviour.
  if (current_ == end_) return false;
  ++current_;
  return current_ != end_;
}

HttpRequestHeaders::HttpRequestHeaders() = default;
HttpRequestHeaders::HttpRequestHeaders(const HttpRequestHeaders&) = default;
HttpRequestHeaders& HttpRequestHeaders::operator=(const HttpRequestHeaders&) =
    default;
HttpRequestHeaders::HttpRequestHeaders(HttpRequestHeaders&&) = default;
HttpRequestHeaders& HttpRequestHeaders::operator=(HttpRequestHeaders&&) =
    default;
HttpRequestHeaders::~HttpRequestHeaders() = default;

bool HttpRequestHeaders::IsValidHeaderName(std::string_view name) {
  return HttpText::IsHeaderName(name);
}

bool HttpRequestHeaders::IsValidHeaderValue(std::string_view value) {
  return HttpText::IsHeaderValue(value);
}

// Gives end() when the name is absent. An insertion or removal may invalidate the iterator.
HttpRequestHeaders::HeaderVector::const_iterator HttpRequestHeaders::Locate(
    std::string_view name) const {
  return std::find_if(headers_.begin(), headers_.end(),
                      [name](const auto& h) { return SameName(h.first, name); });
}

HttpRequestHeaders::HeaderVector::iterator HttpRequestHeaders::Find(
    std::string_view name) {
  return std::find_if(headers_.begin(), headers_.end(),
                      [name](const auto& h) { return SameName(h.first, name); });
}

std::optional<std::string> HttpRequestHeaders::Lookup(
    std::string_view name) const {
  // The result is a copy, so unlike the view it stays good after the list changes.
  std::optional<std::string_view> view = LookupView(name);
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::string_view> HttpRequestHeaders::LookupView(
    std::string_view name) const {
  auto it = Locate(name);
  if (it == headers_.end()) return std::nullopt;
  return std::string_view(it->second);
}

void HttpRequestHeaders::Put(std::string_view name, std::string_view value) {
  Put(name, std::string(value));
}

// The other overloads end here with a string of their own, so a replaced or new value is moved
// into the list and not copied again.
void HttpRequestHeaders::Put(std::string_view name, std::string&& value) {
  // Has to run before the move below, while `value` still holds its text.
  CheckHeader(name, value);
  auto it = Find(name);
  if (it != headers_.end()) {
    // Only the value changes: the pair keeps its place and the spelling of the first insertion.
    it->second = std::move(value);
  } else {
    ReserveTypical(headers_);
    headers_.emplace_back(std::string(name), std::move(value));
  }
}

void HttpRequestHeaders::PutIfAbsent(std::string_view name,
                                     std::string_view value) {
  // The check runs even when the name is already present, so a bad value stops the process in both
  // cases.
  CheckHeader(name, value);
  if (Locate(name) == headers_.end()) {
    ReserveTypical(headers_);
    headers_.emplace_back(std::string(name), std::string(value));
  }
}

void HttpRequestHeaders::Erase(std::string_view name) {
  auto it = Find(name);
  if (it != headers_.end()) headers_.erase(it);
}

void HttpRequestHeaders::AddAllFrom(const HttpRequestHeaders& other) {
  // On a clash the value of `other` wins: "X-Three: 3" here and "x-three: 33" there leave
  // "X-Three: 33".
  for (const auto& [name, value] : other.headers_) Put(name, value);
}

void HttpRequestHeaders::AddAcceptEncodingIfMissing(
    const url::CanonicalURL& url,
    const std::optional<std::set<ContentCoding>>& accepted, bool enable_brotli,
    bool enable_zstd) {
  // Presence alone counts, so a header that was set to an empty value is kept too.
  if (Locate("Accept-Encoding") != headers_.end()) return;
  if (Locate("Range") != headers_.end()) {
    // A range is asked of the unencoded body.
    Put("Accept-Encoding", "identity");
    return;
  }
  // No set at all allows every coding, while an empty set allows none.
  auto allowed = [&accepted](ContentCoding coding) {
    return !accepted || accepted->contains(coding);
  };
  // Brotli and zstd only where no middlebox can mangle them.
  const bool secure_or_local =
      url.HasSecureTransportScheme() || IsLocalhostUrl(url);
  // At most four names: a text of its own, without a list that grows.
  std::string codings;
  auto add = [&codings](std::string_view coding) {
    if (!codings.empty()) codings.append(", ");
    codings.append(coding);
  };
  // The order of these calls is the order in the header; with everything allowed it reads "gzip,
  // deflate, br, zstd".
  if (allowed(ContentCoding::kGzip)) add("gzip");
  if (allowed(ContentCoding::kDeflate)) add("deflate");
  if (enable_brotli && secure_or_local && allowed(ContentCoding::kBrotli))
    add("br");
  if (enable_zstd && secure_or_local && allowed(ContentCoding::kZstd))
    add("zstd");
  // When nothing is left, for instance only zstd accepted but not enabled, no header is added at
  // all.
  if (!codings.empty()) Put("Accept-Encoding", std::move(codings));
}

std::string HttpRequestHeaders::ToWireText() const {
  std::string text;
  // The request line is not part of this text. An empty value still gives a full line, "Y: \r\n".
  for (const auto& [name, value] : headers_)
    base::AppendStrings(&text, {name, ": ", value, "\r\n"});
  text.append("\r\n");
  return text;
}

base::DictValue HttpRequestHeaders::NetLogParams(std::string_view request_line,
                                                 NetLogCaptureMode mode) const {
  base::ListValue lines;
  // Redaction works on a copy for the log; the stored values do not change.
  for (const auto& [name, value] : headers_) {
    lines.AppendStringView(base::ConcatStrings(
        {name, ": ", RedactHeaderForNetLog(mode, name, value)}));
  }
  base::DictValue dict;
  dict.SetStringView("line", request_line);
  dict.SetList("headers", std::move(lines));
  return dict;
}

void RequestHeadersToNetLog(const SourcedNetLog& net_log, NetLogEventType type,
                            std::string_view request_line,
                            const HttpRequestHeaders& headers) {
  if (!net_log.IsCapturing()) return;
  // The parameters depend on the mode, so they are built inside the callback from the mode it is
  // given. The captures are references and hold only for the length of this call.
  net_log.net_log()->AddEntry(
      type, net_log.source(), NetLogEventPhase::NONE,
      [&](NetLogCaptureMode mode) {
        return headers.NetLogParams(request_line, mode);
      });
}

}  // namespace net
