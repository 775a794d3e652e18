// The entries of a "Sec-WebSocket-Extensions" header and the parser of the
// header's list.
#ifndef NET_WEBSOCKETS_WEBSOCKET_EXTENSION_H_
#define NET_WEBSOCKETS_WEBSOCKET_EXTENSION_H_

#include <string>
#include <string_view>
#include <vector>

namespace net {

struct WebSocketExtensionParam {
  std::string name;
  // Empty when the parameter has no value.
  std::string value;
  friend bool operator==(const WebSocketExtensionParam&,
                         const WebSocketExtensionParam&) = default;
};

struct WebSocketExtensionRecord {
  using Parameter = WebSocketExtensionParam;

  // The name, then "; name" or "; name=value" for each parameter, values
  // unquoted; empty for an empty name.
  std::string ToString() const;

  std::string name;
  // In the order of the text.
  std::vector<WebSocketExtensionParam> parameters;
  friend bool operator==(const WebSocketExtensionRecord&,
                         const WebSocketExtensionRecord&) = default;
};

// The name the server endpoint has always used for the same record.
using WebSocketExtension = WebSocketExtensionRecord;

class WebSocketExtensionListParser {
 public:
  // The extensions `value` lists, in order; empty when it is empty or does
  // not follow the grammar anywhere:
  //   extension *( "," extension ), extension = token *( ";" param ),
  //   param = token [ "=" ( token / quoted-string ) ]
  // with optional spaces and tabs before every token and separator. A
  // quoted value must be a non-empty token once its escapes are removed.
  static std::vector<WebSocketExtensionRecord> Parse(std::string_view value);
};

}  // namespace net

#endif  // NET_WEBSOCKETS_WEBSOCKET_EXTENSION_H_
