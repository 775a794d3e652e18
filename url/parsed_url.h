// The result of parsing a URL text: where each component lies in the text.

#ifndef URL_PARSED_URL_H_
#define URL_PARSED_URL_H_

#include <cstdint>
#include <memory>

#include "url/url_component.h"

namespace url {

// The components in URL order.
enum ComponentKind : int32_t {
  SCHEME = 0,
  USERNAME = 1,
  PASSWORD = 2,
  HOST = 3,
  PORT = 4,
  PATH = 5,
  QUERY = 6,
  REF = 7,
};

struct ParsedURL {
  ParsedURL();
  // Copies are deep: the chain of inner records is copied too.
  ParsedURL(const ParsedURL& other);
  ParsedURL& operator=(const ParsedURL& other);
  ParsedURL(ParsedURL&& other) noexcept;
  ParsedURL& operator=(ParsedURL&& other) noexcept;
  ~ParsedURL();

  // Position just past the last present component.
  int32_t Length() const;

  // Position where the component `kind` starts; with `include_delimiter`, the
  // position of the delimiter in front of it (":" of a port, "?" of a query,
  // "#" of a ref). For an absent component, where it would start.
  int32_t CountCharactersBefore(ComponentKind kind,
                                bool include_delimiter) const;

  // Everything after the scheme's ":" as one component (absent when empty).
  URLComponent ContentComponent() const;

  URLComponent& component(ComponentKind kind);
  const URLComponent& component(ComponentKind kind) const;

  URLComponent scheme;
  URLComponent username;
  URLComponent password;
  URLComponent host;
  URLComponent port;
  URLComponent path;
  URLComponent query;
  URLComponent ref;

  // The text contained a tab, line feed or carriage return and a "<".
  bool potentially_dangling_markup = false;
  // A non-special URL whose text after the scheme does not start with "/".
  bool has_opaque_path = false;

  // The URL nested in a "filesystem:" URL; its positions index the same text.
  std::unique_ptr<ParsedURL> inner;
};

}  // namespace url

#endif  // URL_PARSED_URL_H_
