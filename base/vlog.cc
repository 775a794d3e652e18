#include "base/vlog.h"

#include <atomic>
#include <limits>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"

namespace base {

namespace {

std::atomic<VerboseLevelTable*> g_verbose_levels{nullptr};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// -value without overflow: the lowest int32 gives the highest.
int32_t SaturatedNegation(int32_t value) {
  return value == std::numeric_limits<int32_t>::min()
             ? std::numeric_limits<int32_t>::max()
             : -value;
}

// The build maps the source root away, so __FILE__ reads "net/base/x.cc";
// path patterns are written against the path as seen from the build
// directory, "../../net/base/x.cc" (so "*/net/*" covers the top-level
// net/ too). A relative path that does not already climb out with "../"
// (as a compiler cache that rewrites paths leaves it) gets that prefix
// back; absolute paths are matched as they are.
// The two pieces are matched as one text, so a lookup allocates nothing.
class SourcePath {
 public:
  explicit SourcePath(std::string_view file)
      : prefix_(NeedsBuildPrefix(file) ? kBuildPrefix : std::string_view()),
        file_(file) {}

  size_t size() const { return prefix_.size() + file_.size(); }
  char operator[](size_t i) const {
    return i < prefix_.size() ? prefix_[i] : file_[i - prefix_.size()];
  }

 private:
  static constexpr std::string_view kBuildPrefix = "../../";

  static bool NeedsBuildPrefix(std::string_view file) {
    return !file.empty() && !IsSeparator(file[0]) && !file.starts_with("../");
  }

  std::string_view prefix_;
  std::string_view file_;
};

// Whole-string wildcard match over any text with size() and operator[].
template <typename Text>
bool MatchWildcard(const Text& text, std::string_view pattern) {
  size_t t = 0;
  size_t p = 0;
  // Where to resume after the most recent "*": its pattern position and the
  // text position it has taken up to.
  size_t star_p = std::string_view::npos;
  size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      const char tc = text[t];
      if (pc == '?' || pc == tc || (IsSeparator(pc) && IsSeparator(tc))) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos)
      return false;
    // The last "*" takes one more character.
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// "a/b/foo-inl.cc" -> "foo": no directory, no extension, no "-inl".
std::string_view ModuleName(std::string_view file) {
  size_t separator = file.find_last_of("/\\");
  if (separator != std::string_view::npos)
    file.remove_prefix(separator + 1);
  size_t dot = file.rfind('.');
  if (dot != std::string_view::npos)
    file = file.substr(0, dot);
  static constexpr std::string_view kInlSuffix = "-inl";
  if (file.ends_with(kInlSuffix))
    file.remove_suffix(kInlSuffix.size());
  return file;
}

}  // namespace

VmodulePattern::VmodulePattern(std::string_view pattern_text)
    : pattern(pattern_text),
      match_target(pattern_text.find_first_of("/\\") != std::string_view::npos
                       ? MATCH_FILE
                       : MATCH_MODULE) {}

VerboseLevelTable::VerboseLevelTable(std::string_view v_switch,
                                     std::string_view vmodule_switch,
                                     int32_t* min_log_level)
    : min_log_level_(min_log_level) {
  // Malformed pieces still give patterns, so the overall result is unused.
  StringPairs pairs;
  (void)SplitKeyValuePairs(vmodule_switch, '=', ',', &pairs);
  for (const auto& [key, value] : pairs) {
    VmodulePattern pattern(key);
    // Whatever the parser leaves is the level: 0 for "bar", 3 for "3x".
    (void)ParseDecimalInt32(value, &pattern.vlog_level);
    patterns_.push_back(std::move(pattern));
  }
  int32_t level = 0;
  if (!v_switch.empty() && ParseDecimalInt32(v_switch, &level)) {
    // Stored capped at FATAL, like SetMinimumSeverity does.
    const int32_t severity = SaturatedNegation(level);
    *min_log_level_ = severity < LOGGING_FATAL ? severity : LOGGING_FATAL;
  }
}

int32_t VerboseLevelTable::GetVlogLevel(std::string_view file) const {
  const std::string_view module = ModuleName(file);
  const SourcePath path(file);
  for (const VmodulePattern& pattern : patterns_) {
    const bool matches =
        pattern.match_target == VmodulePattern::MATCH_FILE
            ? MatchWildcard(path, pattern.pattern)
            : MatchWildcard(module, pattern.pattern);
    if (matches)
      return pattern.vlog_level;
  }
  return SaturatedNegation(*min_log_level_);
}

void InstallVerboseLevels() {
  const CommandLine* line = CurrentProcessCommandLine();
  if (!line)
    return;
  const bool has_v = CommandLineHasSwitch(*line, "v");
  const bool has_vmodule = CommandLineHasSwitch(*line, "vmodule");
  InstallVerboseLevels(has_v, CommandLineGetSwitchValue(*line, "v"),
                       has_vmodule, CommandLineGetSwitchValue(*line, "vmodule"));
}

void InstallVerboseLevels(bool has_v, std::string_view v_value,
                          bool has_vmodule, std::string_view vmodule_value) {
  if (!has_v && !has_vmodule)
    return;
  auto* table = new VerboseLevelTable(v_value, vmodule_value,
                                      internal::MinimumSeverityAddress());
  VerboseLevelTable* expected = nullptr;
  // The first table stays in force; call sites read it without a lock.
  if (!g_verbose_levels.compare_exchange_strong(expected, table,
                                                std::memory_order_acq_rel)) {
    delete table;
  }
}

int32_t VerbosityForFile(const char* file, size_t size) {
  const VerboseLevelTable* table =
      g_verbose_levels.load(std::memory_order_acquire);
  if (!table) {
    const int32_t level = SaturatedNegation(GetMinimumSeverity());
    return level < -1 ? -1 : level;
  }
  return table->GetVlogLevel(std::string_view(file, size > 0 ? size - 1 : 0));
}

bool MatchVmodulePattern(std::string_view text, std::string_view pattern) {
  return MatchWildcard(text, pattern);
}

void ResetVerboseLevelsForTesting() {
  delete g_verbose_levels.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace base
