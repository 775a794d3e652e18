/*
 * Tests the union checkers and readers on hand-built payloads, and the byte buffer also on a full
 * trip through a pipe. A small builder lays values out byte by byte, so that malformed shapes can
 * be made as easily as good ones. Most cases go through Encode, which puts the union at the start
 * of the payload, then through a validator and, when that accepts, a reader. Refusals are compared
 * by their exact log line. The fixture's tests use fake system thunks, while the pipe test
 * switches to the core ones.
 */
#include "lumo/bindings/common_unions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

// Wire values as the generated serialisers lay them out; `Write` fills the
// 16-byte union at `at` and appends what it points to.
struct WireValue {
  // Left implicit, with the bits defaulting to 0, so that a bare tag is enough to make a value,
  // even an unknown one such as 8.
  WireValue(uint32_t t, uint64_t bits = 0) : tag(t), inline_bits(bits) {}

  uint32_t tag;
  uint64_t inline_bits;
  std::string text;
  std::vector<std::pair<std::string, WireValue>> entries;  // tag 6
  std::vector<WireValue> elements;                         // tag 7
  // Makes the values array longer than the keys array, a shape that the entries alone cannot
  // express.
  size_t extra_values = 0;  // tag 6: values beyond the keys

  // The cast to uint32_t keeps the upper half of the data word zero: -3 becomes
  // 0x00000000FFFFFFFD, where a direct widening would fill the upper half with ones.
  static WireValue Int(int32_t v) { return WireValue(kValueInt, uint32_t(v)); }
  static WireValue Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return WireValue(kValueDouble, bits);
  }
  static WireValue String(std::string s) {
    WireValue v{kValueString};
    v.text = std::move(s);
    return v;
  }
  static WireValue List(std::vector<WireValue> e) {
    WireValue v{kValueList};
    v.elements = std::move(e);
    return v;
  }

  // Works with offsets and asks for data() anew at each write, so nothing here depends on the
  // buffer staying in place when Allocate or SerializeString extends it.
  void Write(MessageBuffer* b, size_t at) const {
    uint32_t head[2] = {16, tag};
    std::memcpy(b->data() + at, head, 8);
    // Written for every tag; strings, lists and dictionaries then overwrite this word with a
    // pointer.
    std::memcpy(b->data() + at + 8, &inline_bits, 8);
    if (tag == kValueString) SetPointer(b, at + 8, SerializeString(text, b));
    if (tag == kValueList || tag == kValueDictionary) {
      // Both container tags lead first to a 16-byte record, a header and a pointer, and only from
      // there to the array or map.
      const size_t container = b->Allocate(16);
      const uint32_t header[2] = {16, 0};
      std::memcpy(b->data() + container, header, 8);
      SetPointer(b, at + 8, container);
      if (tag == kValueList) {
        SetPointer(b, container + 8, WriteUnions(b, elements));
      } else {
        const size_t map = b->Allocate(24);
        const uint32_t map_header[2] = {24, 0};
        std::memcpy(b->data() + map, map_header, 8);
        SetPointer(b, container + 8, map);
        // An 8-byte array header and then 8 bytes for each key pointer: two entries take 24 bytes,
        // with the pointers at offsets 8 and 16.
        const size_t keys = b->Allocate(8 + 8 * entries.size());
        const uint32_t keys_header[2] = {uint32_t(8 + 8 * entries.size()),
                                         uint32_t(entries.size())};
        std::memcpy(b->data() + keys, keys_header, 8);
        SetPointer(b, map + 8, keys);
        for (size_t i = 0; i < entries.size(); ++i) {
          SetPointer(b, keys + 8 + 8 * i, SerializeString(entries[i].first, b));
        }
        std::vector<WireValue> values;
        for (const auto& entry : entries) values.push_back(entry.second);
        // With two entries and extra_values of 1, the values array gets 3 elements against 2 keys.
        for (size_t i = 0; i < extra_values; ++i) values.push_back(Int(0));
        SetPointer(b, map + 16, WriteUnions(b, values));
      }
    }
  }

  // Reserves the whole array before writing any element, so the unions lie side by side and what
  // they point to comes after them. Three values take 8 + 16 * 3 = 56 bytes.
  static size_t WriteUnions(MessageBuffer* b,
                            const std::vector<WireValue>& values) {
    const size_t array = b->Allocate(8 + 16 * values.size());
    const uint32_t header[2] = {uint32_t(8 + 16 * values.size()),
                                uint32_t(values.size())};
    std::memcpy(b->data() + array, header, 8);
    for (size_t i = 0; i < values.size(); ++i) {
      values[i].Write(b, array + 8 + 16 * i);
    }
    return array;
  }
};

