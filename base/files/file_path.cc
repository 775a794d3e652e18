/*
 * Paths are handled purely as text, so whether a file exists or is a link plays no part. Directory
 * and base names come from copying the path, stripping trailing separators from the copy and
 * cutting it at the last separator left. Splitting into components repeats that step until the
 * directory name stops changing, and the ancestor test and the search for ".." compare those
 * components, not raw text. Text entering a path is cut at its first NUL, which keeps the stored
 * string free of them.
 */
#include "base/files/file_path.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/strings/string_util.h"
#include "base/strings/sys_string_conversions.h"
#include "base/strings/utf_string_conversions.h"
#include "base/strings/utf_validation.h"

namespace base {

namespace {

constexpr std::string_view kSeparatorString = "/";

// Outer extensions of compressed archives, which keep a short inner extension
// with them ("a.tar.gz" has the extension ".tar.gz").
constexpr std::array<std::string_view, 9> kCompressionExtensions = {
    "bz", "bz2", "gz", "lz", "lzma", "lzo", "xz", "z", "zst"};

// Without a NUL, find() gives npos and substr() keeps the whole text.
std::string_view CutAtNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// Equal sizes turn the prefix test into an equality test; without them "gzip" would match "gz".
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         HasPrefix(a, b, CaseSensitivity::kInsensitiveAscii);
}

// Removes trailing separators from `*path` but never touches a root: a lone
// "/" stays, and so does a "//" root unless it came from three or more
// slashes ("///" -> "/").
void StripTrailingSeparatorsInPlace(std::string* path) {
  size_t kept = path->size();
  // Tells a "//" left over from "///" apart from a path that started as "//". For "///" the flag
  // is set at kept == 3, so the loop goes on to "/"; for "//" it is still clear at kept == 2 and
  // the loop stops.
  bool removed_index_2 = false;
  while (kept > 1 && FilePath::IsSeparator((*path)[kept - 1])) {
    if (kept == 2 && FilePath::IsSeparator((*path)[0]) && !removed_index_2) {
      break;
    }
    removed_index_2 = (kept == 3);
    --kept;
  }
  path->resize(kept);
}

// Where the extension of `text` starts, or npos when it has none.
size_t ExtensionPosition(std::string_view text) {
  // The dots of these two names would otherwise be taken for extension separators.
  if (text == FilePath::kCurrentDirectory ||
      text == FilePath::kParentDirectory) {
    return std::string_view::npos;
  }
  const size_t last_dot = text.rfind(FilePath::kExtensionSeparator);
  // Returning for position 0 also keeps `last_dot - 1` below from wrapping round to npos, which
  // would search the whole text again.
  if (last_dot == std::string_view::npos || last_dot == 0) return last_dot;

  const size_t penultimate_dot =
      text.rfind(FilePath::kExtensionSeparator, last_dot - 1);
  // `text` may be a whole path, where the earlier dot can belong to a directory. In "x.tar/y.gz"
  // the separator at 5 lies after the dot at 1, so the extension is just ".gz".
  const size_t last_separator = text.rfind(FilePath::kSeparator);
  if (penultimate_dot == std::string_view::npos ||
      (last_separator != std::string_view::npos &&
       last_separator > penultimate_dot)) {
    return last_dot;
  }
  if (EqualsIgnoringAsciiCase(text.substr(penultimate_dot + 1), "user.js")) {
    return penultimate_dot;
  }
  const std::string_view outer = text.substr(last_dot + 1);
  // The distance includes the inner dot, so 2 to 5 admits inner extensions of one to four
  // characters. "a.tar.gz" gives 5 - 1 = 4 and keeps both parts; "a.longer.gz" gives 7 and "a..gz"
  // gives 1, so both yield ".gz".
  const size_t distance = last_dot - penultimate_dot;
  const bool compressed =
      std::any_of(kCompressionExtensions.begin(), kCompressionExtensions.end(),
                  [outer](std::string_view ext) {
                    return EqualsIgnoringAsciiCase(outer, ext);
                  });
  if (compressed && distance >= 2 && distance <= 5) return penultimate_dot;
  return last_dot;
}

bool ConsistsOfSeparators(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of(kSeparatorString) == std::string_view::npos;
}

}  // namespace

FilePath::FilePath(std::string_view path) : path_(CutAtNul(path)) {}

bool FilePath::IsAbsolute() const {
  return !path_.empty() && IsSeparator(path_.front());
}

bool FilePath::EndsWithSeparator() const {
  return !path_.empty() && IsSeparator(path_.back());
}

FilePath FilePath::StripTrailingSeparators() const {
  FilePath result(*this);
  StripTrailingSeparatorsInPlace(&result.path_);
  return result;
}

FilePath FilePath::DirName() const {
  FilePath result(*this);
  StripTrailingSeparatorsInPlace(&result.path_);
  const size_t last_separator = result.path_.rfind(kSeparator);
  if (last_separator == std::string::npos) {
    return FilePath(kCurrentDirectory);
  }
  // Cutting after the separator, not before it, lets a root survive: "//a" becomes "//". For other
  // paths the strip that follows removes the separator, so "a/b" goes through "a/" to "a".
  result.path_.resize(last_separator + 1);
  StripTrailingSeparatorsInPlace(&result.path_);
  return result;
}

FilePath FilePath::BaseName() const {
  FilePath result(*this);
  StripTrailingSeparatorsInPlace(&result.path_);
  const size_t last_separator = result.path_.rfind(kSeparator);
  // After stripping, a separator in last place means the path is a root, which is returned whole.
  if (last_separator != std::string::npos &&
      last_separator + 1 < result.path_.size()) {
    result.path_.erase(0, last_separator + 1);
  }
  return result;
}

