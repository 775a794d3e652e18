#include "net/log/file_net_log_observer.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/files/file_deletion.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/strings/string_number_conversions.h"
#include "base/synchronization/lock.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "net/log/net_log_util.h"

namespace net {

namespace {

// Where readers of an unfinished bounded log learn how to stitch it.
constexpr std::string_view kStitchingToolAddress =
    "https://ziveziverovu.invalid/tools/netlog/stitch";

constexpr std::string_view kInProgressNotice =
    "\n\nThat data will be stitched into a single file (this one) once "
    "logging\nhas stopped.\n\nIf logging was interrupted, you can stitch a "
    "NetLog file out of the\n.inprogress directory manually using:\n\n";

constexpr size_t kCopyBufferSize = 65536;

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../net/log/file_net_log_observer.cc";

// Entries and constants print integral doubles as integers, so that 64-bit
// numbers (NetLogNumberValue) read as integers.
std::optional<std::string> SerializeForLog(base::ValueRef value) {
  std::string json;
  if (!base::JsonWriteWithOptions(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                  &json, base::JSON_MAX_DEPTH, value)) {
    return std::nullopt;
  }
  return json;
}

// Writes the non-empty pieces at the current position; the bytes written.
// Failures are not reported further.
size_t WriteToFile(base::File* file, std::string_view a,
                   std::string_view b = {}, std::string_view c = {}) {
  if (!base::FileIsValid(*file)) return 0;
  size_t written = 0;
  for (std::string_view piece : {a, b, c}) {
    if (piece.empty()) continue;
    std::optional<size_t> n = file->WriteAtCurrentPosChecked(std::span(
        reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    if (n) written += *n;
  }
  return written;
}

base::File OpenFileForWrite(const base::FilePath& path) {
  base::File file(path,
                  base::File::FLAG_CREATE_OR_TRUNCATE | base::File::FLAG_WRITE);
  if (!base::FileIsValid(file))
    LOG_AT(ERROR, kFixedFile, 62) << "Failed opening: " << path.value();
  return file;
}

void TruncateFile(base::File* file) {
  if (!base::FileIsValid(*file)) return;
  file->Seek(base::File::FROM_BEGIN, 0);
  // Best effort: the writer goes on either way, from the front of the file.
  (void)file->SetLength(0);
}

// Copies the file at `path` to the end of `output`; the file is unlinked
// as soon as it is open.
void AppendToFileThenDelete(const base::FilePath& path, base::File* output,
                            std::vector<uint8_t>& buffer) {
  base::File input(path, base::File::FLAG_OPEN | base::File::FLAG_READ |
                             base::File::FLAG_DELETE_ON_CLOSE);
  if (!base::FileIsValid(input)) return;
  for (;;) {
    std::optional<size_t> n = input.ReadAtCurrentPosChecked(buffer);
    if (!n || *n == 0) return;
    // An output that refuses a write would lose the rest as well.
    if (!output->WriteAtCurrentPosChecked(std::span(buffer.data(), *n)))
      return;
  }
}

}  // namespace

// The entries serialised by the logging threads and not yet written. Shared
// by the observer and the flush tasks.
class NetLogWriteQueue {
 public:
  explicit NetLogWriteQueue(uint64_t byte_budget) : byte_budget_(byte_budget) {}
  NetLogWriteQueue(const NetLogWriteQueue&) = delete;
  NetLogWriteQueue& operator=(const NetLogWriteQueue&) = delete;

  // Appends `text`, dropping the oldest texts while over the budget.
  // Returns the number of queued texts.
  size_t AddEntryToQueue(std::string text) {
    base::AutoLock hold(lock_);
    byte_count_ += text.size();
    queue_.push_back(std::move(text));
    while (byte_count_ > byte_budget_ && !queue_.empty()) {
      byte_count_ -= queue_.front().size();
      queue_.pop_front();
    }
    return queue_.size();
  }

  // Exchanges the queued texts with `other` (normally empty).
  void SwapQueue(std::deque<std::string>* other) {
    base::AutoLock hold(lock_);
    queue_.swap(*other);
    byte_count_ = 0;
  }

 private:
  base::Lock lock_;
  std::deque<std::string> queue_;  // Oldest first.
  uint64_t byte_count_ = 0;
  const uint64_t byte_budget_;
};

// Does the file work, on the file task runner only.
class NetLogFileWriter {
 public:
  NetLogFileWriter(const base::FilePath& inprogress_dir, base::File output,
                   uint64_t max_event_file_size, size_t num_event_files)
      : output_file_(std::move(output)),
        inprogress_dir_(inprogress_dir),
        num_event_files_(num_event_files),
        max_event_file_size_(max_event_file_size) {}
  NetLogFileWriter(const NetLogFileWriter&) = delete;
  NetLogFileWriter& operator=(const NetLogFileWriter&) = delete;

  void Initialize(std::unique_ptr<base::DictValue> constants);
  void Flush(std::shared_ptr<NetLogWriteQueue> queue);
  void FlushThenStop(std::shared_ptr<NetLogWriteQueue> queue,
                     std::unique_ptr<base::Value> polled_data);
  void Stop(std::unique_ptr<base::Value> polled_data);
  void DeleteAllFiles();

 private:
  bool IsBounded() const {
    return max_event_file_size_ != FileNetLogObserver::kNoLimit &&
           !inprogress_dir_.empty();
  }
  base::FilePath EventFilePath(size_t index) const {
    return inprogress_dir_.Append(
        "event_file_" + base::FormatDecimal(static_cast<uint64_t>(index)) +
        ".json");
  }
  base::FilePath ConstantsFilePath() const {
    return inprogress_dir_.Append("constants.json");
  }
  base::FilePath ClosingFilePath() const {
    return inprogress_dir_.Append("end_netlog.json");
  }

  void CreateInprogressDirectory();
  void WriteConstantsToFile(std::unique_ptr<base::DictValue> constants,
                            base::File* file);
  void WriteEndToFile(std::unique_ptr<base::Value> polled_data,
                      base::File* file);
  void IncrementCurrentEventFile();
  void StitchFinalLogFile();
  // Moves back over the ",\n" that follows the last entry.
  void SeekBeforeLastSeparator(base::File* file) {
    if (base::FileIsValid(*file) && wrote_event_bytes_)
      file->Seek(base::File::FROM_END, -2);
  }

  base::File output_file_;
  const base::FilePath inprogress_dir_;  // Empty when unbounded.
  base::File current_event_file_;
  uint64_t current_event_file_size_ = 0;
  const size_t num_event_files_;
  // How many event files have been opened so far.
  size_t current_event_file_number_ = 0;
  const uint64_t max_event_file_size_;  // kNoLimit when unbounded.
  bool wrote_event_bytes_ = false;
};

void NetLogFileWriter::Initialize(std::unique_ptr<base::DictValue> constants) {
  TruncateFile(&output_file_);
  if (IsBounded()) {
    CreateInprogressDirectory();
    base::File constants_file = OpenFileForWrite(ConstantsFilePath());
    WriteConstantsToFile(std::move(constants), &constants_file);
  } else {
    WriteConstantsToFile(std::move(constants), &output_file_);
  }
}

void NetLogFileWriter::CreateInprogressDirectory() {
  if (!base::FileIsValid(output_file_)) return;
  if (!base::CreateDirectory(inprogress_dir_)) {
    LOG_AT(WARNING, kFixedFile, 838)
        << "Failed creating directory: " << inprogress_dir_.value();
    return;
  }
  WriteToFile(&output_file_, "Logging is in progress writing data to:\n    ",
              inprogress_dir_.value(), kInProgressNotice);
  WriteToFile(&output_file_, kStitchingToolAddress, "\n");
}

void NetLogFileWriter::WriteConstantsToFile(
    std::unique_ptr<base::DictValue> constants, base::File* file) {
  // Constants that cannot be written as JSON (a blob, too deep) would leave
  // the whole file unreadable; they are replaced by an empty dictionary.
  std::string json = SerializeForLog(*constants).value_or("{}");
  WriteToFile(file, "{\"constants\":", json, ",\n\"events\": [\n");
}

void NetLogFileWriter::Flush(std::shared_ptr<NetLogWriteQueue> queue) {
  std::deque<std::string> entries;
  queue->SwapQueue(&entries);
  for (const std::string& entry : entries) {
    base::File* file = &output_file_;
    if (IsBounded()) {
      if (current_event_file_number_ == 0 ||
          current_event_file_size_ >= max_event_file_size_) {
        IncrementCurrentEventFile();
      }
      file = &current_event_file_;
    }
    const size_t written = WriteToFile(file, entry, ",\n");
    if (written > 0) wrote_event_bytes_ = true;
    if (IsBounded()) current_event_file_size_ += written;
  }
}

void NetLogFileWriter::IncrementCurrentEventFile() {
  const size_t index = current_event_file_number_++ % num_event_files_;
  // Truncates a file of the ring that is being reused.
  current_event_file_ = OpenFileForWrite(EventFilePath(index));
  current_event_file_size_ = 0;
}

void NetLogFileWriter::FlushThenStop(std::shared_ptr<NetLogWriteQueue> queue,
                                     std::unique_ptr<base::Value> polled_data) {
  Flush(std::move(queue));
  Stop(std::move(polled_data));
}

void NetLogFileWriter::Stop(std::unique_ptr<base::Value> polled_data) {
  if (IsBounded()) {
    base::File closing_file = OpenFileForWrite(ClosingFilePath());
    WriteEndToFile(std::move(polled_data), &closing_file);
    closing_file.Close();
    StitchFinalLogFile();
  } else {
    SeekBeforeLastSeparator(&output_file_);
    WriteEndToFile(std::move(polled_data), &output_file_);
  }
  output_file_.Close();
}

void NetLogFileWriter::WriteEndToFile(std::unique_ptr<base::Value> polled_data,
                                      base::File* file) {
  WriteToFile(file, "]");
  if (polled_data) {
    // Default options: the polled data keeps its doubles as written ("3.0").
    std::string json =
        base::JsonWriteToString(base::JSON_MAX_DEPTH, *polled_data)
            .value_or(std::string());
    if (!json.empty()) WriteToFile(file, ",\n\"polledData\": ", json, "\n");
  }
  WriteToFile(file, "}\n");
}

void NetLogFileWriter::StitchFinalLogFile() {
  current_event_file_.Close();
  std::vector<uint8_t> buffer(kCopyBufferSize);
  if (base::FileIsValid(output_file_)) {
    TruncateFile(&output_file_);
    AppendToFileThenDelete(ConstantsFilePath(), &output_file_, buffer);
    // The surviving event files, oldest first.
    const size_t end = current_event_file_number_;
    const size_t begin = end > num_event_files_ ? end - num_event_files_ : 0;
    for (size_t i = begin; i < end; ++i) {
      AppendToFileThenDelete(EventFilePath(i % num_event_files_), &output_file_,
                             buffer);
    }
    SeekBeforeLastSeparator(&output_file_);
    AppendToFileThenDelete(ClosingFilePath(), &output_file_, buffer);
  }
  // The events are in the output file by now; a directory that cannot be
  // removed only stays behind.
  (void)base::DeleteRecursively(inprogress_dir_);
}

void NetLogFileWriter::DeleteAllFiles() {
  output_file_.Close();
  if (IsBounded()) {
    current_event_file_.Close();
    // Removal is all that is asked; what cannot be removed stays behind.
    (void)base::DeleteRecursively(inprogress_dir_);
  }
}

std::unique_ptr<FileNetLogObserver> FileNetLogObserver::CreateBounded(
    const base::FilePath& inprogress_dir, base::File output_file,
    uint64_t max_total_size, NetLogCaptureMode capture_mode,
    std::unique_ptr<base::DictValue> constants) {
  CHECK(!inprogress_dir.empty()) << "a bounded log needs a directory";
  return Create(inprogress_dir, std::move(output_file), max_total_size,
                kNumEventFiles, capture_mode, std::move(constants));
}

std::unique_ptr<FileNetLogObserver> FileNetLogObserver::CreateUnbounded(
    base::File output_file, NetLogCaptureMode capture_mode,
    std::unique_ptr<base::DictValue> constants) {
  return Create(base::FilePath(), std::move(output_file), kNoLimit,
                kNumEventFiles, capture_mode, std::move(constants));
}

std::unique_ptr<FileNetLogObserver> FileNetLogObserver::Create(
    const base::FilePath& inprogress_dir, base::File output_file,
    uint64_t max_total_size, size_t num_event_files,
    NetLogCaptureMode capture_mode,
    std::unique_ptr<base::DictValue> constants) {
  base::TaskRunnerRef<base::SequencedTaskRunner> runner =
      base::CreateThreadPoolSequencedTaskRunner(
          {base::MayBlock(), base::TaskPriority::USER_VISIBLE,
           base::TaskShutdownBehavior::BLOCK_SHUTDOWN});
  const uint64_t max_event_file_size =
      max_total_size == kNoLimit ? kNoLimit : max_total_size / num_event_files;
  auto writer =
      std::make_unique<NetLogFileWriter>(inprogress_dir, std::move(output_file),
                                         max_event_file_size, num_event_files);
  // Twice the total size bounds the memory held while the file sequence
  // falls behind.
  const uint64_t byte_budget =
      max_total_size >= (uint64_t{1} << 63) ? kNoLimit : max_total_size * 2;
  return std::unique_ptr<FileNetLogObserver>(
      new FileNetLogObserver(std::move(runner), std::move(writer),
                             std::make_shared<NetLogWriteQueue>(byte_budget),
                             capture_mode, std::move(constants)));
}

FileNetLogObserver::FileNetLogObserver(
    base::TaskRunnerRef<base::SequencedTaskRunner> runner,
    std::unique_ptr<NetLogFileWriter> writer,
    std::shared_ptr<NetLogWriteQueue> write_queue,
    NetLogCaptureMode capture_mode, std::unique_ptr<base::DictValue> constants)
    : file_task_runner_(std::move(runner)),
      write_queue_(std::move(write_queue)),
      writer_(std::move(writer)),
      capture_mode_(capture_mode) {
  if (!constants) {
    constants = std::make_unique<base::DictValue>(
        NetLogConstants(NetLogConstantsMode::kFull));
  }
  base::DictSetCString(*constants, "logCaptureMode",
                       NetLogCaptureModeName(capture_mode));
  // Runs before every flush of the same sequence: the constants come first.
  file_task_runner_->PostTask(
      base::SourceLocation("FileNetLogObserver", kFixedFile, 521),
      base::BindSingleUse(&NetLogFileWriter::Initialize, writer_.get(),
                          std::move(constants)));
}

FileNetLogObserver::~FileNetLogObserver() {
  if (net_log()) {
    // Never stopped: the log is abandoned.
    net_log()->RemoveObserver(this);
    file_task_runner_->PostTask(
        base::SourceLocation("~FileNetLogObserver", kFixedFile, 403),
        base::BindSingleUse(&NetLogFileWriter::DeleteAllFiles, writer_.get()));
  }
  // After every task already queued for the writer.
  file_task_runner_->DeleteSoon(
      base::SourceLocation("~FileNetLogObserver", kFixedFile, 407),
      std::move(writer_));
}

void FileNetLogObserver::StartObserving(NetLog* net_log) {
  net_log->AddObserver(this, capture_mode_);
}

void FileNetLogObserver::StopObserving(std::unique_ptr<base::Value> polled_data,
                                       base::SingleUseClosure callback) {
  CHECK(net_log()) << "not observing";
  // No entry reaches the queue after this.
  net_log()->RemoveObserver(this);
  base::SingleUseClosure task =
      base::BindSingleUse(&NetLogFileWriter::FlushThenStop, writer_.get(),
                          write_queue_, std::move(polled_data));
  if (callback) {
    file_task_runner_->PostTaskWithReply(
        base::SourceLocation("StopObserving", kFixedFile, 425), std::move(task),
        std::move(callback));
  } else {
    file_task_runner_->PostTask(
        base::SourceLocation("StopObserving", kFixedFile, 429),
        std::move(task));
  }
}

void FileNetLogObserver::OnAddEntry(const NetLogEntry& entry) {
  // An entry that cannot be written as JSON is left out rather than
  // breaking the file.
  std::optional<std::string> json = SerializeForLog(entry.ToDict());
  if (!json) return;
  if (write_queue_->AddEntryToQueue(std::move(*json)) == kFlushThreshold) {
    file_task_runner_->PostTask(
        base::SourceLocation("OnAddEntry", kFixedFile, 446),
        base::BindSingleUse(&NetLogFileWriter::Flush, writer_.get(),
                            write_queue_));
  }
}

}  // namespace net
