#include "base/files/important_file_writer.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/files/file_copy.h"
#include "base/files/file_deletion.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"

namespace base {

namespace {

constexpr size_t kMaxWriteSize =
    static_cast<size_t>(std::numeric_limits<int32_t>::max());
// A large file is written in chunks of at most this size.
constexpr size_t kWriteChunkSize = 8 * 1024 * 1024;
constexpr int kMaxDeleteAttempts = 8;
constexpr TimeDelta kDeleteRetryDelay = TimeDelta::FromMilliseconds(250);

std::string HistogramName(std::string_view base_name, std::string_view suffix) {
  std::string name(base_name);
  if (!suffix.empty()) {
    name += '.';
    name += suffix;
  }
  return name;
}

std::string AllHistogramName(std::string_view base_name) {
  std::string name(base_name);
  name += ".All";
  return name;
}

bool WriteInChunks(File& file, std::string_view data) {
  for (size_t offset = 0; offset < data.size(); offset += kWriteChunkSize) {
    const size_t length = std::min(kWriteChunkSize, data.size() - offset);
    const std::optional<size_t> written =
        file.WriteAtCurrentPosChecked(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(data.data()) + offset, length));
    if (written != length) return false;
  }
  return true;
}

// The task that runs on the writer's runner.
void RunBackgroundWrite(const FilePath& path,
                        const ImportantFileWriter::ReplaceFileFunction& replace,
                        const std::string& histogram_suffix,
                        ImportantFileWriter::BackgroundDataProducer producer,
                        SingleUseClosure before_write,
                        SingleUseCallback<void(bool)> after_write) {
  const std::optional<std::string> data = std::move(producer).Run();
  if (!data) return;
  if (before_write) std::move(before_write).Run();
  const bool result = ImportantFileWriter::WriteFileAtomicallyImpl(
      path, *data, histogram_suffix, replace);
  if (after_write) std::move(after_write).Run(result);
}

}  // namespace

namespace internal {

void RecordFileWriterHistogram(std::string_view base_name,
                               std::string_view suffix, TimeDelta sample) {
  RecordHistogramTimes(HistogramName(base_name, suffix), sample);
  RecordHistogramTimes(AllHistogramName(base_name), sample);
}

void RecordFileWriterHistogram(std::string_view base_name,
                               std::string_view suffix, int sample) {
  constexpr int kMinimum = 1;
  constexpr int kMaximum = 10'000'000;
  constexpr int kBuckets = 50;
  RecordHistogramCustomCounts(HistogramName(base_name, suffix), sample, kMinimum,
                           kMaximum, kBuckets);
  RecordHistogramCustomCounts(AllHistogramName(base_name), sample, kMinimum,
                           kMaximum, kBuckets);
}

void DeleteTmpFileWithRetry(File file, const FilePath& path, int attempt) {
  const bool deleted = DeleteFile(path);
  file.Close();
  if (deleted) return;
  if (attempt + 1 >= kMaxDeleteAttempts) return;
  if (!HasCurrentSequencedTaskRunner()) return;
  GetCurrentSequencedTaskRunner()->PostDelayedTask(
      SourceLocation("DeleteTmpFileWithRetry", __FILE__, __LINE__),
      BindSingleUse(&DeleteTmpFileWithRetry, File(), path, attempt + 1),
      kDeleteRetryDelay);
}

}  // namespace internal

ImportantFileWriter::ImportantFileWriter(
    const FilePath& path, TaskRunnerRef<SequencedTaskRunner> task_runner,
    TimeDelta commit_interval, std::string_view histogram_suffix)
    : path_(path),
      task_runner_(std::move(task_runner)),
      commit_interval_(commit_interval),
      histogram_suffix_(histogram_suffix),
      replace_file_(BindReusable(&ReplaceFile)) {
  CHECK(task_runner_);
  // Nothing in this program sweeps stale temporary files, so the target's
  // directory is registered with no cleaner: a temporary file that a crash
  // leaves behind stays until someone deletes it.
}

ImportantFileWriter::~ImportantFileWriter() = default;

void ImportantFileWriter::ScheduleWrite(WriteDataSource* source) {
  serializer_ = source;
  if (timer_.IsRunning()) return;
  timer_.Start(SourceLocation("ScheduleWrite", __FILE__, __LINE__),
               commit_interval_,
               BindSingleUse(&ImportantFileWriter::DoScheduledWrite, this));
}

bool ImportantFileWriter::HasPendingWrite() const { return timer_.IsRunning(); }

void ImportantFileWriter::DoScheduledWrite() {
  CHECK(serializer_) << "no data source for the scheduled write";
  const MonotonicTime start = MonotonicNow();
  std::optional<std::string> data = serializer_->SerializeData();
  if (!data) {
    ClearPendingWrite();
    return;
  }
  internal::RecordFileWriterHistogram(
      "ImportantFile.SerializationSize", histogram_suffix_,
      static_cast<int>(std::min(data->size(), kMaxWriteSize)));
  BackgroundDataProducer producer = BindSingleUse(
      [](std::string data) -> std::optional<std::string> { return data; },
      std::move(*data));
  internal::RecordFileWriterHistogram("ImportantFile.SerializationDuration",
                                      histogram_suffix_,
                                      MonotonicNow() - start);
  WriteNowWithBackgroundDataProducer(std::move(producer));
}

void ImportantFileWriter::WriteNow(std::string data) {
  CHECK_LE(data.size(), kMaxWriteSize);
  WriteNowWithBackgroundDataProducer(BindSingleUse(
      [](std::string data) -> std::optional<std::string> { return data; },
      std::move(data)));
}

void ImportantFileWriter::WriteNowWithBackgroundDataProducer(
    BackgroundDataProducer producer) {
  const bool posted = task_runner_->PostTask(
      SourceLocation("WriteNowWithBackgroundDataProducer", __FILE__, __LINE__),
      BindSingleUse(&RunBackgroundWrite, path_, replace_file_,
                    histogram_suffix_, std::move(producer),
                    std::move(before_next_write_),
                    std::move(after_next_write_)));
  CHECK(posted) << "cannot post the write of " << path_;
  ClearPendingWrite();
}

void ImportantFileWriter::RegisterOnNextWriteCallbacks(
    SingleUseClosure before, SingleUseCallback<void(bool)> after) {
  before_next_write_ = std::move(before);
  after_next_write_ = std::move(after);
}

void ImportantFileWriter::ClearPendingWrite() {
  timer_.Stop();
  serializer_ = nullptr;
}

bool ImportantFileWriter::WriteFileAtomicallyImpl(
    const FilePath& path, std::string_view data,
    std::string_view histogram_suffix,
    const ReplaceFileFunction& replace_file) {
  const MonotonicTime start = MonotonicNow();
  FilePath temp_path;
  File temp_file = CreateAndOpenTemporaryFileInDir(path.DirName(), &temp_path);
  if (!FileIsValid(temp_file)) return false;

  if (!WriteInChunks(temp_file, data) || !temp_file.Flush()) {
    // Unlinked while still open, closed afterwards.
    internal::DeleteTmpFileWithRetry(std::move(temp_file), temp_path, 0);
    return false;
  }
  temp_file.Close();

  FileError error = FILE_OK;
  const bool replaced = replace_file.Run(temp_path, path, &error);
  if (!replaced) internal::DeleteTmpFileWithRetry(File(), temp_path, 0);
  internal::RecordFileWriterHistogram("ImportantFile.WriteDuration",
                                      histogram_suffix, MonotonicNow() - start);
  return replaced;
}

}  // namespace base
