/*
 * Carries attachments beside a serial buffer and converts them to and from system handles. A
 * writer adds an attachment to the message's set and pickles the index it got; a reader takes that
 * index from the buffer and asks the set for the entry, which works only in ascending order from
 * 0. AttachmentToHandle and HandleToAttachment are the two directions at the system boundary,
 * where ownership of a descriptor passes between an attachment and a wrapped handle.
 */
#include "lumo/bindings/ipc_message.h"

#include <errno.h>
#include <unistd.h>

#include "base/check.h"
#include "base/logging.h"

namespace lumo {

namespace {

using PlatformHandleRecord = ::LumoPlatformHandle;

size_t CountPlatformFiles(
    const std::vector<std::shared_ptr<MessageAttachment>>& attachments) {
  size_t count = 0;
  for (const auto& a : attachments) {
    count += a->GetType() == MessageAttachment::kPlatformFile;
  }
  return count;
}

}  // namespace

// Releasing only ends the ownership; file_ keeps the number, which is why it can still be returned
// afterwards.
int32_t PlatformFileAttachment::TakePlatformFile() {
  owning_.Release();
  return file_;
}

MessageAttachmentSet::~MessageAttachmentSet() {
  if (consumed_ != attachments_.size()) {
    LOG(WARNING) << "MessageAttachmentSet destroyed with unconsumed "
                    "attachments: "
                 << consumed_ << "/" << attachments_.size();
  }
  while (!attachments_.empty()) attachments_.pop_back();
}

// The limit counts platform files alone, so system handles can still be added once seven files are
// in. A refusal leaves the set and `*index` untouched.
bool MessageAttachmentSet::AddAttachment(
    std::shared_ptr<MessageAttachment> attachment, uint32_t* index) {
  if (attachment->GetType() == MessageAttachment::kPlatformFile &&
      CountPlatformFiles(attachments_) == kMaxPlatformFiles) {
    return false;
  }
  if (attachment->GetType() > 4) return false;
  attachments_.push_back(std::move(attachment));
  if (index) *index = static_cast<uint32_t>(attachments_.size() - 1);
  return true;
}

// consumed_ doubles as the next index allowed. With three attachments, reading 0 and then 1 moves
// it to 2; asking for 1 again, or for 3, gives null and leaves it at 2.
std::shared_ptr<MessageAttachment> MessageAttachmentSet::GetAttachmentAt(
    uint32_t index) {
  if (index >= attachments_.size() || index != consumed_) return nullptr;
  consumed_ = index + 1;
  return attachments_[index];
}

IpcMessage::IpcMessage() : base::SerialBuffer(kHeaderSize) {}

IpcMessage::IpcMessage(const void* data, size_t size)
    : base::SerialBuffer(data, size) {}

IpcMessage::~IpcMessage() { attachment_set_.reset(); }

MessageAttachmentSet* IpcMessage::attachment_set() {
  if (!attachment_set_) {
    attachment_set_ = std::make_shared<MessageAttachmentSet>();
  }
  return attachment_set_.get();
}

bool IpcMessage::WriteAttachment(
    std::shared_ptr<MessageAttachment> attachment) {
  uint32_t index = 0;
  const bool added =
      attachment_set()->AddAttachment(std::move(attachment), &index);
  // A refused attachment writes nothing: an index written for it would
  // make the reader take the next attachment in its place.
  if (added) WriteUInt32(index);
  return added;
}

// `*out` is left alone when no index can be read or no set exists, and becomes null when the set
// refuses the index.
bool IpcMessage::ReadAttachment(base::SerialBufferReader* reader,
                                std::shared_ptr<MessageAttachment>* out) {
  uint32_t index = 0;
  if (!reader->ReadUInt32(&index) || !attachment_set_) return false;
  *out = attachment_set_->GetAttachmentAt(index);
  return *out != nullptr;
}

// attachment_set() creates an empty set on first use, so a set that exists is no proof of an
// attachment.
bool IpcMessage::HasAttachments() const {
  return attachment_set_ && attachment_set_->size() != 0;
}

ScopedHandle AttachmentToHandle(MessageAttachment* attachment) {
  switch (attachment->GetType()) {
    case MessageAttachment::kPlatformFile: {
      auto* file = static_cast<PlatformFileAttachment*>(attachment);
      int32_t descriptor = -1;
      if (file->is_owning()) {
        descriptor = file->TakePlatformFile();
      } else if (file->file() != -1) {
        // The message keeps its own descriptor; a duplicate travels.
        do {
          descriptor = dup(file->file());
        } while (descriptor == -1 && errno == EINTR);
      }
      // Covers both an attachment without a descriptor and a dup that failed.
      if (descriptor == -1) return ScopedHandle();
      PlatformHandleRecord record;
      record.type = 1;
      record.value = static_cast<uint64_t>(static_cast<int64_t>(descriptor));
      LumoHandle handle = 0;
      CHECK_EQ(SystemThunks::WrapPlatformHandle(&record, nullptr, &handle),
               LUMO_RESULT_OK)
          << "a descriptor could not be wrapped";
      return ScopedHandle(handle);
    }
    case MessageAttachment::kLumoHandle:
      return static_cast<LumoHandleAttachment*>(attachment)->TakeHandle();
    default:
      CHECK(false) << "attachment type " << attachment->GetType();
      return ScopedHandle();
  }
}

std::shared_ptr<MessageAttachment> HandleToAttachment(ScopedHandle handle,
                                                      uint32_t type) {
  switch (type) {
    case MessageAttachment::kLumoHandle:
      return std::make_shared<LumoHandleAttachment>(std::move(handle));
    case MessageAttachment::kPlatformFile: {
      PlatformHandleRecord record;
      if (SystemThunks::UnwrapPlatformHandle(handle.get(), nullptr, &record) !=
          LUMO_RESULT_OK) {
        return nullptr;
      }
      handle.release();  // consumed by the unwrap
      // A record of another type gives an attachment holding -1 rather than null;
      // AttachmentToHandle turns that into an empty handle.
      if (record.type != 1) return std::make_shared<PlatformFileAttachment>(-1);
      // Owned until someone takes it, so that a descriptor nobody reads is
      // closed with the set instead of leaking.
      return std::make_shared<PlatformFileAttachment>(
          base::ScopedFile(static_cast<int32_t>(record.value)));
    }
    default:
      CHECK(false) << "attachment type " << type;
      return nullptr;
  }
}

}  // namespace lumo
