#include "net/http/http_request_headers.h"

#include <algorithm>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace net {

namespace {

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) {
  return base::LowercaseAscii(a) == base::LowercaseAscii(b);
}

}  // namespace

HttpRequestHeaders::HttpRequestHeaders() = default;
HttpRequestHeaders::HttpRequestHeaders(const HttpRequestHeaders&) = default;
HttpRequestHeaders& HttpRequestHeaders::operator=(const HttpRequestHeaders&) =
    default;
HttpRequestHeaders::HttpRequestHeaders(HttpRequestHeaders&&) = default;
HttpRequestHeaders& HttpRequestHeaders::operator=(HttpRequestHeaders&&) =
    default;
HttpRequestHeaders::~HttpRequestHeaders() = default;

bool HttpRequestHeaders::IsValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
}

bool HttpRequestHeaders::IsValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

void HttpRequestHeaders::Put(std::string_view name, std::string_view value) {
  CHECK(IsValidHeaderName(name)) << "bad header name: " << name;
  CHECK(IsValidHeaderValue(value)) << "bad value for header " << name;
  auto it = Find(name);
  if (it != headers_.end()) {
    it->second = std::string(value);
  } else {
    headers_.emplace_back(std::string(name), std::string(value));
  }
}

std::optional<std::string> HttpRequestHeaders::GetHeader(
    std::string_view name) const {
  auto it = Find(name);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

HttpRequestHeaders::HeaderVector::iterator HttpRequestHeaders::Find(
    std::string_view name) {
  return std::find_if(headers_.begin(), headers_.end(),
                      [name](const auto& h) { return SameName(h.first, name); });
}

HttpRequestHeaders::HeaderVector::const_iterator HttpRequestHeaders::Find(
    std::string_view name) const {
  return std::find_if(headers_.begin(), headers_.end(),
                      [name](const auto& h) { return SameName(h.first, name); });
}

}  // namespace net
