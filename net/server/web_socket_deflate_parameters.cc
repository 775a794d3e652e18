/*
 * Translates between a parsed header entry and DeflateParameters, in both directions and without
 * shared state. Parsing is strict: the first bad parameter rejects the whole offer, with the
 * reason passed out through Fail. Writing checks nothing and trusts the struct it is given, so a
 * caller may adjust the parsed values in between.
 */
#include "net/server/web_socket_deflate_parameters.h"

#include <string_view>

namespace net {

namespace {

constexpr char kExtensionName[] = "permessage-deflate";
constexpr char kServerNoContextTakeover[] = "server_no_context_takeover";
constexpr char kClientNoContextTakeover[] = "client_no_context_takeover";
constexpr char kServerMaxWindowBits[] = "server_max_window_bits";
constexpr char kClientMaxWindowBits[] = "client_max_window_bits";

// 8 to 15, decimal digits without a leading zero.
bool ParseWindowBits(std::string_view text, int16_t* bits) {
  // Two digits at most keep the value below 100, so the sum cannot overflow. "12" gives 1 * 10 + 2
  // = 12, while "08" is refused here and "7" by the range check below.
  if (text.empty() || text.size() > 2 || text[0] == '0') return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 8 || value > 15) return false;
  *bits = static_cast<int16_t>(value);
  return true;
}

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string* failure, std::string text) {
  *failure = std::move(text);
  return false;
}

}  // namespace

// After a failure `*parameters` may still hold what was read before the bad parameter, so use it
// only on true.
bool ParsePermessageDeflateParameters(const WebSocketExtension& extension,
                                      DeflateParameters* parameters,
                                      std::string* failure) {
  *parameters = DeflateParameters();
  if (extension.name != kExtensionName)
    return Fail(failure, "extension name doesn't match");
  bool seen_server_no_takeover = false;
  bool seen_client_no_takeover = false;
  for (const WebSocketExtension::Parameter& parameter : extension.parameters) {
    const std::string& name = parameter.name;
    // An empty value counts as no value at all.
    const bool has_value = !parameter.value.empty();
    if (name == kServerNoContextTakeover || name == kClientNoContextTakeover) {
      bool& seen = name == kServerNoContextTakeover ? seen_server_no_takeover
                                                    : seen_client_no_takeover;
      // Checked before the value, so a repeated parameter is reported as a duplicate even if it
      // also carries a value.
      if (seen) return Fail(failure, "Received duplicate " + name);
      if (has_value) return Fail(failure, "Received invalid " + name);
      seen = true;
      (name == kServerNoContextTakeover
           ? parameters->server_context_takeover_mode
           : parameters->client_context_takeover_mode) =
          ContextTakeoverMode::kDoNotTakeOver;
    } else if (name == kServerMaxWindowBits || name == kClientMaxWindowBits) {
      DeflateParameters::WindowBits& window =
          name == kServerMaxWindowBits ? parameters->server_max_window_bits
                                       : parameters->client_max_window_bits;
      if (window.specified) return Fail(failure, "Received duplicate " + name);
      // Only the client's window may be offered without a value.
      if (!has_value && name == kServerMaxWindowBits)
        return Fail(failure, "Received invalid " + name);
      if (has_value && !ParseWindowBits(parameter.value, &window.bits))
        return Fail(failure, "Received invalid " + name);
      // Set for a bare client_max_window_bits too: it ends up specified, without a value, and with
      // bits still at the default 15.
      window.specified = true;
      window.has_value = has_value;
    } else {
      return Fail(failure,
                  "Received an unexpected permessage-deflate extension "
                  "parameter");
    }
  }
  return true;
}

WebSocketExtension DeflateParametersToExtension(
    const DeflateParameters& parameters) {
  WebSocketExtension extension{kExtensionName, {}};
  if (parameters.server_context_takeover_mode ==
      ContextTakeoverMode::kDoNotTakeOver)
    extension.parameters.push_back({kServerNoContextTakeover, ""});
  if (parameters.client_context_takeover_mode ==
      ContextTakeoverMode::kDoNotTakeOver)
    extension.parameters.push_back({kClientNoContextTakeover, ""});
  // Windows that were not specified are left out, although their bits read 15. Parsing never
  // accepts a server window without a value, so has_value is not consulted here.
  if (parameters.server_max_window_bits.specified) {
    extension.parameters.push_back(
        {kServerMaxWindowBits,
         std::to_string(parameters.server_max_window_bits.bits)});
  }
  // A client window without a value is written as the bare name, not as its default 15.
  if (parameters.client_max_window_bits.specified) {
    extension.parameters.push_back(
        {kClientMaxWindowBits,
         parameters.client_max_window_bits.has_value
             ? std::to_string(parameters.client_max_window_bits.bits)
             : std::string()});
  }
  return extension;
}

}  // namespace net
