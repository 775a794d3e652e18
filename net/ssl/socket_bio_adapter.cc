/*
 * Connects the TLS library's synchronous BIO calls to an asynchronous socket. A library read or
 * write enters through a static wrapper, which finds the adapter in the BIO's data pointer; the
 * call then moves buffered bytes, or sets a retry flag and returns -1 while the socket works.
 * Socket completions update `read_result_` or `write_error_` first and call the delegate
 * afterwards, since the delegate is expected to go back into the library. Both fields serve as
 * state machines in which ERR_IO_PENDING marks the single operation in flight.
 */
#include "net/ssl/socket_bio_adapter.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/ssl/openssl_ssl_util.h"

namespace net {

namespace {

// The adapter's writes carry TLS records for whatever the layer above
// sends; it has no purpose of its own to name.
constexpr TrafficAnnotation kTrafficAnnotation{};

}  // namespace

SocketBIOAdapter::SocketBIOAdapter(StreamSocket* socket,
                                   int read_buffer_capacity,
                                   int write_buffer_capacity,
                                   Delegate* delegate)
    : socket_(socket),
      read_buffer_capacity_(read_buffer_capacity),
      write_buffer_capacity_(write_buffer_capacity),
      delegate_(delegate) {
  bio_.reset(BIO_new(BIOMethod()));
  CHECK(bio_);
  // The callbacks find the adapter through this pointer, and the library refuses reads and writes
  // on a BIO not marked initialised.
  BIO_set_data(bio_.get(), this);
  BIO_set_init(bio_.get(), 1);
}

SocketBIOAdapter::~SocketBIOAdapter() {
  // The library may hold its own references to the BIO: later calls must
  // find no adapter.
  BIO_set_data(bio_.get(), nullptr);
}

// static
const BIO_METHOD* SocketBIOAdapter::BIOMethod() {
  // One method table serves all adapters and is never freed, because a BIO that outlives its
  // adapter still points to it.
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(0, nullptr);
    CHECK(m);
    BIO_meth_set_write(m, &SocketBIOAdapter::BIOWriteWrapper);
    BIO_meth_set_read(m, &SocketBIOAdapter::BIOReadWrapper);
    BIO_meth_set_ctrl(m, &SocketBIOAdapter::BIOCtrl);
    return m;
  }();
  return method;
}

// static
SocketBIOAdapter* SocketBIOAdapter::GetAdapter(BIO* bio) {
  auto* adapter = static_cast<SocketBIOAdapter*>(BIO_get_data(bio));
  if (adapter) CHECK(adapter->bio_.get() == bio);
  return adapter;
}

// static
int SocketBIOAdapter::BIOReadWrapper(BIO* bio, char* out, int len) {
  // A retry flag left from an earlier call would make a hard failure look like a request to wait.
  BIO_clear_retry_flags(bio);
  SocketBIOAdapter* adapter = GetAdapter(bio);
  if (!adapter) {
    OpenSSLPutNetError(FROM_HERE, ERR_UNEXPECTED);
    return -1;
  }
  CHECK_GE(len, 0);
  return adapter->BIORead(out, len);
}

// static
int SocketBIOAdapter::BIOWriteWrapper(BIO* bio, const char* in, int len) {
  BIO_clear_retry_flags(bio);
  SocketBIOAdapter* adapter = GetAdapter(bio);
  if (!adapter) {
    OpenSSLPutNetError(FROM_HERE, ERR_UNEXPECTED);
    return -1;
  }
  CHECK_GE(len, 0);
  return adapter->BIOWrite(in, len);
}

