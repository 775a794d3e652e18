#include "base/strings/pattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/strings/utf_string_conversion_utils.h"

namespace base {
namespace {

enum class ElementKind { kLiteral, kAnyRun, kZeroOrOne };

struct PatternElement {
  ElementKind kind;
  int32_t code_point;  // For kLiteral; kInvalidCodePoint when ill-formed.
};

// Reads the code point at `*index` and moves past it. Ill-formed input reads
// as kInvalidCodePoint and moves past its maximal well-formed prefix.
int32_t NextCodePoint(std::string_view text, size_t* index) {
  int32_t code_point = kInvalidCodePoint;
  if (!DecodeUtf8CodePoint(text, index, &code_point))
    code_point = kInvalidCodePoint;
  ++*index;
  return code_point;
}

std::vector<int32_t> DecodeText(std::string_view text) {
  std::vector<int32_t> code_points;
  code_points.reserve(text.size());
  for (size_t i = 0; i < text.size();)
    code_points.push_back(NextCodePoint(text, &i));
  return code_points;
}

std::vector<PatternElement> ParsePattern(std::string_view pattern) {
  std::vector<PatternElement> elements;
  elements.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size();) {
    int32_t c = NextCodePoint(pattern, &i);
    if (c == '*') {
      // Consecutive stars mean the same as one.
      if (elements.empty() || elements.back().kind != ElementKind::kAnyRun)
        elements.push_back({ElementKind::kAnyRun, 0});
      continue;
    }
    if (c == '?') {
      elements.push_back({ElementKind::kZeroOrOne, 0});
      continue;
    }
    if (c == '\\') {
      if (i == pattern.size()) break;  // A lone trailing backslash.
      c = NextCodePoint(pattern, &i);
    }
    elements.push_back({ElementKind::kLiteral, c});
  }
  return elements;
}

}  // namespace

bool MatchWildcardPattern(std::string_view text, std::string_view pattern) {
  const std::vector<int32_t> chars = DecodeText(text);
  const std::vector<PatternElement> elements = ParsePattern(pattern);

  // matches[j]: the pattern elements handled so far match the first j code
  // points of the text. Each element turns this row into the next one.
  const size_t n = chars.size();
  std::vector<char> matches(n + 1, false);
  std::vector<char> next(n + 1);
  matches[0] = true;
  for (const PatternElement& element : elements) {
    bool any = false;
    switch (element.kind) {
      case ElementKind::kAnyRun: {
        bool seen = false;
        for (size_t j = 0; j <= n; ++j) {
          seen = seen || matches[j];
          next[j] = seen;
        }
        any = seen;
        break;
      }
      case ElementKind::kZeroOrOne:
        next[0] = matches[0];
        for (size_t j = 1; j <= n; ++j) next[j] = matches[j] || matches[j - 1];
        for (size_t j = 0; j <= n && !any; ++j) any = next[j];
        break;
      case ElementKind::kLiteral:
        next[0] = false;
        for (size_t j = 1; j <= n; ++j) {
          next[j] = matches[j - 1] && element.code_point != kInvalidCodePoint &&
                    chars[j - 1] == element.code_point;
          any = any || next[j];
        }
        break;
    }
    if (!any) return false;
    matches.swap(next);
  }
  return matches[n];
}

}  // namespace base
