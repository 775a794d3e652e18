/*
 * Creates the two pipes and passes their ends on: the browser's to the child through the launch
 * options, the server's to a PipeConnectionPosix. The four members are filled only once both pipes
 * exist, so a failed CreatePipes leaves them as they were. SetFraming stores any mode; an
 * unsupported one is reported by CreatePipes and MakeConnection.
 */
#include "webdriver/net/browser_pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/process/launch.h"
#include "webdriver/net/pipe_connection_posix.h"

namespace webdriver {

namespace {

constexpr char kAsciizFraming[] = "asciiz";
constexpr int32_t kBrowserReadDescriptor = 3;
constexpr int32_t kBrowserWriteDescriptor = 4;

bool CreateCloseOnExecPipe(base::ScopedFile* read_end,
                           base::ScopedFile* write_end) {
  int ends[2];
  // The flag is set as part of the creation, so no child forked by another thread can slip in
  // between and inherit the ends.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end->Reset(ends[0]);
  write_end->Reset(ends[1]);
  return true;
}

}  // namespace

BrowserPipes::BrowserPipes() = default;

BrowserPipes::~BrowserPipes() = default;

void BrowserPipes::SetFraming(const std::string& mode) {
  framing_mode_ = mode.empty() ? kAsciizFraming : mode;
}

CommandStatus BrowserPipes::CreatePipes(base::LaunchOptions* options,
                                        const base::CommandLine&) {
  if (framing_mode_ != kAsciizFraming)
    return CommandStatus::UnknownError(
        "only ASCIIZ protocol mode is supported");
  // Pipe 1 carries the browser's replies and events, pipe 2 the commands.
  base::ScopedFile read_1, write_1, read_2, write_2;
  if (!CreateCloseOnExecPipe(&read_1, &write_1) ||
      !CreateCloseOnExecPipe(&read_2, &write_2))
    return CommandStatus::UnknownError("unable to setup a pipe");
  // The options take plain numbers, not ownership, so the browser's ends must stay open in the
  // members until the child has started.
  options->descriptor_remaps.emplace_back(read_2.Get(), kBrowserReadDescriptor);
  options->descriptor_remaps.emplace_back(write_1.Get(), kBrowserWriteDescriptor);
  // A descriptor that already has its target number is not moved in the
  // child, so its flag must be cleared there explicitly.
  options->descriptors_to_inherit.push_back(read_2.Get());
  options->descriptors_to_inherit.push_back(write_1.Get());
  server_read_end_ = std::move(read_1);
  server_write_end_ = std::move(write_2);
  browser_read_end_ = std::move(read_2);
  browser_write_end_ = std::move(write_1);
  return CommandStatus();
}

CommandStatus BrowserPipes::MakeConnection() {
  if (framing_mode_ != kAsciizFraming)
    return CommandStatus::UnknownError(
        "only ASCIIZ protocol mode is supported");
  if (!server_read_end_.IsValid() || !server_write_end_.IsValid())
    return CommandStatus::UnknownError("pipes are not initialized");
  // The move leaves both server ends invalid, so a second call fails with "pipes are not
  // initialized" until CreatePipes runs again.
  connection_ = std::make_unique<PipeConnectionPosix>(std::move(server_read_end_),
                                                      std::move(server_write_end_));
  return CommandStatus();
}

std::unique_ptr<PipeConnectionPosix> BrowserPipes::TakeConnection() {
  return std::move(connection_);
}

CommandStatus BrowserPipes::CloseBrowserEnds() {
  // While this process holds a copy of the browser's write end, reading the replies would never
  // reach end of file, even after the browser exits.
  browser_read_end_.Reset();
  browser_write_end_.Reset();
  return CommandStatus();
}

}  // namespace webdriver
