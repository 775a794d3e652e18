/*
 * Builds request bodies from byte, file, data-pipe and chunked pieces, serializes them and checks
 * the raw layout, the validator's verdict and the values read back. WriteBody gives the written
 * block whose offsets the tests probe, and its tail supplies the words that are patched into
 * broken or longer bodies. Serializing has side effects: a data-pipe getter is cloned over its own
 * pipe, while a chunked getter leaves the body with the message. The last argument to Check is the
 * number of handles the message carries.
 */
#include "services/network/public/bindings/request_body.lumom.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Written;

constexpr char kNull[] =
    "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER";

// The number is the field's position and not its byte offset: the file's time at offset 32 is
// field 4. For a null union member it is the tag plus one, so the file member, tag 1, gives "(null
// field 2)".
std::string NullField(int n) {
  return std::string(kNull) + " (null field " + std::to_string(n) + ")";
}

// Counts the clones asked of it and serves each on its own receiver.
class CountingGetter : public DataPipeGetter {
 public:
  explicit CountingGetter(base::ThreadTaskExecutor* executor)
      : executor_(executor) {}
  // Answers at once with status 0 and size 0 and leaves the pipe unused, which is enough to show
  // that a call arrived.
  void Read(lumo::ScopedHandle, ReadCallback callback) override {
    std::move(callback).Run(0, 0);
  }
  // The handle is noted before PassPipe gives the pipe away. The new receiver is bound to this
  // same object, so calls made through a clone, further Clone calls included, land here too.
  void Clone(lumo::PendingReceiverHandle receiver) override {
    clone_handles.push_back(receiver.handle());
    receivers.push_back(std::make_unique<DataPipeGetterReceiver>(
        this, receiver.PassPipe(), executor_->GetTaskRunner()));
  }

  std::vector<LumoHandle> clone_handles;
  // Owned here so that the clones stay connected for as long as the getter lives.
  std::vector<std::unique_ptr<DataPipeGetterReceiver>> receivers;

 private:
  // Borrowed and used on every Clone, so it must outlive the last one.
  base::ThreadTaskExecutor* executor_;
};

class RequestBodyTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Makes a remote of version 4, a value that is easy to spot next to the handle index in the raw
  // words. The caller holds the other end in `peer`, which keeps the pipe open while the test
  // runs.
  lumo::PendingRemoteHandle NewRemote(lumo::ScopedHandle* peer) {
    lumo::ScopedHandle a;
    CHECK_EQ(lumo::CreateMessagePipe(a, *peer), LUMO_RESULT_OK);
    return lumo::PendingRemoteHandle(std::move(a), 4);
  }

  base::ThreadTaskExecutor executor_;
};

// Takes the body by mutable reference because serializing moves chunked getters out of it. Writing
// the same body twice therefore gives a second message with fewer handles.
std::unique_ptr<Written> WriteBody(RequestBody& body) {
  auto written = std::make_unique<Written>();
  written->at = SerializeRequestBody(body, &written->message);
  return written;
}

// One piece of each kind, in tag order.
RequestBody FourPieces(lumo::PendingRemoteHandle getter,
                       lumo::PendingRemoteHandle chunked) {
  RequestBody body;
  body.elements.push_back(BytesElement{{'a', 'b', 'c'}});
  body.elements.push_back(
      FileElement{FilePathRecord{"/tmp/upload"}, 5, 70, TimeRecord{123}});
  body.elements.push_back(DataPipeElement{std::move(getter)});
  body.elements.push_back(ChunkedDataPipeElement{std::move(chunked), true});
  // Eight different bytes, so a shifted, cut or swapped value cannot pass for the right one.
  body.body_value = 0x0102030405060708;
  body.body_flag_2 = true;
  return body;
}

