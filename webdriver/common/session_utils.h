#ifndef WEBDRIVER_COMMON_SESSION_UTILS_H_
#define WEBDRIVER_COMMON_SESSION_UTILS_H_

// Small helpers shared by the session and command code: session ids, typed
// readers of optional request parameters, geometry records and a temporary
// directory that insists on being deleted.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "base/files/scoped_temp_dir.h"
#include "base/values.h"

namespace webdriver {

struct Point {
  Point() = default;
  Point(double x, double y) : x(x), y(y) {}
  void Offset(double dx, double dy) {
    x += dx;
    y += dy;
  }
  double x = 0;
  double y = 0;
};

struct Size {
  Size() = default;
  Size(double width, double height) : width(width), height(height) {}
  double width = 0;
  double height = 0;
};

struct Rect {
  Rect() = default;
  Rect(Point origin, Size size) : origin(origin), size(size) {}
  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  Point origin;
  Size size;
};

// Other names of the geometry records, in CSS pixels of a page's viewport.
using PagePoint = Point;
using PageSize = Size;
using PageRect = Rect;

// A scoped temporary directory whose destruction retries a failed deletion
// (10 ms apart, 101 tries in all): files a browser still holds open may keep
// the first tries from succeeding.
class RetryingTempDir {
 public:
  RetryingTempDir() = default;
  RetryingTempDir(const RetryingTempDir&) = delete;
  RetryingTempDir& operator=(const RetryingTempDir&) = delete;
  ~RetryingTempDir();

  [[nodiscard]] bool CreateUniqueTempDir(std::string_view prefix = {}) {
    return dir_.CreateUniqueTempDir(prefix);
  }
  [[nodiscard]] bool Set(const base::FilePath& path) { return dir_.Set(path); }
  base::FilePath Take() { return dir_.Take(); }
  const base::FilePath& GetPath() const { return dir_.GetPath(); }
  bool IsValid() const { return dir_.IsValid(); }
  // Deletes the directory now, with the destructor's retries, and gives up
  // its path. True when no directory is left; on failure the path stays
  // owned and the destructor tries again.
  [[nodiscard]] bool Delete();

 private:
  base::ScopedTempDir dir_;
};

// 32 lower-case hexadecimal digits from two random 64-bit numbers.
std::string MakeSessionId();

// Readers of an optional parameter at a dotted path: true when the path is
// absent (`out` untouched, `*present` false) or holds an accepted value
// (stored, `*present` true); false for a value of another kind.
[[nodiscard]] bool ReadOptionalBool(const base::DictValue& dict,
                                    std::string_view path, bool* out,
                                    bool* present = nullptr);
// A 32-bit int, or a double holding a whole number in the int32 range.
[[nodiscard]] bool ReadOptionalInt(const base::DictValue& dict,
                                   std::string_view path, int32_t* out,
                                   bool* present = nullptr);
// A double, or an int widened.
[[nodiscard]] bool ReadOptionalDouble(const base::DictValue& dict,
                                      std::string_view path, double* out,
                                      bool* present = nullptr);
[[nodiscard]] bool ReadOptionalString(const base::DictValue& dict,
                                      std::string_view path, std::string* out,
                                      bool* present = nullptr);
[[nodiscard]] bool ReadOptionalDict(const base::DictValue& dict,
                                    std::string_view path,
                                    const base::DictValue** out,
                                    bool* present = nullptr);
[[nodiscard]] bool ReadOptionalList(const base::DictValue& dict,
                                    std::string_view path,
                                    const base::ListValue** out,
                                    bool* present = nullptr);
// An int, or a double holding a whole number of magnitude at most 2^53 - 1.
[[nodiscard]] bool ReadOptionalSafeInt(const base::DictValue& dict,
                                       std::string_view path, int64_t* out,
                                       bool* present = nullptr);
// The same test on a value itself.
[[nodiscard]] bool GetSafeInt(const base::Value& value, int64_t* out);

// Stores an int when `value` fits in 32 bits, else a double.
[[nodiscard]] bool WriteSafeInt(base::DictValue& dict, std::string_view path,
                                int64_t value);
// The value an int when it fits in 32 bits, else a double.
base::Value SafeIntValue(int64_t value);

// Removes every "\n", then decodes base64.
[[nodiscard]] bool Base64DecodeIgnoringNewlines(const std::string& text,
                                                std::string* bytes);

double ConvertCentimetersToInches(double centimeters);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMON_SESSION_UTILS_H_
