#include "services/network/loader/simple_url_loader_body_handlers.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/files/file_copy.h"
#include "base/files/file_deletion.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"

namespace network {

namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// The largest single write call.
constexpr size_t kMaxWriteCallSize = 2147483647;

// Why an existing `target` may not be replaced, as the error number that
// opening it for writing would give (a directory, a file this process may
// not write); 0 when it may, or when there is none.
int TargetRefusal(const base::FilePath& target) {
  struct stat existing;
  if (stat(target.value().c_str(), &existing) != 0) return 0;
  if (S_ISDIR(existing.st_mode)) return EISDIR;
  if (access(target.value().c_str(), W_OK) != 0) return errno;
  return 0;
}

// Below this a reservation is left to fault in as the bytes arrive.
constexpr size_t kPopulateAtLeast = 64 << 10;
// The most of a reservation mapped ahead: the announced length is the
// peer's word only, and memory it alone makes resident stays bounded.
constexpr size_t kPopulateAtMost = 4 << 20;

// A large body reservation comes from the heap as fresh pages; they are
// mapped in one call here rather than by one fault for each page as the
// body's chunks are copied in. Only whole pages inside the reservation are
// touched, and their bytes stay as they are; where the system cannot do
// it, or beyond kPopulateAtMost, the faults come as before.
void PopulateReservation(std::string& body) {
#if defined(MADV_POPULATE_WRITE)
  if (body.capacity() < kPopulateAtLeast) return;
  static const uintptr_t kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t room = reinterpret_cast<uintptr_t>(body.data());
  const uintptr_t start = (room + kPage - 1) & ~(kPage - 1);
  const uintptr_t end =
      (room + std::min(body.capacity(), kPopulateAtMost)) & ~(kPage - 1);
  if (end > start)
    (void)madvise(reinterpret_cast<void*>(start), end - start,
                  MADV_POPULATE_WRITE);
#else
  (void)body;
#endif
}

}  // namespace

// BodyReader.

BodyReader::BodyReader(Delegate* reader_delegate, int64_t limit,
                       const base::SourceLocation& location)
    : delegate(reader_delegate),
      max_body_size(limit),
      created_from(location) {
  CHECK(delegate);
}

BodyReader::~BodyReader() {
  weak_factory.InvalidateAll();
  watcher.reset();
  body_pipe.reset();
}

void BodyReader::Start(lumo::ScopedHandle pipe) {
  CHECK(!watcher);
  body_pipe = std::move(pipe);
  watcher = std::make_unique<lumo::SimpleWatcher>(
      base::SourceLocation("Start", __FILE__, __LINE__),
      lumo::SimpleWatcher::ArmingPolicy::kManual,
      base::GetCurrentSequencedTaskRunner());
  watcher->Watch(
      body_pipe.get(),
      LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<BodyReader>& reader, LumoResult,
             const LumoHandleSignalsState&) {
            if (BodyReader* self = reader.get()) {
              TRACE_EVENT("toplevel",
                          "SimpleURLLoader_BodyReader lumo callback");
              self->ReadAvailable();
            }
          },
          weak_factory.GetWeakHandle()));
  ReadAvailable();
}

void BodyReader::StopReading() {
  watcher.reset();
  body_pipe.reset();
}

void BodyReader::ReadAvailable() {
  while (true) {
    // Not started, stopped, or called from inside the delegate's OnDataRead.
    if (!watcher || !body_pipe.is_valid()) return;
    if (pending_error != net::OK) {
      StopReading();
      // May destroy this reader.
      delegate->OnDone(pending_error, total_bytes_read);
      return;
    }

    const uint32_t options[2] = {8, 0};
    const void* buffer = nullptr;
    uint32_t readable = 0;
    const LumoResult result = lumo::SystemThunks::Entry176(
        body_pipe.get(), options, &buffer, &readable);
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      watcher->ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      // A closed producer is the normal end of the body.
      StopReading();
      delegate->OnDone(net::OK, total_bytes_read);
      return;
    }

    const int64_t room = std::max<int64_t>(0, max_body_size - total_bytes_read);
    const int64_t take = std::min<int64_t>(room, readable);
    total_bytes_read += take;
    if (static_cast<int64_t>(readable) > room)
      pending_error = net::ERR_INSUFFICIENT_RESOURCES;

    // The delegate may destroy the reader; the pipe is kept apart so that
    // the read can still be ended.
    base::WeakHandle<BodyReader> self = weak_factory.GetWeakHandle();
    lumo::ScopedHandle pipe = std::move(body_pipe);
    const int32_t delegate_result = delegate->OnDataRead(std::span<const uint8_t>(
        static_cast<const uint8_t*>(buffer), static_cast<size_t>(take)));
    // Bytes beyond the limit are consumed and dropped.
    lumo::SystemThunks::Entry184(pipe.get(), readable, nullptr);
    if (!self) return;  // `pipe` closes here.
    body_pipe = std::move(pipe);

    if (delegate_result == net::OK) continue;
    if (delegate_result == net::ERR_IO_PENDING) return;
    pending_error = delegate_result;
  }
}