std::vector<std::string> FilePath::Components() const {
  std::vector<std::string> components;
  // DirName() of an empty path is ".", so the loop below would run once and add an empty
  // component.
  if (empty()) return components;

  FilePath current(*this);
  // Roots and "." are their own directory names, which ends the walk. "/a/b" yields "b", then "a",
  // and leaves "/" for the code after the loop.
  for (FilePath dir = current.DirName(); dir != current;
       current = dir, dir = current.DirName()) {
    FilePath base = current.BaseName();
    // "///" differs from its directory name "/", so the loop runs although the base name is
    // already the root. Skipping it here keeps the root from being listed twice.
    if (!ConsistsOfSeparators(base.path_)) {
      components.push_back(std::move(base.path_));
    }
  }
  FilePath base = current.BaseName();
  // Drops only the "." at which a relative path ends its walk; one further in, as in "a/./b", was
  // added by the loop and stays.
  if (!base.empty() && base.path_ != kCurrentDirectory) {
    components.push_back(std::move(base.path_));
  }
  std::reverse(components.begin(), components.end());
  return components;
}

FilePath FilePath::Append(std::string_view component) const {
  component = CutAtNul(component);
  if (path_ == kCurrentDirectory && !component.empty()) {
    return FilePath(component);
  }
  FilePath result(*this);
  StripTrailingSeparatorsInPlace(&result.path_);
  // An empty path gets no separator, or "" + "b" would turn into the absolute "/b".
  if (!component.empty() && !result.path_.empty() &&
      !result.EndsWithSeparator()) {
    result.path_.push_back(kSeparator);
  }
  result.path_.append(component);
  return result;
}

FilePath FilePath::Append(const FilePath& component) const {
  return Append(std::string_view(component.path_));
}

bool FilePath::AppendRelative(const FilePath& child, FilePath* path) const {
  const std::vector<std::string> parent_components = Components();
  const std::vector<std::string> child_components = child.Components();
  // "" and "." have no components and so are ancestors of nothing here. The size test also keeps
  // the child's indexes below in range.
  if (parent_components.empty() ||
      parent_components.size() >= child_components.size()) {
    return false;
  }

  size_t i = 0;
  // After a "//" root the next component names a host, whose case does not
  // matter.
  if (HasPrefix(path_, "//") && parent_components.size() >= 2) {
    if (parent_components[0] != child_components[0] ||
        !EqualsIgnoringAsciiCase(parent_components[1], child_components[1])) {
      return false;
    }
    i = 2;
  }
  for (; i < parent_components.size(); ++i) {
    if (parent_components[i] != child_components[i]) return false;
  }

  // Nothing is written before all of this path's components have matched, so a false result leaves
  // `*path` as it was. The component lists are copies, so `path` may even point to `child`.
  if (path != nullptr) {
    for (; i < child_components.size(); ++i) {
      *path = path->Append(child_components[i]);
    }
  }
  return true;
}

bool FilePath::IsParentOf(const FilePath& child) const {
  return AppendRelative(child, nullptr);
}

std::string FilePath::Extension() const {
  const FilePath base = BaseName();
  const size_t position = ExtensionPosition(base.path_);
  if (position == std::string::npos) return std::string();
  return base.path_.substr(position);
}

FilePath FilePath::WithoutExtension() const {
  // The test looks at the base name, the cut below at the whole path. Without this return "a.b/c"
  // would be cut to "a", and a path without dots would pass npos to resize(), which throws.
  if (Extension().empty()) return *this;
  FilePath result(*this);
  result.path_.resize(ExtensionPosition(path_));
  return result;
}

FilePath FilePath::AddSuffixBeforeExtension(std::string_view suffix) const {
  if (suffix.empty()) return *this;
  const FilePath base = BaseName();
  if (base.empty() || base.path_ == kCurrentDirectory ||
      base.path_ == kParentDirectory) {
    return FilePath();
  }
  FilePath result = WithoutExtension();
  // This append bypasses the constructor, so the suffix has to be cut at its NUL here.
  result.path_.append(CutAtNul(suffix));
  result.path_.append(Extension());
  return result;
}

bool FilePath::HasParentReference() const {
  // The text search spares paths without ".." the cost of splitting. A hit is not yet an answer:
  // "a/..b/c" contains the text but no such component.
  if (path_.find(kParentDirectory) == std::string::npos) return false;
  const std::vector<std::string> components = Components();
  return std::find(components.begin(), components.end(), kParentDirectory) !=
         components.end();
}

std::string FilePath::ToUtf8() const {
  return ConvertWideToUtf8(SystemMultibyteToWide(path_));
}

std::u16string FilePath::ToUtf16() const {
  return ConvertWideToUtf16(SystemMultibyteToWide(path_));
}

FilePath FilePath::FromUtf8(std::string_view utf8) {
  return FilePath(WideToSystemMultibyte(ConvertUtf8ToWide(utf8)));
}

FilePath FilePath::FromUtf16(std::u16string_view utf16) {
  return FilePath(WideToSystemMultibyte(ConvertUtf16ToWide(utf16)));
}

// An empty result can mean either an empty path or one with non-ASCII bytes.
std::string FilePath::AsciiOrEmpty() const {
  return IsAllAscii(path_) ? path_ : std::string();
}

std::ostream& operator<<(std::ostream& out, const FilePath& path) {
  return out << path.value();
}

std::optional<SafeFileName> SafeFileName::Create(const FilePath& path) {
  FilePath name = path.BaseName();
  // BaseName() has already dropped directories and trailing separators, so these tests turn away
  // the roots, which are their own base names, and "..".
  if (name.IsAbsolute() || name.HasParentReference() ||
      name.EndsWithSeparator()) {
    return std::nullopt;
  }
  return SafeFileName(std::move(name));
}

bool FileTracingEnabled() { return false; }

}  // namespace base
