// A lenient URL segmenter for text typed by people: it guesses a scheme for
// text without one ("example.com/x" is taken as an "http" URL) and splits
// the text into URL components without canonicalising anything.

#ifndef COMPONENTS_URL_MATCHER_URL_SEGMENTER_H_
#define COMPONENTS_URL_MATCHER_URL_SEGMENTER_H_

#include <string>
#include <string_view>

#include "url/parsed_url.h"
#include "url/url_component.h"

namespace url_matcher {

// Fills `*parts` with the components of `text` (positions index `text`) and
// returns the scheme it settled on, lower case: the typed one, "file" for a
// text starting with "/" or "~", else "http". A ";" typed in place of the
// ":" after a known scheme counts as the ":". The scheme component stays
// absent when the scheme was not typed. Schemes the segmenter does not know
// the syntax of get only their scheme component. Empty (and no components)
// for a text of white space only.
std::string SegmentURL(std::string_view text, url::ParsedURL* parts);

// Whether `text` starts with a scheme that canonicalises, holds no ".", and
// is not a host followed by ":" and a port ("localhost:8080"). On success
// `*scheme` is its position and `*canonical_scheme` its lower-case text.
[[nodiscard]] bool GetValidScheme(std::string_view text,
                    url::URLComponent* scheme,
                    std::string* canonical_scheme);

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_URL_SEGMENTER_H_