// Wraps an integer in `depth` lists. The integer lives in its union and adds no level, so `depth`
// is exactly the number of containers the validator enters.
WireValue NestedList(int depth) {
  WireValue v = WireValue::Int(7);
  for (int i = 0; i < depth; ++i) v = WireValue::List({v});
  return v;
}

class CommonUnionsTest : public testing::Test {
 protected:
  // A message whose payload is the one out-of-line union `value`.
  Message Encode(const std::function<void(MessageBuffer*, size_t)>& write) {
    Message message(1, 0, 0);
    // Allocated first, so the union lies at the start of the payload and the tests can cast
    // payload() straight to UnionData.
    const size_t at = message.payload_buffer()->Allocate(16);
    write(message.payload_buffer(), at);
    return message;
  }

  // A member of the fixture, so it is in place before a test body makes its first buffer.
  test::FakeSystemThunks fake_;
};

// Runs each value through the validator and, if accepted, the reader. The two verdicts are
// separate on purpose: infinity and NaN validate but cannot be read. The 200 and 201 nested lists
// stand on either side of the depth limit.
TEST_F(CommonUnionsTest, ValueValidationAndReading) {
  WireValue dict{kValueDictionary};
  dict.entries = {{"a", WireValue::Int(1)}, {"b", WireValue::String("x")}};
  WireValue uneven = dict;
  uneven.extra_values = 1;
  struct Case {
    const char* name;
    WireValue value;
    const char* log_line;  // null when valid
    // Consulted only when the value validates, because a refused message is never handed to the
    // reader.
    bool readable;
  } cases[] = {
      {"int", WireValue::Int(-3), nullptr, true},
      {"string", WireValue::String("hi"), nullptr, true},
      {"dictionary", dict, nullptr, true},
      {"tag 8", WireValue{8},
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG"
       " (unknown tag in Value)",
       false},
      {"+infinity", WireValue::Double(std::numeric_limits<double>::infinity()),
       nullptr, false},
      {"NaN", WireValue::Double(std::nan("")), nullptr, false},
      {"2 keys, 3 values", uneven,
       "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP",
       false},
      {"200 nested lists", NestedList(200), nullptr, true},
      {"201 nested lists", NestedList(201),
       "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH", false},
      {"null string", WireValue{kValueString}, nullptr, false},
  };
  // A string union whose pointer is 0 is refused for field 5.
  cases[9].log_line =
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
      "(null field 5)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ErrorLogCapture log;
    Message message = Encode([&](MessageBuffer* b, size_t at) {
      // Picks out the null-string case. Write() would serialise an empty string and point to it,
      // which is valid, so only the size and tag are written and no pointer is set.
      if (c.value.tag == kValueString && c.value.text.empty() && c.log_line) {
        const uint32_t head[2] = {16, kValueString};
        std::memcpy(b->data() + at, head, 8);
        return;
      }
      c.value.Write(b, at);
    });
    ValidationContext context(message.payload(), message.payload_num_bytes(), 0,
                              0, nullptr, "v");
    // The union stands alone at the start of the payload, so it is checked as not inlined and
    // claims its own 16 bytes.
    const bool valid = ValidateValue(message.payload(), &context, false);
    EXPECT_EQ(valid, c.log_line == nullptr);
    if (c.log_line) {
      // Exactly one line is expected: the innermost check reports, and the callers above it only
      // pass the false on.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], c.log_line);
      continue;
    }
    base::Value out = base::ValueFromKind(base::ValueKind::kNone);
    EXPECT_EQ(ReadValue(reinterpret_cast<const UnionData*>(message.payload()),
                        &message, &out),
              c.readable);
  }
}

TEST_F(CommonUnionsTest, ReadValuesKeepTheirContents) {
  WireValue dict{kValueDictionary};
  // Three entries under two names. The validator compares the number of keys and values, not the
  // keys themselves, so a repeated name is left for the reader to settle.
  dict.entries = {{"b", WireValue::String("x")},
                  {"a", WireValue::Int(1)},
                  {"a", WireValue::Int(2)}};
  Message message = Encode([&](MessageBuffer* b, size_t at) {
    WireValue::List({dict, WireValue::Int(5)}).Write(b, at);
  });
  base::Value out = base::ValueFromKind(base::ValueKind::kNone);
  ASSERT_TRUE(ReadValue(reinterpret_cast<const UnionData*>(message.payload()),
                        &message, &out));
  const base::ListValue& list = base::ValueGetList(out);
  ASSERT_EQ(list.size(), 2u);
  const base::DictValue& read = base::ValueGetDict(base::ListAt(list, 0));
  // Insert or replace by key.
  EXPECT_EQ(base::DictSize(read), 2u);
  EXPECT_EQ(base::ValueGetInt(base::ListAt(list, 1)), 5);
}

