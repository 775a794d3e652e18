// FileNetLogObserver: writes the network event log to disk as one JSON
// document: {"constants": ..., "events": [ one entry per line ],
// "polledData": ...}.
//
//   auto observer = FileNetLogObserver::CreateUnbounded(
//       std::move(file), NetLogCaptureMode::kDefault, /*constants=*/nullptr);
//   observer->StartObserving(NetLog::Get());
//   ...
//   observer->StopObserving(std::move(polled_data), std::move(done));
//
// The logging thread only serialises an entry and queues the text; all file
// work runs in order on one sequence of the thread pool (BLOCK_SHUTDOWN, so
// pending writes finish before the process exits). A bounded observer keeps
// at most about the given total size: entries go to a ring of 10 event files
// in an in-progress directory, the oldest reused when the ring is full, and
// stopping stitches the constants, the surviving event files and the end
// into the output file.

#ifndef NET_LOG_FILE_NET_LOG_OBSERVER_H_
#define NET_LOG_FILE_NET_LOG_OBSERVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/values.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"

namespace net {

class NetLogFileWriter;
class NetLogWriteQueue;

class FileNetLogObserver : public NetLogObserverBase {
 public:
  // No size limit.
  static constexpr uint64_t kNoLimit = UINT64_MAX;

  // `inprogress_dir` must not be empty; it is created at the start and
  // removed once the log is stitched. Without `constants`, the observer
  // writes NetLogConstants(). "logCaptureMode" is added to the constants.
  static std::unique_ptr<FileNetLogObserver> CreateBounded(
      const base::FilePath& inprogress_dir, base::File output_file,
      uint64_t max_total_size, NetLogCaptureMode capture_mode,
      std::unique_ptr<base::DictValue> constants);
  static std::unique_ptr<FileNetLogObserver> CreateUnbounded(
      base::File output_file, NetLogCaptureMode capture_mode,
      std::unique_ptr<base::DictValue> constants);

  FileNetLogObserver(const FileNetLogObserver&) = delete;
  FileNetLogObserver& operator=(const FileNetLogObserver&) = delete;
  // Without a StopObserving, unregisters and abandons the log: a bounded
  // observer's in-progress directory is removed, the output file closed
  // with what it holds.
  ~FileNetLogObserver() override;

  void StartObserving(NetLog* net_log);

  // Unregisters, then completes the file on the file sequence: the queued
  // entries, the closing text with `polled_data` (may be null) and, when
  // bounded, the stitching. `callback`, when not null, then runs on the
  // calling sequence. Must be observing.
  void StopObserving(std::unique_ptr<base::Value> polled_data,
                     base::SingleUseClosure callback);

  // Any thread, with the log's lock held.
  void OnAddEntry(const NetLogEntry& entry) override;

 private:
  static constexpr size_t kNumEventFiles = 10;
  // A flush is posted each time the queue grows to this many entries.
  static constexpr size_t kFlushThreshold = 15;

  static std::unique_ptr<FileNetLogObserver> Create(
      const base::FilePath& inprogress_dir, base::File output_file,
      uint64_t max_total_size, size_t num_event_files,
      NetLogCaptureMode capture_mode,
      std::unique_ptr<base::DictValue> constants);

  FileNetLogObserver(base::TaskRunnerRef<base::SequencedTaskRunner> runner,
                     std::unique_ptr<NetLogFileWriter> writer,
                     std::shared_ptr<NetLogWriteQueue> write_queue,
                     NetLogCaptureMode capture_mode,
                     std::unique_ptr<base::DictValue> constants);

  base::TaskRunnerRef<base::SequencedTaskRunner> file_task_runner_;
  std::shared_ptr<NetLogWriteQueue> write_queue_;
  // Used and destroyed only on the file task runner.
  std::unique_ptr<NetLogFileWriter> writer_;
  const NetLogCaptureMode capture_mode_;
};

}  // namespace net

#endif  // NET_LOG_FILE_NET_LOG_OBSERVER_H_
