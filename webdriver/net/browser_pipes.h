// BrowserPipes: the two pipes of a browser driven over pipe-based remote
// debugging. The browser reads commands from its descriptor 3 and writes
// replies and events to its descriptor 4; the server's ends become a
// PipeConnectionPosix.
//
// All four ends are created close-on-exec, so that a browser another
// session starts at the same moment inherits none of them; only the child
// that takes the browser's ends clears the flag on them.
//
// Launcher order: SetFraming, CreatePipes (before the browser starts),
// MakeConnection, TakeConnection, Connect, CloseBrowserEnds.

#ifndef WEBDRIVER_NET_BROWSER_PIPES_H_
#define WEBDRIVER_NET_BROWSER_PIPES_H_

#include <memory>
#include <string>

#include "base/files/scoped_file.h"
#include "webdriver/common/command_status.h"

namespace base {
class CommandLine;
struct LaunchOptions;
}  // namespace base

namespace webdriver {

class PipeConnectionPosix;

class BrowserPipes {
 public:
  BrowserPipes();
  virtual ~BrowserPipes();

  // The message framing; empty means "asciiz", the only one supported.
  void SetFraming(const std::string& mode);
  // Creates the pipes and maps the browser's ends to descriptors 3 and 4 of
  // the child started with `options`.
  CommandStatus CreatePipes(base::LaunchOptions* options,
                            const base::CommandLine& command_line);
  // Moves the server's ends into a new connection.
  CommandStatus MakeConnection();
  // Null when none was made or it was taken already.
  std::unique_ptr<PipeConnectionPosix> TakeConnection();
  // Closes the browser's ends in this process, once the browser runs.
  CommandStatus CloseBrowserEnds();

  // Other names of the steps above, as the launcher uses them.
  CommandStatus OpenBrowserPipes(base::LaunchOptions* options,
                                 const base::CommandLine& command_line) {
    return CreatePipes(options, command_line);
  }
  CommandStatus BuildTransport() { return MakeConnection(); }
  std::unique_ptr<PipeConnectionPosix> TakeTransport() {
    return TakeConnection();
  }
  CommandStatus CloseChildEnds() { return CloseBrowserEnds(); }

 private:
  std::string framing_mode_ = "asciiz";
  base::ScopedFile server_read_end_;
  base::ScopedFile server_write_end_;
  base::ScopedFile browser_read_end_;
  base::ScopedFile browser_write_end_;
  std::unique_ptr<PipeConnectionPosix> connection_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_BROWSER_PIPES_H_
