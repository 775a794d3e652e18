/*
 * Cuts text by scanning once from left to right and passing each piece, as a view into the input,
 * through EmitPiece. That one function applies trimming and the dropping of empty pieces, so the
 * splitters treat both options alike. Key-value splitting builds on the substring splitter and
 * then cuts each piece at its first delimiter; the string version copies the finished views.
 */
#include "base/strings/string_split.h"

#include "base/strings/string_util.h"

namespace base {
namespace {

// Trims and filters one piece, then hands it to `add`.
template <typename AddPiece>
void EmitPiece(std::string_view piece, WhitespaceHandling whitespace,
               SplitResultMode mode, AddPiece add) {
  // Trimming has to come before the empty check, so that a piece of nothing but whitespace is
  // dropped too.
  if (whitespace == WhitespaceHandling::kTrimWhitespace)
    piece = TrimAsciiWhitespace(piece, kTrimAll);
  if (mode == SplitResultMode::kDropEmpty && piece.empty()) return;
  add(piece);
}

template <typename AddPiece>
void SplitAtCharacters(std::string_view input, std::string_view separators,
                       WhitespaceHandling whitespace, SplitResultMode mode,
                       AddPiece add) {
  // Without this return, an empty input would reach the branch for the last piece and produce one
  // empty piece.
  if (input.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t end = input.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      EmitPiece(input.substr(start), whitespace, mode, add);
      return;
    }
    EmitPiece(input.substr(start, end - start), whitespace, mode, add);
    // After a trailing separator `start` equals the input size. The next search then finds nothing
    // and substr() yields an empty view, so "a," gives "a" and "".
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> SplitText(std::string_view input,
                                   std::string_view separators,
                                   WhitespaceHandling whitespace,
                                   SplitResultMode mode) {
  std::vector<std::string> pieces;
  SplitAtCharacters(
      input, separators, whitespace, mode,
      [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::vector<std::string_view> SplitTextViews(std::string_view input,
                                             std::string_view separators,
                                             WhitespaceHandling whitespace,
                                             SplitResultMode mode) {
  std::vector<std::string_view> pieces;
  SplitAtCharacters(input, separators, whitespace, mode,
                    [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::vector<std::string_view> SplitTextBySubstring(
    std::string_view input, std::string_view delimiter,
    WhitespaceHandling whitespace, SplitResultMode mode) {
  std::vector<std::string_view> pieces;
  // An empty delimiter would be found at `start` every time without moving it on, and the loop
  // would never end.
  if (delimiter.empty()) {
    pieces.push_back(input);
    return pieces;
  }
  auto add = [&](std::string_view piece) { pieces.push_back(piece); };
  size_t start = 0;
  while (true) {
    const size_t end = input.find(delimiter, start);
    if (end == std::string_view::npos) {
      EmitPiece(input.substr(start), whitespace, mode, add);
      return pieces;
    }
    EmitPiece(input.substr(start, end - start), whitespace, mode, add);
    start = end + delimiter.size();
  }
}

bool SplitKeyValueViewPairs(std::string_view input, char key_value_delimiter,
                            char pair_delimiter, StringViewPairs* pairs) {
  pairs->clear();
  bool all_well_formed = true;
  for (std::string_view piece : SplitTextBySubstring(
           input, std::string_view(&pair_delimiter, 1),
           WhitespaceHandling::kTrimWhitespace, SplitResultMode::kDropEmpty)) {
    // The pair is added before any check, so a malformed piece still leaves its entry and the
    // result keeps one pair per piece.
    auto& pair = pairs->emplace_back();
    const size_t key_end = piece.find(key_value_delimiter);
    if (key_end == std::string_view::npos) {
      all_well_formed = false;
      continue;
    }
    pair.first = piece.substr(0, key_end);
    // Skips the whole run of delimiters: in "b==2" the key ends at 1 and the value starts at 3.
    const size_t value_start =
        piece.find_first_not_of(key_value_delimiter, key_end);
    if (value_start == std::string_view::npos) {
      all_well_formed = false;
      continue;
    }
    pair.second = piece.substr(value_start);
  }
  return all_well_formed;
}

bool SplitKeyValuePairs(std::string_view input, char key_value_delimiter,
                        char pair_delimiter, StringPairs* pairs) {
  StringViewPairs views;
  const bool all_well_formed = SplitKeyValueViewPairs(
      input, key_value_delimiter, pair_delimiter, &views);
  // The views still point into `input` here, so `input` must not refer to strings held by
  // `*pairs`, which this clears before the copying.
  pairs->clear();
  pairs->reserve(views.size());
  for (const auto& [key, value] : views) pairs->emplace_back(key, value);
  return all_well_formed;
}

}  // namespace base
