// Content sniffing: deciding a body's MIME type from its first bytes when the
// server sent no type, a vague one, or one the bytes contradict.
//
//   std::string type;
//   bool final = SniffContentType(body_start, url, declared_type,
//                                 /*allow_markup_for_file_urls=*/false,
//                                 &type);
//
// A false return means more bytes could still change the answer. Stateless;
// any thread.

#ifndef NET_BASE_MIME_SNIFFER_H_
#define NET_BASE_MIME_SNIFFER_H_

#include <span>
#include <string>
#include <string_view>

#include "url/canonical_url.h"

namespace net {

// One row of a sniffing table. A row matches content that has at least as
// many bytes as the pattern and:
// - text rows: starts with the pattern, ignoring ASCII case;
// - byte rows without mask: equals the pattern byte for byte, a pattern '.'
//   (0x2E) matching any byte;
// - byte rows with mask: (content & mask) equals the pattern wherever the
//   pattern byte is not '.'.
struct MagicPattern {
  constexpr MagicPattern(const char* mime_type, std::string_view pattern,
                         bool is_text = false, std::string_view mask = {})
      : mime_type(mime_type), pattern(pattern), is_text(is_text), mask(mask) {}

  const char* mime_type;
  std::string_view pattern;
  bool is_text;
  // Empty, or as long as the pattern.
  std::string_view mask;
};

// Tries the rows in order; the first match writes its type to `*result` and
// returns true. No match leaves `*result` alone.
[[nodiscard]] bool MatchMagicTable(std::string_view content,
                                   std::span<const MagicPattern> table,
                                   std::string* result);

// "", "*/*", "unknown/unknown", "application/unknown", or any text without
// a '/'.
bool IsUnknownContentType(std::string_view type);

// Whether a body of `mime_type` from `url` may be sniffed: only for
// http(s), file and filesystem URLs (or an empty URL), and only when the
// type is vague or one of the types servers often send wrongly.
bool ShouldSniffContent(const url::CanonicalURL& url,
                        std::string_view mime_type);

// Sets `*result` to the best type for `content` (starting from `type_hint`)
// and returns whether enough bytes were seen for the answer to be final.
// Markup is sniffed for file URLs only with `allow_markup_for_file_urls`.
[[nodiscard]] bool SniffContentType(std::string_view content,
                                    const url::CanonicalURL& url,
                                    std::string_view type_hint,
                                    bool allow_markup_for_file_urls,
                                    std::string* result);

// The type of local data by magic numbers alone: the local-data table, then
// the main table. False (result untouched) when nothing matches.
[[nodiscard]] bool SniffContentTypeFromLocalData(std::string_view content,
                                                 std::string* result);

// The sniffing tables, in match order (exposed for tests).
namespace mime_tables {
std::span<const MagicPattern> MainTable();
std::span<const MagicPattern> LocalDataTable();
std::span<const MagicPattern> MarkupTable();
std::span<const MagicPattern> ByteOrderMarkTable();
std::span<const MagicPattern> FeedTable();
std::span<const MagicPattern> ExtensionPackageTable();
// Container names "CFB" and "OOXML" in place of MIME types.
std::span<const MagicPattern> OfficeContainerTable();
std::span<const std::string_view> OfficeMimeTypes();
std::span<const std::string_view> SniffableTypes();
}  // namespace mime_tables

}  // namespace net

#endif  // NET_BASE_MIME_SNIFFER_H_
