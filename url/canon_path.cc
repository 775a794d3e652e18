/*
 * Turns path text into canonical output in a left-to-right pass that escapes bytes by table and
 * resolves dot segments against what is already written. The output buffer is the only state: a
 * dot can open a dot segment only when the last unit written is "/", and ".." works by truncating
 * the buffer. CanonPathWithMode settles the empty path and the leading slash, then leaves the rest
 * to CanonPartialPath. Path URLs take a separate route that only escapes and leaves dots alone.
 */
#include "url/canon_path.h"

#include <array>
#include <cstdint>

#include "url/canon_escape.h"
#include "url/url_features.h"

namespace url {

namespace {

// Path byte classes: 0 copied, 1 the dot (special, handled by the dot
// rules), 3 special and escaped (the backslash and "%" are handled first).
constexpr uint8_t kPathCopied = 0;
constexpr uint8_t kPathDot = 1;
constexpr uint8_t kPathEscaped = 3;

// The order matters: every byte starts as escaped and later steps override single entries, so
// control bytes, the space and all bytes from 0x80 on stay escaped.
constexpr std::array<uint8_t, 256> BuildPathCharTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = kPathEscaped;
  for (int c = 'a'; c <= 'z'; ++c)
    table[c] = kPathCopied;
  for (int c = 'A'; c <= 'Z'; ++c)
    table[c] = kPathCopied;
  for (int c = '0'; c <= '9'; ++c)
    table[c] = kPathCopied;
  for (char c : std::string_view("!$&'()*+,-/:;=@[]_~"))
    table[static_cast<unsigned char>(c)] = kPathCopied;
  table['.'] = kPathDot;
  return table;
}

constexpr std::array<uint8_t, 256> PathCharTable = BuildPathCharTable();

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of a dot at `i`: 1 for ".", 3 for "%2e"/"%2E", 0 for no dot.
size_t DotLengthAt(std::string_view path, size_t i) {
  if (path[i] == '.')
    return 1;
  if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
      (path[i + 2] == 'e' || path[i + 2] == 'E'))
    return 3;
  return 0;
}

// For "..": drops the segment before the trailing "/" of the output, never
// shrinking the path below its first "/".
void BackUpToPreviousSlash(size_t path_begin, CanonOutputBuffer* output) {
  // The caller has just checked that the output ends in "/" beyond path_begin, so the length is at
  // least 1 and the subtraction cannot wrap.
  const size_t last_slash = output->length() - 1;
  if (last_slash == path_begin)
    return;
  // With path_begin 0 and output "/a/b/", the scan starts at index 3, finds the "/" at 2 and keeps
  // "/a/".
  for (size_t i = last_slash; i > path_begin;) {
    --i;
    if (output->at(i) == '/') {
      output->set_length(i + 1);
      return;
    }
  }
  // Reached when the path was started without a slash: after "x:" with path_begin 2, "a/.." has
  // written "a/" and is cut back to "x:".
  output->set_length(path_begin);
}

URLComponent WrittenSince(size_t begin, const CanonOutputBuffer& output) {
  return MakeRange(static_cast<int64_t>(begin),
                   static_cast<int64_t>(output.length()));
}

}  // namespace

