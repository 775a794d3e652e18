/*
 * Implements the record of component positions that a URL parse fills in. Copying follows the
 * chain of inner records, and the position queries derive boundaries from whichever components are
 * present. Delimiters are not part of a component, so the queries add or subtract one to account
 * for them.
 */
#include "url/parsed_url.h"

#include <utility>

namespace url {

ParsedURL::ParsedURL() = default;

// Starts with no inner record, so the assignment allocates a fresh one when the source has one.
ParsedURL::ParsedURL(const ParsedURL& other) { *this = other; }

ParsedURL& ParsedURL::operator=(const ParsedURL& other) {
  if (this == &other)
    return *this;
  scheme = other.scheme;
  username = other.username;
  password = other.password;
  host = other.host;
  port = other.port;
  path = other.path;
  query = other.query;
  ref = other.ref;
  potentially_dangling_markup = other.potentially_dangling_markup;
  has_opaque_path = other.has_opaque_path;
  // Each branch that copies goes through this operator again, which carries the copy down the
  // whole chain.
  if (!other.inner) {
    inner.reset();
  } else if (inner) {
    *inner = *other.inner;  // Reuse the existing chain.
  } else {
    inner = std::make_unique<ParsedURL>(*other.inner);
  }
  return *this;
}

ParsedURL::ParsedURL(ParsedURL&& other) noexcept = default;
ParsedURL& ParsedURL::operator=(ParsedURL&& other) noexcept = default;
ParsedURL::~ParsedURL() = default;

URLComponent& ParsedURL::component(ComponentKind kind) {
  switch (kind) {
    case SCHEME: return scheme;
    case USERNAME: return username;
    case PASSWORD: return password;
    case HOST: return host;
    case PORT: return port;
    case PATH: return path;
    case QUERY: return query;
    // Leaves the switch so that the function ends in a return for any value.
    case REF: break;
  }
  return ref;
}

// The cast is sound because the other overload modifies nothing.
const URLComponent& ParsedURL::component(ComponentKind kind) const {
  return const_cast<ParsedURL*>(this)->component(kind);
}

// Looks from the last component back to the first. The added 1 covers a delimiter that follows the
// component: a scheme at [0, 4) in "http:" gives 5.
int32_t ParsedURL::Length() const {
  if (ref.is_valid())
    return ref.end();
  if (query.is_valid())
    return query.end();
  if (path.is_valid())
    return path.end();
  if (port.is_valid())
    return port.end();
  if (host.is_valid())
    return host.end();
  if (password.is_valid())
    return password.end() + 1;
  if (username.is_valid())
    return username.end() + 1;
  if (scheme.is_valid())
    return scheme.end() + 1;
  return 0;
}

int32_t ParsedURL::CountCharactersBefore(ComponentKind kind,
                                         bool include_delimiter) const {
  if (kind == SCHEME)
    return scheme.begin;

  int32_t cur = scheme.is_valid() ? scheme.end() + 1 : 0;
  if (username.is_valid()) {
    if (kind <= USERNAME)
      return username.begin;
    cur = username.end() + 1;
  }
  if (password.is_valid()) {
    if (kind <= PASSWORD)
      return password.begin;
    cur = password.end() + 1;
  }
  if (host.is_valid()) {
    if (kind <= HOST)
      return host.begin;
    cur = host.end();
  }
  if (port.is_valid()) {
    // For an earlier kind the answer is the ":", since that delimiter belongs to the port.
    if (kind < PORT || (kind == PORT && include_delimiter))
      return port.begin - 1;
    if (kind == PORT)
      return port.begin;
    cur = port.end();
  }
  if (path.is_valid()) {
    if (kind <= PATH)
      return path.begin;
    cur = path.end();
  }
  if (query.is_valid()) {
    if (kind < QUERY || (kind == QUERY && include_delimiter))
      return query.begin - 1;
    if (kind == QUERY)
      return query.begin;
    cur = query.end();
  }
  if (ref.is_valid()) {
    if (kind == REF && !include_delimiter)
      return ref.begin;
    return ref.begin - 1;
  }
  return cur;
}

URLComponent ParsedURL::ContentComponent() const {
  int32_t begin;
  if (username.is_valid())
    begin = username.begin;
  else if (password.is_valid())
    begin = password.begin;
  else if (host.is_valid())
    begin = host.begin;
  else if (port.is_valid())
    begin = port.begin - 1;
  else if (path.is_valid())
    begin = path.begin;
  else if (query.is_valid())
    begin = query.begin - 1;
  else if (ref.is_valid())
    begin = ref.begin - 1;
  else
    begin = scheme.is_valid() ? scheme.end() + 1 : 0;

  int32_t end = Length();
  if (end <= begin)
    return URLComponent();
  return MakeRange(begin, end);
}

}  // namespace url
