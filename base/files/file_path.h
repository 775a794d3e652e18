// FilePath: a file-system path as one byte string in the native multibyte
// encoding, with "/" as the only separator. Nothing is normalised except where
// an operation says so. Construction from text cuts the text at its first NUL,
// so a FilePath never holds one. The empty path stands for "no path".
//
// A root is a leading "/", or exactly "//", which is a root of its own; three
// or more leading slashes count as the root "/".

#ifndef BASE_FILES_FILE_PATH_H_
#define BASE_FILES_FILE_PATH_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class FilePath {
 public:
  static constexpr char kSeparator = '/';
  static constexpr std::string_view kCurrentDirectory = ".";
  static constexpr std::string_view kParentDirectory = "..";
  static constexpr char kExtensionSeparator = '.';

  FilePath() = default;
  explicit FilePath(std::string_view path);
  FilePath(const FilePath&) = default;
  FilePath& operator=(const FilePath&) = default;
  FilePath(FilePath&&) noexcept = default;
  FilePath& operator=(FilePath&&) noexcept = default;

  // Byte-wise, case-sensitive.
  bool operator==(const FilePath&) const = default;

  const std::string& value() const { return path_; }
  bool empty() const { return path_.empty(); }

  static bool IsSeparator(char c) { return c == kSeparator; }

  bool IsAbsolute() const;
  bool EndsWithSeparator() const;

  // Trailing separators removed, keeping a root ("/" or "//") intact:
  // "a//" -> "a", "//a/" -> "//a", "///" -> "/".
  FilePath StripTrailingSeparators() const;

  // "a" -> ".", "/a" -> "/", "//a" -> "//", "a/b//" -> "a", "" -> ".".
  FilePath DirName() const;
  // "/a/b//" -> "b"; "/" and "//" are their own base names.
  FilePath BaseName() const;

  // From the root (if any) to the last component: "/a/b" -> {"/", "a", "b"},
  // "./a" -> {"a"}, "//host/x" -> {"//", "host", "x"}.
  std::vector<std::string> Components() const;

  // This path with `component` appended after one separator. The component is
  // cut at its first NUL; appending to "." yields the component alone; an
  // absolute component is concatenated as it is ("a" + "/b" -> "a//b").
  FilePath Append(std::string_view component) const;
  FilePath Append(const FilePath& component) const;

  // Whether this path is a proper ancestor of `child`, comparing components
  // (after a "//" root the host component ignores ASCII case). When it is and
  // `path` is not null, the child's remaining components are appended to
  // `*path` one by one.
  [[nodiscard]] bool AppendRelative(const FilePath& child, FilePath* path) const;
  bool IsParentOf(const FilePath& child) const;

  // The base name's extension with its leading "." ("a.tar.gz" -> ".tar.gz",
  // "a/.bashrc" -> ".bashrc"), or empty.
  std::string Extension() const;
  FilePath WithoutExtension() const;
  // "a/b.tar.gz" + "_1" -> "a/b_1.tar.gz". Empty when the base name is empty,
  // "." or "..".
  FilePath AddSuffixBeforeExtension(std::string_view suffix) const;

  // Whether some component is exactly "..".
  bool HasParentReference() const;
  // Other names for HasParentReference, used by the file layer and the
  // upload commands.
  bool HasParentComponent() const { return HasParentReference(); }
  bool ReferencesParent() const { return HasParentReference(); }

  // Conversions through the C library's current multibyte encoding.
  std::string ToUtf8() const;
  std::u16string ToUtf16() const;
  static FilePath FromUtf8(std::string_view utf8);
  static FilePath FromUtf16(std::u16string_view utf16);

  // The path text when it is pure ASCII, else empty.
  std::string AsciiOrEmpty() const;

 private:
  std::string path_;
};

std::ostream& operator<<(std::ostream& out, const FilePath& path);

// A path that is a single plain file name: not absolute, no "..", no
// trailing separator. Safe to append to a directory without leaving it.
class SafeFileName {
 public:
  // Takes the base name of `path`; nothing when that name is unsafe.
  [[nodiscard]] static std::optional<SafeFileName> Create(const FilePath& path);

  const FilePath& path() const { return path_; }

 private:
  explicit SafeFileName(FilePath path) : path_(std::move(path)) {}

  FilePath path_;
};

// Whether file operations should be traced. No tracing provider exists, so
// always false.
bool FileTracingEnabled();

}  // namespace base

#endif  // BASE_FILES_FILE_PATH_H_