// Covers each tag on the wire, then inline unions of different sizes, then the size at which a
// buffer changes its storage.
TEST_F(CommonUnionsTest, BigBufferValidationAndStorage) {
  struct Case {
    const char* name;
    uint32_t tag;
    uint32_t handle;  // tag 1
    const char* log_line;
    bool readable;
  } cases[] = {
      {"bytes", kBigBufferBytes, 0, nullptr, true},
      {"shared memory without a handle", kBigBufferSharedMemory, 0xFFFFFFFF,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
       "(invalid field 1)",
       false},
      {"shared memory, handle out of range", kBigBufferSharedMemory, 0,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE", false},
      {"invalid buffer", kBigBufferInvalid, 0, nullptr, false},
      {"tag 3", 3, 0,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in BigBuffer)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ErrorLogCapture log;
    Message message = Encode([&](MessageBuffer* b, size_t at) {
      const uint32_t head[2] = {16, c.tag};
      std::memcpy(b->data() + at, head, 8);
      if (c.tag == kBigBufferBytes) {
        // A serialised string serves as the byte array here, since both are an array header
        // followed by single bytes.
        SetPointer(b, at + 8, SerializeString("abc", b));
      } else if (c.tag == kBigBufferSharedMemory) {
        const size_t shared = b->Allocate(16);
        // The four words are the record's size and version, the handle index and the region size.
        // The message carries no handles, so even index 0 is out of range.
        const uint32_t words[4] = {16, 0, c.handle, 4096};
        std::memcpy(b->data() + shared, words, 16);
        SetPointer(b, at + 8, shared);
      }
    });
    ValidationContext context(message.payload(), message.payload_num_bytes(), 0,
                              0, nullptr, "b");
    EXPECT_EQ(ValidateBigBuffer(message.payload(), &context, false),
              c.log_line == nullptr);
    if (c.log_line) {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], c.log_line);
      continue;
    }
    BigBuffer out;
    EXPECT_EQ(
        ReadBigBuffer(reinterpret_cast<const UnionData*>(message.payload()),
                      &message, &out),
        c.readable);
    if (c.readable) {
      EXPECT_EQ(std::string(out.data(), out.data() + out.size()), "abc");
    }
  }

  // An inline union of size 0 is a null BigBuffer.
  uint64_t null_union[2] = {0, 0};
  ValidationContext context(null_union, sizeof(null_union), 0, 0, nullptr, "b");
  EXPECT_TRUE(ValidateBigBuffer(null_union, &context, true));
  // Any other inline size but 16 is refused, for both unions, even with a
  // tag that needs nothing more (the invalid buffer, the null value).
  for (uint32_t size : {8u, 16u, 24u}) {
    SCOPED_TRACE(size);
    // The four words fill one union: size, tag and the two halves of the data word. Only the size
    // varies, so it alone decides the result.
    const uint32_t big_buffer[4] = {size, kBigBufferInvalid, 0, 0};
    const uint32_t value[4] = {size, kValueNull, 0, 0};
    ValidationContext big_buffer_context(big_buffer, sizeof(big_buffer), 0, 0,
                                         nullptr, "b");
    ValidationContext value_context(value, sizeof(value), 0, 0, nullptr, "v");
    EXPECT_EQ(ValidateBigBuffer(big_buffer, &big_buffer_context, true),
              size == 16);
    EXPECT_EQ(ValidateValue(value, &value_context, true), size == 16);
  }

  // 65,536 bytes stay on the heap; one more goes to shared memory.
  for (size_t size : {size_t{65'536}, size_t{65'537}}) {
    // The fake counts over the whole test, so the count has to start from 0 for each size.
    fake_.create_shared_buffer_calls = 0;
    const std::vector<uint8_t> bytes(size, 0x5A);
    BigBuffer buffer(bytes.data(), bytes.size());
    EXPECT_EQ(fake_.create_shared_buffer_calls, size > 65'536 ? 1 : 0);
    EXPECT_EQ(buffer.storage_type(), size > 65'536
                                         ? BigBuffer::StorageType::kSharedMemory
                                         : BigBuffer::StorageType::kBytes);
    // Fatal on a mismatch, because the memcmp below reads `size` bytes from both sides.
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), size), 0);
  }
}

