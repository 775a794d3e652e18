/*
 * Runs the common life cycle of an upload body and leaves the actual work to InitInternal,
 * ReadInternal and ResetInternal of a subclass. Init must succeed before Read, and one operation
 * may be pending at a time. A result known at once is returned directly; a pending one keeps the
 * callback until the subclass calls OnInitCompleted or OnReadCompleted. Both paths update the same
 * position, end flag and log events.
 */
#include "net/upload/upload_data_stream.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_values.h"

namespace net {

UploadDataStream::UploadDataStream(bool is_chunked, int64_t identifier)
    : UploadDataStream(is_chunked, /*has_null_source=*/false, identifier) {}

UploadDataStream::UploadDataStream(bool is_chunked, bool has_null_source,
                                   int64_t identifier)
    : identifier_(identifier),
      is_chunked_(is_chunked),
      has_null_source_(has_null_source) {}

UploadDataStream::~UploadDataStream() = default;

int UploadDataStream::Init(NetCompletionCallback callback,
                           const SourcedNetLog& net_log) {
  // Comes before the new log is stored, so that an operation aborted here ends its event in the
  // log where it began.
  Reset();
  net_log_ = net_log;
  net_log_.BeginEvent(NetLogEventType::UPLOAD_DATA_STREAM_INIT);
  int result = InitInternal(net_log_);
  if (result == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  // The callback was not stored, so this updates the state and log without running it; the caller
  // gets the return value instead.
  OnInitCompleted(result);
  return result;
}

int UploadDataStream::Read(NetBuffer* buf, int buf_len,
                           NetCompletionCallback callback) {
  CHECK(buf);
  CHECK(initialized_successfully_);
  CHECK(callback_.is_null()) << "An operation is already pending";
  net_log_.net_log()->AddEntry(
      NetLogEventType::UPLOAD_DATA_STREAM_READ, net_log_.source(),
      NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.Set("current_position", NetLogNumberValue(current_position_));
        return params;
      });

  // At the end the subclass is no longer asked, and each further Read gives 0.
  int result = is_eof_ ? 0 : ReadInternal(buf, buf_len);
  if (result == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  if (result < ERR_IO_PENDING) {
    // A fixed place in the prefix: it does not shift as this file changes.
    LOG_AT(ERROR, "../../net/base/upload_data_stream.cc", 88)
        << "ReadInternal failed with Error: " << result;
  }
  FinishRead(result);
  return result;
}

void UploadDataStream::Reset() {
  // A stored callback means an operation is pending, and the flag tells which one, so this has to
  // run before the flag is cleared. The callback is dropped without being run.
  if (callback_) {
    net_log_.EndEventWithNetErrorCode(
        initialized_successfully_ ? NetLogEventType::UPLOAD_DATA_STREAM_READ
                                  : NetLogEventType::UPLOAD_DATA_STREAM_INIT,
        ERR_ABORTED);
  }
  initialized_successfully_ = false;
  is_eof_ = false;
  total_size_ = 0;
  current_position_ = 0;
  callback_.Reset();
  ResetInternal();
}

void UploadDataStream::OnInitCompleted(int result) {
  CHECK_NE(ERR_IO_PENDING, result);
  if (result == OK) {
    initialized_successfully_ = true;
    // An empty body of known size is at its end without any Read. For a chunked body a size of 0
    // says nothing about the end; SetIsFinalChunk marks it.
    if (!is_chunked_ && total_size_ == 0) is_eof_ = true;
  }
  net_log_.net_log()->AddEntry(
      NetLogEventType::UPLOAD_DATA_STREAM_INIT, net_log_.source(),
      NetLogEventPhase::END, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.SetInt("net_error", result);
        params.Set("total_size", NetLogNumberValue(total_size_));
        params.SetBool("is_chunked", is_chunked_);
        return params;
      });
  // Kept last, since the callback may start another operation or destroy the stream.
  if (callback_) std::move(callback_).Run(result);
}

void UploadDataStream::OnReadCompleted(int result) {
  CHECK_NE(ERR_IO_PENDING, result);
  // Position, end flag and log are brought up to date before the caller's callback can look at
  // them.
  FinishRead(result);
  if (callback_) std::move(callback_).Run(result);
}

void UploadDataStream::FinishRead(int result) {
  if (result > 0) {
    current_position_ += static_cast<uint64_t>(result);
    if (!is_chunked_) {
      // A subclass may not deliver more than it announced through SetSize. With a size of 100,
      // reads of 60 and 40 reach the end, and one more byte would stop the process.
      CHECK_LE(current_position_, total_size_);
      if (current_position_ == total_size_) is_eof_ = true;
    }
  }
  net_log_.EndEventWithNetErrorCode(NetLogEventType::UPLOAD_DATA_STREAM_READ,
                                    result);
}

void UploadDataStream::SetSize(uint64_t size) {
  // The size has to be set before OnInitCompleted, which uses it to detect an empty body.
  CHECK(!initialized_successfully_);
  total_size_ = size;
}

void UploadDataStream::SetIsFinalChunk() {
  CHECK(is_chunked_);
  is_eof_ = true;
}

bool UploadDataStream::IsInMemory() const { return false; }

const std::vector<std::unique_ptr<UploadElementReader>>*
UploadDataStream::GetElementReaders() const {
  return nullptr;
}

UploadProgress UploadDataStream::GetUploadProgress() const {
  // Until Init succeeds, and again after Reset, the progress is a default value.
  if (!initialized_successfully_) return UploadProgress();
  return UploadProgress{current_position_, total_size_};
}

bool UploadDataStream::AllowsHttp1() const { return true; }

}  // namespace net
