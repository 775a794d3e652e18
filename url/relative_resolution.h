// Resolution of a (possibly relative) reference against a canonical base
// URL.

#ifndef URL_RELATIVE_RESOLUTION_H_
#define URL_RELATIVE_RESOLUTION_H_

#include <cstdint>

#include "url/canon_output.h"
#include "url/parsed_url.h"
#include "url/url_component.h"

namespace url {

// Resolves `relative` against the canonical `base_spec` into `output`.
// Returns validity; a reference that cannot be resolved against a
// non-hierarchical base gives false with nothing written.
[[nodiscard]] bool ResolveRelative(const char* base_spec, int32_t base_length,
                     const ParsedURL& base_parsed, const char* relative,
                     int32_t relative_length, CanonOutputBuffer* output,
                     ParsedURL* output_parsed);

// Whether `url` is relative to the base. On success `*is_relative` tells,
// and for a relative reference `*relative_component` covers the part to
// resolve. Fails for a relative reference against a non-hierarchical base
// (unless it is only a fragment).
bool IsRelativeURL(const char* base, const ParsedURL& base_parsed,
                   const char* url, int32_t url_length,
                   bool is_base_hierarchical, bool* is_relative,
                   URLComponent* relative_component);

// Resolves the relative part `relative_component` of `relative_url` against
// the canonical base.
[[nodiscard]] bool ResolveRelativeReference(const char* base_url,
                              const ParsedURL& base_parsed, bool base_is_file,
                              const char* relative_url,
                              const URLComponent& relative_component,
                              CanonOutputBuffer* output,
                              ParsedURL* output_parsed);

}  // namespace url

#endif  // URL_RELATIVE_RESOLUTION_H_