// The depth of a dictionary or list is counted before its pointer is
// judged: at the deepest level a message may hold, even a bad pointer is
// refused for the depth.
TEST_F(CommonUnionsTest, ContainerDepthComesBeforeItsPointer) {
  for (const uint32_t tag : {uint32_t{kValueDictionary}, uint32_t{kValueList}}) {
    SCOPED_TRACE(tag);
    const uint32_t value[4] = {16, tag, 0, 1};  // pointer 2^32
    // Starting at 199, the container enters the last allowed level and its pointer is then judged
    // and refused. Starting at 200, it cannot enter at all. The pointer is not zero, so the null
    // test that precedes the depth count does not answer first.
    for (const int depth : {199, 200}) {
      test::ErrorLogCapture log;
      ValidationContext context(value, sizeof(value), 0, 0, nullptr, "v", depth);
      EXPECT_FALSE(ValidateValue(value, &context, true));
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0],
                depth == 200
                    ? "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH"
                    : "Invalid message: VALIDATION_ERROR_ILLEGAL_POINTER");
    }
  }
}

// A BigBuffer goes out by its kind: heap bytes inline, a shared region as
// an attached handle, an invalid buffer as its tag alone; on arrival each
// validates, the first two read back whole and the view reads inline bytes
// in place.
TEST(BigBufferWireTest, EachKindTravelsAndReadsBack) {
  // Needed because the message really goes through a pipe and its shared region has to be mapped
  // again on arrival.
  test::UseCoreThunks();
  // 100 bytes are under the 65,536 limit and 70,000 are over it, so the constructor picks a
  // different kind for each.
  const std::vector<uint8_t> small(100, 0x11), large(70'000, 0x22);
  const struct {
    const char* name;
    const std::vector<uint8_t>* contents;  // null: invalid
    BigBuffer::StorageType kind;
  } cases[] = {
      {"bytes", &small, BigBuffer::StorageType::kBytes},
      {"shared memory", &large, BigBuffer::StorageType::kSharedMemory},
      {"invalid", nullptr, BigBuffer::StorageType::kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BigBuffer buffer = c.contents ? BigBuffer(c.contents->data(), c.contents->size())
                                  : BigBuffer::Invalid();
    // The constructor falls back to the heap when shared memory cannot be made, so this stops the
    // case before it tests the wrong kind.
    ASSERT_EQ(buffer.storage_type(), c.kind);
    Message sent(1, 0, 0);
    const size_t at = sent.payload_buffer()->Allocate(16);
    SerializeBigBuffer(std::move(buffer), &sent, at);
    Message received = test::SendThroughPipe(std::move(sent));
    const auto* wire = reinterpret_cast<const UnionData*>(received.payload());
    // Storage kinds and wire tags share their numbers, so the two can be compared directly.
    EXPECT_EQ(wire->tag, static_cast<uint32_t>(c.kind));
    ValidationContext context(&received, "b", ValidationContext::kNone);
    ASSERT_TRUE(ValidateBigBuffer(received.payload(), &context, false));
    BigBufferView view;
    if (!c.contents) {
      BigBuffer out;
      // An invalid buffer passes validation, yet both readers refuse it because it has no contents
      // to give.
      EXPECT_FALSE(ReadBigBuffer(wire, &received, &out));
      EXPECT_FALSE(ReadBigBufferView(wire, &received, &view));
      continue;
    }
    ASSERT_TRUE(ReadBigBufferView(wire, &received, &view));
    EXPECT_EQ(view.storage_type(), c.kind);
    // With both end iterators given, std::equal compares the lengths as well as the bytes.
    EXPECT_TRUE(std::equal(view.data().begin(), view.data().end(),
                           c.contents->begin(), c.contents->end()));
    if (c.kind == BigBuffer::StorageType::kBytes) {
      // The viewed range must lie inside the received message's own memory, which shows that the
      // bytes were not copied.
      EXPECT_GE(view.data().data(), received.data());
      EXPECT_LE(view.data().data() + view.data().size(),
                received.data() + received.data_num_bytes());
    }
  }
}

}  // namespace
}  // namespace lumo
