#include "net/http/http_response_headers.h"

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"

namespace net {

HttpResponseHeaders::HttpResponseHeaders(int32_t response_code)
    : response_code_(response_code) {}
HttpResponseHeaders::HttpResponseHeaders(const HttpResponseHeaders&) = default;
HttpResponseHeaders& HttpResponseHeaders::operator=(
    const HttpResponseHeaders&) = default;
HttpResponseHeaders::~HttpResponseHeaders() = default;

void HttpResponseHeaders::AddHeader(std::string_view name,
                                    std::string_view value) {
  lines_.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> HttpResponseHeaders::GetNormalizedHeader(
    std::string_view name) const {
  const std::string wanted = base::LowercaseAscii(name);
  for (const auto& [line_name, value] : lines_) {
    if (base::LowercaseAscii(line_name) == wanted) {
      return std::string(base::TrimAsciiWhitespace(value, base::kTrimAll));
    }
  }
  return std::nullopt;
}

bool HttpResponseHeaders::MediaType(std::string* media_type) const {
  std::optional<std::string> value = GetNormalizedHeader("content-type");
  if (!value) return false;
  std::string_view type(*value);
  type = type.substr(0, type.find(';'));
  type = base::TrimAsciiWhitespace(type, base::kTrimAll);
  // A media type is "type/subtype"; anything else names none.
  const size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 ||
      slash + 1 == type.size()) {
    return false;
  }
  *media_type = base::LowercaseAscii(type);
  return true;
}

std::optional<int64_t> HttpResponseHeaders::BodyLength() const {
  std::optional<std::string> value = GetNormalizedHeader("content-length");
  if (!value || value->empty() || (*value)[0] == '+' || (*value)[0] == '-') {
    return std::nullopt;
  }
  int64_t length;
  if (!base::ParseDecimalInt64(*value, &length)) return std::nullopt;
  return length;
}

}  // namespace net
