/*
 * Exercises native structs in both directions: exact bytes for a plain payload, a round trip with
 * a pipe and a file, the attachment set's limits, and refusal of malformed entries. The tests
 * build a pickle, serialise it into a typed message and inspect the result through the same wire
 * structs the library uses. The last test lays out its struct by hand and then patches one entry
 * in place to provoke each validation error.
 */
#include "lumo/bindings/native_struct.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

// A fresh descriptor the test owns.
base::ScopedFile OpenDescriptor() {
  return base::ScopedFile(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// F_GETFD only queries the descriptor, and it fails with -1 once the number is closed.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A fresh fixture is built for each test, so the fake system outlives everything a test body
// creates.
class NativeStructTest : public testing::Test {
 protected:
  test::FakeSystemThunks fake_;
};

TEST_F(NativeStructTest, PayloadOnlyMatchesTheGoldenBytes) {
  IpcMessage ipc;
  ipc.WriteBytes("abcdefghijkl", 12);
  Message message(1, 0, 0);
  const size_t at = SerializeNativeMessage(ipc, &message);
  // The struct takes 24 bytes, the array header 8 and the payload 12, which makes 44, padded to
  // 48.
  EXPECT_EQ(test::LowerHex(message.data() + at, 48),
            test::GoldenBytes().at("native_struct_12"));
  EXPECT_EQ(message.data_num_bytes(), at + 48);
  EXPECT_TRUE(message.handles().empty());
}

TEST_F(NativeStructTest, AttachmentsTravelAsHandlesAndComeBack) {
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  base::ScopedFile kept = OpenDescriptor();
  IpcMessage ipc;
  ipc.WriteUInt32(7);
  // The order of these two writes matters: the pipe becomes attachment 0 and the file attachment
  // 1, and later checks rely on it.
  ASSERT_TRUE(ipc.WriteAttachment(
      std::make_shared<LumoHandleAttachment>(std::move(a))));
  // Not owned: a duplicate travels and `kept` stays usable.
  ASSERT_TRUE(ipc.WriteAttachment(
      std::make_shared<PlatformFileAttachment>(kept.Get())));
  Message message(1, 0, 0);
  const size_t at = SerializeNativeMessage(ipc, &message);
  ASSERT_EQ(message.handles().size(), 2u);
  EXPECT_TRUE(IsOpen(kept.Get()));

  const auto* native =
      reinterpret_cast<const NativeStruct*>(message.data() + at);
  const auto* handles =
      reinterpret_cast<const ArrayHeader*>(native->handles.Get());
  EXPECT_EQ(handles->num_bytes, 24u);
  EXPECT_EQ(handles->num_elements, 2u);
  const WirePointer* entries = ArrayElements<WirePointer>(handles);
  // The index serves as both expected values: the pipe has handle 0 and type 0, the file handle 1
  // and type 1.
  for (uint32_t i = 0; i < 2; ++i) {
    const auto* entry =
        reinterpret_cast<const SerializedHandle*>(entries[i].Get());
    EXPECT_EQ(entry->handle, i);
    EXPECT_EQ(entry->type, i);
  }
  // The context starts at the struct, not at the message, and covers the bytes up to the message's
  // end.
  ValidationContext context(message.data() + at, message.data_num_bytes() - at,
                            message.handles().size(), 0, nullptr, "n");
  EXPECT_TRUE(ValidateNativeStruct(message.data() + at, &context));

  IpcMessage received;
  ASSERT_TRUE(DeserializeNativeAttachments(*native, &message, received));
  MessageAttachmentSet* set = received.attachment_set();
  ASSERT_EQ(set->size(), 2u);
  auto pipe = set->GetAttachmentAt(0);
  // The static cast is valid only because attachment 1 was written as a file.
  auto file =
      std::static_pointer_cast<PlatformFileAttachment>(set->GetAttachmentAt(1));
  ASSERT_TRUE(pipe && file);
  // The received descriptor is owned until taken.
  EXPECT_TRUE(file->is_owning());
  const int fd = file->file();
  EXPECT_TRUE(IsOpen(fd));
  // Both descriptors are open at this point, so differing numbers show that a duplicate travelled.
  EXPECT_NE(fd, kept.Get());
  file.reset();
  pipe.reset();
}

TEST_F(NativeStructTest, SetRulesAndTheUnreadWarning) {
  {
    // Seven descriptors and any number of handles; the eighth descriptor is
    // refused and writes nothing.
    IpcMessage ipc;
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(ipc.WriteAttachment(
          std::make_shared<PlatformFileAttachment>(OpenDescriptor())));
    }
    ScopedHandle a, b;
    ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
    // The pipe is accepted after seven files, so the limit counts descriptors and not attachments.
    EXPECT_TRUE(ipc.WriteAttachment(
        std::make_shared<LumoHandleAttachment>(std::move(a))));
    // Taken before the refused write, to show that the payload did not grow.
    const size_t size = ipc.payload_size();
    base::ScopedFile eighth = OpenDescriptor();
    EXPECT_FALSE(ipc.WriteAttachment(
        std::make_shared<PlatformFileAttachment>(std::move(eighth))));
    EXPECT_EQ(ipc.payload_size(), size);
    MessageAttachmentSet* set = ipc.attachment_set();
    // Reading everything in order leaves nothing unconsumed when the set is destroyed.
    for (uint32_t i = 0; i < set->size(); ++i) set->GetAttachmentAt(i);
  }
  // Declared outside the block below because the warning is logged by the set's destructor at the
  // block's end.
  test::ErrorLogCapture warnings(base::LOGGING_WARNING);
  {
    MessageAttachmentSet set;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(
          set.AddAttachment(std::make_shared<PlatformFileAttachment>(-1)));
    }
    // Asking for 1 before 0 yields null and consumes nothing, so 0 can still be read, but only
    // once.
    EXPECT_EQ(set.GetAttachmentAt(1), nullptr);
    EXPECT_NE(set.GetAttachmentAt(0), nullptr);
    EXPECT_EQ(set.GetAttachmentAt(0), nullptr);
  }
  // Only one of the three reads succeeded, so the figure 1/3 gives the attachments read out of the
  // total.
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_EQ(warnings.lines()[0],
            "MessageAttachmentSet destroyed with unconsumed attachments: 1/3");
}