TEST_F(RequestBodyTest, FieldsLandAtTheirOffsets) {
  lumo::ScopedHandle getter_peer, chunked_peer;
  RequestBody body =
      FourPieces(NewRemote(&getter_peer), NewRemote(&chunked_peer));
  auto w = WriteBody(body);
  EXPECT_EQ(w->U64(0), 32u);  // {32, 0}
  // Target follows the pointer stored at an offset, so this is where the element list starts
  // inside the written block.
  const uint64_t list = w->Target(8);
  EXPECT_EQ(w->U32(list), 8u + 4 * 16);  // inline unions of 16 bytes
  EXPECT_EQ(w->U32(list + 4), 4u);
  EXPECT_EQ(w->U64(16), 0x0102030405060708u);
  EXPECT_EQ(w->U32(24), 2u);  // bit 1 only
  for (uint32_t tag = 0; tag < 4; ++tag) {
    // The unions follow the 8-byte list header at 16-byte steps. For tag 2 that is list + 40, with
    // the size at 40, the tag at 44 and the pointer to the piece at 48.
    const uint64_t u = list + 8 + 16 * tag;
    EXPECT_EQ(w->U32(u), 16u) << tag;
    EXPECT_EQ(w->U32(u + 4), tag);
  }
  // Bytes: a 24-byte record holding an inline BigBuffer of inline bytes.
  const uint64_t bytes = w->Target(list + 8 + 8);
  EXPECT_EQ(w->U64(bytes), 24u);
  EXPECT_EQ(w->U32(bytes + 8), 16u);
  EXPECT_EQ(w->U32(bytes + 12), 0u);
  EXPECT_EQ(w->U32(w->Target(bytes + 16) + 4), 3u);
  // File: path, range offset and length, expected time.
  const uint64_t file = w->Target(list + 24 + 8);
  EXPECT_EQ(w->U64(file), 40u);
  // Two pointers deep: the file record leads to a path record, and that to the string, whose count
  // at offset 4 is the 11 bytes of "/tmp/upload".
  EXPECT_EQ(w->U32(w->Target(w->Target(file + 8) + 8) + 4), 11u);
  EXPECT_EQ(w->U64(file + 16), 5u);
  EXPECT_EQ(w->U64(file + 24), 70u);
  EXPECT_EQ(w->U64(w->Target(file + 32) + 8), 123u);
  // The data-pipe piece's clone is handle 0, the chunked getter handle 1.
  const uint64_t pipe = w->Target(list + 40 + 8);
  EXPECT_EQ(w->U64(pipe), 16u);
  // The low half of the word is the handle index and the high half the version, so index 0 at
  // version 4 is 4 << 32. The clone has kept its source's version.
  EXPECT_EQ(w->U64(pipe + 8), uint64_t{4} << 32);
  const uint64_t chunked = w->Target(list + 56 + 8);
  EXPECT_EQ(w->U64(chunked), 24u);
  EXPECT_EQ(w->U64(chunked + 8), 1 | uint64_t{4} << 32);
  EXPECT_EQ(w->U32(chunked + 16), 1u);
  EXPECT_EQ(w->message.handles().size(), 2u);
}

