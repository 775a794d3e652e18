// Test-only: verbose level 1 everywhere for the life of an instance, so
// the VLOG(1) lines of the code under test are written (and can be caught
// with ScopedLogCapture). Header-only so that nothing of it enters the
// library.

#ifndef NET_BASE_SCOPED_VERBOSE_FOR_TESTING_H_
#define NET_BASE_SCOPED_VERBOSE_FOR_TESTING_H_

#include "base/logging.h"
#include "base/vlog.h"

namespace net {

class ScopedVerbose {
 public:
  ScopedVerbose() { base::InstallVerboseLevels(true, "1", false, ""); }
  ScopedVerbose(const ScopedVerbose&) = delete;
  ScopedVerbose& operator=(const ScopedVerbose&) = delete;
  ~ScopedVerbose() {
    base::ResetVerboseLevelsForTesting();
    base::SetMinimumSeverity(saved_);
  }

 private:
  const base::LogSeverity saved_ = base::GetMinimumSeverity();
};

}  // namespace net

#endif  // NET_BASE_SCOPED_VERBOSE_FOR_TESTING_H_
