/*
 * Decides whether a server's answer switches a connection to WebSocket, and writes the request's
 * list headers. HTTP/1.1 answers and HTTP/2 or HTTP/3 answers have separate entry points, which
 * meet in the shared sub-protocol and extension checks. The caller fills a WebSocketHandshakeCheck
 * with what was requested; the checks write the accepted values and the outcome back into it. A
 * refusal passes its text to the reporter first, then sets the result, then returns a net error.
 * Statuses 401 and 407 return OK with the check object untouched, so OK alone does not mean
 * connected.
 */
#include "net/websockets/client/websocket_handshake_checks.h"

#include <algorithm>

#include "base/metrics/histogram_functions.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/websockets/websocket_extension.h"

namespace net {

namespace {

using Result = WebSocketHandshakeResult;

constexpr char kFailurePrefix[] = "Error during WebSocket handshake: ";

// The separator depends on what has been written so far: {"chat", "superchat"} gives "chat,
// superchat", and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

void Report(WebSocketHandshakeCheck* check, const std::string& message,
            int net_error, std::optional<int> response_code) {
  // Calling an empty std::function throws, so a check without a reporter is let through silently.
  if (check->report_handshake_failure)
    check->report_handshake_failure(message, net_error, response_code);
}

// The header checks of an accepted HTTP/1.1 status; the failure detail and
// the result to record on failure.
bool CheckUpgradeHeaders(const HttpResponseHeaders& headers,
                         WebSocketHandshakeCheck* check, std::string* detail,
                         Result* failed) {
  // Filled before the first check because the last one writes through `&*check->extensions`. It is
  // therefore set after a refusal too, and its presence says nothing about success.
  check->extensions.emplace();
  // `*failed` is moved on ahead of each step, so an early return leaves the result of the step
  // that refused. On success it still holds kFailedExtensions and the caller must ignore it.
  std::string value;
  *failed = Result::kFailedUpgradeHeader;
  if (!SingleHeaderFailureText(
          ReadSingleResponseHeader(headers, "Upgrade", &value), "Upgrade",
          detail)) {
    return false;
  }
  // The whole value is compared without regard to case: "WEBSOCKET" passes, "websockets" does not.
  // The failure text quotes the value as received.
  if (base::LowercaseAscii(value) != "websocket") {
    *detail = "'Upgrade' header value is not 'WebSocket': " + value;
    return false;
  }
  *failed = Result::kFailedAccept;
  if (!SingleHeaderFailureText(
          ReadSingleResponseHeader(headers, "Sec-WebSocket-Accept", &value),
          "Sec-WebSocket-Accept", detail)) {
    return false;
  }
  // An exact comparison, since the accept value is base64 and its letter case carries data.
  if (value != check->expected_accept) {
    *detail = "Incorrect 'Sec-WebSocket-Accept' header value";
    return false;
  }
  *failed = Result::kFailedConnectionHeader;
  if (!headers.Contains("Connection")) {
    *detail = "'Connection' header is missing";
    return false;
  }
  // Connection may be a list, unlike Upgrade, so "keep-alive, Upgrade" passes.
  if (!headers.ContainsValue("Connection", "Upgrade")) {
    *detail = "'Connection' header value must contain 'Upgrade'";
    return false;
  }
  *failed = Result::kFailedSubProtocol;
  if (!CheckSubProtocolResponse(headers, check->requested_sub_protocols,
                                &check->accepted_sub_protocol, detail)) {
    return false;
  }
  *failed = Result::kFailedExtensions;
  return CheckExtensionsResponse(headers, &check->accepted_extensions, detail,
                                 &*check->extensions);
}

}  // namespace

SingleHeaderState ReadSingleResponseHeader(const HttpResponseHeaders& headers,
                                           std::string_view name,
                                           std::string* value) {
  size_t position = 0;
  std::optional<std::string_view> first = headers.NextValue(&position, name);
  if (!first) return SingleHeaderState::kMissing;
  *value = std::string(*first);
  // The cursor in `position` carries on after the first value, so this finds a second one on the
  // same line or a later one. `*value` already holds the first value by now; when the header is
  // missing it is left as it was.
  if (headers.NextValue(&position, name)) return SingleHeaderState::kRepeated;
  return SingleHeaderState::kPresentOnce;
}

bool SingleHeaderFailureText(SingleHeaderState state, std::string_view name,
                             std::string* failure) {
  switch (state) {
    case SingleHeaderState::kPresentOnce:
      return true;
    case SingleHeaderState::kMissing:
      *failure = "'" + std::string(name) + "' header is missing";
      return false;
    case SingleHeaderState::kRepeated:
      *failure = "'" + std::string(name) +
                 "' header must not appear more than once in a response";
      return false;
  }
  // Reached only by a value outside the enum; it is refused with `*failure` unchanged.
  return false;
}

void AddHandshakeListHeaders(const std::vector<std::string>& extensions,
                             const std::vector<std::string>& sub_protocols,
                             HttpRequestHeaders* headers) {
  if (!extensions.empty())
    headers->Put("Sec-WebSocket-Extensions", Join(extensions));
  // Joined even for an empty list, because the length is sampled on every call: no sub-protocols
  // records 0, "chat, superchat" records 15.
  const std::string protocols = Join(sub_protocols);
  if (!sub_protocols.empty()) headers->Put("Sec-WebSocket-Protocol", protocols);
  base::RecordHistogramCustomCounts("Net.WebSocket.ProtocolHeaderSize",
                                    static_cast<int32_t>(protocols.size()), 1,
                                    10000, 50);
}

bool CheckSubProtocolResponse(const HttpResponseHeaders& headers,
                              const std::vector<std::string>& requested,
                              std::string* accepted, std::string* failure) {
  // An optional rather than an empty string, so that "no value seen" stays distinct from any value
  // received.
  std::optional<std::string> taken;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             headers.NextValue(&position, "Sec-WebSocket-Protocol")) {
    const std::string v(*value);
    // Tested first, so a second value is refused even if it was requested: "chat, echo" fails for
    // a request of both.
    if (taken) {
      *failure =
          "'Sec-WebSocket-Protocol' header must not appear more than once in "
          "a response";
      return false;
    }
    if (requested.empty()) {
      *failure =
          "Response must not include 'Sec-WebSocket-Protocol' header if not "
          "present in request: " + v;
      return false;
    }
    // Case matters here: "Chat" does not match a requested "chat".
    if (std::find(requested.begin(), requested.end(), v) == requested.end()) {
      *failure = "'Sec-WebSocket-Protocol' header value '" + v +
                 "' in response does not match any of sent values";
      return false;
    }
    taken = v;
  }
  // A server that picks none of the requested sub-protocols is refused too. `*accepted` is written
  // only after this last test.
  if (!requested.empty() && !taken) {
    *failure =
        "Sent non-empty 'Sec-WebSocket-Protocol' header but no response was "
        "received";
    return false;
  }
  *accepted = taken.value_or("");
  return true;
}

