#include "net/spdy/spdy_http_utils.h"

#include <algorithm>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace net {

constinit const base::Feature kSpdyHeadersToHttpResponseUseBuilder{
    "SpdyHeadersToHttpResponseUseBuilder", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr std::string_view kSpaceAndTab = " \t";

// Calls `visit` with each NUL-separated piece of `value`, in order (one
// empty piece for an empty value); no list is built.
template <typename Visit>
void ForEachNulPiece(std::string_view value, const Visit& visit) {
  size_t start = 0;
  while (true) {
    const size_t nul = value.find('\0', start);
    visit(value.substr(start, nul - start));
    if (nul == std::string_view::npos) return;
    start = nul + 1;
  }
}

std::string_view TrimSpaceAndTab(std::string_view text) {
  size_t begin = text.find_first_not_of(kSpaceAndTab);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpaceAndTab);
  return text.substr(begin, end - begin + 1);
}

bool HasConflictingLocations(const Http2HeaderBlock& headers) {
  const std::string* location = headers.Find("location");
  if (!location) return false;
  const std::string_view first = TrimSpaceAndTab(
      std::string_view(*location).substr(0, location->find('\0')));
  bool conflicting = false;
  ForEachNulPiece(*location, [&](std::string_view piece) {
    if (TrimSpaceAndTab(piece) != first) conflicting = true;
  });
  return conflicting;
}

std::string HostAndOptionalPort(const url::CanonicalURL& url) {
  std::string out(url.ComponentView(url::HOST));
  if (url.IntPort() >= 0) out += ":" + std::to_string(url.IntPort());
  return out;
}

std::string HostWithPort(const url::CanonicalURL& url) {
  return std::string(url.ComponentView(url::HOST)) + ":" +
         std::to_string(url.PortOrDefault());
}

// Request headers that describe one HTTP/1 connection, not the request.
bool IsConnectionSpecific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "host";
}

void AddRequestHeaders(const HttpRequestHeaders& request_headers,
                       bool skip_upgrade, Http2HeaderBlock* headers) {
  for (const auto& [name, value] : request_headers.headers()) {
    std::string lower = base::LowercaseAscii(name);
    if (lower.empty() || lower.front() == ':' || IsConnectionSpecific(lower) ||
        (skip_upgrade && lower == "upgrade")) {
      continue;
    }
    CHECK(!headers->Contains(lower));
    headers->Insert(lower, value);
  }
}

}  // namespace

namespace {

// The status line and one header line per NUL-separated piece, parsed as
// an HTTP/1 block would be (trimmed and validated by the parser).
std::shared_ptr<HttpResponseHeaders> ResponseFromHeaderText(
    const Http2HeaderBlock& headers, const std::string& status) {
  // Room for every line at once (pseudo-headers counted too, an upper
  // bound): the text grows in one step, not several.
  size_t size = 9 + status.size() + 2;
  for (const auto& [name, value] : headers) {
    const auto lines =
        1 + static_cast<size_t>(std::count(value.begin(), value.end(), '\0'));
    size += lines * (name.size() + 2) + value.size();
  }
  std::string raw;
  raw.reserve(size);
  raw.append("HTTP/1.1 ").append(status);
  raw.push_back('\0');
  for (const auto& [key, value] : headers) {
    // A plain name: C++20 lambdas cannot capture a structured binding.
    const auto& name = key;
    if (name.starts_with(':')) continue;
    ForEachNulPiece(value, [&](std::string_view piece) {
      raw.append(name).append(":").append(piece);
      raw.push_back('\0');
    });
  }
  raw.push_back('\0');
  return HttpResponseHeaders::Create(raw);
}

// The same response built header by header, without a text to parse.
std::shared_ptr<HttpResponseHeaders> ResponseFromBuilder(
    const Http2HeaderBlock& headers, const std::string& status) {
  // The builder reads the leading digits of the status and takes 200 when
  // there are none.
  HttpResponseHeaders::Builder builder(MakeHttpVersion(1, 1), status);
  for (const auto& [key, value] : headers) {
    const auto& name = key;
    if (name.starts_with(':')) continue;
    ForEachNulPiece(value, [&](std::string_view piece) {
      builder.AddHeader(name, TrimSpaceAndTab(piece));
    });
  }
  return builder.Build();
}

}  // namespace

NetError Http2HeadersToResponse(const Http2HeaderBlock& headers,
                                HttpResponseInfo* response) {
  const std::string* status = headers.Find(":status");
  if (!status) return ERR_INCOMPLETE_HTTP2_HEADERS;
  // Two different redirect targets in one response may smuggle a second
  // response past whatever looks at the first. The block is checked before
  // either form is built, so both refuse exactly the same responses.
  if (HasConflictingLocations(headers)) {
    return ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION;
  }
  response->headers =
      base::IsFeatureEnabled(kSpdyHeadersToHttpResponseUseBuilder)
          ? ResponseFromBuilder(headers, *status)
          : ResponseFromHeaderText(headers, *status);
  response->was_fetched_via_spdy = true;
  return OK;
}

std::string PriorityFieldValue(NetRequestPriority priority, bool incremental) {
  int urgency = 5 - static_cast<int>(priority);
  CHECK(urgency >= 0 && urgency <= 7);
  std::string out;
  if (urgency != 3) out = "u=" + std::to_string(urgency);
  if (incremental) out += out.empty() ? "i" : ", i";
  return out;
}

void RequestToHttp2Headers(const HttpRequestInfo& info,
                           std::optional<NetRequestPriority> priority,
                           const HttpRequestHeaders& request_headers,
                           Http2HeaderBlock* headers) {
  headers->Insert(":method", info.method);
  if (info.method == "CONNECT") {
    headers->Insert(":authority", HostWithPort(info.url));
  } else {
    headers->Insert(":authority", HostAndOptionalPort(info.url));
    headers->Insert(":scheme", info.url.ComponentView(url::SCHEME));
    headers->Insert(":path", info.url.PathForRequest());
  }
  AddRequestHeaders(request_headers, /*skip_upgrade=*/false, headers);
  if (priority && !headers->Contains("priority")) {
    std::string value =
        PriorityFieldValue(*priority, info.priority_incremental);
    if (!value.empty()) headers->Insert("priority", value);
  }
}

void RequestToHttp2HeadersForExtendedConnect(
    const HttpRequestInfo& info, std::optional<NetRequestPriority> priority,
    std::string_view protocol, const HttpRequestHeaders& request_headers,
    Http2HeaderBlock* headers) {
  CHECK(info.method == "CONNECT");
  headers->Insert(":scheme", info.url.ComponentView(url::SCHEME));
  headers->Insert(":path", info.url.PathForRequest());
  headers->Insert(":protocol", protocol);
  RequestToHttp2Headers(info, priority, request_headers, headers);
  headers->Insert(":authority", HostAndOptionalPort(info.url));
}

void RequestToHttp2HeadersForWebSocket(
    const url::CanonicalURL& url, const HttpRequestHeaders& request_headers,
    Http2HeaderBlock* headers) {
  headers->Insert(":method", "CONNECT");
  headers->Insert(":authority", HostAndOptionalPort(url));
  headers->Insert(":scheme", "https");
  headers->Insert(":path", url.PathForRequest());
  headers->Insert(":protocol", "websocket");
  AddRequestHeaders(request_headers, /*skip_upgrade=*/true, headers);
}

}  // namespace net