// StringBodyHandler.

StringBodyHandler::StringBodyHandler(SimpleURLLoader* owner,
                                     bool wants_progress,
                                     SimpleURLLoader::StringCallback cb,
                                     int64_t limit,
                                     const base::SourceLocation& location)
    : BodyHandler(owner, wants_progress),
      max_body_size(limit),
      callback(std::move(cb)),
      created_from(location) {}

StringBodyHandler::~StringBodyHandler() = default;

void StringBodyHandler::TakeBodyPipe(lumo::ScopedHandle body_pipe) {
  body = std::string();
  // The announced length, within the limit, sizes the string once instead
  // of letting it grow (and be copied) step by step. The announcement is
  // the peer's word only: a larger reservation than kMaxBodyReservation
  // waits for the bytes themselves.
  const lumom::URLResponseInfo* head = loader->GetResponseInfo();
  if (head && head->content_length > 0) {
    body->reserve(static_cast<size_t>(std::min(
        {head->content_length, max_body_size, kMaxBodyReservation})));
    PopulateReservation(*body);
  }
  reader = std::make_unique<BodyReader>(this, max_body_size, created_from);
  reader->Start(std::move(body_pipe));
}

int32_t StringBodyHandler::OnDataRead(std::span<const uint8_t> data) {
  CHECK(body);
  body->append(reinterpret_cast<const char*>(data.data()), data.size());
  BodyProgress(reader->TotalBytesRead());
  return net::OK;
}

void StringBodyHandler::OnDone(int32_t net_error, int64_t total_bytes) {
  BodyDone(net_error, total_bytes);
}

void StringBodyHandler::DeliverResult(bool destroy_results) {
  reader.reset();
  std::optional<std::string> result;
  if (!destroy_results) result = std::move(body);
  body.reset();
  CHECK(callback);
  // May destroy the loader and this handler.
  std::move(callback).Run(std::move(result));
}

void StringBodyHandler::ResetForRetry(base::SingleUseClosure ready) {
  body.reset();
  reader.reset();
  std::move(ready).Run();
}

// DiscardingBodyHandler.

DiscardingBodyHandler::DiscardingBodyHandler(
    SimpleURLLoader* owner, SimpleURLLoader::HeadersCallback cb,
    const base::SourceLocation& location)
    : BodyHandler(owner, false), callback(std::move(cb)),
      created_from(location) {}

DiscardingBodyHandler::~DiscardingBodyHandler() = default;

void DiscardingBodyHandler::TakeBodyPipe(lumo::ScopedHandle body_pipe) {
  reader = std::make_unique<BodyReader>(this, kNoLimit, created_from);
  reader->Start(std::move(body_pipe));
}

int32_t DiscardingBodyHandler::OnDataRead(std::span<const uint8_t>) {
  return net::OK;
}

void DiscardingBodyHandler::OnDone(int32_t net_error, int64_t total_bytes) {
  BodyDone(net_error, total_bytes);
}

void DiscardingBodyHandler::DeliverResult(bool) {
  reader.reset();
  CHECK(callback);
  std::move(callback).Run(loader->ResponseHeaders());
}

void DiscardingBodyHandler::ResetForRetry(base::SingleUseClosure ready) {
  reader.reset();
  std::move(ready).Run();
}

