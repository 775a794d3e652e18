#ifndef BASE_VLOG_H_
#define BASE_VLOG_H_

// Verbose levels: the global level from the switch "v" and per-module or
// per-path levels from "vmodule" (e.g. "foo=2,*/net/*=1").

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace base {

// One "pattern=level" piece of the vmodule value.
struct VmodulePattern {
  enum MatchTarget : int32_t { MATCH_MODULE = 0, MATCH_FILE = 1 };

  explicit VmodulePattern(std::string_view pattern_text);

  std::string pattern;
  int32_t vlog_level = 0;
  // MATCH_FILE exactly when the pattern holds a "/" or a backslash.
  MatchTarget match_target = MATCH_MODULE;
};

// The vmodule patterns plus the process-wide minimum severity, through which
// the global level is read and written.
class VerboseLevelTable {
 public:
  VerboseLevelTable(std::string_view v_switch, std::string_view vmodule_switch,
                    int32_t* min_log_level);
  VerboseLevelTable(const VerboseLevelTable&) = delete;
  VerboseLevelTable& operator=(const VerboseLevelTable&) = delete;

  // The level in force for the source file `file`. Patterns holding a "/"
  // are matched against the path as seen from the build directory: a
  // path relative to the source root ("net/base/x.cc", as this build's
  // __FILE__ reads) is matched as "../../net/base/x.cc"; absolute paths and
  // paths already starting with "../" are matched as given.
  int32_t GetVlogLevel(std::string_view file) const;

  const std::vector<VmodulePattern>& patterns() const { return patterns_; }

 private:
  std::vector<VmodulePattern> patterns_;
  int32_t* min_log_level_;
};

// Builds and installs the table from the process command line's "v" and
// "vmodule" switches; does nothing when it has neither.
void InstallVerboseLevels();

// Same, from the switch values themselves. `has_v` / `has_vmodule` say which
// switches are present; nothing happens when neither is.
void InstallVerboseLevels(bool has_v, std::string_view v_value,
                          bool has_vmodule, std::string_view vmodule_value);

// The verbose level in force for the source file whose compile-time path is
// the first `size - 1` characters of `file` (size counts the NUL, so call
// sites pass sizeof(__FILE__)).
int32_t VerbosityForFile(const char* file, size_t size);

// Whole-string wildcard match: "*" any run, "?" one character, and "/" or
// "\" in the pattern matches either separator in the text.
bool MatchVmodulePattern(std::string_view text, std::string_view pattern);

// Removes the installed table, for tests only (the table is leaked on
// purpose in production: call sites read it without a lock).
void ResetVerboseLevelsForTesting();

}  // namespace base

#endif  // BASE_VLOG_H_
