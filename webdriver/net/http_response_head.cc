#include "webdriver/net/http_response_head.h"

#include "base/strings/string_util.h"

namespace webdriver {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return base::LowercaseAscii(a) == base::LowercaseAscii(b);
}

std::string_view Trim(std::string_view text) {
  return base::TrimAsciiWhitespace(text, base::kTrimAll);
}

}  // namespace

int FindEndOfHeaders(std::string_view text, size_t start) {
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    size_t next = i + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') return static_cast<int>(next + 1);
  }
  return -1;
}

std::optional<HttpResponseHead> HttpResponseHead::Parse(std::string_view block) {
  HttpResponseHead head;
  bool first = true;
  while (!block.empty()) {
    size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      if (!base::HasPrefix(line, "HTTP/")) return std::nullopt;
      size_t space = line.find(' ');
      if (space == std::string_view::npos || line.size() < space + 4)
        return std::nullopt;
      int code = 0;
      for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        code = code * 10 + (line[i] - '0');
      }
      head.response_code_ = code;
      continue;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.headers_.emplace_back(std::string(Trim(line.substr(0, colon))),
                               std::string(Trim(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return head;
}

std::optional<std::string> HttpResponseHead::GetHeader(
    std::string_view name) const {
  for (const auto& [header, value] : headers_)
    if (EqualsIgnoringCase(header, name)) return value;
  return std::nullopt;
}

bool HttpResponseHead::ContainsValue(std::string_view name,
                                     std::string_view value) const {
  for (const auto& [header, values] : headers_) {
    if (!EqualsIgnoringCase(header, name)) continue;
    std::string_view rest = values;
    while (true) {
      size_t comma = rest.find(',');
      if (EqualsIgnoringCase(Trim(rest.substr(0, comma)), value)) return true;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return false;
}

}  // namespace webdriver
