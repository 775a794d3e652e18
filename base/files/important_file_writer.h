// ImportantFileWriter: saves a small file so that a reader never sees a
// half-written version. The data goes to a temporary file in the target's
// directory, is flushed to storage, and the temporary file is then renamed
// over the target. A failed write leaves the old target and removes the
// temporary file.
//
//   ImportantFileWriter writer(path, background_runner, kCommitInterval, "");
//   writer.ScheduleWrite(&state);  // Repeated requests merge into one write.
//   ...
//   if (writer.HasPendingWrite()) writer.DoScheduledWrite();  // Before exit.
//
// The writer lives on its owner's sequence; the file work runs as one task
// on `task_runner` with copies of everything it needs, so the writer may be
// destroyed while a write is in flight. Destroying it with a scheduled write
// pending drops that write.

#ifndef BASE_FILES_IMPORTANT_FILE_WRITER_H_
#define BASE_FILES_IMPORTANT_FILE_WRITER_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/timer/timer.h"

namespace base {

// Implemented by the owner of the data: serializes the state to write.
class WriteDataSource {
 public:
  virtual ~WriteDataSource() = default;
  // The bytes to write, or nothing when nothing can be written now.
  [[nodiscard]] virtual std::optional<std::string> SerializeData() = 0;
};

class ImportantFileWriter {
 public:
  // Runs on the writer's task runner and gives the data (or nothing, which
  // cancels the write).
  using BackgroundDataProducer =
      SingleUseCallback<std::optional<std::string>()>;
  // Moves the finished temporary file over the target.
  using ReplaceFileFunction =
      ReusableCallback<bool(const FilePath&, const FilePath&, FileError*)>;

  // Writes to `path` on `task_runner`; scheduled writes happen
  // `commit_interval` after the first request. With a non-empty
  // `histogram_suffix` the write histograms are also recorded under that
  // suffix.
  ImportantFileWriter(const FilePath& path,
                      TaskRunnerRef<SequencedTaskRunner> task_runner,
                      TimeDelta commit_interval,
                      std::string_view histogram_suffix = {});
  ImportantFileWriter(const ImportantFileWriter&) = delete;
  ImportantFileWriter& operator=(const ImportantFileWriter&) = delete;
  ~ImportantFileWriter();

  const FilePath& path() const { return path_; }

  // Arranges a write of what `source` serializes when the commit interval
  // is over; while one is pending, only `source` is updated (the write
  // serializes the latest state).
  void ScheduleWrite(WriteDataSource* source);
  bool HasPendingWrite() const;
  // Serializes and posts the pending write now. Requires a source (stops
  // the process otherwise).
  void DoScheduledWrite();

  // Posts a write of `data` now, cancelling a pending scheduled write. Data
  // longer than INT32_MAX bytes stops the process.
  void WriteNow(std::string data);
  void WriteNowWithBackgroundDataProducer(BackgroundDataProducer producer);

  // Callbacks for the next write only: `before` runs on the task runner
  // just before the file is written, `after` with the result just after.
  void RegisterOnNextWriteCallbacks(SingleUseClosure before,
                                    SingleUseCallback<void(bool)> after);

  // The atomic write itself, on the calling thread. Records
  // "ImportantFile.WriteDuration" once the temporary file was written (also
  // when the rename then fails).
  [[nodiscard]] static bool WriteFileAtomicallyImpl(const FilePath& path,
                                      std::string_view data,
                                      std::string_view histogram_suffix,
                                      const ReplaceFileFunction& replace_file);

 private:
  // Stops the timer and forgets the source.
  void ClearPendingWrite();

  SingleUseClosure before_next_write_;
  SingleUseCallback<void(bool)> after_next_write_;
  const FilePath path_;
  const TaskRunnerRef<SequencedTaskRunner> task_runner_;
  OneShotTimer timer_;
  WriteDataSource* serializer_ = nullptr;
  const TimeDelta commit_interval_;
  const std::string histogram_suffix_;
  ReplaceFileFunction replace_file_;
};

namespace internal {

// Records `sample` under `base_name` + "." + `suffix` (just `base_name` for
// an empty suffix) and under `base_name` + ".All".
void RecordFileWriterHistogram(std::string_view base_name,
                               std::string_view suffix, TimeDelta sample);
void RecordFileWriterHistogram(std::string_view base_name,
                               std::string_view suffix, int sample);

// Deletes the temporary file `path`. `file` (may be empty) is kept open for
// the first attempt only, so an unwritten file is unlinked while still
// open. A failed attempt is retried 250 ms later on the calling sequence's
// runner, at most 8 attempts in all; without a runner it gives up.
void DeleteTmpFileWithRetry(File file, const FilePath& path, int attempt);

}  // namespace internal

}  // namespace base

#endif  // BASE_FILES_IMPORTANT_FILE_WRITER_H_