// static
long SocketBIOAdapter::BIOCtrl(BIO* /*bio*/, int cmd, long /*larg*/,
                               void* /*parg*/) {
  // Flushing reports success at once because BIOWrite has already started sending; a 0 would tell
  // the library that the flush failed. Other commands are answered as unsupported.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketBIOAdapter::BIORead(char* out, int len) {
  if (len == 0) return 0;
  // A failed write shows on the next read even if nothing is written again.
  if (write_error_ != OK && write_error_ != ERR_IO_PENDING &&
      (read_result_ == 0 || read_result_ == ERR_IO_PENDING)) {
    // Bytes already buffered are delivered before the write error, and a read error already
    // recorded takes precedence over it.
    OpenSSLPutNetError(FROM_HERE, write_error_);
    return -1;
  }
  if (read_result_ == 0) {
    CHECK(!read_buffer_);
    CHECK_EQ(0, read_offset_);
    // The whole capacity: the library asks for headers and bodies apart.
    read_buffer_ = SizedNetBuffer::Create(read_buffer_capacity_);
    // Set before the socket is called because HandleSocketReadResult, which also takes synchronous
    // results, requires the pending state.
    read_result_ = ERR_IO_PENDING;
    int result = socket_->ReadWhenReady(
        read_buffer_.get(), read_buffer_capacity_,
        base::BindSingleUse(&SocketBIOAdapter::OnSocketReadIfReadyComplete,
                            weak_factory_.GetWeakHandle()));
    if (result == ERR_READ_IF_READY_NOT_IMPLEMENTED) {
      result = socket_->Read(
          read_buffer_.get(), read_buffer_capacity_,
          base::BindSingleUse(&SocketBIOAdapter::OnSocketReadComplete,
                              weak_factory_.GetWeakHandle()));
    } else if (result == ERR_IO_PENDING) {
      // Only readiness is signalled; the buffer is not held.
      read_buffer_.Reset();
    }
    if (result != ERR_IO_PENDING) HandleSocketReadResult(result);
  }
  if (read_result_ == ERR_IO_PENDING) {
    // With this flag SSL_get_error reports WANT_READ instead of a failure, and that maps to
    // ERR_IO_PENDING.
    BIO_set_retry_read(bio_.get());
    return -1;
  }
  if (read_result_ < 0) {
    // `read_result_` is left as it is, so every later read of at least one byte fails with the
    // same error.
    OpenSSLPutNetError(FROM_HERE, read_result_);
    return -1;
  }
  // If the socket delivered 100 bytes and the library asks for 5, it gets 5 and the offset becomes
  // 5. A following request for 200 gets the remaining 95, which empties the buffer and returns the
  // state to 0.
  const int bytes = std::min(len, read_result_ - read_offset_);
  std::memcpy(out, read_buffer_->data() + read_offset_, bytes);
  read_offset_ += bytes;
  if (read_offset_ == read_result_) {
    read_buffer_.Reset();
    read_offset_ = 0;
    read_result_ = 0;
  }
  return bytes;
}

void SocketBIOAdapter::HandleSocketReadResult(int result) {
  CHECK_NE(ERR_IO_PENDING, result);
  CHECK_EQ(ERR_IO_PENDING, read_result_);
  // End of stream must not read as success to the library.
  if (result == 0) result = ERR_CONNECTION_CLOSED;
  read_result_ = result;
  if (result <= 0) read_buffer_.Reset();
}

void SocketBIOAdapter::OnSocketReadComplete(int result) {
  HandleSocketReadResult(result);
  delegate_->OnReadReady();
}

void SocketBIOAdapter::OnSocketReadIfReadyComplete(int result) {
  CHECK_EQ(ERR_IO_PENDING, read_result_);
  // A positive value would be read as a byte count, but the buffer was dropped when the wait
  // began. Storing 0 makes the next BIORead ask the socket again.
  CHECK_LE(result, 0);
  // 0 means "try again", not end of stream.
  read_result_ = result;
  delegate_->OnReadReady();
}

// Bytes from the read position to the physical end of the ring, whether used or free: the longest
// run one copy or socket write can cover without wrapping.
int SocketBIOAdapter::WriteSpaceAfterOffset() const {
  return write_buffer_->capacity() - write_buffer_->offset();
}

