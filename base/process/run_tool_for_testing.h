// Tests only: runs a command-line tool (zip, openssl) to completion.

#ifndef BASE_PROCESS_RUN_TOOL_FOR_TESTING_H_
#define BASE_PROCESS_RUN_TOOL_FOR_TESTING_H_

#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"

namespace base {

// Runs `argv` in `directory`; its exit code, or -1 when it could not start
// or did not end within a minute (it is then killed and reaped).
[[nodiscard]] inline int RunToolForTesting(const std::vector<std::string>& argv,
                             const FilePath& directory) {
  LaunchOptions options;
  options.current_directory = directory;
  Process process = LaunchProcess(argv, options);
  if (!process.IsValid()) return -1;
  int exit_code = -1;
  if (!process.WaitForExitWithTimeout(TimeDelta::FromSeconds(60),
                                      &exit_code)) {
    // The caller learns of the timeout from -1; a tool that cannot even be
    // killed is left for the test process's exit to reap.
    (void)process.Terminate(1, true);
    return -1;
  }
  return exit_code;
}

}  // namespace base

#endif  // BASE_PROCESS_RUN_TOOL_FOR_TESTING_H_
