/*
 * Runs the sqlite3 shell in a child process, either for a whole script or to hold a lock.
 * RunSqliteShell exchanges data through temporary files and waits for the exit;
 * ExclusiveLockHolder keeps pipes open, because its shell must stay alive between Start and
 * destruction.
 */
#include "sql/test/sqlite_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "base/check.h"
#include "base/process/launch.h"
#include "base/time/time.h"

namespace sql::test {
namespace {

constexpr base::TimeDelta kShellTimeout = base::TimeDelta::FromSeconds(60);

// write may take only part of the text, so this continues from where the last call stopped.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ShellResult RunSqliteShell(const std::string& db_path,
                           const std::string& script) {
  ShellResult result;
  // Files rather than pipes: the shell cannot block on a full pipe while this process waits for it
  // to exit.
  FILE* input = tmpfile();
  FILE* output = tmpfile();
  CHECK(input && output);
  CHECK(WriteAll(fileno(input), script));
  // The child shares this file offset, so without the rewind it would start reading at the end of
  // the script.
  lseek(fileno(input), 0, SEEK_SET);
  base::LaunchOptions options;
  options.descriptor_remaps = {{fileno(input), STDIN_FILENO},
                               {fileno(output), STDOUT_FILENO},
                               {fileno(output), STDERR_FILENO}};
  base::Process process = base::LaunchProcess(
      {ZV_SQLITE3_SHELL, "-batch", "-bail", db_path}, options);
  if (process.IsValid() &&
      !process.WaitForExitWithTimeout(kShellTimeout, &result.exit_code)) {
    // The exit code -1 reports the timeout; a shell that cannot even be
    // killed is left for the test process's exit to reap.
    (void)process.Terminate(1, true);
    result.exit_code = -1;
  }
  lseek(fileno(output), 0, SEEK_SET);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), output)) > 0)
    result.output.append(buffer, n);
  fclose(input);
  fclose(output);
  return result;
}

ExclusiveLockHolder::ExclusiveLockHolder(const std::string& db_path)
    : db_path_(db_path) {}

bool ExclusiveLockHolder::Start() {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of input from it.
  CHECK_EQ(pipe2(in, O_CLOEXEC), 0);
  CHECK_EQ(pipe2(out, O_CLOEXEC), 0);
  base::LaunchOptions options;
  options.descriptor_remaps = {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}};
  // Unbuffered output, so the answer arrives while the shell waits.
  process_ = base::LaunchProcess(
      {"/usr/bin/stdbuf", "-o0", ZV_SQLITE3_SHELL, "-batch", db_path_},
      options);
  // With the parent's copy of the output's write end closed, read returns 0 once the shell is
  // gone.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (!process_.IsValid()) return false;
  if (!WriteAll(stdin_fd_, "BEGIN EXCLUSIVE;\n.print locked\n")) return false;
  std::string seen;
  // The answer may arrive in pieces, such as "loc" and "ked\n", so the search covers everything
  // read so far.
  while (seen.find("locked\n") == std::string::npos) {
    pollfd fd = {stdout_fd_, POLLIN, 0};
    // poll takes milliseconds: 60,000,000 microseconds become 60,000. The limit applies to one
    // wait, not to the whole loop.
    if (poll(&fd, 1, static_cast<int>(kShellTimeout.InMicroseconds() / 1000)) <= 0)
      return false;
    char buffer[256];
    ssize_t n = read(stdout_fd_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

ExclusiveLockHolder::~ExclusiveLockHolder() {
  // Must precede the wait, or the shell would sit waiting for input until the timeout.
  if (stdin_fd_ >= 0) close(stdin_fd_);  // End of input: the shell exits.
  if (process_.IsValid() &&
      !process_.WaitForExitWithTimeout(kShellTimeout, nullptr)) {
    // A destructor has nobody to tell; see RunSqliteShell.
    (void)process_.Terminate(1, true);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

}  // namespace sql::test
