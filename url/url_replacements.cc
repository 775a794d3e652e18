/*
 * Redirects single components of a parsed URL to other texts without building a new string.
 * URLReplacements records a source pointer and a position per component, and ApplyReplacements
 * lays the recorded ones over a copy of the URL's own. A null source marks a component as
 * untouched, so removing one and setting it to empty text both need a non-null pointer.
 */
#include "url/url_replacements.h"

#include "base/check.h"

namespace url {

namespace {

// A non-null source for removed components and empty texts.
constexpr char kEmptySource[] = "";

}  // namespace

URLComponentSources::URLComponentSources(const char* all)
    : scheme(all),
      username(all),
      password(all),
      host(all),
      port(all),
      path(all),
      query(all),
      ref(all) {}

const char*& URLComponentSources::source(ComponentKind kind) {
  switch (kind) {
    case SCHEME: return scheme;
    case USERNAME: return username;
    case PASSWORD: return password;
    case HOST: return host;
    case PORT: return port;
    case PATH: return path;
    case QUERY: return query;
    case REF: break;
  }
  return ref;
}

const char* URLComponentSources::source(ComponentKind kind) const {
  return const_cast<URLComponentSources*>(this)->source(kind);
}

URLReplacements::URLReplacements() {
  for (auto& source : sources_)
    source = nullptr;
}

void URLReplacements::Set(ComponentKind kind, const char* source,
                          const URLComponent& component) {
  // Null would read as not set, and the replacement would be silently ignored.
  CHECK(source);
  sources_[kind] = source;
  components_.component(kind) = component;
}

void URLReplacements::SetText(ComponentKind kind, std::string_view text) {
  CHECK(text.size() <= static_cast<size_t>(kMaxURLTextLength));
  // A default-constructed string_view has null data, yet must count as present and empty.
  Set(kind, text.data() ? text.data() : kEmptySource,
      URLComponent(0, static_cast<int32_t>(text.size())));
}

void URLReplacements::Clear(ComponentKind kind) {
  Set(kind, kEmptySource, URLComponent());
}

void ApplyReplacements(const char* spec, const ParsedURL& parsed,
                       const URLReplacements& replacements,
                       URLComponentSources* sources, ParsedURL* new_parsed) {
  *sources = URLComponentSources(spec);
  *new_parsed = parsed;
  for (int i = SCHEME; i <= REF; ++i) {
    const auto kind = static_cast<ComponentKind>(i);
    if (!replacements.IsSet(kind))
      continue;
    // Source and position must change together: an offset into one text means nothing in another.
    sources->source(kind) = replacements.source(kind);
    new_parsed->component(kind) = replacements.component(kind);
  }
}

}  // namespace url
