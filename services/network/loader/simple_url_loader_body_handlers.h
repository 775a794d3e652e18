// The body handlers of SimpleURLLoader, one per fetch form: a string with a
// size limit, nothing (only the headers are handed over), a stream of
// chunks paced by a consumer, and a file written on a blocking-allowed
// thread-pool sequence. Each reads its data pipe through one BodyReader.
//
// Everything lives on the loader's sequence except BodyFileWriter, which
// lives on its own file sequence and talks to its handler only through
// posted tasks.

#ifndef SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_BODY_HANDLERS_H_
#define SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_BODY_HANDLERS_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_traits.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/loader/simple_url_loader.h"

namespace network {

// Reads one data pipe for a delegate, handing it the pipe's own readable
// region (no copy) and enforcing a size limit.
class BodyReader {
 public:
  class Delegate {
   public:
    // 0 to go on reading, -1 to pause until the delegate calls
    // ReadAvailable again, any other value to stop with that error.
    [[nodiscard]] virtual int32_t OnDataRead(std::span<const uint8_t> data) = 0;
    // Exactly once; the reader does nothing afterwards, so the delegate may
    // destroy it here.
    virtual void OnDone(int32_t net_error, int64_t total_bytes) = 0;
    virtual ~Delegate() = default;
  };

  BodyReader(Delegate* delegate, int64_t max_body_size,
             const base::SourceLocation& created_from);
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;
  // Stops everything; no OnDone.
  ~BodyReader();

  void Start(lumo::ScopedHandle pipe);
  // Reads until the pipe is empty, the delegate pauses or reading ends.
  void ReadAvailable();

  int64_t TotalBytesRead() const { return total_bytes_read; }

 private:
  void StopReading();

  lumo::ScopedHandle body_pipe;
  std::unique_ptr<lumo::SimpleWatcher> watcher;
  Delegate* const delegate;
  const int64_t max_body_size;
  int64_t total_bytes_read = 0;
  const base::SourceLocation created_from;
  int32_t pending_error = 0;
  base::WeakHandleFactory<BodyReader> weak_factory{this};
};

// Collects the body into one string.
class StringBodyHandler : public SimpleURLLoader::BodyHandler,
                          public BodyReader::Delegate {
 public:
  StringBodyHandler(SimpleURLLoader* loader, bool wants_download_progress,
                    SimpleURLLoader::StringCallback callback,
                    int64_t max_body_size,
                    const base::SourceLocation& created_from);
  ~StringBodyHandler() override;

  void TakeBodyPipe(lumo::ScopedHandle body_pipe) override;
  void DeliverResult(bool destroy_results) override;
  void ResetForRetry(base::SingleUseClosure ready) override;

  [[nodiscard]] int32_t OnDataRead(std::span<const uint8_t> data) override;
  void OnDone(int32_t net_error, int64_t total_bytes) override;

  // The most the body string reserves ahead on the announced length.
  static constexpr int64_t kMaxBodyReservation = 16 << 20;

 private:
  const int64_t max_body_size;
  std::optional<std::string> body;
  SimpleURLLoader::StringCallback callback;
  const base::SourceLocation created_from;
  std::unique_ptr<BodyReader> reader;
};

// Reads and drops the body; hands over the response headers.
class DiscardingBodyHandler : public SimpleURLLoader::BodyHandler,
                              public BodyReader::Delegate {
 public:
  DiscardingBodyHandler(SimpleURLLoader* loader,
                        SimpleURLLoader::HeadersCallback callback,
                        const base::SourceLocation& created_from);
  ~DiscardingBodyHandler() override;

  void TakeBodyPipe(lumo::ScopedHandle body_pipe) override;
  void DeliverResult(bool destroy_results) override;
  void ResetForRetry(base::SingleUseClosure ready) override;

  [[nodiscard]] int32_t OnDataRead(std::span<const uint8_t> data) override;
  void OnDone(int32_t net_error, int64_t total_bytes) override;

 private:
  SimpleURLLoader::HeadersCallback callback;
  std::unique_ptr<BodyReader> reader;
  const base::SourceLocation created_from;
};

// Hands the body chunk by chunk to a consumer, reading the next chunk only
// once the consumer resumes.
class StreamBodyHandler : public SimpleURLLoader::BodyHandler,
                          public BodyReader::Delegate {
 public:
  StreamBodyHandler(SimpleURLLoader* loader, bool wants_download_progress,
                    BodyStreamConsumer* consumer,
                    const base::SourceLocation& created_from);
  ~StreamBodyHandler() override;

  void TakeBodyPipe(lumo::ScopedHandle body_pipe) override;
  void DeliverResult(bool destroy_results) override;
  void ResetForRetry(base::SingleUseClosure ready) override;

  [[nodiscard]] int32_t OnDataRead(std::span<const uint8_t> data) override;
  void OnDone(int32_t net_error, int64_t total_bytes) override;

  // Continues reading after the consumer paused it.
  void Resume();

 private:
  BodyStreamConsumer* consumer;
  const base::SourceLocation created_from;
  std::unique_ptr<BodyReader> reader;
  bool in_data_callback = false;
  base::WeakHandleFactory<StreamBodyHandler> weak_factory{this};
};

// Writes the body to a file on its own file sequence. Created on the
// loader's sequence; every operation below is called there, the work runs
// on `file_runner`, and results are posted back to `owner_runner`.
//
// The body always goes to a new file of the writer's own: a temporary file
// in the system's temporary directory, or, for a target path, one beside
// the target that is renamed over it only when the result is kept. So a
// fetch that fails, is retried or is abandoned never touches a file that
// was at the target before.
class BodyFileWriter : public BodyReader::Delegate {
 public:
  // (error, total bytes, the file's path when it is where it stays: the
  // temporary file; empty when none was opened, or while the file still
  // has to replace the target, which StopWriting then does)
  using DoneCallback =
      base::SingleUseCallback<void(int32_t, int64_t, base::FilePath)>;
  using ProgressCallback = base::ReusableCallback<void(int64_t)>;

