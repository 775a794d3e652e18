// PlatformHandle and friends: owners of the descriptors that cross between
// processes, the fixed record through which the system interface carries a
// descriptor, and the socket pair that joins two processes.

#ifndef LUMO_CORE_PLATFORM_HANDLE_H_
#define LUMO_CORE_PLATFORM_HANDLE_H_

#include <cstdint>

#include "base/files/scoped_file.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {

// The record of the system interface that carries one platform handle.
// Little-endian, 16 bytes.
using PlatformHandleRecord = ::LumoPlatformHandle;
static_assert(sizeof(PlatformHandleRecord) == 16);

// The descriptor a record's value names, in `fd`. The writers widen a
// descriptor as a signed number, and -1 is their "no descriptor", which
// comes back as -1. False for any other value that is no descriptor
// number: below -1, or beyond an int, where cut to 32 bits it would name
// some other open descriptor.
[[nodiscard]] bool DescriptorOfRecordValue(uint64_t value, int* fd);

// Owns at most one descriptor. Move-only; a held descriptor is closed when
// the handle is reset or destroyed.
class PlatformHandle {
 public:
  enum class Kind : int32_t { kNone = 0, kFd = 1 };

  PlatformHandle() = default;
  explicit PlatformHandle(base::ScopedFile fd);
  PlatformHandle(PlatformHandle&& other) noexcept;
  // Moving a handle onto one that holds the same descriptor stops the
  // process: two owners of one descriptor mean a double close later.
  PlatformHandle& operator=(PlatformHandle&& other) noexcept;
  PlatformHandle(const PlatformHandle&) = delete;
  PlatformHandle& operator=(const PlatformHandle&) = delete;
  ~PlatformHandle();

  Kind kind() const { return kind_; }
  bool is_valid() const { return kind_ == Kind::kFd; }
  int GetFD() const { return fd_.Get(); }

  void reset();
  // Hands the descriptor over to the caller (-1 when empty); the handle is
  // left empty.
  [[nodiscard]] int ReleaseFD();
  [[nodiscard]] base::ScopedFile TakeFD();

  // Writes {16, 1, descriptor} and passes the descriptor's ownership to the
  // record, or {16, 0, 0} when empty.
  void ReleaseToRecord(PlatformHandleRecord* record);
  // Adopts the record's descriptor; a short record, a type other than 1 or
  // a value that is no descriptor gives an empty handle.
  static PlatformHandle FromRecord(const PlatformHandleRecord& record);

  // The same two conversions under the names the system interface uses.
  void ToLumoPlatformHandle(PlatformHandleRecord* record) {
    ReleaseToRecord(record);
  }
  static PlatformHandle FromLumoPlatformHandle(
      const PlatformHandleRecord& record) {
    return FromRecord(record);
  }

 private:
  Kind kind_ = Kind::kNone;
  base::ScopedFile fd_;
};

// One end of a connection to another process.
class PlatformChannelEndpoint {
 public:
  PlatformChannelEndpoint() = default;
  explicit PlatformChannelEndpoint(PlatformHandle handle)
      : handle_(std::move(handle)) {}
  PlatformChannelEndpoint(PlatformChannelEndpoint&&) noexcept = default;
  PlatformChannelEndpoint& operator=(PlatformChannelEndpoint&&) noexcept =
      default;

  bool is_valid() const { return handle_.is_valid(); }
  const PlatformHandle& platform_handle() const { return handle_; }
  [[nodiscard]] PlatformHandle TakePlatformHandle() {
    return std::move(handle_);
  }
  void reset() { handle_.reset(); }

 private:
  PlatformHandle handle_;
};

// A connected pair of non-blocking Unix stream sockets. A failing
// socketpair or fcntl stops the process: nothing can go on without one.
class PlatformChannel {
 public:
  PlatformChannel();
  PlatformChannel(PlatformChannel&&) noexcept = default;
  PlatformChannel& operator=(PlatformChannel&&) noexcept = default;
  ~PlatformChannel();

  PlatformChannelEndpoint& local_endpoint() { return local_endpoint_; }
  PlatformChannelEndpoint& remote_endpoint() { return remote_endpoint_; }
  [[nodiscard]] PlatformChannelEndpoint TakeLocalEndpoint() {
    return std::move(local_endpoint_);
  }
  [[nodiscard]] PlatformChannelEndpoint TakeRemoteEndpoint() {
    return std::move(remote_endpoint_);
  }

 private:
  PlatformChannelEndpoint local_endpoint_;
  PlatformChannelEndpoint remote_endpoint_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_PLATFORM_HANDLE_H_
