/*
 * Turns a connection protocol number into a coarse family or a text name, and a family into its
 * own short name. The family switch and the name table are separate and must agree on what each
 * number means, with kMaxConnectionProtocol bounding both. The returned names view static storage,
 * so callers may keep them.
 */
#include "net/http/http_connection_info.h"

#include <array>
#include <string>

#include "base/check.h"

namespace net {

HttpConnectionFamily ConnectionProtocolFamily(int32_t connection_protocol) {
  // Without this bound the default label below would report -1 or 43 as kQuic. Raising
  // kMaxConnectionProtocol likewise makes the new values kQuic unless they get a case.
  CHECK(connection_protocol >= 0 &&
        connection_protocol <= kMaxConnectionProtocol)
      << "unknown connection protocol " << connection_protocol;
  switch (connection_protocol) {
    case 0:
      return HttpConnectionFamily::kOther;
    case 1:
    case 8:
    case 9:
      return HttpConnectionFamily::kHttp1;
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
      return HttpConnectionFamily::kHttp2;
    default:
      // 5 and 10 onwards are the QUIC versions.
      return HttpConnectionFamily::kQuic;
  }
}

std::string_view ConnectionProtocolName(int32_t connection_protocol) {
  // Value 2 belongs to the kHttp2 family but its table slot is empty, so it is refused here. Names
  // do not map back to one number: 4, 6 and 7 all give "h2".
  CHECK(connection_protocol >= 0 &&
        connection_protocol <= kMaxConnectionProtocol &&
        connection_protocol != 2)
      << "connection protocol without a name " << connection_protocol;
  // Indexed by value; the old numbered QUIC drafts (10-21, 23-26) are
  // spelt out so that the table stays a plain lookup.
  static constexpr std::array<std::string_view, kMaxConnectionProtocol + 1>
      kNames = {
          "unknown",         "http/1.1",        "",
          "spdy/3",          "h2",              "http/2+quic",
          "h2",              "h2",              "http/0.9",
          "http/1.0",        "http/2+quic/32",  "http/2+quic/33",
          "http/2+quic/34",  "http/2+quic/35",  "http/2+quic/36",
          "http/2+quic/37",  "http/2+quic/38",  "http/2+quic/39",
          "http/2+quic/40",  "http/2+quic/41",  "http/2+quic/42",
          "http/2+quic/43",  "h3-Q099",         "http/2+quic/44",
          "http/2+quic/45",  "http/2+quic/46",  "http/2+quic/47",
          "http2+quic/999",  "h3-Q048",         "h3-Q049",
          "h3-Q050",         "h3-T048",         "h3-T049",
          "h3-T050",         "h3-T099",         "h3-25",
          "h3-27",           "h3-28",           "h3-29",
          "h3-T051",         "h3",              "h3/quic2draft01",
          "h3/quic2draft08",
      };
  return kNames[static_cast<size_t>(connection_protocol)];
}

std::string_view ProtocolFamilyName(HttpConnectionFamily family) {
  switch (family) {
    case HttpConnectionFamily::kHttp1:
      return "Http1";
    case HttpConnectionFamily::kHttp2:
      return "Http2";
    case HttpConnectionFamily::kQuic:
      return "Http3";
    case HttpConnectionFamily::kOther:
      return "Other";
  }
  // Reached when the enum holds a number without an enumerator, such as 4, which its uint32_t base
  // allows.
  CHECK(false) << "protocol family " << static_cast<uint32_t>(family);
  return "";
}

}  // namespace net