// StreamBodyHandler.

StreamBodyHandler::StreamBodyHandler(SimpleURLLoader* owner,
                                     bool wants_progress,
                                     BodyStreamConsumer* stream_consumer,
                                     const base::SourceLocation& location)
    : BodyHandler(owner, wants_progress),
      consumer(stream_consumer),
      created_from(location) {
  CHECK(consumer);
}

StreamBodyHandler::~StreamBodyHandler() = default;

void StreamBodyHandler::TakeBodyPipe(lumo::ScopedHandle body_pipe) {
  reader = std::make_unique<BodyReader>(this, kNoLimit, created_from);
  reader->Start(std::move(body_pipe));
}

int32_t StreamBodyHandler::OnDataRead(std::span<const uint8_t> data) {
  BodyProgress(reader->TotalBytesRead());
  base::WeakHandle<StreamBodyHandler> self = weak_factory.GetWeakHandle();
  in_data_callback = true;
  // May destroy the loader, this handler and the reader.
  consumer->OnChunk(data, base::BindSingleUse(&StreamBodyHandler::Resume,
                                              weak_factory.GetWeakHandle()));
  if (self) in_data_callback = false;
  return net::ERR_IO_PENDING;
}

void StreamBodyHandler::Resume() {
  if (in_data_callback) {
    // Resumed from inside OnChunk: continue from a fresh task instead of
    // reading recursively.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("Resume", __FILE__, __LINE__),
        base::BindSingleUse(&StreamBodyHandler::Resume,
                            weak_factory.GetWeakHandle()));
    return;
  }
  if (reader) reader->ReadAvailable();
}

void StreamBodyHandler::OnDone(int32_t net_error, int64_t total_bytes) {
  BodyDone(net_error, total_bytes);
}

void StreamBodyHandler::DeliverResult(bool) {
  reader.reset();
  // Resume closures still held by the consumer do nothing any more.
  weak_factory.InvalidateAll();
  BodyStreamConsumer* const stream_consumer = std::exchange(consumer, nullptr);
  CHECK(stream_consumer);
  stream_consumer->OnStreamEnd(loader->GetNetError());
}

void StreamBodyHandler::ResetForRetry(base::SingleUseClosure ready) {
  reader.reset();
  weak_factory.InvalidateAll();
  consumer->OnStreamRetry(std::move(ready));
}

// BodyFileWriter.

BodyFileWriter::BodyFileWriter(const base::FilePath& target_path,
                               bool temp_file, int64_t limit,
                               ProgressCallback progress,
                               const base::SourceLocation& location,
                               base::TaskPriority priority)
    : owner_runner(base::GetCurrentSequencedTaskRunner()),
      file_runner(base::CreateThreadPoolSequencedTaskRunner(
          {base::MayBlock(), base::TaskShutdownBehavior::BLOCK_SHUTDOWN,
           priority})),
      target(temp_file ? base::FilePath() : target_path),
      create_temp_file(temp_file),
      max_body_size(limit),
      progress_callback(std::move(progress)),
      created_from(location) {}

BodyFileWriter::~BodyFileWriter() {
  reader.reset();
  if (base::FileIsValid(file)) file.Close();
}

void BodyFileWriter::Destroy(std::unique_ptr<BodyFileWriter> writer) {
  if (!writer) return;
  BodyFileWriter* const raw = writer.get();
  raw->file_runner->PostTask(
      base::SourceLocation("Destroy", __FILE__, __LINE__),
      base::BindSingleUse([](std::unique_ptr<BodyFileWriter>) {},
                          std::move(writer)));
}

void BodyFileWriter::StartWriting(lumo::ScopedHandle body_pipe,
                                  DoneCallback done) {
  file_runner->PostTask(
      base::SourceLocation("StartWriting", __FILE__, __LINE__),
      base::BindSingleUse(&BodyFileWriter::StartWritingOnFileSequence, this,
                          std::move(body_pipe), std::move(done)));
}

