// Parsers that split URL text into components without changing a byte.
//
// They never fail: malformed text yields absent or oddly placed components,
// and judging the result is the canonicaliser's business. Every position is
// an index into the text that was passed in (leading whitespace included).

#ifndef URL_URL_PARSE_H_
#define URL_URL_PARSE_H_

#include <cstdint>
#include <string_view>

#include "url/canon_output.h"
#include "url/parsed_url.h"
#include "url/url_component.h"

namespace url {

enum ParserMode : int32_t {
  kSpecialURL = 0,     // Standard and file URLs.
  kNonSpecialURL = 1,
};

// The scheme: from the first byte above 0x20 up to the first ":". It may be
// empty; its characters are not validated here.
[[nodiscard]] bool ExtractScheme(const char* text, int32_t length, URLComponent* scheme);

// Drops tabs, line feeds and carriage returns (except from "data:" URLs).
// Returns the input itself when it holds none of them, else the contents of
// `buffer`. Sets `*potentially_dangling_markup` (when not null) if a "<" was
// copied from such a text.
std::string_view RemoveURLWhitespace(const char* text, int32_t length,
                                     CanonOutputBuffer* buffer,
                                     bool* potentially_dangling_markup);

void ParseStandardURL(const char* text, int32_t length, ParsedURL* parsed);
void ParseNonSpecialURL(const char* text, int32_t length, bool trim_path_end,
                        ParsedURL* parsed);
void ParsePathURL(const char* text, int32_t length, bool trim_path_end,
                  ParsedURL* parsed);
void ParseFileURL(const char* text, int32_t length, ParsedURL* parsed);
void ParseFileSystemURL(const char* text, int32_t length, ParsedURL* parsed);

// Parse everything after a scheme whose ":" ends just before `after_scheme`.
void ParseAfterSpecialScheme(const char* text, int32_t length,
                             int32_t after_scheme, ParsedURL* parsed);
void ParseAfterNonSpecialScheme(const char* text, int32_t length,
                                int32_t after_scheme, ParsedURL* parsed);

void ParseAuthority(const char* text, int32_t length,
                    const URLComponent& authority, ParserMode mode,
                    URLComponent* username, URLComponent* password,
                    URLComponent* host, URLComponent* port);
void ParseServerInfo(const char* text, int32_t length,
                     const URLComponent& server_info, URLComponent* host,
                     URLComponent* port);
void ParsePath(const char* text, int32_t length, const URLComponent& region,
               URLComponent* path, URLComponent* query, URLComponent* ref);

inline constexpr int kPortUnspecified = -1;
inline constexpr int kPortInvalid = -2;

// -1 for an absent or empty port, -2 for an invalid one, else 0..65535.
[[nodiscard]] int ParsePort(const char* text, int32_t length, const URLComponent& port);
// Another name for ParsePort.
[[nodiscard]] inline int ParsePortText(const char* text, int32_t length,
                         const URLComponent& port) {
  return ParsePort(text, length, port);
}

// Takes the next key=value pair of `*query` and advances it behind the pair.
bool ExtractQueryKeyValue(const char* text, int32_t length,
                          URLComponent* query, URLComponent* key,
                          URLComponent* value);

// "/", "?", "#", and in special URLs the backslash.
bool IsAuthorityTerminator(char16_t ch, ParserMode mode);

}  // namespace url

#endif  // URL_URL_PARSE_H_
