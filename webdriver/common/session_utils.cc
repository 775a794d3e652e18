#include "webdriver/common/session_utils.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/base64.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/rand_util.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace webdriver {

namespace {

constexpr int kTempDirDeleteRetries = 100;
constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

// The value at `path`, or null; when null, `*present` becomes false.
const base::Value* FindOptional(const base::DictValue& dict,
                                std::string_view path, bool* present) {
  const base::Value* value = base::DictFindByPath(dict, path);
  if (present) *present = value != nullptr;
  return value;
}

bool IsWholeNumberIn(double value, double low, double high) {
  return std::isfinite(value) && std::trunc(value) == value && value >= low &&
         value <= high;
}

}  // namespace

// A destructor has nobody to report to: what cannot be removed after the
// retries stays behind.
RetryingTempDir::~RetryingTempDir() { (void)Delete(); }

bool RetryingTempDir::Delete() {
  const base::FilePath path = dir_.GetPath();
  if (path.empty() || !base::DirectoryExists(path)) return true;
  for (int retry = 0; !base::DeleteRecursively(path); ++retry) {
    if (retry == kTempDirDeleteRetries) return false;
    base::SleepFor(base::TimeDelta::FromMilliseconds(10));
  }
  dir_.Take();
  return true;
}

std::string MakeSessionId() {
  char text[33];
  std::snprintf(text, sizeof(text), "%016" PRIx64 "%016" PRIx64,
                base::RandUint64(), base::RandUint64());
  return text;
}

bool ReadOptionalBool(const base::DictValue& dict, std::string_view path,
                      bool* out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  std::optional<bool> result = base::ValueGetIfBool(*value);
  if (!result) return false;
  *out = *result;
  return true;
}

bool ReadOptionalInt(const base::DictValue& dict, std::string_view path,
                     int32_t* out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  if (value->kind() == base::ValueKind::kInt) {
    *out = base::ValueGetInt(*value);
    return true;
  }
  if (value->kind() != base::ValueKind::kDouble) return false;
  double number = base::ValueGetDouble(*value);
  if (!IsWholeNumberIn(number, -2147483648.0, 2147483647.0)) return false;
  *out = static_cast<int32_t>(number);
  return true;
}

bool ReadOptionalDouble(const base::DictValue& dict, std::string_view path,
                        double* out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  std::optional<double> result = base::ValueGetIfDouble(*value);
  if (!result) return false;
  *out = *result;
  return true;
}

bool ReadOptionalString(const base::DictValue& dict, std::string_view path,
                        std::string* out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  const std::string* result = base::ValueGetIfString(*value);
  if (!result) return false;
  *out = *result;
  return true;
}

bool ReadOptionalDict(const base::DictValue& dict, std::string_view path,
                      const base::DictValue** out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  const base::DictValue* result = base::ValueGetIfDict(*value);
  if (!result) return false;
  *out = result;
  return true;
}

bool ReadOptionalList(const base::DictValue& dict, std::string_view path,
                      const base::ListValue** out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  const base::ListValue* result = base::ValueGetIfList(*value);
  if (!result) return false;
  *out = result;
  return true;
}

bool GetSafeInt(const base::Value& value, int64_t* out) {
  if (value.kind() == base::ValueKind::kInt) {
    *out = base::ValueGetInt(value);
    return true;
  }
  if (value.kind() != base::ValueKind::kDouble) return false;
  double number = base::ValueGetDouble(value);
  if (!IsWholeNumberIn(number, -kMaxSafeInteger, kMaxSafeInteger)) return false;
  *out = static_cast<int64_t>(number);
  return true;
}

bool ReadOptionalSafeInt(const base::DictValue& dict, std::string_view path,
                         int64_t* out, bool* present) {
  const base::Value* value = FindOptional(dict, path, present);
  if (!value) return true;
  return GetSafeInt(*value, out);
}

base::Value SafeIntValue(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX)
    return base::ValueFromInt(static_cast<int32_t>(value));
  return base::ValueFromDouble(static_cast<double>(value));
}

bool WriteSafeInt(base::DictValue& dict, std::string_view path, int64_t value) {
  return base::DictSetByPath(dict, path, SafeIntValue(value)) != nullptr;
}

bool Base64DecodeIgnoringNewlines(const std::string& text, std::string* bytes) {
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    if (c != '\n') joined += c;
  }
  return base::DecodeBase64(joined, bytes);
}

double ConvertCentimetersToInches(double centimeters) {
  return centimeters / 2.54;
}

}  // namespace webdriver
