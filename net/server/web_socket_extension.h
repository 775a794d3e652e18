// WebSocketExtension: one entry of a "Sec-WebSocket-Extensions" header, and
// the parser of the header's list.
#ifndef NET_SERVER_WEB_SOCKET_EXTENSION_H_
#define NET_SERVER_WEB_SOCKET_EXTENSION_H_

#include <string>
#include <string_view>
#include <vector>

namespace net {

struct WebSocketExtension {
  struct Parameter {
    std::string name;
    // Empty when the parameter has no value.
    std::string value;
    friend bool operator==(const Parameter&, const Parameter&) = default;
  };

  // The name, then "; name" or "; name=value" for each parameter.
  std::string ToString() const;

  std::string name;
  std::vector<Parameter> parameters;
  friend bool operator==(const WebSocketExtension&,
                         const WebSocketExtension&) = default;
};

class WebSocketExtensionListParser {
 public:
  // The extensions `value` lists, in order; empty when it does not follow
  // the header's grammar (an empty value does not):
  //   extension *( "," extension ), extension = token *( ";" param ),
  //   param = token [ "=" ( token / quoted-string ) ]
  // with optional spaces and tabs around the separators. A quoted value
  // must be a token once its escapes are removed.
  static std::vector<WebSocketExtension> Parse(std::string_view value);
};

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_EXTENSION_H_