TEST_F(RequestBodyTest, ReadBackInFull) {
  lumo::ScopedHandle getter_peer, chunked_peer;
  RequestBody body =
      FourPieces(NewRemote(&getter_peer), NewRemote(&chunked_peer));
  body.body_flag_1 = true;
  auto w = WriteBody(body);
  ASSERT_EQ(Check(w->Tail(), &ValidateRequestBody, 2), "");
  RequestBody back;
  ASSERT_TRUE(ReadRequestBody(w->data(), &w->message, &back));
  ASSERT_EQ(back.elements.size(), 4u);
  EXPECT_EQ(std::get<BytesElement>(back.elements[0]).bytes,
            (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(std::get<FileElement>(back.elements[1]),
            (FileElement{FilePathRecord{"/tmp/upload"}, 5, 70,
                         TimeRecord{123}}));
  EXPECT_TRUE(
      std::get<DataPipeElement>(back.elements[2]).data_pipe_getter.is_valid());
  const auto& chunked = std::get<ChunkedDataPipeElement>(back.elements[3]);
  EXPECT_TRUE(chunked.chunked_data_pipe_getter.is_valid());
  EXPECT_EQ(chunked.chunked_data_pipe_getter.version(), 4u);
  EXPECT_TRUE(chunked.chunked_flag);
  EXPECT_EQ(back.body_value, 0x0102030405060708);
  EXPECT_TRUE(back.body_flag_1 && back.body_flag_2);
}

TEST_F(RequestBodyTest, LargeBytesTravelInSharedMemory) {
  // One byte more than the inline limit. Sizes up to and including 65536 bytes stay in the
  // message, and 65537 goes to shared memory; the loop checks both sides of that edge.
  std::vector<uint8_t> large(64 * 1024 + 1);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7);
  for (const size_t size : {size_t{64 * 1024}, large.size()}) {
    SCOPED_TRACE(size);
    RequestBody body;
    body.elements.push_back(BytesElement{
        std::vector<uint8_t>(large.begin(), large.begin() + size)});
    auto w = WriteBody(body);
    // The first Target finds the list; adding 8 for its header and 8 for the union's size and tag
    // reaches the pointer to the bytes record.
    const uint64_t bytes = w->Target(w->Target(8) + 8 + 8);
    const bool shared = size > 64 * 1024;
    EXPECT_EQ(w->U32(bytes + 12), shared ? 1u : 0u);  // BigBuffer tag
    EXPECT_EQ(w->message.handles().size(), shared ? 1u : 0u);
    if (shared) {
      // For the large case the record points to a 16-byte region entry: a handle index at 8 and
      // the byte count, 65537, at 12.
      const uint64_t region = w->Target(bytes + 16);
      EXPECT_EQ(w->U64(region), 16u);
      EXPECT_EQ(w->U32(region + 8), 0u);  // handle index
      EXPECT_EQ(w->U32(region + 12), size);
    }
    ASSERT_EQ(Check(w->Tail(), &ValidateRequestBody, shared ? 1 : 0), "");
    RequestBody back;
    ASSERT_TRUE(ReadRequestBody(w->data(), &w->message, &back));
    EXPECT_EQ(std::get<BytesElement>(back.elements[0]).bytes,
              std::vector<uint8_t>(large.begin(), large.begin() + size));
  }
}

TEST_F(RequestBodyTest, EmptyBodyIsValid) {
  RequestBody body;
  auto w = WriteBody(body);
  // An empty list is still written as a bare 8-byte header. A null pointer in its place is
  // refused, as the "no element list" case below shows.
  EXPECT_EQ(w->U32(w->Target(8)), 8u);
  ASSERT_EQ(Check(w->Tail(), &ValidateRequestBody), "");
  RequestBody back;
  // Starts with one element so that the read must replace the old contents; merely adding nothing
  // to them would fail the last check.
  back.elements.push_back(BytesElement{});
  ASSERT_TRUE(ReadRequestBody(w->data(), &w->message, &back));
  EXPECT_TRUE(back.elements.empty());
}

TEST_F(RequestBodyTest, BrokenBodiesRefused) {
  // Offsets relative to: 0 the body, 1000 + n the element list, 2000 + n the
  // file record, 3000 + n the data-pipe record.
  const struct {
    // The width selects the patch: 8 overwrites a word, 4 half a word, and 0 leaves the bytes
    // alone, which makes the first case the control. As an example of the offsets, 1000 + 24 is
    // the size of the second union, after the 8-byte header and the first union's 16 bytes, and
    // 1000 + 32 is its pointer.
    const char* name;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"as written", 0, 0, 0, ""},
      {"no element list", 8, 0, 8, NullField(1)},
      {"second union null", 1000 + 24, 0, 4,
       std::string(kNull) +
           " (null in array expecting valid unions: array size - 3; index - "
           "1)"},
      {"second union of 8 bytes", 1000 + 24, 8, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE"},
      {"tag 4", 1000 + 12, 4, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "DataElement)"},
      {"bytes member null", 1000 + 16, 0, 8, NullField(1)},
      {"file member null", 1000 + 32, 0, 8, NullField(2)},
      {"data-pipe member null", 1000 + 48, 0, 8, NullField(3)},
      {"file without its time", 2000 + 32, 0, 8, NullField(4)},
      {"file without its path", 2000 + 8, 0, 8, NullField(1)},
      {"data pipe without a getter", 3000 + 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"body of 40 bytes at version 0", 0, 40, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::ScopedHandle peer;
    RequestBody body;
    body.elements.push_back(BytesElement{{1}});
    body.elements.push_back(
        FileElement{FilePathRecord{"/f"}, 0, 1, TimeRecord{}});
    body.elements.push_back(DataPipeElement{NewRemote(&peer)});
    auto w = WriteBody(body);
    std::vector<uint64_t> bytes = w->Tail();
    size_t offset = c.offset;
    const uint64_t list = w->Target(8);
    // Tested from the highest base down, since 3008 would also pass the check for 1000. The file
    // case 2000 + 32 follows the second union's pointer at list + 32 and then adds 32, which gives
    // the file's time field.
    if (offset >= 3000) {
      offset = w->Target(list + 40 + 8) + (offset - 3000);
    } else if (offset >= 2000) {
      offset = w->Target(list + 24 + 8) + (offset - 2000);
    } else if (offset >= 1000) {
      offset = list + (offset - 1000);
    }
    if (c.width == 8) SetWord(&bytes, offset, c.value);
    if (c.width == 4) SetU32(&bytes, offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(bytes, &ValidateRequestBody, 1), c.want);
  }
}

TEST_F(RequestBodyTest, LaterVersionMayBeLonger) {
  RequestBody body;
  body.body_value = 9;
  auto w = WriteBody(body);
  std::vector<uint64_t> words = w->Tail();
  // Grow the body to 40 bytes at version 1; the element list moves on by 8.
  words.insert(words.begin() + 4, 0);
  SetU32(&words, 0, 40);
  SetU32(&words, 4, 1);
  SetWord(&words, 8, w->U64(8) + 8);
  EXPECT_EQ(Check(words, &ValidateRequestBody), "");
}

TEST_F(RequestBodyTest, EachSendClonesTheDataPipeGetter) {
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  // Declared before the receiver that points to it, so it is destroyed after that receiver.
  CountingGetter getter(&executor_);
  DataPipeGetterReceiver receiver(&getter, std::move(theirs),
                                  executor_.GetTaskRunner());
  lumo::ScopedHandle chunked_peer;
  RequestBody body;
  body.elements.push_back(
      DataPipeElement{lumo::PendingRemoteHandle(std::move(ours), 0)});
  body.elements.push_back(ChunkedDataPipeElement{NewRemote(&chunked_peer)});
  // Noted before any send, to show later that the body still holds this very handle and that
  // neither message took it.
  const LumoHandle own = std::get<DataPipeElement>(body.elements[0])
                             .data_pipe_getter.handle();

  auto first = WriteBody(body);
  auto second = WriteBody(body);
  // The clone requests are messages waiting in the getter's pipe; they are counted only once the
  // loop has run.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(getter.clone_handles.size(), 2u);
  // The body keeps its own getter; each message carries another pipe.
  const auto& kept = std::get<DataPipeElement>(body.elements[0]);
  EXPECT_TRUE(kept.data_pipe_getter.is_valid());
  EXPECT_EQ(kept.data_pipe_getter.handle(), own);
  // The data-pipe piece comes first in the body, so its clone is handle 0 in both messages.
  const LumoHandle sent_first = first->message.handles()[0];
  const LumoHandle sent_second = second->message.handles()[0];
  EXPECT_NE(sent_first, own);
  EXPECT_NE(sent_second, own);
  EXPECT_NE(sent_first, sent_second);
  // The chunked getter went with the first message only.
  EXPECT_EQ(first->message.handles().size(), 2u);
  EXPECT_EQ(second->message.handles().size(), 1u);
  EXPECT_FALSE(std::get<ChunkedDataPipeElement>(body.elements[1])
                   .chunked_data_pipe_getter.is_valid());
  // A clone answers like the original: its Read reaches the same getter.
  RequestBody back;
  ASSERT_TRUE(ReadRequestBody(first->data(), &first->message, &back));
  DataPipeGetterRemote clone(
      std::get<DataPipeElement>(back.elements[0]).data_pipe_getter.PassPipe(),
      executor_.GetTaskRunner());
  lumo::ScopedHandle producer, consumer;
  ASSERT_EQ(lumo::CreateMessagePipe(producer, consumer), LUMO_RESULT_OK);
  // Empty until the callback runs, which tells a missing answer from an answer of 0 and 0. The
  // callback holds its address, so it must live until the loop below has run.
  std::optional<std::pair<int32_t, uint64_t>> reply;
  clone->Read(std::move(producer), base::BindSingleUse(
                                       [](std::optional<std::pair<int32_t,
                                                                  uint64_t>>* r,
                                          int32_t status, uint64_t size) {
                                         r->emplace(status, size);
                                       },
                                       &reply));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->first, 0);
}

}  // namespace
}  // namespace network::lumom
