#include "net/server/server_request.h"

#include "base/strings/string_split.h"
#include "base/strings/string_util.h"

namespace net {

ServerRequest::ServerRequest() = default;
ServerRequest::ServerRequest(const ServerRequest&) = default;
ServerRequest::ServerRequest(ServerRequest&&) noexcept = default;
ServerRequest& ServerRequest::operator=(const ServerRequest&) = default;
ServerRequest& ServerRequest::operator=(ServerRequest&&) noexcept = default;
ServerRequest::~ServerRequest() = default;

std::string ServerRequest::GetHeaderValue(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool ServerRequest::HasHeaderValue(std::string_view name,
                                   std::string_view value) const {
  auto it = headers.find(name);
  if (it == headers.end()) return false;
  std::string lowered = base::LowercaseAscii(it->second);
  for (std::string_view item :
       base::SplitTextViews(lowered, ",", base::WhitespaceHandling::kKeepWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    if (base::TrimChars(item, " \t", base::kTrimAll) == value) return true;
  }
  return false;
}

}  // namespace net
