#ifndef BASE_LOGGING_FACADE_H_
#define BASE_LOGGING_FACADE_H_

// The logging facade of separately built components. They emit records
// through it. The log (base/logging.h) installs itself as the facade's
// logger with InitFacadeLogging; the facade knows nothing of the log.

#include <stdint.h>

#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace base {

// The facade's own level numbers.
enum class FacadeLevel : int32_t {
  kError = 1,
  kWarning = 2,
  kInfo = 3,
  kDebug = 4,
  kTrace = 5,
};

// A formatted message arrives in pieces: runs of text and single characters.
using FacadeMessagePiece = std::variant<std::string_view, char32_t>;

struct FacadeRecord {
  FacadeLevel level = FacadeLevel::kInfo;
  std::optional<std::string_view> file;
  std::optional<uint32_t> line;
  std::span<const FacadeMessagePiece> message;
};

// An unrecoverable error of a component: where it happened and its payload,
// when that is text.
struct FacadeErrorInfo {
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::optional<std::string_view> payload;
};

// The facade's logger interface.
class FacadeLogger {
 public:
  virtual ~FacadeLogger() = default;
  virtual bool Enabled(FacadeLevel level) const = 0;
  virtual void Log(const FacadeRecord& record) = 0;
};

using FacadeCrashHookFunction = void (*)(const FacadeErrorInfo& error);

// The facade's installation points. A logger can be installed only once:
// the call returns false when one is already installed.
[[nodiscard]] bool SetFacadeLogger(FacadeLogger* logger);
void SetFacadeMaxLevel(FacadeLevel level);
FacadeLevel GetFacadeMaxLevel();
void SetFacadeCrashHookFunction(FacadeCrashHookFunction hook);

// What components call. Records above the maximum level, or with no logger
// installed, are dropped.
void FacadeEmit(const FacadeRecord& record);
// Runs the crash hook, then stops the process.
[[noreturn]] void FacadeUnrecoverableError(const FacadeErrorInfo& error);

}  // namespace base

#endif  // BASE_LOGGING_FACADE_H_
