/*
 * Reads a byte range of a file for an upload through a small state machine. Init opens the file or
 * seeks in the stream it has, then fetches the file's status, checks the modification time and
 * fixes the length; Read then takes bytes until that length is used up. DoLoop runs the steps, and
 * the asynchronous completions re-enter it through OnIOComplete. One pending callback and one next
 * state are shared by both operations, so an Init that arrives during another operation takes over
 * the callback.
 */
#include "services/network/loader/upload_file_element_reader.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace network {

namespace {

// Whether two modification times are a whole second or more apart. A
// difference too large to represent counts as apart.
bool DifferByASecondOrMore(base::WallTime a, base::WallTime b) {
  // The minimum is sorted out along with real overflow because it has no positive counterpart, and
  // negating it below would overflow.
  int64_t difference = 0;
  if (__builtin_sub_overflow(a.ToMicroseconds(), b.ToMicroseconds(),
                             &difference) ||
      difference == std::numeric_limits<int64_t>::min()) {
    return true;
  }
  if (difference < 0) difference = -difference;
  // Whole seconds, rounded towards zero: 999999 microseconds give 0 and pass as the same time,
  // 1000000 give 1 and count as apart.
  return difference / 1000000 != 0;
}

}  // namespace

UploadFileElementReader::UploadFileElementReader(
    base::TaskRunnerRef<base::TaskRunner> task_runner,
    const base::FilePath& path, uint64_t range_offset, uint64_t range_length,
    base::WallTime expected_modification_time)
    : task_runner(std::move(task_runner)),
      path(path),
      range_offset(range_offset),
      range_length(range_length),
      expected_modification_time(expected_modification_time) {
  // The parameter of the same name has been moved from, so the check must name the member.
  CHECK(this->task_runner);
}

UploadFileElementReader::UploadFileElementReader(
    base::TaskRunnerRef<base::TaskRunner> task_runner, base::File file,
    const base::FilePath& path, uint64_t range_offset, uint64_t range_length,
    base::WallTime expected_modification_time)
    : UploadFileElementReader(std::move(task_runner), path, range_offset,
                              range_length, expected_modification_time) {
  // With a stream present from the start, Init goes to the seek and leaves `path` unopened.
  file_stream =
      std::make_unique<net::FileStream>(std::move(file), this->task_runner);
}

UploadFileElementReader::~UploadFileElementReader() {
  // Completions are bound to weak handles; invalidating them first keeps a late one from running
  // on a reader being torn down.
  weak_factory_.InvalidateAll();
}

int UploadFileElementReader::Init(net::NetCompletionCallback callback) {
  // Zeroed before anything can fail, so after a failed Init both lengths are 0 and Read returns 0
  // without needing a stream.
  content_length = 0;
  bytes_remaining = 0;
  pending_callback.Reset();
  // An open under way goes on; the callback waits for it.
  if (next_state == kOpenComplete) {
    // The restart flag stays unset here: it would replace a failed open's result with OK and then
    // seek without a usable stream.
    pending_callback = std::move(callback);
    return net::ERR_IO_PENDING;
  }
  // Another operation under way: restart from the seek once it finished.
  if (next_state != kNone) {
    // The running operation can't be recalled, so its completion is used only to trigger the
    // restart in DoLoop.
    init_called_while_pending = true;
    pending_callback = std::move(callback);
    return net::ERR_IO_PENDING;
  }
  // A stream used before may stand anywhere, so it is always moved to the range's start, even for
  // offset 0.
  next_state = file_stream ? kSeek : kOpen;
  const int result = DoLoop(net::OK);
  // Kept only when the work is pending. Otherwise the return value is the whole answer and the
  // callback never runs.
  if (result == net::ERR_IO_PENDING) pending_callback = std::move(callback);
  return result;
}

uint64_t UploadFileElementReader::GetContentLength() const {
  return content_length;
}

uint64_t UploadFileElementReader::BytesRemaining() const {
  return bytes_remaining;
}

bool UploadFileElementReader::IsInMemory() const { return false; }

int UploadFileElementReader::Read(net::NetBuffer* buf, int buf_length,
                                  net::NetCompletionCallback callback) {
  CHECK(buf);
  CHECK_GE(buf_length, 0);
  // Bounded by buf_length, so the count fits the int cast below. It is 0 at the end of the range
  // and before an Init has succeeded.
  const uint64_t count =
      std::min(bytes_remaining, static_cast<uint64_t>(buf_length));
  if (count == 0) return 0;
  CHECK(file_stream) << "Read needs a successful Init";
  // Set before the call, so that an immediate result and a later completion are both accounted for
  // by the same step.
  next_state = kReadComplete;
  const net::NetResultOrValue<uint64_t> read = file_stream->Read(
      buf, static_cast<int>(count),
      base::BindSingleUse(&UploadFileElementReader::OnReadComplete,
                          weak_factory_.GetWeakHandle()));
  if (read.is_error() && read.error() == net::ERR_IO_PENDING) {
    pending_callback = std::move(callback);
    return net::ERR_IO_PENDING;
  }
  return DoLoop(read.is_error() ? read.error()
                                : static_cast<int>(read.value()));
}