bool CheckExtensionsResponse(const HttpResponseHeaders& headers,
                             std::string* accepted, std::string* failure,
                             NegotiatedExtensions* extensions) {
  std::vector<std::string> accepted_values;
  // Lives outside the loop over header values, so a repeat is caught within one line and across
  // two lines.
  bool seen_deflate = false;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             headers.NextValue(&position, "Sec-WebSocket-Extensions")) {
    const std::string v(*value);
    const std::vector<WebSocketExtensionRecord> records =
        WebSocketExtensionListParser::Parse(v);
    if (records.empty()) {
      *failure =
          "'Sec-WebSocket-Extensions' header value is rejected by the "
          "parser: " + v;
      return false;
    }
    for (const WebSocketExtensionRecord& record : records) {
      if (record.name != "permessage-deflate") {
        *failure = "Found an unsupported extension '" + record.name +
                   "' in 'Sec-WebSocket-Extensions' header";
        return false;
      }
      if (seen_deflate) {
        *failure = "Received duplicate permessage-deflate response";
        return false;
      }
      seen_deflate = true;
      std::string error;
      // The validity test runs only on parameters that parsed, and `error` then carries the text
      // of the step that failed.
      if (!ParsePermessageDeflateParameters(
              record, &extensions->deflate_parameters, &error) ||
          !extensions->deflate_parameters.IsValidAsResponse(&error)) {
        *failure = "Error in permessage-deflate: " + error;
        return false;
      }
    }
    accepted_values.push_back(v);
  }
  *accepted = Join(accepted_values);
  // Set only when the whole answer has passed; after a refusal the deflate parameters may be
  // filled while this flag is not updated.
  extensions->deflate_enabled = seen_deflate;
  return true;
}

void RecordHandshakeResult(WebSocketHandshakeResult result) {
  // 23 is one more than the highest result, kHttp3Connected = 22, and must grow with the enum.
  base::RecordHistogramExactLinear("Net.WebSocket.HandshakeResult2",
                                   static_cast<int32_t>(result), 23);
}

