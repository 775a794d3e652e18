#include "net/server/server_request.h"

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

std::string_view ServerRequest::GetHeaderView(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

bool ServerRequest::HasHeaderValue(std::string_view name,
                                   std::string_view value) const {
  auto it = headers.find(name);
  if (it == headers.end()) return false;
  // Item by item in place: asked for every request, so nothing is copied.
  std::string_view rest = it->second;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view item =
        base::TrimChars(rest.substr(0, comma), " \t", base::kTrimAll);
    if (!item.empty() && item.size() == value.size() &&
        base::HasPrefix(item, value, base::CaseSensitivity::kInsensitiveAscii))
      return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace net
