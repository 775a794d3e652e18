#include "base/debug/crash_logging.h"

namespace base {

CrashKeyHandle* CrashKey::Create(const char* /*name*/, Size /*size*/) {
  // No crash reporter is linked into this program.
  return nullptr;
}

void CrashKey::Set(CrashKeyHandle* handle, std::string_view /*value*/) {
  if (!handle)
    return;
}

void CrashKey::Clear(CrashKeyHandle* handle) {
  if (!handle)
    return;
}

CrashKey::ScopedSet::ScopedSet(CrashKeyHandle* handle, std::string_view value)
    : handle_(handle) {
  Set(handle_, value);
}

CrashKey::ScopedSet::~ScopedSet() { Clear(handle_); }

CrashKey::ScopedClear::~ScopedClear() { Clear(handle_); }

}  // namespace base