void BodyFileWriter::StartWritingOnFileSequence(lumo::ScopedHandle body_pipe,
                                                DoneCallback done) {
  CHECK(!reader);
  base::FilePath directory;
  if (create_temp_file) {
    // A directory that cannot be named makes the creation below fail, and
    // that failure is what gets reported.
    (void)base::GetTempDir(&directory);
  } else {
    // Beside the target, so that the rename over it stays on one file
    // system.
    directory = target.DirName();
  }
  base::FilePath written_path;
  int os_error = target.empty() ? 0 : TargetRefusal(target);
  if (os_error == 0) {
    base::File opened =
        base::CreateAndOpenTemporaryFileInDir(directory, &written_path);
    os_error = errno;
    file = std::move(opened);
  }
  if (!base::FileIsValid(file)) {
    const int32_t net_error =
        os_error ? net::ErrnoToNetError(os_error) : net::ERR_FAILED;
    owner_runner->PostTask(
        base::SourceLocation("StartWritingOnFileSequence", __FILE__,
                             __LINE__),
        base::BindSingleUse(std::move(done), net_error, int64_t{0},
                            base::FilePath()));
    return;
  }
  path = written_path;
  owns_file = true;
  done_callback = std::move(done);
  reader = std::make_unique<BodyReader>(this, max_body_size, created_from);
  reader->Start(std::move(body_pipe));
}

int32_t BodyFileWriter::OnDataRead(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const size_t chunk = std::min(data.size(), kMaxWriteCallSize);
    const int written = file.WriteAtCurrentPos(
        reinterpret_cast<const char*>(data.data()), static_cast<int>(chunk));
    if (written < 0) {
      const int os_error = errno;
      return os_error ? net::ErrnoToNetError(os_error) : net::ERR_FAILED;
    }
    data = data.subspan(static_cast<size_t>(written));
  }
  if (progress_callback) {
    owner_runner->PostTask(
        base::SourceLocation("OnDataRead", __FILE__, __LINE__),
        base::BindSingleUse(progress_callback, reader->TotalBytesRead()));
  }
  return net::OK;
}

void BodyFileWriter::OnDone(int32_t net_error, int64_t total_bytes) {
  file.Close();
  // Called from inside the reader, which does nothing after this returns.
  reader.reset();
  // A file that is still to replace the target is named once it is kept.
  owner_runner->PostTask(
      base::SourceLocation("OnDone", __FILE__, __LINE__),
      base::BindSingleUse(std::move(done_callback), net_error, total_bytes,
                          target.empty() ? path : base::FilePath()));
}

void BodyFileWriter::DeleteFile(base::SingleUseClosure done) {
  file_runner->PostTask(
      base::SourceLocation("DeleteFile", __FILE__, __LINE__),
      base::BindSingleUse(&BodyFileWriter::DeleteFileOnFileSequence, this,
                          std::move(done)));
}

void BodyFileWriter::DeleteFileOnFileSequence(base::SingleUseClosure done) {
  if (owns_file) {
    if (base::FileIsValid(file)) file.Close();
    reader.reset();
    done_callback.Reset();
    // Nobody waits on the outcome: a file that cannot be removed stays
    // behind, as after a crash.
    (void)base::DeleteFile(path);
    owns_file = false;
  }
  if (done) {
    owner_runner->PostTask(
        base::SourceLocation("DeleteFileOnFileSequence", __FILE__, __LINE__),
        std::move(done));
  }
}

void BodyFileWriter::StopWriting(StopCallback done) {
  file_runner->PostTask(
      base::SourceLocation("StopWriting", __FILE__, __LINE__),
      base::BindSingleUse(&BodyFileWriter::StopWritingOnFileSequence, this,
                          std::move(done)));
}

void BodyFileWriter::StopWritingOnFileSequence(StopCallback done) {
  reader.reset();
  if (base::FileIsValid(file)) file.Close();
  done_callback.Reset();
  int32_t net_error = net::OK;
  if (owns_file && !target.empty()) net_error = MoveOverTarget();
  owner_runner->PostTask(
      base::SourceLocation("StopWritingOnFileSequence", __FILE__, __LINE__),
      base::BindSingleUse(std::move(done), net_error,
                          owns_file ? path : base::FilePath()));
}