// Runs steps until one is pending or sets no successor. Each step's result is the input of the
// next, and the last one is returned.
int UploadFileElementReader::DoLoop(int result) {
  // The interrupted operation's result is dropped. Init has already zeroed bytes_remaining, so
  // handling a finished read of 50 bytes as usual would fail the CHECK_LE below.
  if (init_called_while_pending) {
    init_called_while_pending = false;
    next_state = kSeek;
    result = net::OK;
  }
  while (next_state != kNone && result != net::ERR_IO_PENDING) {
    const ReaderState state = next_state;
    next_state = kNone;
    switch (state) {
      case kOpen:
        next_state = kOpenComplete;
        file_stream = std::make_unique<net::FileStream>(task_runner);
        result = file_stream->Open(
            path, kOpenFlags,
            base::BindSingleUse(&UploadFileElementReader::OnIOComplete,
                                weak_factory_.GetWeakHandle()));
        break;
      case kOpenComplete:
        if (result < 0) {
          // The next Init opens again.
          file_stream.reset();
          break;
        }
        // A newly opened file stands at position 0, so only a nonzero offset needs a seek.
        next_state = range_offset != 0 ? kSeek : kGetFileInfo;
        result = net::OK;
        break;
      case kSeek:
        next_state = kGetFileInfo;
        // File positions are signed: 2^63 or more would turn negative in the cast, so it is
        // refused first.
        result = range_offset > static_cast<uint64_t>(
                                    std::numeric_limits<int64_t>::max())
                     ? net::ERR_INVALID_ARGUMENT
                     : file_stream->Seek(
                           static_cast<int64_t>(range_offset),
                           base::BindSingleUse(
                               &UploadFileElementReader::OnSeekComplete,
                               weak_factory_.GetWeakHandle()));
        break;
      case kGetFileInfo:
        // A failed seek arrives here too; leaving next_state at kNone ends the loop with its
        // error.
        if (result < 0) break;
        next_state = kGetFileInfoComplete;
        result = file_stream->GetFileInfo(
            &file_info,
            base::BindSingleUse(&UploadFileElementReader::OnIOComplete,
                                weak_factory_.GetWeakHandle()));
        break;
      case kGetFileInfoComplete:
        result = FinishFileInfo(result);
        break;
      case kReadComplete:
        // The file ended before the range was sent: it changed.
        if (result == 0) {
          result = net::ERR_UPLOAD_FILE_CHANGED;
        } else if (result > 0) {
          CHECK_LE(static_cast<uint64_t>(result), bytes_remaining);
          bytes_remaining -= static_cast<uint64_t>(result);
        }
        break;
      case kNone:
        CHECK(false) << "no state to run";
    }
  }
  return result;
}

// Fixes how many bytes will be sent. For a 1000-byte file, offset 200 and length 10000 give
// min(10000, 800) = 800.
int UploadFileElementReader::FinishFileInfo(int result) {
  if (result != net::OK) return result;
  const uint64_t file_size =
      file_info.size > 0 ? static_cast<uint64_t>(file_info.size) : 0;
  uint64_t length = file_size;
  // An offset at or past the end keeps the file's size: reading then ends
  // early and fails.
  if (range_offset < file_size) {
    // The subtraction can't wrap, since the offset is below the size here.
    length = std::min(range_length, file_size - range_offset);
  }
  if (!expected_modification_time.IsNull() &&
      DifferByASecondOrMore(expected_modification_time,
                            file_info.last_modified)) {
    return net::ERR_UPLOAD_FILE_CHANGED;
  }
  // Stored only after the time check, so a file refused as changed keeps the zero lengths set by
  // Init.
  content_length = length;
  bytes_remaining = content_length;
  return net::OK;
}

void UploadFileElementReader::OnIOComplete(int result) {
  const int final_result = DoLoop(result);
  // Still pending means that a later step will complete and report. The callback is moved out
  // before it runs, so one it installs through a new Init or Read isn't lost.
  if (final_result != net::ERR_IO_PENDING && pending_callback) {
    std::move(pending_callback).Run(final_result);
  }
}

void UploadFileElementReader::OnSeekComplete(
    net::NetResultOrValue<int64_t> result) {
  // The position reached is dropped: the loop needs only success or an error, and a 64-bit
  // position may not fit its int result.
  OnIOComplete(result.is_error() ? result.error() : net::OK);
}

void UploadFileElementReader::OnReadComplete(
    net::NetResultOrValue<uint64_t> result) {
  // The count fits an int because Read asked for no more than its int buf_length.
  OnIOComplete(result.is_error() ? result.error()
                                 : static_cast<int>(result.value()));
}

BodyFileElementReader::BodyFileElementReader(
    std::shared_ptr<const RequestBodyRecord> body,
    base::TaskRunnerRef<base::TaskRunner> task_runner, base::File file,
    const base::FilePath& path, uint64_t range_offset, uint64_t range_length,
    base::WallTime expected_modification_time)
    : UploadFileElementReader(std::move(task_runner), std::move(file), path,
                              range_offset, range_length,
                              expected_modification_time),
      body_(std::move(body)) {}

BodyFileElementReader::~BodyFileElementReader() = default;

}  // namespace network
