// PipeConnectionPosix: the SyncWebSocket over two anonymous pipes to a
// browser started with pipe-based remote debugging. Every message is its
// JSON text followed by one NUL byte. A read side and a write side each
// have a thread of their own with an IO message pump
// ("PipeConnectionPosixReadThread", "PipeConnectionPosixWriteThread").
// Send writes from the caller's thread while the pipe takes the bytes; the
// write thread only finishes what would have blocked the caller. Likewise
// an owner waiting in ReceiveNextMessage reads the pipe itself, and the
// read thread reads only what comes while nobody waits. Send, Receive and
// Shutdown run on the owner's thread.
//
// The end of the read stream or a write error posts Shutdown to the
// creating sequence; after it the channel is closed for good, and messages
// still queued are dropped with the read side.

#ifndef WEBDRIVER_NET_PIPE_CONNECTION_POSIX_H_
#define WEBDRIVER_NET_PIPE_CONNECTION_POSIX_H_

#include <memory>
#include <string>

#include "base/files/scoped_file.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

class PipeReaderCore;
class PipeWriterCore;

class PipeConnectionPosix : public SyncWebSocket {
 public:
  // `read_descriptor` is the end the browser writes into,
  // `write_descriptor` the end it reads from. Must be made on a thread with
  // a current sequence.
  PipeConnectionPosix(base::ScopedFile read_descriptor,
                      base::ScopedFile write_descriptor);
  ~PipeConnectionPosix() override;

  // Stops both sides (write side first), joins their threads and posts the
  // wake callback to the creating sequence so that the owner notices. Runs
  // once.
  void Shutdown();

  // Runs in Receive on the owner's thread each time the queue was found
  // empty, before the owner takes its turn at the pipe.
  void SetBeforeCallerTurnForTesting(base::ReusableClosure hook);

  // SyncWebSocket:
  void SetOwnerId(const std::string& id) override;
  bool IsOpen() override;
  // Starts both sides; the URL is ignored. Later calls answer IsOpen.
  [[nodiscard]] bool Connect(const url::CanonicalURL& url) override;
  [[nodiscard]] bool Send(const std::string& message) override;
  [[nodiscard]] bool SendPieces(
      std::span<const std::string_view> pieces) override;
  [[nodiscard]] ReceiveStatus ReceiveNextMessage(
      std::string* message, const Deadline& deadline) override;
  bool HasQueuedMessage() override;
  void SetWakeCallback(base::ReusableClosure callback) override;

 private:
  friend class PipeReaderCore;

  // Sends the read thread back to the pipe after a Receive it gave way to.
  void ResumeReading();
  // Runs the wake callback unless the channel has shut down.
  void RunWakeCallback();
  void NotifyOwner();

  base::ScopedFile read_descriptor_;
  base::ScopedFile write_descriptor_;
  base::ReusableClosure wake_callback_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> creator_runner_;
  bool connect_called_ = false;
  bool shut_down_ = false;
  std::unique_ptr<PipeReaderCore> reader_;
  std::unique_ptr<PipeWriterCore> writer_;
  base::WeakHandleFactory<PipeConnectionPosix> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PIPE_CONNECTION_POSIX_H_