void CanonPartialPath(std::string_view path, size_t path_begin, PathMode mode,
                      CanonOutputBuffer* output) {
  const bool special = (mode & ~kFilePath) == kSpecialPath;
  const bool preserve_escaped_dot =
      IsUrlFeatureEnabled(kPreservePercentEncodedDotInPath);
  const size_t n = path.size();
  size_t i = 0;
  while (i < n) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (const size_t dot = DotLengthAt(path, i)) {
      // Judged by the output, not the input, so a backslash that was written as "/" also opens a
      // segment. The length test comes first so that a "/" before path_begin does not count.
      const bool at_segment_start =
          output->length() > path_begin &&
          output->at(output->length() - 1) == '/';
      if (at_segment_start) {
        const size_t after = i + dot;
        if (after == n) {
          i = n;  // A trailing "/." leaves the "/".
          continue;
        }
        // Either slash ends a dot segment in every mode, even where a backslash is otherwise
        // copied. It is consumed because the output already ends in "/".
        if (IsSeparator(path[after])) {
          i = after + 1;  // "/./" is "/".
          continue;
        }
        // In "/..." or "/..b" the second dot is followed by neither a separator nor the end, so
        // control falls through and one dot is written. The output then no longer ends in "/",
        // which makes the remaining dots ordinary too.
        if (const size_t second = DotLengthAt(path, after)) {
          const size_t after_second = after + second;
          if (after_second == n || IsSeparator(path[after_second])) {
            BackUpToPreviousSlash(path_begin, output);
            i = after_second == n ? n : after_second + 1;
            continue;
          }
        }
      }
      // An ordinary dot, as in ".a" or "a.b".
      if (dot == 3 && preserve_escaped_dot) {
        output->Append(path.data() + i, 3);
      } else {
        output->push_back('.');
      }
      i += dot;
      continue;
    }

    if (byte == '\\') {
      output->push_back(special ? '/' : '\\');
    } else if (byte == '%') {
      // A "%" without two hex digits after it is copied alone, and the bytes behind it are then
      // handled on their own. An escaped dot never gets here, as DotLengthAt has already taken it.
      if (i + 2 < n && IsCharOfType(path[i + 1], HEX_DIGIT) &&
          IsCharOfType(path[i + 2], HEX_DIGIT)) {
        output->Append(path.data() + i, 3);  // Kept as written.
        i += 3;
        continue;
      }
      output->push_back('%');
    } else if (PathCharTable[byte] == kPathCopied) {
      output->push_back(static_cast<char>(byte));
    } else {
      AppendEscapedChar(byte, output);
    }
    ++i;
  }
}

URLComponent CanonPartialPath(std::string_view path,
                              CanonOutputBuffer* output) {
  const size_t begin = output->length();
  CanonPartialPath(path, begin, kSpecialPath, output);
  return WrittenSince(begin, *output);
}

bool CanonPathWithMode(PathMode mode, ComponentText path,
                       CanonOutputBuffer* output, URLComponent* out_path) {
  const bool special = (mode & ~kFilePath) == kSpecialPath;
  const size_t begin = output->length();
  if (!path || path->empty()) {
    if (special)
      output->push_back('/');
    *out_path = WrittenSince(begin, *output);
    return true;
  }

  const bool keep_backslash =
      IsUrlFeatureEnabled(kNonSpecialLeadingSlashHandling) && !special;
  const char first = path->front();
  const bool starts_with_slash =
      first == '/' || (first == '\\' && !keep_backslash);
  if (!starts_with_slash)
    output->push_back('/');
  // Passes the position before any added slash, so that slash belongs to the path: "../x" becomes
  // "/" plus "../x", the ".." is recognised, and the result is "/x".
  CanonPartialPath(*path, begin, mode, output);
  *out_path = WrittenSince(begin, *output);
  return true;
}

bool CanonPathComponent(ComponentText path, CanonOutputBuffer* output,
                        URLComponent* out_path) {
  return CanonPathWithMode(kSpecialPath, path, output, out_path);
}

void CanonPathURLPath(ComponentText path, CanonOutputBuffer* output,
                      URLComponent* out_path) {
  // An absent path yields an invalid component, while an empty one yields a valid component of
  // length 0.
  if (!path) {
    out_path->reset();
    return;
  }
  const size_t begin = output->length();
  const std::string_view text = *path;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte <= 0x7E) {
      output->push_back(static_cast<char>(byte));
      continue;
    }
    // An ASCII byte outside the printable range is its own code point. For longer sequences the
    // reader moves i to the last byte, and the loop's ++i steps past it.
    char32_t code_point = byte;
    // An invalid sequence reads as U+FFFD, escaped like any other.
    if (byte >= 0x80)
      (void)ReadUTFCharLossy(text.data(), text.size(), &i, &code_point);
    AppendUTF8EscapedChar(code_point, output);
  }
  *out_path = WrittenSince(begin, *output);
}

}  // namespace url
