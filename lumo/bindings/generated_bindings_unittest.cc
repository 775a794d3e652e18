// Behaviour of the generated code that the Echo interface does not reach:
// nesting depth, handle order, readers that refuse validated data, and the
// responder path of interfaces without replies.

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/interface_control_message.h"
#include "lumo/bindings/message_fragment.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/fixture.lumom.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {
namespace {

using ::test::lumom::Fixture;
using ::test::lumom::FixtureRemote;
using ::test::lumom::OneWayStub;

// Validates the words as a body that came with the given number of handles, and returns "" or the
// first line logged. A refusal that logs nothing gets a text of its own, so it passes neither for
// acceptance nor for an expected error.
std::string Check(std::vector<uint64_t> words, size_t handles,
                  bool (*validate)(const void*, ValidationContext*)) {
  test::ErrorLogCapture log;
  ValidationContext context(words.data(), words.size() * 8, handles, 0, nullptr,
                            "test.lumom.Fixture");
  if (validate(words.data(), &context)) return "";
  return log.lines().empty() ? "rejected silently" : log.lines()[0];
}

// `levels` nodes below the first, each pointing to the next.
std::vector<uint64_t> Chain(int levels) {
  std::vector<uint64_t> words;
  // The bound is inclusive, so there are levels + 1 nodes: Chain(1) is {16, 8, 16, 0}.
  for (int i = 0; i <= levels; ++i) {
    words.push_back(16);  // {16, 0}
    // A pointer counts from its own position. The field is the node's second word, so 8 reaches
    // the node right after it; 0 ends the chain.
    words.push_back(i < levels ? 8 : 0);
  }
  return words;
}

TEST(GeneratedBindingsTest, NestingDepthStopsPast200) {
  // Chain(200) is 201 nodes in a row and passes; one node more is refused.
  EXPECT_EQ(Check(Chain(200), 0, &::test::lumom::ValidateNode), "");
  EXPECT_EQ(Check(Chain(201), 0, &::test::lumom::ValidateNode),
            "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH");
}

// A struct pointer's level is counted before its range: at the deepest
// level, even a pointer out of range is refused for the depth.
TEST(GeneratedBindingsTest, AStructsDepthComesBeforeItsPointer) {
  // With 199 the bad pointer would lead to the 201st node, which is still allowed, so its range is
  // what gets reported. With 200 it would lead to the 202nd, and the depth is reported first.
  for (const int levels : {199, 200}) {
    SCOPED_TRACE(levels);
    std::vector<uint64_t> words = Chain(levels);
    // A node takes two words, so for 199 this is word 399, the last of 400. An offset of 2^32 is
    // far outside those 3200 bytes.
    words[2 * levels + 1] = uint64_t{1} << 32;  // the last node's next
    EXPECT_EQ(Check(words, 0, &::test::lumom::ValidateNode),
              levels == 200
                  ? "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH"
                  : "Invalid message: VALIDATION_ERROR_ILLEGAL_POINTER");
  }
}

// `levels` tagged nodes below the first; the last one's tag is an empty
// text.
std::vector<uint64_t> TaggedChain(int levels) {
  std::vector<uint64_t> words;
  for (int i = 0; i <= levels; ++i) {
    words.push_back(24);  // {24, 0}
    // A node is three words here: header, next, tag. From the next field 16 bytes lead over the
    // tag to the following node; on the last node the tag's 8 leads to the text after the chain.
    words.push_back(i < levels ? 16 : 0);
    words.push_back(i < levels ? 0 : 8);
  }
  words.push_back(8);  // {8 bytes, 0 elements}
  return words;
}

// A text is no level of its own: one at the deepest struct a message may
// hold is accepted.
TEST(GeneratedBindingsTest, ATextAtTheDeepestLevelIsNoLevelDeeper) {
  EXPECT_EQ(Check(TaggedChain(200), 0, &::test::lumom::ValidateTaggedNode), "");
  EXPECT_EQ(Check(TaggedChain(201), 0, &::test::lumom::ValidateTaggedNode),
            "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH");
}

// Indices must rise from field to field and stay below the handle count of 2: {1, 0} goes back,
// {0, 0} uses one handle twice, {0, 2} is past the end. 0xFFFFFFFF stands for no handle, which the
// second field allows and the first does not.
TEST(GeneratedBindingsTest, HandlesInOrderAndInRange) {
  const struct {
    uint32_t first, second;
    const char* want;
  } cases[] = {
      {0, 1, ""},
      {0, 0xFFFFFFFF, ""},
      {1, 0, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {0, 0, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {0, 2, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {0xFFFFFFFF, 1,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
    // The first index fills the low half of the body word and the second the high half: {0, 2}
    // gives 0x2'00000000. The shift binds tighter than the |.
    std::vector<uint64_t> words{16, c.first | uint64_t{c.second} << 32};
    EXPECT_EQ(Check(words, 2, &::test::lumom::ValidateHandlePair), c.want);
  }
}

using ::test::lumom::Dictionary;
using ::test::lumom::ShortText;

// The record and everything after it, as 8-byte words.
std::vector<uint64_t> Serialized(const Dictionary& value) {
  Message message(1, 0, 0);
  // Where the record starts in the message. Pointers in it are relative, so the words copied from
  // here on stay valid without the message header before them.
  const size_t at = ::test::lumom::SerializeDictionary(value, &message);
  std::vector<uint64_t> words((message.data_num_bytes() - at) / 8);
  std::memcpy(words.data(), message.data() + at, words.size() * 8);
  return words;
}

// An object's first word: its size in the low half, and above it a struct's version, an array's
// element count or a union's tag. Header(9, 1) is 0x1'00000009. The cast widens the second number
// first, as a 32-bit value can't be shifted by 32.
constexpr uint64_t Header(uint32_t num_bytes, uint32_t second) {
  return num_bytes | uint64_t{second} << 32;
}

// {"a": "1"} and no levels, written out by hand: the map struct, its keys
// list and key texts, then its values list and value texts.
// clang-format off
const std::vector<uint64_t> kOneWord = {
    Header(24, 0), 16, 0,          // the record
    Header(24, 0), 16, 40,         // the map: keys at 48, values at 80
    Header(16, 1), 8, Header(9, 1), 'a',  // keys: one pointer, "a"
    Header(16, 1), 8, Header(9, 1), '1',  // values: one pointer, "1"
};
// clang-format on

// No words and levels {2: "x"}: enumeration keys are a list of uint32.
// clang-format off
const std::vector<uint64_t> kOneLevel = {
    Header(24, 0), 16, 48,                  // the record; levels at 64
    Header(24, 0), 16, 16,                  // words: keys 48, values 56
    Header(8, 0), Header(8, 0),             // two empty lists
    Header(24, 0), 16, 24,                  // levels: keys 88, values 104
    Header(12, 1), 2,                       // the key 2
    Header(16, 1), 8, Header(16, 0), 8,     // values: one ShortText
    Header(9, 1), 'x',
};
// clang-format on

// Records written into messages need the core's thunks.
class GeneratedRecordTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
};

// Compares whole serialized records with the words above, so a change in order, offset or padding
// shows here. The same words must also pass the validator.
TEST_F(GeneratedRecordTest, MapsWrittenAsKeyAndValueLists) {
  EXPECT_EQ(Serialized(Dictionary{{{"a", "1"}}, std::nullopt}), kOneWord);
  EXPECT_EQ(Serialized(Dictionary{{}, {{{2, ShortText{"x"}}}}}), kOneLevel);
  EXPECT_EQ(Check(kOneWord, 0, &::test::lumom::ValidateDictionary), "");
  EXPECT_EQ(Check(kOneLevel, 0, &::test::lumom::ValidateDictionary), "");
}

TEST_F(GeneratedRecordTest, MapsRoundTrip) {
  const Dictionary values[] = {
      {},
      {{{"b", "2"}, {"a", ""}, {"", "empty key"}}, std::nullopt},
      {{{"k", "v"}},
       {{{0, ShortText{""}}, {5, ShortText{"five"}}, {1, ShortText{"one"}}}}},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.words.size());
    std::vector<uint64_t> words = Serialized(value);
    // ReadDictionary gets a bare pointer and no size, so the words have to pass validation before
    // it may follow their pointers.
    ASSERT_EQ(Check(words, 0, &::test::lumom::ValidateDictionary), "");
    Message message(1, 0, 0);
    Dictionary read;
    ASSERT_TRUE(::test::lumom::ReadDictionary(
        reinterpret_cast<const uint8_t*>(words.data()), &message, &read));
    EXPECT_EQ(read, value);
  }
}

// Each case overwrites one word of a valid record, so the outcome depends on that word alone. Of
// the enumeration keys tried, 5 is accepted while 3 and 4 are refused, so a plain range check
// would not do.
TEST_F(GeneratedRecordTest, MapsRefused) {
  const char* null_pointer =
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER";
  const struct {
    const char* name;
    const std::vector<uint64_t>& words;
    // An index into 8-byte words: in kOneWord, 3 is byte 24, the map's header, and 10 is byte 80,
    // the header of the values list.
    size_t word;
    uint64_t value;
    std::string want;
  } cases[] = {
      {"map of 16 bytes", kOneWord, 3, Header(16, 0),
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"map of 32 bytes", kOneWord, 3, Header(32, 0),
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"map at version 1", kOneWord, 3, Header(24, 1),
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"no map", kOneWord, 1, 0, std::string(null_pointer) + " (null field 1)"},
      {"no keys", kOneWord, 4, 0,
       std::string(null_pointer) + " (null field 0)"},
      {"no values", kOneWord, 5, 0,
       std::string(null_pointer) + " (null field 1)"},
      {"fewer values than keys", kOneWord, 10, Header(8, 0),
       "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP"},
      {"a null key", kOneWord, 7, 0,
       std::string(null_pointer) +
           " (null in array expecting valid pointers: array size - 1; index "
           "- 0)"},
      {"a null value", kOneWord, 11, 0,
       std::string(null_pointer) +
           " (null in array expecting valid pointers: array size - 1; index "
           "- 0)"},
      {"a key outside the enumeration", kOneLevel, 12, 3,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"the last key of the enumeration", kOneLevel, 12, 5, ""},
      {"a key in the enumeration's gap", kOneLevel, 12, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = c.words;
    words[c.word] = c.value;
    EXPECT_EQ(Check(words, 0, &::test::lumom::ValidateDictionary), c.want);
  }
}

// Two equal keys pass the validator, so the reader has to settle them: "a" keeps "1", and the "2"
// that came second is dropped.
TEST_F(GeneratedRecordTest, ARepeatedMapKeyKeepsItsFirstValue) {
  std::vector<uint64_t> words =
      Serialized(Dictionary{{{"a", "1"}, {"b", "2"}}, std::nullopt});
  // The keys' list is at 48 and its texts follow: "a" at 72, "b" at 88.
  ASSERT_EQ(words[12], uint64_t{'b'});
  // Word 12 is byte 96, the characters of the text whose header is at 88. The words are edited
  // because a std::map can't hold "a" twice. The assertion above fails if the layout moves.
  words[12] = 'a';
  ASSERT_EQ(Check(words, 0, &::test::lumom::ValidateDictionary), "");
  Message message(1, 0, 0);
  Dictionary read;
  ASSERT_TRUE(::test::lumom::ReadDictionary(
      reinterpret_cast<const uint8_t*>(words.data()), &message, &read));
  EXPECT_EQ(read.words, (std::map<std::string, std::string>{{"a", "1"}}));
}

using ::test::lumom::Count;
using ::test::lumom::Pieces;

std::vector<uint64_t> SerializedPieces(const Pieces& value) {
  Message message(1, 0, 0);
  const size_t at = ::test::lumom::SerializePieces(value, &message);
  std::vector<uint64_t> words((message.data_num_bytes() - at) / 8);
  std::memcpy(words.data(), message.data() + at, words.size() * 8);
  return words;
}

// [ShortText "ab", Count 7]: the list holds the two unions inline, each
// {16, tag} and a pointer to its member, written after the list.
// clang-format off
const std::vector<uint64_t> kTwoPieces = {
    Header(16, 0), 8,                                  // the record
    Header(40, 2), Header(16, 0), 24, Header(16, 1), 40,  // the list
    Header(16, 0), 8, Header(10, 2), 'a' | 'b' << 8,   // ShortText at 56
    Header(16, 0), 7,                                  // Count at 88
};
// clang-format on

TEST_F(GeneratedRecordTest, UnionListsHoldTheirUnionsInline) {
  // The list's 40 bytes are its 8-byte header and two 16-byte unions. The first union's pointer
  // sits at 32 and holds 24, which gives 56; the second's sits at 48 and holds 40, which gives 88.
  EXPECT_EQ(SerializedPieces(Pieces{{ShortText{"ab"}, Count{7}}}), kTwoPieces);
  const Pieces values[] = {
      {},
      {{Count{-1}}},
      {{ShortText{"abcd"}, Count{0}, ShortText{""}, Count{1 << 30}}},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.pieces.size());
    std::vector<uint64_t> words = SerializedPieces(value);
    ASSERT_EQ(Check(words, 0, &::test::lumom::ValidatePieces), "");
    Message message(1, 0, 0);
    Pieces read;
    ASSERT_TRUE(::test::lumom::ReadPieces(
        reinterpret_cast<const uint8_t*>(words.data()), &message, &read));
    EXPECT_EQ(read, value);
  }
}

// Each case overwrites one word of kTwoPieces. A third union would need 8 + 3 * 16 = 56 bytes
// where the list has 40, and a union whose size is 0 counts as null.
TEST_F(GeneratedRecordTest, UnionListsRefused) {
  const std::string null_pointer =
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER";
  const std::string array_header =
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER";
  const struct {
    const char* name;
    // Word 5 holds the second union's tag. Turned to 0, it makes the Count record at 88 be checked
    // as a ShortText, so the 7 in it is taken for a pointer and fails as not a multiple of 8.
    size_t word;
    uint64_t value;
    std::string want;
  } cases[] = {
      {"as written", 0, Header(16, 0), ""},
      {"no list", 1, 0, null_pointer + " (null field 1)"},
      {"a byte short", 2, Header(39, 2), array_header},
      {"a third union claimed", 2, Header(40, 3), array_header},
      {"the second union null", 5, 0,
       null_pointer +
           " (null in array expecting valid unions: array size - 2; index - "
           "1)"},
      {"the first union null", 3, Header(0, 0),
       null_pointer +
           " (null in array expecting valid unions: array size - 2; index - "
           "0)"},
      {"an unknown tag", 5, Header(16, 2),
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "Piece)"},
      {"no text record", 4, 0, null_pointer + " (null field 1)"},
      {"no count record", 6, 0, null_pointer + " (null field 2)"},
      {"a count read as text", 5, Header(16, 0),
       "Invalid message: VALIDATION_ERROR_MISALIGNED_OBJECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = kTwoPieces;
    words[c.word] = c.value;
    EXPECT_EQ(Check(words, 0, &::test::lumom::ValidatePieces), c.want);
  }
}

using ::test::lumom::Toggle;

// The low half of the body holds the flags: bit 0 is the first bool, bit 1 says whether the
// optional bool is present, and bit 2 is its value. The number is in the high half. {true, true,
// 5} gives 1 + 2 + 4 = 7 below and 5 above.
TEST_F(GeneratedRecordTest, AnOptionalBoolHasAPresenceBit) {
  const struct {
    Toggle value;
    uint64_t word;  // the record's body
  } cases[] = {
      {{false, std::nullopt, 0}, 0},
      {{true, std::nullopt, -1}, 0xFFFFFFFF'00000001},
      {{false, false, 0}, 0x02},
      {{true, true, 5}, 0x00000005'00000007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Message message(1, 0, 0);
    const size_t at = ::test::lumom::SerializeToggle(c.value, &message);
    std::vector<uint64_t> words(2);
    ASSERT_EQ(message.data_num_bytes() - at, 16u);
    std::memcpy(words.data(), message.data() + at, 16);
    EXPECT_EQ(words, (std::vector<uint64_t>{Header(16, 0), c.word}));
    // Starts from the opposite lit and a number that no case uses, so a reader that leaves either
    // field untouched fails the comparison.
    Toggle read{false, !c.value.lit.value_or(false), 9};
    ASSERT_TRUE(::test::lumom::ReadToggle(
        reinterpret_cast<const uint8_t*>(words.data()), &message, &read));
    EXPECT_EQ(read, c.value);
  }
  // A value bit without its presence bit is no value.
  std::vector<uint64_t> words{Header(16, 0), 0x04};
  Message message(1, 0, 0);
  // lit starts as true, so the absent value below must come from the reader.
  Toggle read{false, true, 0};
  ASSERT_TRUE(::test::lumom::ReadToggle(
      reinterpret_cast<const uint8_t*>(words.data()), &message, &read));
  EXPECT_EQ(read.lit, std::nullopt);
}

using ::test::lumom::Amount;
using ::test::lumom::Reading;

std::vector<uint64_t> SerializedReading(const Reading& value) {
  Message message(1, 0, 0);
  const size_t at = ::test::lumom::SerializeReading(value, &message);
  std::vector<uint64_t> words((message.data_num_bytes() - at) / 8);
  std::memcpy(words.data(), message.data() + at, words.size() * 8);
  return words;
}

// A number is stored in the union's second word itself: -2 becomes 0xFFFFFFFE in the low half,
// with the high half left 0 and not sign-extended. The text member is a record, so that word holds
// a pointer, here 8, to what follows.
TEST_F(GeneratedRecordTest, ScalarUnionMembersSitInTheValueWord) {
  const struct {
    // Picked by index, which matches the union's tag in the message: 0, 1 and 2.
    Amount amount;
    std::vector<uint64_t> words;
  } cases[] = {
      {Amount(std::in_place_index<0>, -2),
       {Header(24, 0), Header(16, 0), 0xFFFFFFFE}},
      {Amount(std::in_place_index<1>, 500),
       {Header(24, 0), Header(16, 1), 500}},
      {Amount(std::in_place_index<2>, ShortText{"a"}),
       {Header(24, 0), Header(16, 2), 8, Header(16, 0), 8, Header(9, 1), 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount.index());
    std::vector<uint64_t> words = SerializedReading(Reading{c.amount});
    EXPECT_EQ(words, c.words);
    ASSERT_EQ(Check(words, 0, &::test::lumom::ValidateReading), "");
    Message message(1, 0, 0);
    Reading read;
    ASSERT_TRUE(::test::lumom::ReadReading(
        reinterpret_cast<const uint8_t*>(words.data()), &message, &read));
    EXPECT_EQ(read.amount, c.amount);
  }
}

// The tag decides how the value word is checked: 0 passes as a number under tag 1, but is a null
// pointer under tag 2. Tag 3 is one past the last member, and a union header of 0 means no union,
// which this field refuses.
TEST_F(GeneratedRecordTest, ScalarUnionMembersRefused) {
  const struct {
    const char* name;
    uint64_t union_header;
    uint64_t value;
    std::string want;
  } cases[] = {
      // A number is never a pointer, so any value passes.
      {"count with any value", Header(16, 0), ~uint64_t{0}, ""},
      {"code of zero", Header(16, 1), 0, ""},
      {"a record at zero", Header(16, 2), 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "3)"},
      {"tag 3", Header(16, 3), 0,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "Amount)"},
      {"a null union", Header(0, 0), 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words{Header(24, 0), c.union_header, c.value};
    EXPECT_EQ(Check(words, 0, &::test::lumom::ValidateReading), c.want);
  }
}

using ::test::lumom::Later;

// The remote is written at byte 24, though the 4-byte number before it ends at 20. Both the writer
// and the validator are checked for that place.
TEST_F(GeneratedRecordTest, AnExplicitOffsetLeavesAGapBeforeTheField) {
  ScopedHandle ours, theirs;
  ASSERT_EQ(CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  Message message(1, 0, 0);
  Later later{"ab", 7, PendingRemoteHandle(std::move(theirs), 3)};
  const size_t at = ::test::lumom::SerializeLater(later, &message);
  std::vector<uint64_t> words(4);
  std::memcpy(words.data(), message.data() + at, words.size() * 8);
  // Handle index 0 and version 3 at 24; 20-23 stay padding.
  EXPECT_EQ(words[0], Header(32, 0));
  // The whole word is compared, so bytes 20 to 23 have to be 0 too.
  EXPECT_EQ(words[2], 7u);
  EXPECT_EQ(words[3], Header(0, 3));

  const struct {
    const char* name;
    uint64_t word_at_16;
    uint64_t word_at_24;
    std::string want;
  } cases[] = {
      {"as written", 7, Header(0, 3), ""},
      {"the remote invalid", 7, Header(0xFFFFFFFF, 0),
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 3)"},
      // Only the transcribed place is read: a handle in the gap is no remote.
      {"a handle in the gap", Header(7, 0), Header(0xFFFFFFFF, 0),
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> checked = {Header(32, 0), 24, c.word_at_16,
                                     c.word_at_24, Header(10, 2),
                                     'a' | 'b' << 8};
    EXPECT_EQ(Check(checked, 1, &::test::lumom::ValidateLater), c.want);
  }
}

using ::test::lumom::Count;
using ::test::lumom::Nest;

// Records behind pointers are written through fragments: each lands after
// the field that points to it, and an absent one leaves its field 0. The
// form returning an offset writes the same bytes.
TEST_F(GeneratedRecordTest, NestedRecordsMatchTheGoldenBytes) {
  const auto golden = test::GoldenBytes();
  const struct {
    Nest value;
    const char* name;
  } cases[] = {
      {Nest{Count{7}, {Count{1}, Count{2}}}, "nest_inner_7_counts_1_2"},
      {Nest{std::nullopt, {}}, "nest_absent_no_counts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message message(1, 0, 0);
    MessageFragment<Nest> fragment(&message);
    ::test::lumom::Serialize(c.value, fragment);
    const uint8_t* data = message.data() + fragment.offset();
    const size_t size = message.data_num_bytes() - fragment.offset();
    EXPECT_EQ(test::LowerHex(data, size), golden.at(c.name));

    Message again(1, 0, 0);
    const size_t at = ::test::lumom::SerializeNest(c.value, &again);
    EXPECT_EQ(test::LowerHex(again.data() + at, again.data_num_bytes() - at),
              golden.at(c.name));

    ValidationContext context(data, size, 0, 0, nullptr, "test.lumom.Fixture");
    EXPECT_TRUE(::test::lumom::ValidateNest(data, &context));
    Nest read;
    EXPECT_TRUE(::test::lumom::ReadNest(data, &message, &read));
    EXPECT_EQ(read, c.value);
  }
}

class GeneratedInterfaceTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
  base::ThreadTaskExecutor executor_;
};

// Without methods, just the two control messages may pass. Name 0, another interface's method and
// the largest positive 32-bit number are refused, with exactly one line logged.
TEST_F(GeneratedInterfaceTest, AnInterfaceWithoutMethodsPassesOnlyControl) {
  const struct {
    uint32_t name;
    bool want;
  } cases[] = {
      {kRunMessageId, true},
      {kRunOrClosePipeMessageId, true},
      {0, false},
      {::test::lumom::Fixture::kFetchName, false},
      {0x7FFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ErrorLogCapture log;
    Message message(c.name, 0, 8);
    ::test::lumom::QuietRequestValidator validator;
    EXPECT_EQ(validator.Accept(&message), c.want);
    if (c.want) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0],
                "Invalid message: "
                "VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
    }
  }
}

// The validator's refusal must reach the pipe: the receiver closes its end, which the sender sees
// as a closed peer.
TEST_F(GeneratedInterfaceTest, AMessageToAnInterfaceWithoutMethodsIsBad) {
  ScopedHandle ours, peer;
  ASSERT_EQ(CreateMessagePipe(ours, peer), LUMO_RESULT_OK);
  struct Impl : ::test::lumom::Quiet {
  } impl;
  ::test::lumom::QuietReceiver receiver(&impl, std::move(peer),
                                        executor_.GetTaskRunner());
  test::ErrorLogCapture log;
  // A well-formed message of another interface.
  Message message(Fixture::kNotifyName, 0, 8);
  ::test::lumom::SerializeFixtureNotifyParams(&message);
  ASSERT_EQ(SystemThunks::WriteMessage(ours.get(), message.TakeSystemMessage(),
                                       nullptr),
            LUMO_RESULT_OK);
  base::RunLoop().RunUntilIdle();
  LumoHandleSignalsState state{};
  EXPECT_EQ(SystemThunks::QueryHandleSignalsState(ours.get(), &state),
            LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
}

// Plays the server by hand: takes the request from the other pipe end and answers with a reply
// that is well formed but too long for the reader. The callback must not run, and the failure must
// be reported once.
TEST_F(GeneratedInterfaceTest, AnUnreadableReplyIsReportedAndDropped) {
  ScopedHandle ours, peer;
  ASSERT_EQ(CreateMessagePipe(ours, peer), LUMO_RESULT_OK);
  FixtureRemote remote(std::move(ours), executor_.GetTaskRunner());
  int replies = 0;
  remote->Fetch(base::BindSingleUse(
      [](int* replies, const ::test::lumom::ShortText&) { ++*replies; },
      &replies));
  base::RunLoop().RunUntilIdle();
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::ReadMessage(peer.get(), nullptr, &raw),
            LUMO_RESULT_OK);
  Message request(raw);

  // Put in after the request was read, and kept for the reply: it records the bad-message report
  // checked at the end.
  test::FakeSystemThunks fake;
  Message reply(Fixture::kFetchName, kMessageIsResponse, 0);
  // Five bytes where the reader takes at most four; validation passes.
  ::test::lumom::SerializeFixtureFetchResponseParams(
      &reply, ::test::lumom::ShortText{"abcd"});
  // The remote matches a reply to its waiting callback by the id of the request.
  reply.set_request_id(request.request_id());
  const uint8_t* params = reply.payload();
  uint64_t text_record, text;
  // Follows the two pointers to the text, each counted from its own position. Where the objects
  // lie back to back, both hold 8, the record is at 16, its text field at 24 and the array at 32.
  std::memcpy(&text_record, params + 8, 8);
  std::memcpy(&text, params + 8 + text_record + 8, 8);
  uint8_t* array = reply.mutable_payload() + 8 + text_record + 8 + text;
  // {13, 5} replaces {12, 4}. The array was padded from 12 bytes to 16, so the fifth character at
  // byte 12 lands in padding and the message keeps its size.
  const uint32_t header[2] = {8 + 5, 5};
  std::memcpy(array, header, 8);
  array[8 + 4] = 'e';
  ASSERT_EQ(SystemThunks::WriteMessage(peer.get(), reply.TakeSystemMessage(),
                                       nullptr),
            LUMO_RESULT_OK);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(replies, 0);
  ASSERT_EQ(fake.bad_messages.size(), 1u);
  EXPECT_EQ(fake.bad_messages[0],
            "Validation failed for test.lumom.Fixture.0  response "
            "[VALIDATION_ERROR_DESERIALIZATION_FAILED]");
}

// Counts the responders it sees destroyed.
class CountingResponder : public MessageResponder {
 public:
  explicit CountingResponder(int* destroyed) : destroyed_(destroyed) {}
  ~CountingResponder() override { ++*destroyed_; }
  bool Accept(Message*) override { return true; }
  bool IsConnected() override { return true; }

 private:
  int* destroyed_;
};

// An interface without replies refuses a message that expects one, and the responder it was given
// doesn't outlive the call. The stub has no implementation, so this path must not call one.
TEST_F(GeneratedInterfaceTest, NoReplyInterfacesDiscardResponders) {
  OneWayStub stub(nullptr);
  Message message(7, kMessageExpectsResponse, 0);
  int destroyed = 0;
  EXPECT_FALSE(stub.AcceptWithResponder(
      &message, std::make_unique<CountingResponder>(&destroyed)));
  EXPECT_EQ(destroyed, 1);
}

// The generated Echo lays out its params as the hand-written one did.
TEST_F(GeneratedInterfaceTest, EchoParamsBytes) {
  Message message = ::test::lumom::BuildEchoMessage(
      ::test::lumom::Echo::kPingName, 0, "hello");
  EXPECT_EQ(test::LowerHex(message.payload(), 32),
            "1000000000000000"    // {16, 0}
            "0800000000000000"    // the string, 8 bytes on
            "0d00000005000000"    // {13, 5}
            "68656c6c6f000000");  // "hello", padded
  // The params are 16 bytes, and the text's 13 are padded to 16, which makes 32; 56 bytes come
  // before them in the message.
  EXPECT_EQ(message.data_num_bytes(), 56u + 32u);
}

// A method is looked up by the message's name, while the trace name depends on the response flag:
// the request and the reply share kFetchName and differ in that alone.
TEST_F(GeneratedInterfaceTest, MethodInfoAndTraceNames) {
  Message fetch(Fixture::kFetchName, 0, 0);
  Message reply(Fixture::kFetchName, kMessageIsResponse, 0);
  Message unknown(0x99, 0, 0);
  ASSERT_NE(Fixture::MethodInfoForMessage(fetch), nullptr);
  EXPECT_EQ(Fixture::MethodInfoForMessage(fetch)(),
            Fixture::Fetch_MethodStableHash());
  EXPECT_NE(Fixture::Fetch_MethodStableHash(),
            Fixture::Notify_MethodStableHash());
  // An unknown name gives null, so a caller has to check before calling the result.
  EXPECT_EQ(Fixture::MethodInfoForMessage(unknown), nullptr);
  EXPECT_STREQ(Fixture::MessageTraceName(fetch), "Receive lumo message");
  EXPECT_STREQ(Fixture::MessageTraceName(reply), "Receive lumo reply");
}

}  // namespace
}  // namespace lumo