int SocketBIOAdapter::BIOWrite(const char* in, int len) {
  if (len == 0) return 0;
  if (write_buffer_used_ > 0) {
    // Unsent bytes imply a write in flight, since SocketWrite stops only when the ring is empty, a
    // write is pending, or an error has discarded the contents.
    CHECK_EQ(ERR_IO_PENDING, write_error_);
    CHECK(write_buffer_);
  } else if (write_error_ != OK && write_error_ != ERR_IO_PENDING) {
    OpenSSLPutNetError(FROM_HERE, write_error_);
    return -1;
  }
  if (!write_buffer_) {
    write_buffer_ = ResizableNetBuffer::Create();
    write_buffer_->SetCapacity(write_buffer_capacity_);
  }
  if (write_buffer_used_ == write_buffer_capacity_) {
    BIO_set_retry_write(bio_.get());
    return -1;
  }
  int bytes_copied = 0;
  const int space_after_offset = WriteSpaceAfterOffset();
  // Fills up to the physical end first, then wraps. With capacity 10, offset 6, 2 bytes used and 5
  // to write, 2 go to positions 8 and 9; the second step starts at 4 - 4 = 0 and puts 3 at
  // positions 0 to 2, leaving 7 used.
  if (write_buffer_used_ < space_after_offset) {
    const int chunk = std::min(len, space_after_offset - write_buffer_used_);
    std::memcpy(write_buffer_->data() + write_buffer_used_, in, chunk);
    write_buffer_used_ += chunk;
    bytes_copied += chunk;
  }
  if (bytes_copied < len && write_buffer_used_ < write_buffer_capacity_) {
    const int start = write_buffer_used_ - space_after_offset;
    const int chunk = std::min(len - bytes_copied,
                               write_buffer_capacity_ - write_buffer_used_);
    std::memcpy(write_buffer_->WholeSpan().data() + start, in + bytes_copied,
                chunk);
    write_buffer_used_ += chunk;
    bytes_copied += chunk;
  }
  SocketWrite();
  // A read waiting on the transport must learn of the write failure.
  if (write_error_ != OK && write_error_ != ERR_IO_PENDING &&
      read_result_ == ERR_IO_PENDING) {
    // Posted, not called directly, because the library is still inside this write and the delegate
    // could re-enter it. The weak handle covers destruction before the task runs.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&SocketBIOAdapter::CallOnReadReady,
                                       weak_factory_.GetWeakHandle()));
  }
  // May be less than `len` when the ring fills up; the library offers the rest again later. Bytes
  // accepted here count as written even if the flush just failed, and the error appears on a later
  // call.
  return bytes_copied;
}

void SocketBIOAdapter::SocketWrite() {
  while (write_error_ == OK && write_buffer_used_ > 0) {
    // Wrapped data takes two writes: with capacity 10, offset 6 and 7 bytes used, up to 4 are sent
    // first, then the 3 at the start.
    const int size = std::min(write_buffer_used_, WriteSpaceAfterOffset());
    write_error_ = ERR_IO_PENDING;
    const int result = socket_->Write(
        write_buffer_.get(), size,
        base::BindSingleUse(&SocketBIOAdapter::OnSocketWriteComplete,
                            weak_factory_.GetWeakHandle()),
        kTrafficAnnotation);
    if (result != ERR_IO_PENDING) HandleSocketWriteResult(result);
  }
}

void SocketBIOAdapter::HandleSocketWriteResult(int result) {
  CHECK_NE(ERR_IO_PENDING, result);
  CHECK_EQ(ERR_IO_PENDING, write_error_);
  if (result < 0) {
    write_error_ = result;
    // The error is final for the write side, so the unsent bytes are dropped; BIOWrite relies on a
    // zero count to reach its error check.
    write_buffer_.Reset();
    write_buffer_used_ = 0;
    return;
  }
  CHECK_LE(result, WriteSpaceAfterOffset());
  CHECK_LE(result, write_buffer_used_);
  write_buffer_->SetOffset(write_buffer_->offset() + result);
  write_buffer_used_ -= result;
  if (write_buffer_->offset() == write_buffer_capacity_)
    write_buffer_->SetOffset(0);
  write_error_ = OK;
  if (write_buffer_used_ == 0) write_buffer_.Reset();
}

void SocketBIOAdapter::OnSocketWriteComplete(int result) {
  CHECK_EQ(ERR_IO_PENDING, write_error_);
  // Sampled before the result frees space. Only a full ring makes BIOWrite ask for a retry, so
  // only then is the delegate told about room.
  const bool was_full = write_buffer_used_ == write_buffer_capacity_;
  HandleSocketWriteResult(result);
  SocketWrite();
  if (was_full) {
    // The delegate may destroy the adapter during the call, so no member can be touched afterwards
    // until the handle has been checked.
    base::WeakHandle<SocketBIOAdapter> alive = weak_factory_.GetWeakHandle();
    delegate_->OnWriteReady();
    if (!alive) return;
  }
  if (result < 0 && read_result_ == ERR_IO_PENDING) delegate_->OnReadReady();
}

void SocketBIOAdapter::CallOnReadReady() {
  // Checked again because the read may have completed between posting and running.
  if (read_result_ == ERR_IO_PENDING) delegate_->OnReadReady();
}

}  // namespace net
