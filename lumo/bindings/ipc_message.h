#ifndef LUMO_BINDINGS_IPC_MESSAGE_H_
#define LUMO_BINDINGS_IPC_MESSAGE_H_

// A message of the older pickled format, as carried inside a native struct:
// a serial buffer with a 20-byte header and an ordered set of attachments
// (system handles and file descriptors) that are read back strictly in
// order, each once.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/serial_buffer.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class MessageAttachment {
 public:
  enum Type : uint32_t { kLumoHandle = 0, kPlatformFile = 1 };
  virtual ~MessageAttachment() = default;
  virtual uint32_t GetType() const = 0;
};

class LumoHandleAttachment : public MessageAttachment {
 public:
  explicit LumoHandleAttachment(ScopedHandle handle)
      : handle_(std::move(handle)) {}
  uint32_t GetType() const override { return kLumoHandle; }
  ScopedHandle TakeHandle() { return std::move(handle_); }

 private:
  ScopedHandle handle_;
};

class PlatformFileAttachment : public MessageAttachment {
 public:
  // Stands for `file` without owning it.
  explicit PlatformFileAttachment(int32_t file) : file_(file) {}
  // Owns the descriptor.
  explicit PlatformFileAttachment(base::ScopedFile file)
      : file_(file.Get()), owning_(std::move(file)) {}
  uint32_t GetType() const override { return kPlatformFile; }
  int32_t file() const { return file_; }
  bool is_owning() const { return owning_.IsValid(); }
  // Gives up ownership and returns the descriptor.
  int32_t TakePlatformFile();

 private:
  int32_t file_;
  base::ScopedFile owning_;
};

// Kept in order; shared by a message and its copies.
class MessageAttachmentSet {
 public:
  static constexpr size_t kMaxPlatformFiles = 7;

  MessageAttachmentSet() = default;
  MessageAttachmentSet(const MessageAttachmentSet&) = delete;
  MessageAttachmentSet& operator=(const MessageAttachmentSet&) = delete;
  // Warns about attachments nobody read.
  ~MessageAttachmentSet();

  // An eighth platform file and types above 4 are refused.
  [[nodiscard]] bool AddAttachment(
      std::shared_ptr<MessageAttachment> attachment, uint32_t* index = nullptr);
  // Null unless `index` is the next unread one.
  std::shared_ptr<MessageAttachment> GetAttachmentAt(uint32_t index);
  size_t size() const { return attachments_.size(); }

 private:
  std::vector<std::shared_ptr<MessageAttachment>> attachments_;
  uint32_t consumed_ = 0;
};

class IpcMessage : public base::SerialBuffer {
 public:
  static constexpr size_t kHeaderSize = 20;

  IpcMessage();
  IpcMessage(const void* data, size_t size);
  ~IpcMessage() override;

  // Appends the attachment and writes its index; a refused one writes
  // nothing.
  [[nodiscard]] bool WriteAttachment(
      std::shared_ptr<MessageAttachment> attachment);
  [[nodiscard]] bool ReadAttachment(base::SerialBufferReader* reader,
                                    std::shared_ptr<MessageAttachment>* out);
  bool HasAttachments() const;

  MessageAttachmentSet* attachment_set();

 private:
  std::shared_ptr<MessageAttachmentSet> attachment_set_;
};

// The attachment as a system handle for sending: a platform file not owned
// is duplicated, an owned one moved. 0 when there is nothing to send.
ScopedHandle AttachmentToHandle(MessageAttachment* attachment);
// A received handle as an attachment of `type`; null when a platform file
// does not unwrap. A received descriptor is owned by the attachment until
// taken.
std::shared_ptr<MessageAttachment> HandleToAttachment(ScopedHandle handle,
                                                      uint32_t type);

}  // namespace lumo

#endif  // LUMO_BINDINGS_IPC_MESSAGE_H_