  // An empty `progress_callback` reports no progress.
  BodyFileWriter(const base::FilePath& path, bool create_temp_file,
                 int64_t max_body_size, ProgressCallback progress_callback,
                 const base::SourceLocation& created_from,
                 base::TaskPriority priority);
  BodyFileWriter(const BodyFileWriter&) = delete;
  BodyFileWriter& operator=(const BodyFileWriter&) = delete;
  // Runs on the file sequence; closes the file but never deletes it.
  ~BodyFileWriter() override;

  // Opens the file and writes the pipe's bytes into it; `done_callback`
  // runs on the loader's sequence.
  void StartWriting(lumo::ScopedHandle body_pipe, DoneCallback done_callback);
  // Deletes the file when this writer made it (and drops a pending
  // result), then posts `done` (may be empty) to the loader's sequence.
  void DeleteFile(base::SingleUseClosure done);
  // (0, or the error that kept the file from replacing the target; the
  // kept file's path, empty when there is none)
  using StopCallback = base::SingleUseCallback<void(int32_t, base::FilePath)>;
  // Stops writing and keeps the file, renaming it over the target when
  // there is one; `done` runs on the loader's sequence. The path is empty
  // when this writer made no file, or when the target could not be
  // replaced: that deletes the file, leaves the target as it was and
  // reports the rename's error.
  void StopWriting(StopCallback done);
  // Posts the writer's destruction to its file sequence, after every task
  // posted there before.
  static void Destroy(std::unique_ptr<BodyFileWriter> writer);

  [[nodiscard]] int32_t OnDataRead(std::span<const uint8_t> data) override;
  void OnDone(int32_t net_error, int64_t total_bytes) override;

 private:
  void StartWritingOnFileSequence(lumo::ScopedHandle body_pipe,
                                  DoneCallback done);
  void DeleteFileOnFileSequence(base::SingleUseClosure done);
  void StopWritingOnFileSequence(StopCallback done);
  // Renames the written file over `target`, with the permissions of the file
  // it replaces; on failure the written file is deleted and the rename's
  // error returned.
  int32_t MoveOverTarget();

  const base::TaskRunnerRef<base::SequencedTaskRunner> owner_runner;
  const base::TaskRunnerRef<base::SequencedTaskRunner> file_runner;
  // Where the body is to end up; empty for a temporary file.
  const base::FilePath target;
  // The file being written.
  base::FilePath path;
  const bool create_temp_file;
  const int64_t max_body_size;
  const ProgressCallback progress_callback;
  const base::SourceLocation created_from;
  base::File file;
  DoneCallback done_callback;
  std::unique_ptr<BodyReader> reader;
  bool owns_file = false;
};

// Writes the body to a file (FetchToFile) or a new temporary file
// (FetchToTempFile) through a BodyFileWriter.
class FileBodyHandler : public SimpleURLLoader::BodyHandler {
 public:
  FileBodyHandler(SimpleURLLoader* loader, bool wants_download_progress,
                  SimpleURLLoader::FileCallback callback,
                  const base::FilePath& path, bool create_temp_file,
                  int64_t max_body_size,
                  const base::SourceLocation& created_from,
                  base::TaskPriority file_priority);
  // Without a delivered result the file is deleted.
  ~FileBodyHandler() override;

  void TakeBodyPipe(lumo::ScopedHandle body_pipe) override;
  void DeliverResult(bool destroy_results) override;
  void ResetForRetry(base::SingleUseClosure ready) override;

 private:
  void OnFileWritten(int32_t net_error, int64_t total_bytes,
                     base::FilePath written_path);
  void RunCallbackWithEmptyPath();
  void RunCallbackWithPath(base::FilePath kept_path);
  void OnWritingStopped(int32_t net_error, base::FilePath kept_path);

  base::FilePath path;
  SimpleURLLoader::FileCallback callback;
  std::unique_ptr<BodyFileWriter> writer;
  base::WeakHandleFactory<FileBodyHandler> weak_factory{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_BODY_HANDLERS_H_
