// Replacement of selected components of a URL by other texts.

#ifndef URL_URL_REPLACEMENTS_H_
#define URL_URL_REPLACEMENTS_H_

#include <string_view>

#include "url/parsed_url.h"
#include "url/url_component.h"

namespace url {

// For each component, the text it is read from. Canonicalisers read every
// component from its own source, so replaced components need no copying.
struct URLComponentSources {
  explicit URLComponentSources(const char* all);

  const char*& source(ComponentKind kind);
  const char* source(ComponentKind kind) const;

  const char* scheme;
  const char* username;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* ref;
};

// Which components to replace, and by what. A component never mentioned
// keeps the URL's own; a cleared one is removed. The texts are not copied:
// they must outlive the replacement.
class URLReplacements {
 public:
  URLReplacements();

  // Replaces the component with `component` of `source`.
  void Set(ComponentKind kind, const char* source,
           const URLComponent& component);
  // Replaces the component with the whole of `text` (present even if empty).
  void SetText(ComponentKind kind, std::string_view text);
  // Removes the component.
  void Clear(ComponentKind kind);
  // Forgets an earlier Set or Clear: the URL's own component is kept.
  void Unset(ComponentKind kind) { sources_[kind] = nullptr; }

  bool IsSet(ComponentKind kind) const { return sources_[kind] != nullptr; }
  const char* source(ComponentKind kind) const { return sources_[kind]; }
  const URLComponent& component(ComponentKind kind) const {
    return components_.component(kind);
  }

 private:
  const char* sources_[8];
  ParsedURL components_;
};

// Starts from every component read from `spec` as `parsed` says, then takes
// each replaced component's source and position.
void ApplyReplacements(const char* spec, const ParsedURL& parsed,
                       const URLReplacements& replacements,
                       URLComponentSources* sources, ParsedURL* new_parsed);

}  // namespace url

#endif  // URL_URL_REPLACEMENTS_H_