int CheckHttp1HandshakeResponse(int rv, HttpResponseHeaders* headers,
                                WebSocketHandshakeCheck* check) {
  // Must come before the general `rv < 0` branch, which would otherwise take this error and give
  // it the prefixed text.
  if (rv == ERR_EMPTY_RESPONSE) {
    Report(check, "Connection closed before receiving a handshake response",
           rv, std::nullopt);
    check->result = Result::kEmptyResponse;
    return rv;
  }
  if (rv < 0) {
    Report(check, kFailurePrefix + NetErrorToName(rv), rv, std::nullopt);
    if (headers && headers->response_code() == 101) {
      headers->SetStatusLine("HTTP/1.1 503 Connection Error");
      check->result = Result::kFailedAfterSwitching;
    } else {
      check->result = Result::kFailed;
    }
    return rv;
  }
  // From here on `headers` is dereferenced without a test, so a read that succeeded must come with
  // headers.
  const int status = headers->response_code();
  base::RecordHistogramSparse("Net.WebSocket.ResponseCode", status);
  // `check->result` keeps the incomplete value the stream started with, and nothing is reported.
  if (status == 401 || status == 407) return OK;
  if (status != 101) {
    // An HTTP/0.9 answer carries no status line, so the code is neither quoted nor passed to the
    // reporter.
    if (headers->version() == MakeHttpVersion(0, 9)) {
      Report(check, std::string(kFailurePrefix) + "Invalid status line",
             ERR_FAILED, std::nullopt);
    } else {
      Report(check,
             std::string(kFailurePrefix) + "Unexpected response code: " +
                 base::FormatDecimal(static_cast<int32_t>(status)),
             ERR_FAILED, status);
    }
    check->result = Result::kInvalidStatus;
    return ERR_INVALID_RESPONSE;
  }
  std::string detail;
  Result failed = Result::kFailed;
  if (!CheckUpgradeHeaders(*headers, check, &detail, &failed)) {
    // The reporter is given ERR_FAILED while the caller gets ERR_INVALID_RESPONSE; the HTTP/2 and
    // HTTP/3 check gives both the latter for its header failures.
    Report(check, kFailurePrefix + detail, ERR_FAILED, std::nullopt);
    check->result = failed;
    return ERR_INVALID_RESPONSE;
  }
  check->result = Result::kConnected;
  return OK;
}

int CheckMultiplexedHandshakeResponse(const HttpResponseHeaders& headers,
                                      bool http3,
                                      WebSocketHandshakeCheck* check) {
  const int status = headers.response_code();
  if (status == 401 || status == 407) return OK;
  const Result invalid_status =
      http3 ? Result::kHttp3InvalidStatus : Result::kHttp2InvalidStatus;
  if (status != 200) {
    Report(check,
           std::string(kFailurePrefix) + "Unexpected response code: " +
               base::FormatDecimal(static_cast<int32_t>(status)),
           ERR_FAILED, status);
    check->result = invalid_status;
    return ERR_INVALID_RESPONSE;
  }
  check->extensions.emplace();
  std::string detail;
  // Doubles as the failure flag: it stays empty when the chain below finds nothing to refuse.
  std::optional<Result> failed;
  // The line must match exactly, so "HTTP/1.1 200 OK" is refused although its code is 200.
  // `detail` is still empty then, and the report is the prefix alone.
  if (headers.StatusLine() != "HTTP/1.1 200") {
    failed = invalid_status;
  } else if (!CheckSubProtocolResponse(headers, check->requested_sub_protocols,
                                       &check->accepted_sub_protocol,
                                       &detail)) {
    failed = http3 ? Result::kHttp3FailedSubProtocol
                   : Result::kHttp2FailedSubProtocol;
  } else if (!CheckExtensionsResponse(headers, &check->accepted_extensions,
                                      &detail, &*check->extensions)) {
    failed = http3 ? Result::kHttp3FailedExtensions
                   : Result::kHttp2FailedExtensions;
  }
  if (failed) {
    Report(check, kFailurePrefix + detail, ERR_INVALID_RESPONSE, std::nullopt);
    check->result = *failed;
    return ERR_INVALID_RESPONSE;
  }
  check->result = http3 ? Result::kHttp3Connected : Result::kHttp2Connected;
  return OK;
}

TrafficAnnotation RequestTrafficAnnotation(const HttpRequestInfo& request_info) {
  // -1 marks a request without an annotation and becomes the default one; other hashes are passed
  // on.
  return request_info.traffic_annotation_hash == -1
             ? TrafficAnnotation()
             : TrafficAnnotation{request_info.traffic_annotation_hash};
}

}  // namespace net