// The message is assembled by hand because a single pickle's set would refuse the eighth
// descriptor before anything was serialised.
TEST_F(NativeStructTest, ReadingRefusesBadEntriesAndAnEighthDescriptor) {
  // Eight wrapped descriptors in the handle list and eight entries.
  Message message(1, 0, 0);
  MessageBuffer* buffer = message.payload_buffer();
  const size_t native = buffer->Allocate(24);
  const uint32_t header[2] = {24, 0};
  std::memcpy(buffer->data() + native, header, 8);
  SetPointer(buffer, native + 8, SerializeString("", buffer));
  const size_t array = buffer->Allocate(8 + 8 * 8);
  // Eight pointers of 8 bytes plus the header make 72 bytes.
  const uint32_t array_header[2] = {8 + 64, 8};
  std::memcpy(buffer->data() + array, array_header, 8);
  for (uint32_t i = 0; i < 8; ++i) {
    // A new carrier each round holds just one descriptor, so the limit of seven is never met while
    // building.
    IpcMessage carrier;
    EXPECT_TRUE(carrier.WriteAttachment(
        std::make_shared<PlatformFileAttachment>(OpenDescriptor())));
    std::shared_ptr<MessageAttachment> file =
        carrier.attachment_set()->GetAttachmentAt(0);
    const size_t entry = buffer->Allocate(16);
    SerializedHandle wire{{16, 0}, 0, MessageAttachment::kPlatformFile};
    SerializeHandle(AttachmentToHandle(file.get()), &message, &wire.handle);
    std::memcpy(buffer->data() + entry, &wire, 16);
    SetPointer(buffer, array + 8 + 8 * i, entry);
  }
  SetPointer(buffer, native + 16, array);
  IpcMessage received;
  EXPECT_FALSE(DeserializeNativeAttachments(
      *reinterpret_cast<const NativeStruct*>(message.data() + native),
      &message, received));
  // The first seven stay in the set although the call failed on the eighth.
  EXPECT_EQ(received.attachment_set()->size(), 7u);
  for (uint32_t i = 0; i < 7; ++i)
    received.attachment_set()->GetAttachmentAt(i);

  // Validation of the entries.
  test::ErrorLogCapture log;
  // This points into the message's own buffer, so writes through it change what validation sees.
  // Nothing may be allocated in the buffer while it is in use.
  auto* entry0 = reinterpret_cast<SerializedHandle*>(const_cast<uint8_t*>(
      ArrayElements<WirePointer>(
          reinterpret_cast<const ArrayHeader*>(message.data() + array))[0]
          .Get()));
  struct Case {
    uint32_t handle;
    uint32_t type;
    bool at_depth_limit;  // the struct itself sits at the deepest level
    const char* line;
  } cases[] = {
      {0xFFFFFFFF, 1, false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
       "(invalid field 1)"},
      {0, 5, false, "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      // Its entries are one level further down, past the limit.
      {0, 1, true, "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH"},
  };
  // Each case sets both fields, so nothing carries over, and entry 0 is the first one checked, so
  // its error is the one reported.
  for (const Case& c : cases) {
    entry0->handle = c.handle;
    entry0->type = c.type;
    // A new context gives each case fresh state. The handle count is passed as 8 outright, since
    // the read above has already taken handles out of the message.
    ValidationContext context(message.data() + native,
                              message.data_num_bytes() - native, 8, 0, nullptr,
                              "n");
    if (c.at_depth_limit) {
      // Entering until refusal uses up the whole depth. The struct itself still validates, and the
      // first descent into an entry fails.
      while (context.EnterPointer()) {
      }
    }
    EXPECT_FALSE(ValidateNativeStruct(message.data() + native, &context));
  }
  // Three lines for three cases means each failure is reported exactly once, in case order.
  ASSERT_EQ(log.lines().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log.lines()[i], cases[i].line);
}

}  // namespace
}  // namespace lumo