int32_t BodyFileWriter::MoveOverTarget() {
  // The replaced file's permissions, not those of a new private file.
  struct stat replaced;
  if (lstat(target.value().c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    // A file that keeps the private mode is still a complete result.
    (void)chmod(path.value().c_str(), replaced.st_mode & 07777);
  }
  if (base::ReplaceFile(path, target, nullptr)) {
    path = target;
    return net::OK;
  }
  const int os_error = errno;
  LOG(ERROR) << "The fetched body could not replace " << target.value();
  // Nobody waits on the outcome: a file that cannot be removed stays
  // behind, as after a crash.
  (void)base::DeleteFile(path);
  owns_file = false;
  return os_error ? net::ErrnoToNetError(os_error) : net::ERR_FAILED;
}

// FileBodyHandler.

FileBodyHandler::FileBodyHandler(SimpleURLLoader* owner, bool wants_progress,
                                 SimpleURLLoader::FileCallback cb,
                                 const base::FilePath& target,
                                 bool create_temp_file, int64_t max_body_size,
                                 const base::SourceLocation& created_from,
                                 base::TaskPriority file_priority)
    : BodyHandler(owner, wants_progress), callback(std::move(cb)) {
  BodyFileWriter::ProgressCallback progress;
  if (wants_download_progress) {
    progress = base::BindReusable(
        [](const base::WeakHandle<FileBodyHandler>& handler, int64_t bytes) {
          if (FileBodyHandler* self = handler.get()) self->BodyProgress(bytes);
        },
        weak_factory.GetWeakHandle());
  }
  writer = std::make_unique<BodyFileWriter>(target, create_temp_file,
                                            max_body_size, std::move(progress),
                                            created_from, file_priority);
}

FileBodyHandler::~FileBodyHandler() {
  weak_factory.InvalidateAll();
  if (writer) {
    writer->DeleteFile(base::SingleUseClosure());
    BodyFileWriter::Destroy(std::move(writer));
  }
}

void FileBodyHandler::TakeBodyPipe(lumo::ScopedHandle body_pipe) {
  writer->StartWriting(std::move(body_pipe),
                       base::BindSingleUse(&FileBodyHandler::OnFileWritten,
                                           weak_factory.GetWeakHandle()));
}

void FileBodyHandler::OnFileWritten(int32_t net_error, int64_t total_bytes,
                                    base::FilePath written_path) {
  path = std::move(written_path);
  BodyDone(net_error, total_bytes);
}

void FileBodyHandler::RunCallbackWithEmptyPath() {
  RunCallbackWithPath(base::FilePath());
}

void FileBodyHandler::DeliverResult(bool destroy_results) {
  if (destroy_results) {
    // A result still on its way is dropped; the callback runs once the file
    // is gone.
    weak_factory.InvalidateAll();
    writer->DeleteFile(
        base::BindSingleUse(&FileBodyHandler::RunCallbackWithEmptyPath,
                            weak_factory.GetWeakHandle()));
    BodyFileWriter::Destroy(std::move(writer));
    return;
  }
  if (path.empty()) {
    // The writer has not reported yet (the result was fixed while the body
    // was still being written), or its file has yet to replace the target:
    // it stops, puts the file in place and tells which file it keeps, so
    // that no kept file goes unreported.
    weak_factory.InvalidateAll();
    writer->StopWriting(base::BindSingleUse(&FileBodyHandler::OnWritingStopped,
                                            weak_factory.GetWeakHandle()));
    BodyFileWriter::Destroy(std::move(writer));
    return;
  }
  BodyFileWriter::Destroy(std::move(writer));
  RunCallbackWithPath(path);
}

void FileBodyHandler::RunCallbackWithPath(base::FilePath kept_path) {
  CHECK(callback);
  std::move(callback).Run(std::move(kept_path));
}

void FileBodyHandler::OnWritingStopped(int32_t net_error,
                                       base::FilePath kept_path) {
  // The caller reads the loader's error from inside the callback: a body
  // that could not be put in place must not look like a success.
  if (net_error != net::OK) BodyNotKept(net_error);
  RunCallbackWithPath(std::move(kept_path));
}

void FileBodyHandler::ResetForRetry(base::SingleUseClosure ready) {
  path = base::FilePath();
  writer->DeleteFile(std::move(ready));
}

}  // namespace network
