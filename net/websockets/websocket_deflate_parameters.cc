/*
 * Turns a permessage-deflate extension record into typed settings and back.
 * ParsePermessageDeflateParameters resets the settings, then sends each parameter by name to one
 * of two helpers, which store it or set the failure text; the first fault ends the parse. The
 * settings themselves remember which parameters were seen, and that is how repeats are caught.
 * IsValidAsResponse adds the one check that applies to responses only, and ToExtension writes the
 * settings out in a form the parser reads back to the same values.
 */
#include "net/websockets/websocket_deflate_parameters.h"

#include "base/strings/string_number_conversions.h"

namespace net {

namespace {

constexpr char kExtensionName[] = "permessage-deflate";
constexpr char kServerNoContextTakeover[] = "server_no_context_takeover";
constexpr char kClientNoContextTakeover[] = "client_no_context_takeover";
constexpr char kServerMaxWindowBits[] = "server_max_window_bits";
constexpr char kClientMaxWindowBits[] = "client_max_window_bits";

// Returning false lets callers set the text and leave in one statement.
bool Fail(std::string* failure, std::string text) {
  *failure = std::move(text);
  return false;
}

bool Duplicate(std::string* failure, const std::string& name) {
  return Fail(failure,
              "Received duplicate permessage-deflate extension parameter " +
                  name);
}

bool Invalid(std::string* failure, const std::string& name) {
  return Fail(failure, "Received invalid " + name + " parameter");
}

// The mode doubles as the "already seen" mark, which works only because the parse starts from
// kKeepBetweenMessages. The parameter takes no value, and an empty one counts as none.
bool ParseNoContextTakeover(const WebSocketExtensionParam& parameter,
                            DeflateContextMode* mode, std::string* failure) {
  if (*mode == DeflateContextMode::kResetEachMessage)
    return Duplicate(failure, parameter.name);
  if (!parameter.value.empty()) return Invalid(failure, parameter.name);
  *mode = DeflateContextMode::kResetEachMessage;
  return true;
}

// The setting changes only once the value is accepted: "10" stores 10, while "7" and "16" are
// refused. Without a value, where that is allowed, `bits` keeps its default of 15 and has_value
// stays false.
bool ParseWindowBits(const WebSocketExtensionParam& parameter,
                     bool value_optional, WindowBitsSetting* setting,
                     std::string* failure) {
  if (setting->specified) return Duplicate(failure, parameter.name);
  const bool has_value = !parameter.value.empty();
  int bits = 0;
  if (has_value) {
    if (!ParseWindowBitsValue(parameter.value, &bits) || bits < 8 || bits > 15)
      return Invalid(failure, parameter.name);
    setting->bits = static_cast<int16_t>(bits);
  } else if (!value_optional) {
    return Invalid(failure, parameter.name);
  }
  setting->specified = true;
  setting->has_value = has_value;
  return true;
}

}  // namespace

// Checking for digits first refuses signs and spaces before any conversion. "12" gives 12, while
// "", "0", "012" and "+12" fail and leave `*value` alone. The 8 to 15 range is for the caller to
// check.
bool ParseWindowBitsValue(std::string_view text, int* value) {
  if (text.empty() || text[0] == '0' ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  int32_t parsed = 0;
  if (!base::ParseDecimalInt32(text, &parsed)) return false;
  *value = parsed;
  return true;
}

// Names must match exactly, and parameters may come in any order. After a failure `*parameters`
// may still hold settings read before the fault.
bool ParsePermessageDeflateParameters(const WebSocketExtensionRecord& extension,
                                      PermessageDeflateParameters* parameters,
                                      std::string* failure) {
  *parameters = PermessageDeflateParameters();
  if (extension.name != kExtensionName)
    return Fail(failure, "extension name doesn't match");
  for (const WebSocketExtensionParam& parameter : extension.parameters) {
    const std::string& name = parameter.name;
    bool ok = false;
    if (name == kServerNoContextTakeover) {
      ok = ParseNoContextTakeover(parameter, &parameters->server_context_mode,
                                  failure);
    } else if (name == kClientNoContextTakeover) {
      ok = ParseNoContextTakeover(parameter, &parameters->client_context_mode,
                                  failure);
    } else if (name == kServerMaxWindowBits) {
      ok = ParseWindowBits(parameter, false,
                           &parameters->server_max_window_bits, failure);
    } else if (name == kClientMaxWindowBits) {
      // Only the client's window may be offered without a value.
      ok = ParseWindowBits(parameter, true,
                           &parameters->client_max_window_bits, failure);
    } else {
      return Fail(failure,
                  "Received an unexpected permessage-deflate extension "
                  "parameter");
    }
    if (!ok) return false;
  }
  return true;
}

// The server's window needs no such check, since parsing already refuses it without a value.
bool PermessageDeflateParameters::IsValidAsResponse(
    std::string* failure) const {
  if (client_max_window_bits.specified && !client_max_window_bits.has_value)
    return Fail(failure, "client_max_window_bits must have value");
  return true;
}

// A client window named without a value is written with an empty one, so an offer keeps that form.
// A server mode of kResetEachMessage with a client window of 10 gives server_no_context_takeover,
// then client_max_window_bits with "10".
WebSocketExtensionRecord PermessageDeflateParameters::ToExtension() const {
  WebSocketExtensionRecord extension{kExtensionName, {}};
  if (server_context_mode == DeflateContextMode::kResetEachMessage)
    extension.parameters.push_back({kServerNoContextTakeover, ""});
  if (client_context_mode == DeflateContextMode::kResetEachMessage)
    extension.parameters.push_back({kClientNoContextTakeover, ""});
  if (server_max_window_bits.specified) {
    extension.parameters.push_back(
        {kServerMaxWindowBits, std::to_string(server_max_window_bits.bits)});
  }
  if (client_max_window_bits.specified) {
    extension.parameters.push_back(
        {kClientMaxWindowBits, client_max_window_bits.has_value
                                   ? std::to_string(client_max_window_bits.bits)
                                   : std::string()});
  }
  return extension;
}

}  // namespace net
