/*
 * Exercises values, dictionaries and lists first through their public functions, then through the
 * storage internals that build whole dictionaries at once. The public tests build a small tree,
 * change, move or clone it, and read it back, with death tests for calls that must stop the
 * process. The storage tests watch slot addresses, chunk reference counts and the calling thread's
 * count of kept chunks, and refill freed room with other contents so that a block let go too early
 * shows up as wrong text. Two shared states matter: the log hook's static pointers, and the
 * per-thread store of chunks, for which the tests that count kept chunks start a thread of their
 * own.
 */
#include "base/values.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/logging.h"
#include "base/trace_event/trace_event.h"
#include "base/values_internal.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Collects the ERROR lines written while it is alive.
class ErrorLineCollector {
 public:
  // The hook is a static function and is handed no object, so it finds the vectors through the
  // static pointers. They are set before the hook is installed. Only one collector may be alive at
  // a time: a second would redirect the pointers, and its destructor would clear them for both.
  ErrorLineCollector() {
    lines_ = &collected_;
    prefix_lines_ = &prefixes_;
    SetLogHook(&Hook);
  }
  ~ErrorLineCollector() {
    // The hook is taken out before the pointers are cleared and the vectors die, the reverse of
    // the constructor's order.
    SetLogHook(nullptr);
    lines_ = nullptr;
    prefix_lines_ = nullptr;
  }
  const std::vector<std::string>& lines() const { return collected_; }
  const std::vector<std::string>& prefixes() const { return prefixes_; }

 private:
  static bool Hook(LogSeverity severity, const char*, int, size_t message_start,
                   const std::string& line) {
    // The pointer test covers a call while no collector has set the vectors. The line is cut at
    // message_start: the part before it goes to the prefixes, the rest, with its final newline, to
    // the lines, so equal indices in the two vectors belong to the same report.
    if (severity == LOGGING_ERROR && lines_) {
      lines_->push_back(line.substr(message_start));
      prefix_lines_->push_back(line.substr(0, message_start));
    }
    return true;
  }
  static inline std::vector<std::string>* lines_ = nullptr;
  static inline std::vector<std::string>* prefix_lines_ = nullptr;
  std::vector<std::string> collected_;
  std::vector<std::string> prefixes_;
};

// Keys come back in iteration order, so an ElementsAre check on the result tests the sorting as
// well as the contents.
std::vector<std::string> Keys(const DictValue& dict) {
  std::vector<std::string> keys;
  for (auto [key, value] : dict) keys.push_back(key);
  return keys;
}

TEST(ValueTest, KindsAndDefaults) {
  EXPECT_EQ(ValueFromKind(ValueKind::kNone).kind(), ValueKind::kNone);
  EXPECT_EQ(ValueGetIfBool(ValueFromKind(ValueKind::kBool)), false);
  EXPECT_EQ(ValueGetIfInt(ValueFromKind(ValueKind::kInt)), 0);
  EXPECT_EQ(ValueGetIfDouble(ValueFromKind(ValueKind::kDouble)), 0.0);
  EXPECT_EQ(ValueGetString(ValueFromKind(ValueKind::kString)), "");
  EXPECT_TRUE(ValueGetBlob(ValueFromKind(ValueKind::kBlob)).empty());
  EXPECT_EQ(DictSize(ValueGetDict(ValueFromKind(ValueKind::kDict))), 0u);
  EXPECT_EQ(ValueGetList(ValueFromKind(ValueKind::kList)).size(), 0u);
  // The cast makes a ValueKind of number 8, outside the eight kinds used above. The process must
  // stop rather than hand back some default.
  EXPECT_DEATH(ValueFromKind(static_cast<ValueKind>(8)), "");
  EXPECT_DEATH(ValueFromCString(nullptr), "");
}

// The widening goes one way: the int 7 reads as 7.0, but the double 7.0 is refused as an int
// although it is a whole number, and a bool is no number at all. The GetIf functions answer a
// wrong kind with nullopt or nullptr, the plain getters by stopping the process.
TEST(ValueTest, TypedAccessWidensOnlyIntToDouble) {
  EXPECT_EQ(ValueGetIfDouble(ValueFromInt(7)), 7.0);
  EXPECT_EQ(ValueGetDouble(ValueFromInt(7)), 7.0);
  EXPECT_EQ(ValueGetIfInt(ValueFromDouble(7.0)), std::nullopt);
  EXPECT_EQ(ValueGetIfInt(ValueFromBool(true)), std::nullopt);
  EXPECT_EQ(ValueGetIfDouble(ValueFromBool(true)), std::nullopt);
  EXPECT_EQ(ValueGetIfString(ValueFromInt(1)), nullptr);
  EXPECT_EQ(ValueGetIfDict(ValueFromInt(1)), nullptr);
  EXPECT_EQ(ValueGetIfList(ValueFromInt(1)), nullptr);
  EXPECT_TRUE(ValueIsString(ValueFromCString("x")));
  EXPECT_FALSE(ValueIsString(ValueFromInt(1)));

  EXPECT_DEATH(ValueGetBool(ValueFromInt(1)), "");
  EXPECT_DEATH(ValueGetInt(ValueFromBool(true)), "");
  EXPECT_DEATH(ValueGetDouble(ValueFromBool(true)), "");
  EXPECT_DEATH(ValueGetString(ValueFromInt(1)), "");
  EXPECT_DEATH(ValueGetBlob(ValueFromInt(1)), "");
  EXPECT_DEATH(ValueGetList(ValueFromInt(1)), "");
  // ValueTakeDict is given a named Value because it changes its argument: on a fitting kind it
  // leaves an empty dictionary behind, as TakeDictLeavesAnEmptyDict shows.
  Value not_a_dict = ValueFromInt(1);
  EXPECT_DEATH(ValueTakeDict(not_a_dict), "");
}

TEST(ValueTest, NonFiniteDoublesBecomeZeroWithOneErrorEach) {
  ErrorLineCollector errors;
  const double inputs[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double input : inputs) {
    Value value = ValueFromDouble(input);
    EXPECT_EQ(ValueGetDouble(value), 0.0);
    // -0.0 compares equal to 0.0, so the line above would let a negative zero through. The sign
    // bit is checked to show that negative infinity becomes plain zero too.
    EXPECT_FALSE(std::signbit(ValueGetDouble(value)));
  }
  DictValue dict;
  DictSetDouble(dict, "d", std::numeric_limits<double>::infinity());
  ListValue list;
  list.AppendDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(DictFindDouble(dict, "d"), 0.0);
  EXPECT_EQ(ValueGetDouble(ListAt(list, 0)), 0.0);

  // Three reports come from the loop, one from the dictionary setter and one from the list append.
  // The reads in between add none, so a value is reported when it is stored and not again when it
  // is fetched.
  ASSERT_EQ(errors.lines().size(), 5u);
  EXPECT_EQ(errors.lines()[0],
            "NOTREACHED hit. Non-finite (i.e. NaN or positive/negative "
            "infinity) values cannot be represented in JSON\n");
  // The report names a fixed place, whatever line makes it now.
  EXPECT_TRUE(errors.prefixes()[0].ends_with("ERROR:base/values.cc:215] "))
      << errors.prefixes()[0];

  // Negative zero is finite and keeps its sign, without a report.
  EXPECT_TRUE(std::signbit(ValueGetDouble(ValueFromDouble(-0.0))));
  // Still the five from before: storing -0.0 added no line.
  EXPECT_EQ(errors.lines().size(), 5u);
}

TEST(ValueTest, MovedFromKeepsKind) {
  Value text = ValueFromCString("hello");
  Value moved_text(std::move(text));
  EXPECT_EQ(ValueGetString(moved_text), "hello");
  // A moved-from string stays a string but is empty; the int below keeps even its number. Code may
  // therefore ask a moved-from Value for its old kind without stopping the process.
  ASSERT_TRUE(ValueIsString(text));  // NOLINT: moved-from state is defined.
  EXPECT_EQ(ValueGetString(text), "");

  Value number = ValueFromInt(42);
  Value moved_number = std::move(number);
  EXPECT_EQ(ValueGetIfInt(number), 42);  // NOLINT

  Value blob = ValueFromBlob({1, 2, 3});
  // The target starts as an int, so the move assignment has to change its kind as well as take the
  // bytes.
  Value target = ValueFromInt(0);
  target = std::move(blob);
  EXPECT_THAT(ValueGetBlob(target), ElementsAre(1, 2, 3));
  EXPECT_TRUE(ValueGetBlob(blob).empty());  // NOLINT

  DictValue dict;
  DictSetInt(dict, "a", 1);
  Value dict_value = ValueFromDict(std::move(dict));
  Value moved_dict = std::move(dict_value);
  EXPECT_EQ(dict_value.kind(), ValueKind::kDict);  // NOLINT
  EXPECT_EQ(DictSize(ValueGetDict(dict_value)), 0u);
  EXPECT_EQ(DictFindInt(ValueGetDict(moved_dict), "a"), 1);
}

TEST(ValueTest, AssigningANestedValueToItsContainerIsSafe) {
  ListValue inner;
  inner.AppendString(std::string(100, 'x'));
  ListValue outer;
  outer.AppendList(std::move(inner));
  // The tree is now a list holding a list holding one long string. Assigning element 0 to the root
  // must secure the inner list before the old tree is destroyed, or the source would be freed
  // while it is being moved. The string's 100 characters need heap memory, which makes a read
  // after such a free easier to notice.
  Value value = ValueFromList(std::move(outer));
  // The source lives inside the target's own tree.
  value = std::move(ListAt(ValueGetList(value), 0));
  ASSERT_EQ(ValueGetList(value).size(), 1u);
  EXPECT_EQ(ValueGetString(ListAt(ValueGetList(value), 0)),
            std::string(100, 'x'));

  DictValue child;
  DictSetString(child, "k", std::string(100, 'y'));
  DictValue parent;
  DictSetDict(parent, "child", std::move(child));
  // The same hazard for DictValue's own assignment: the source is a member of the dictionary being
  // overwritten.
  parent = std::move(*DictFindDict(parent, "child"));
  EXPECT_EQ(*DictFindString(parent, "k"), std::string(100, 'y'));
}

TEST(ValueTest, CloneIsDeep) {
  ListValue dicts;
  dicts.AppendDict(DictValue().SetInt("n", 1));
  DictValue root;
  DictSetList(root, "l", std::move(dicts));
  DictSet(root, "b", ValueFromBlob({9}));
  Value original = ValueFromDict(std::move(root));

  Value copy = ValueClone(original);
  DictValue& nested =
      ValueGetDict(ListAt(*DictFindList(ValueGetDict(copy), "l"), 0));
  // Only the copy is changed, at two depths: an int in a dictionary inside a list, and the bytes
  // of a blob. The original must still show 1 and a lone 9 below.
  DictSetInt(nested, "n", 2);
  ValueGetBlob(*DictFind(ValueGetDict(copy), "b")).push_back(8);

  EXPECT_EQ(
      DictFindIntByPath(
          ValueGetDict(ListAt(*DictFindList(ValueGetDict(original), "l"), 0)),
          "n"),
      1);
  EXPECT_THAT(ValueGetBlob(*DictFind(ValueGetDict(original), "b")),
              ElementsAre(9));
  EXPECT_EQ(ListClone(*DictFindList(ValueGetDict(copy), "l")).capacity(), 1u);
}

TEST(ValueTest, HeapRoundTrip) {
  std::unique_ptr<Value> heap = ValueNewOnHeap(ValueFromCString("x"));
  Value back = ValueFromHeap(std::move(heap));
  EXPECT_EQ(ValueGetString(back), "x");
}

TEST(ValueTest, TakeDictLeavesAnEmptyDict) {
  Value value = ValueFromDict(DictValue().SetInt("a", 1));
  DictValue taken = ValueTakeDict(value);
  EXPECT_EQ(DictFindInt(taken, "a"), 1);
  EXPECT_EQ(value.kind(), ValueKind::kDict);
  EXPECT_EQ(DictSize(ValueGetDict(value)), 0u);
}

TEST(ValueRefTest, ViewsWithoutCopying) {
  Value text = ValueFromStringView("abc");
  ValueRef ref(text);
  EXPECT_EQ(ref.kind(), ValueKind::kString);
  // Equal data pointers show that the view refers to the Value's own characters. A ValueRef to a
  // string is therefore usable only while that string lives and is not changed.
  EXPECT_EQ(std::get<std::string_view>(ref.payload()).data(),
            ValueGetString(text).data());

  DictValue dict;
  EXPECT_EQ(ValueRef(dict).kind(), ValueKind::kDict);
  EXPECT_EQ(std::get<const DictValue*>(ValueRef(dict).payload()), &dict);
  ListValue list;
  EXPECT_EQ(std::get<const ListValue*>(ValueRef(list).payload()), &list);
  // The temporary Value lives until the end of the full expression, so it is still there when the
  // payload is read.
  EXPECT_EQ(std::get<double>(ValueRef(ValueFromDouble(2.5)).payload()), 2.5);
}

TEST(ValueTest, MemoryEstimate) {
  // The estimate leaves out the Value object itself and counts what it owns on the heap. A string
  // short enough for the string object's own buffer therefore gives 0, as an int does.
  EXPECT_EQ(ValueEstimateMemory(ValueFromCString("short")), 0u);
  std::string long_text(100, 'a');
  // The one byte more is for the terminating NUL, which capacity() does not count.
  EXPECT_EQ(StringCapacityIfHeap(long_text), long_text.capacity() + 1);
  EXPECT_EQ(ValueEstimateMemory(ValueFromString(long_text)),
            long_text.capacity() + 1);
  EXPECT_EQ(ValueEstimateMemory(ValueFromInt(1)), 0u);

  std::vector<uint8_t> bytes;
  // One byte is used out of 64 reserved, and moving the vector keeps its buffer, so the expected
  // 64 shows that capacity is counted, not size.
  bytes.reserve(64);
  bytes.push_back(1);
  EXPECT_EQ(ValueEstimateMemory(ValueFromBlob(std::move(bytes))), 64u);

  // Reserved but empty slots count.
  ListValue list = ListWithCapacity(4);
  list.AppendInt(1);
  EXPECT_EQ(ListEstimateMemory(list), 4 * sizeof(Value));
  list.AppendString(long_text);
  EXPECT_EQ(ListEstimateMemory(list),
            4 * sizeof(Value) + long_text.capacity() + 1);

  DictValue dict;
  DictReserve(dict, 2);
  DictSetInt(dict, "k", 1);
  // The two parts are counted differently: entry room by capacity, two here with one in use, and
  // Values by member, one here.
  EXPECT_EQ(DictEstimateMemory(dict),
            2 * sizeof(DictValue::Entry) + sizeof(Value));
}

TEST(ValueTest, WriteIntoTrace) {
  DictValue dict;
  DictSetInt(dict, "b", 2);
  DictSet(dict, "a", ValueFromKind(ValueKind::kNone));
  DictSet(dict, "blob", ValueFromBlob({1}));
  ListValue list;
  list.AppendBool(true);
  list.AppendDouble(1.5);
  list.AppendDict(DictValue().SetString("s", "x"));
  list.AppendList(ListValue());
  DictSetList(dict, "l", std::move(list));
  // A key holding '.' next to a dictionary whose entry makes the same path.
  DictSetInt(dict, "n.k", 3);
  DictSetDict(dict, "n", DictValue().SetInt("k", 4));
  DictSetDict(dict, "empty_dict", DictValue());
  DictSetList(dict, "empty_list", ListValue());

  trace_event::TracedValue traced;
  ValueWriteIntoTrace(ValueFromDict(std::move(dict)), traced);
  // The expected order is that of the sorted keys, not of the calls: "b" was set first but comes
  // second. "n" and "n.k" stay two separate arguments although a dotted path into "n" would spell
  // the same name.
  EXPECT_THAT(
      traced.entries(),
      ElementsAre(Pair("a", "<none>"), Pair("b", "2"),
                  Pair("blob", "<binary data not supported>"),
                  Pair("empty_dict", "{}"), Pair("empty_list", "[]"),
                  Pair("l", R"([true,1.5,{"s":"x"},[]])"),
                  Pair("n", R"({"k":4})"), Pair("n.k", "3")));
  using Kind = trace_event::TracedValue::Kind;
  const std::vector<trace_event::TracedValue::Arg>& args = traced.args();
  // The indices follow the key order above: 3 is "empty_dict", 4 "empty_list", 5 "l", 6 "n" and 7
  // "n.k". The empty containers are checked here by kind as well, so that they are not merely the
  // texts {} and [].
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[3].kind, Kind::kDictionary);
  EXPECT_TRUE(args[3].items.empty());
  EXPECT_EQ(args[4].kind, Kind::kArray);
  EXPECT_TRUE(args[4].items.empty());
  ASSERT_EQ(args[5].kind, Kind::kArray);
  ASSERT_EQ(args[5].items.size(), 4u);
  EXPECT_EQ(args[5].items[2].kind, Kind::kDictionary);
  EXPECT_EQ(args[6].kind, Kind::kDictionary);
  EXPECT_EQ(args[7].kind, Kind::kInteger);
}

TEST(ValueTest, WriteIntoTraceFillsTheOpenContainer) {
  trace_event::TracedValue traced;
  // Where no container fits, a Value is one argument with an empty name.
  ValueWriteIntoTrace(ValueFromKind(ValueKind::kNone), traced);
  ListValue top;
  top.AppendInt(1);
  // No array is open at this point, so the list becomes one argument, "[1]", rather than separate
  // items.
  ListWriteIntoTrace(top, traced);

  // A dictionary fills an open dictionary; a list fills an open array.
  traced.BeginDictionary("params");
  DictWriteIntoTrace(DictValue().SetInt("x", 1), traced);
  traced.EndDictionary();
  traced.BeginArray("items");
  ListValue elements;
  elements.AppendString("e");
  elements.AppendDict(DictValue());
  ListWriteIntoTrace(elements, traced);
  // Inside an array, a dictionary is one more item, as is a scalar.
  DictWriteIntoTrace(DictValue().SetBool("y", false), traced);
  ValueWriteIntoTrace(ValueFromInt(7), traced);
  // A list Value holding a list: the inner one is an item of the array.
  ListValue nested;
  nested.AppendList(ListValue());
  ValueWriteIntoTrace(ValueFromList(std::move(nested)), traced);
  traced.EndArray();

  // The five entries of "items" come from four calls: the list `elements` spreads into "e" and {},
  // the dictionary and the 7 are one item each, and `nested` spreads into its single inner list.
  EXPECT_THAT(traced.entries(),
              ElementsAre(Pair("", "<none>"), Pair("", "[1]"),
                          Pair("params", R"({"x":1})"),
                          Pair("items", R"(["e",{},{"y":false},7,[]])")));
}

TEST(DictValueTest, KeysSortBytewiseUnsigned) {
  DictValue dict;
  // Seven keys go in and six remain, since "a" comes twice. In bytes the order is 'B' 0x42, 'a'
  // 0x61, 'b' 0x62, 0x80, with the empty key first and "a" before the longer "ab". Comparing as
  // signed char would put 0x80 before the letters.
  for (const char* key : {"b", "a", "ab", "B", "\x80", "", "a"})
    DictSetInt(dict, key, 1);
  EXPECT_THAT(Keys(dict), ElementsAre("", "B", "a", "ab", "b", "\x80"));
  EXPECT_EQ(DictSize(dict), 6u);
}

TEST(DictValueTest, SetReplacesInPlaceAndKeepsOtherPointers) {
  DictValue dict;
  Value* a = DictSetInt(dict, "a", 1);
  DictSetInt(dict, "c", 3);
  // The fifty keys "b0" to "b49" sort between "a" and "c", so they are inserted in the middle and
  // the entry array has to grow several times while `a` is held.
  for (int i = 0; i < 50; ++i) DictSetInt(dict, "b" + std::to_string(i), i);
  // Inserting other keys moves only keys and pointers.
  EXPECT_EQ(DictFind(dict, "a"), a);
  EXPECT_EQ(ValueGetInt(*a), 1);

  size_t size = DictSize(dict);
  // The lookup below is compared with the pointer returned here, not with `a`: the test makes no
  // promise about an old pointer once its own key has been set again.
  Value* replaced = DictSetCString(dict, "a", "new");
  EXPECT_EQ(DictSize(dict), size);
  EXPECT_EQ(*DictFindString(dict, "a"), "new");
  EXPECT_EQ(DictFind(dict, "a"), replaced);
}

TEST(DictValueTest, TypedFinders) {
  DictValue dict = DictValue()
                       .SetInt("i", 3)
                       .SetDouble("d", 2.5)
                       .SetBool("b", true)
                       .SetStringView("s", "text")
                       .SetList("l", ListValue())
                       .SetDict("m", DictValue());
  EXPECT_EQ(DictFindDouble(dict, "i"), 3.0);
  // A member of the wrong kind gives the same answer as a missing key, so a caller who must tell
  // them apart needs DictContains or DictFind.
  EXPECT_EQ(DictFindInt(dict, "d"), std::nullopt);
  EXPECT_EQ(DictFindInt(dict, "missing"), std::nullopt);
  EXPECT_EQ(DictFindBool(dict, "b"), true);
  EXPECT_EQ(DictFindBool(dict, "i"), std::nullopt);
  EXPECT_EQ(DictFindString(dict, "i"), nullptr);
  EXPECT_EQ(*DictFindString(dict, "s"), "text");
  EXPECT_NE(DictFindList(dict, "l"), nullptr);
  EXPECT_EQ(DictFindList(dict, "m"), nullptr);
  EXPECT_NE(DictFindDict(dict, "m"), nullptr);
  EXPECT_TRUE(DictContains(dict, "s"));
  EXPECT_FALSE(DictContains(dict, "S"));
  EXPECT_DEATH(DictSetCString(dict, "x", nullptr), "");
}

TEST(DictValueTest, Utf16SetterReplacesUnpairedSurrogates) {
  DictValue dict;
  // 0xD800 is the first half of a surrogate pair, and the 'z' after it is no second half. It
  // becomes U+FFFD, the bytes EF BF BD in UTF-8, and the 'z' is kept. The hex escape ends before
  // 'z' because that is not a hex digit.
  DictSetUtf16(dict, "k", u"a\xD800z");
  EXPECT_EQ(*DictFindString(dict, "k"), "a\xEF\xBF\xBDz");
}

TEST(DictValueTest, DottedPaths) {
  DictValue dict;
  // The dictionary is empty, so the setter has to create both "a" and "a.b" on the way to "c".
  ASSERT_NE(DictSetIntByPath(dict, "a.b.c", 5), nullptr);
  EXPECT_EQ(DictFindIntByPath(dict, "a.b.c"), 5);
  EXPECT_NE(DictFindDictByPath(dict, "a.b"), nullptr);
  // "c" holds an int, so the path cannot go on to "d"; the finder returns null, just as it does
  // for the missing "a.x".
  EXPECT_EQ(DictFindByPath(dict, "a.b.c.d"), nullptr);
  EXPECT_EQ(DictFindByPath(dict, "a.x"), nullptr);

  // A trailing "." adds no empty component; inner and leading ones do.
  DictValue flat;
  DictSetInt(flat, "a", 1);
  DictSetInt(flat, "", 7);
  EXPECT_EQ(DictFindIntByPath(flat, "a."), 1);
  // The empty path is one empty component and finds the key "", while "a." above is the single
  // component "a". "x..y" below has three: "x", "" and "y".
  EXPECT_EQ(DictFindIntByPath(flat, ""), 7);
  EXPECT_EQ(DictFindByPath(flat, "a.b"), nullptr);
  ASSERT_NE(DictSetStringByPath(flat, "x..y", "v"), nullptr);
  EXPECT_EQ(*DictFindString(*DictFindDict(*DictFindDict(flat, "x"), ""), "y"),
            "v");
  // "" holds an int here, so ".lead" cannot pass through it.
  EXPECT_EQ(DictSetBoolByPath(flat, ".lead", true), nullptr);
  DictValue fresh;
  ASSERT_NE(DictSetBoolByPath(fresh, ".lead", true), nullptr);
  EXPECT_EQ(DictFindBoolByPath(*DictFindDict(fresh, ""), "lead"), true);
  // The setter drops the trailing "." too: the existing "a" goes from 1 to 9, and no dictionary is
  // made under it.
  ASSERT_NE(DictSetIntByPath(flat, "a.", 9), nullptr);
  EXPECT_EQ(DictFindInt(flat, "a"), 9);
}

TEST(DictValueTest, SetByPathThroughANonDictChangesNothing) {
  DictValue dict;
  DictSetInt(dict, "a", 1);
  // The int at "a" is not replaced by a dictionary to make room for "b". A caller must check the
  // returned pointer, as a null means that nothing was stored.
  EXPECT_EQ(DictSetIntByPath(dict, "a.b", 2), nullptr);
  EXPECT_THAT(Keys(dict), ElementsAre("a"));
  EXPECT_EQ(DictFindInt(dict, "a"), 1);
  DictSetDict(dict, "m", DictValue().SetInt("v", 1));
  EXPECT_EQ(DictSetIntByPath(dict, "m.v.w", 2), nullptr);
  EXPECT_EQ(DictFindIntByPath(dict, "m.v"), 1);
}

TEST(DictValueTest, EnsureRemoveExtractErase) {
  DictValue dict;
  DictSetInt(dict, "k", 5);
  // DictEnsureDict replaces the int 5 by an empty dictionary. Called again on what is now a
  // dictionary, it returns the same object and keeps its members, which the address comparison
  // below shows.
  DictValue& ensured = DictEnsureDict(dict, "k");
  EXPECT_EQ(DictSize(ensured), 0u);
  EXPECT_EQ(DictFindDict(dict, "k"), &ensured);
  DictSetInt(ensured, "x", 1);
  EXPECT_EQ(&DictEnsureDict(dict, "k"), &ensured);

  // Extracting moves the member out of the dictionary, so the reference `ensured` must not be used
  // after this.
  std::optional<Value> extracted = DictExtract(dict, "k");
  ASSERT_TRUE(extracted);
  EXPECT_EQ(DictFindInt(ValueGetDict(*extracted), "x"), 1);
  EXPECT_FALSE(DictContains(dict, "k"));
  EXPECT_EQ(DictExtract(dict, "k"), std::nullopt);
  EXPECT_FALSE(DictRemove(dict, "k"));

  for (const char* key : {"a", "b", "c"}) DictSetInt(dict, key, 0);
  EXPECT_TRUE(DictRemove(dict, "a"));
  // "a" is already gone, so DictBegin is at "b"; erasing it returns the iterator to the entry
  // after it, "c". The end iterator names no entry, and erasing it stops the process.
  auto next = DictErase(dict, DictBegin(dict));
  EXPECT_EQ((*next).first, "c");
  EXPECT_THAT(Keys(dict), ElementsAre("c"));
  EXPECT_DEATH(DictErase(dict, DictEnd(dict)), "");

  DictReserve(dict, 10);
  DictClear(dict);
  EXPECT_EQ(DictSize(dict), 0u);
  // Clearing destroys the Values but keeps this entry array, so the estimate is the ten reserved
  // entries and nothing for members.
  EXPECT_EQ(DictEstimateMemory(dict), 10 * sizeof(DictValue::Entry));
}

TEST(DictValueTest, SetAtEndInAnyOrder) {
  DictValue dict;
  DictReserve(dict, 4);
  DictSetAtEnd(dict, "a", ValueFromInt(1));
  DictSetAtEnd(dict, "c", ValueFromInt(3));
  DictSetAtEnd(dict, "b", ValueFromInt(2));  // Out of order: searched.
  DictSetAtEnd(dict, "c", ValueFromInt(4));  // Existing: replaced.
  EXPECT_THAT(Keys(dict), ElementsAre("a", "b", "c"));
  EXPECT_EQ(DictFindInt(dict, "c"), 4);
}

TEST(DictValueTest, Merge) {
  DictValue target;
  DictSetDict(target, "a", DictValue().SetInt("x", 1));
  ListValue one;
  one.AppendInt(1);
  DictSetList(target, "l", std::move(one));

  DictValue other;
  DictSetDict(other, "a", DictValue().SetInt("y", 2));
  ListValue two;
  two.AppendInt(2);
  DictSetList(other, "l", std::move(two));
  DictSetInt(other, "n", 1);

  // Three cases meet here: two dictionaries under "a" are merged member by member, the list under
  // "l" is replaced by [2] rather than extended to [1, 2], and the new key "n" is inserted.
  DictMerge(target, std::move(other));
  EXPECT_EQ(DictFindIntByPath(target, "a.x"), 1);
  EXPECT_EQ(DictFindIntByPath(target, "a.y"), 2);
  const ListValue* list = DictFindList(target, "l");
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(ValueGetInt(ListAt(*list, 0)), 2);
  EXPECT_EQ(DictFindInt(target, "n"), 1);
  EXPECT_THAT(Keys(target), ElementsAre("a", "l", "n"));

  DictValue empty;
  DictMerge(empty, DictValue().SetInt("b", 2).SetInt("a", 1));
  EXPECT_THAT(Keys(empty), ElementsAre("a", "b"));
}

TEST(DictValueTest, IteratorsAndClone) {
  DictValue dict = DictValue().SetInt("a", 1).SetInt("b", 2);
  // `value` refers to the Value inside the dictionary although the loop says plain `auto`, so the
  // assignment changes the member: 1 and 2 become 10 and 20.
  for (auto [key, value] : dict) value = ValueFromInt(ValueGetInt(value) * 10);
  DictValue::const_iterator it = DictBegin(dict);  // Mutable to read-only.
  EXPECT_TRUE(it == DictBegin(std::as_const(dict)));
  EXPECT_EQ(ValueGetInt((*it).second), 10);
  ++it;
  EXPECT_EQ((*it).first, "b");
  ++it;
  EXPECT_TRUE(it == DictEnd(std::as_const(dict)));

  DictValue copy = DictClone(dict);
  DictSetInt(copy, "a", 0);
  EXPECT_EQ(DictFindInt(dict, "a"), 10);
  EXPECT_THAT(Keys(copy), ElementsAre("a", "b"));
}

// A dictionary built in one go: keys in any order, the last duplicate wins,
// and its members' Values (all in one block) behave as separately set ones.
TEST(DictValueTest, BuiltInOneGo) {
  DictValue dict;
  internal::DictBuilder builder(dict, 5);
  const std::pair<const char*, int> members[] = {
      {"b", 1}, {"a", 2}, {"c", 3}, {"a", 4}, {"b", 5}};
  // "a" after "b" breaks the ascending order, so Finish has to sort. Of the duplicates the later
  // ones stay: "a" is 4 rather than 2, "b" is 5 rather than 1, and "c" is 3. Add gives the entry
  // its slot before a Value is there, which is why the Value is constructed in the same statement.
  for (const auto& [key, number] : members)
    internal::ValueAccess::ConstructAt<int32_t>(builder.Add(key), number);
  builder.Finish();
  EXPECT_THAT(Keys(dict), ElementsAre("a", "b", "c"));
  EXPECT_EQ(DictFindInt(dict, "a"), 4);
  EXPECT_EQ(DictFindInt(dict, "b"), 5);
  EXPECT_DEATH(internal::DictBuilder(dict, 1), "");  // Only an empty one.

  // Other keys come and go around a member's Value without moving it.
  Value* c = DictFind(dict, "c");
  // The block has entry room for five, so forty more keys force the entry array out of it. The
  // Value of "c" must stay in its slot, since the entries only point to it.
  for (int i = 0; i < 40; ++i) DictSetInt(dict, "d" + std::to_string(i), i);
  EXPECT_TRUE(DictRemove(dict, "a"));
  EXPECT_EQ(DictFind(dict, "c"), c);
  EXPECT_EQ(ValueGetInt(*c), 3);
  // Replacing, extracting and erasing members of the block.
  DictSetString(dict, "c", std::string(100, 'x'));
  EXPECT_EQ(DictFindString(dict, "c")->size(), 100u);
  EXPECT_EQ(ValueGetInt(*DictExtract(dict, "b")), 5);
  DictErase(dict, DictBegin(dict));
  // After "a" was removed there were "b", "c" and the forty "d" keys. Extracting "b" and erasing
  // the first entry, by then "c", leaves forty.
  EXPECT_EQ(DictSize(dict), 40u);
  DictClear(dict);
  DictSetInt(dict, "again", 1);
  EXPECT_THAT(Keys(dict), ElementsAre("again"));

  DictValue empty;
  // A count of zero is allowed: with no Add the keys still count as ascending, and Finish does
  // nothing.
  internal::DictBuilder none(empty, 0);
  none.Finish();
  EXPECT_EQ(DictSize(empty), 0u);
}

// Dictionaries built from an arena share its chunks; a chunk goes only with
// the last dictionary in it, on whichever side of a move that is, and large
// blocks and full chunks are handled apart.
TEST(DictValueTest, ArenaChunksLiveAsLongAsTheirLastDictionary) {
  using internal::ArenaChunk;
  using internal::DictBuilder;
  using internal::MemberArena;
  using internal::ValueAccess;
  auto chunk_of = [](DictValue& dict) {
    // Reads the first block of the dictionary, so the dictionary must have one. A null result
    // means that the block has an allocation of its own.
    return ValueAccess::blocks(dict)->chunk;
  };
  auto build = [](MemberArena& arena, size_t count, int first) {
    DictValue dict;
    DictBuilder builder(dict, count, &arena);
    for (size_t i = 0; i < count; ++i) {
      // The text depends on `first` and the index: first 1 and index 1 give forty times 'c'.
      // Dictionaries with different `first` thus differ under the same key, which lets check
      // notice room that was reused. With 30 members and first 0 the letters end at '~', still in
      // ASCII.
      ValueAccess::ConstructAt<std::string>(
          builder.Add("k" + std::to_string(i)),
          std::string(40, static_cast<char>('a' + first + i)));
    }
    builder.Finish();
    return dict;
  };
  auto check = [](const DictValue& dict, size_t count, int first) {
    ASSERT_EQ(DictSize(dict), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(*DictFindString(dict, "k" + std::to_string(i)),
                std::string(40, static_cast<char>('a' + first + i)));
    }
  };

  MemberArena arena;
  // With chunks of 4096 bytes, Allocate refuses blocks above 2048 bytes. Two or three members stay
  // below that, the 30 of `large` do not.
  arena.Reset(4096);
  std::vector<DictValue> dicts;
  for (int i = 0; i < 3; ++i) dicts.push_back(build(arena, 2, i));
  ArenaChunk* chunk = chunk_of(dicts[0]);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk_of(dicts[2]), chunk);
  EXPECT_EQ(chunk->references.load(), 4u);  // Three blocks and the arena.

  // More than half a chunk takes an allocation of its own.
  DictValue large = build(arena, 30, 0);
  EXPECT_EQ(chunk_of(large), nullptr);
  check(large, 30, 0);

  // Filling the chunk moves the arena to a new one.
  std::vector<DictValue> more;
  while (more.empty() || chunk_of(more.back()) == chunk)
    more.push_back(build(arena, 3, 1));
  // The last dictionary in `more` is the one that landed in the new chunk, so size() - 1 of them
  // are in the old one, besides the first three. The arena no longer counts, as it gave up its
  // reference when it moved on.
  EXPECT_EQ(chunk->references.load(), 3u + more.size() - 1);
  arena.Reset(4096);

  // The middle dictionary, moved out, outlives the others of its chunk;
  // fresh blocks of the same sizes would take room freed too early.
  DictValue kept = std::move(dicts[1]);
  // The moved-from dicts[1] no longer holds a block, so clearing both vectors leaves the one
  // reference that `kept` took along.
  dicts.clear();
  more.clear();
  EXPECT_EQ(chunk->references.load(), 1u);
  std::vector<DictValue> churn;
  // The new dictionaries hold forty times 'f' and 'g' where `kept` holds 'b' and 'c', so an
  // overlap would show in the check.
  for (int i = 0; i < 8; ++i) churn.push_back(build(arena, 2, 5));
  check(kept, 2, 1);
  // The block had entry room for two. It must outlive this move of the entries, as the Values of
  // "k0" and "k1" still lie in its slots; "k1" is read again at the end.
  DictSetInt(kept, "k9", 9);  // Grows its entries out of the block.
  check(churn.back(), 2, 5);
  EXPECT_EQ(DictFindInt(kept, "k9"), 9);
  EXPECT_EQ(*DictFindString(kept, "k1"), std::string(40, 'c'));
}

// Full-size chunks let go on a thread are kept by that thread, up to a
// bound, and taken again by its next arena; smaller chunks are freed.
TEST(DictValueTest, FreedFullChunksAreReusedOnTheirThread) {
  using internal::ArenaChunk;
  using internal::DictBuilder;
  using internal::KeptArenaChunksForTesting;
  using internal::MemberArena;
  using internal::ValueAccess;
  constexpr size_t kFull = MemberArena::kMaxChunkBytes;
  auto chunk_of = [](DictValue& dict) {
    return ValueAccess::blocks(dict)->chunk;
  };
  auto build = [](MemberArena& arena, int first) {
    DictValue dict;
    DictBuilder builder(dict, 2, &arena);
    for (int i = 0; i < 2; ++i) {
      ValueAccess::ConstructAt<std::string>(
          builder.Add("k" + std::to_string(i)),
          std::string(40, static_cast<char>('a' + first + i)));
    }
    builder.Finish();
    return dict;
  };
  auto check = [](const DictValue& dict, int first) {
    ASSERT_EQ(DictSize(dict), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(*DictFindString(dict, "k" + std::to_string(i)),
                std::string(40, static_cast<char>('a' + first + i)));
    }
  };

  // A fresh thread starts with nothing kept, and frees what it keeps when
  // it ends.
  std::thread([&] {
    EXPECT_EQ(KeptArenaChunksForTesting(), 0u);
    // The set holds bare addresses and owns nothing. They are compared again after the chunks were
    // let go, to recognize the ones taken a second time.
    std::set<ArenaChunk*> chunks;
    {
      MemberArena arena;
      arena.Reset(kFull);
      std::vector<DictValue> dicts;
      // Six chunks more than the bound of 64 are collected, so 70 are let go below: 64 are kept
      // and the others freed.
      while (chunks.size() < internal::kMaxKeptArenaChunks + 6) {
        dicts.push_back(build(arena, 0));
        chunks.insert(chunk_of(dicts.back()));
      }
      // The arena's reference to its last chunk goes first. Every chunk collected still has a
      // dictionary in it, so nothing reaches zero until the dictionaries are cleared.
      arena.Reset(kFull);
      EXPECT_EQ(KeptArenaChunksForTesting(), 0u);  // All still in use.
      dicts.clear();
    }
    EXPECT_EQ(KeptArenaChunksForTesting(), internal::kMaxKeptArenaChunks);

    {
      MemberArena small;
      small.Reset(4096);
      // `dict` is declared after the arena and destroyed before it, and the Reset below has
      // already dropped the arena's reference. So the dictionary drops the last one, and the count
      // must not change for a chunk of 4096 bytes.
      DictValue dict = build(small, 0);
      small.Reset(4096);
    }
    EXPECT_EQ(KeptArenaChunksForTesting(), internal::kMaxKeptArenaChunks);

    // A kept chunk's old contents do not show through its new blocks.
    MemberArena arena;
    arena.Reset(kFull);
    std::vector<DictValue> again;
    // 400 dictionaries overflow one full chunk into a second but not into a third. Both come from
    // the kept ones, which is why the count below falls by exactly two.
    for (int i = 0; i < 400; ++i) again.push_back(build(arena, 3));
    EXPECT_EQ(chunks.count(chunk_of(again.front())), 1u);
    EXPECT_EQ(chunks.count(chunk_of(again.back())), 1u);
    EXPECT_NE(chunk_of(again.front()), chunk_of(again.back()));
    EXPECT_EQ(KeptArenaChunksForTesting(), internal::kMaxKeptArenaChunks - 2);
    for (const DictValue& dict : again) check(dict, 3);
    // Without this Reset the arena would still hold its current chunk, and clearing the
    // dictionaries on the other thread would leave only one chunk there instead of two.
    arena.Reset(kFull);

    // Dictionaries dropped on another thread leave their chunks there.
    std::thread([moved = std::move(again)]() mutable {
      moved.clear();
      EXPECT_EQ(KeptArenaChunksForTesting(), 2u);
    }).join();
    // The two chunks went to the thread that dropped the last reference and not back to the one
    // that took them, so the count here is unchanged.
    EXPECT_EQ(KeptArenaChunksForTesting(), internal::kMaxKeptArenaChunks - 2);
  }).join();
}

// Under AddressSanitizer, a member block's room is unusable once its
// dictionary is gone, while its chunk lives on or is kept for reuse: a
// Value still pointing there is reported, not read as if it were alive. A
// kept chunk taken again is usable in full.
TEST(DictValueTest, RoomOfGoneDictionariesIsUnusableUnderAddressSanitizer) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only AddressSanitizer marks room unusable";
#else
  using internal::DictBuilder;
  using internal::MemberArena;
  auto build = [](MemberArena& arena) {
    DictValue dict;
    DictBuilder builder(dict, 2, &arena);
    for (int i = 0; i < 2; ++i) {
      internal::ValueAccess::ConstructAt<std::string>(
          builder.Add("k" + std::to_string(i)), std::string(40, 'v'));
    }
    builder.Finish();
    return dict;
  };
  auto unusable = [](const void* at) {
    return __asan_address_is_poisoned(at) != 0;
  };
  // A new thread keeps no chunks yet, so the count of exactly one further down can only come from
  // this arena.
  std::thread([&] {
    MemberArena arena;
    arena.Reset(MemberArena::kMaxChunkBytes);
    DictValue first = build(arena);
    DictValue second = build(arena);
    const Value* gone = DictFind(first, "k1");
    const Value* alive = DictFind(second, "k0");
    ASSERT_TRUE(gone && alive);
    // Assigning an empty dictionary lets go of the block of `first`. `gone` is only asked about or
    // compared from here on, never read through.
    first = DictValue();
    // The chunk is still the arena's and holds the second dictionary.
    EXPECT_TRUE(unusable(gone));
    EXPECT_FALSE(unusable(alive));
    EXPECT_EQ(*DictFindString(second, "k0"), std::string(40, 'v'));

    second = DictValue();
    // With both dictionaries gone, the arena holds the last reference. Dropping it makes the chunk
    // a kept one, whose whole room is unusable while it waits.
    arena.Reset(MemberArena::kMaxChunkBytes);
    ASSERT_EQ(internal::KeptArenaChunksForTesting(), 1u);
    EXPECT_TRUE(unusable(alive));

    // Taken again, the chunk's blocks are usable from its start.
    DictValue again = build(arena);
    EXPECT_EQ(internal::KeptArenaChunksForTesting(), 0u);
    // `gone` was the second slot of the chunk's first block, so `gone - 1` is that block's first
    // slot. Finding "k0" there shows that the kept chunk was taken again and carved from its
    // start.
    EXPECT_EQ(DictFind(again, "k0"), gone - 1);
    EXPECT_FALSE(unusable(DictFind(again, "k1")));
    EXPECT_EQ(*DictFindString(again, "k1"), std::string(40, 'v'));
  }).join();
#endif
}

// A clone keeps its members in one block. Its Values must stay valid
// wherever they are moved or merged to, after the clone itself is gone.
TEST(DictValueTest, BlockMembersOutliveTheirDictionary) {
  auto make = [](const std::string& text, int number) {
    return DictValue()
        .SetString("s", text)
        .SetDict("d", DictValue().SetInt("x", number).SetString("t", text))
        .SetList("l", ListWithCapacity(1).AppendDictChained(DictValue()))
        .SetInt("n", number);
  };
  const DictValue original = make(std::string(50, 's'), 7);
  // The same shape as `original`, with other text and numbers: its clones need blocks of the same
  // sizes, and a stray read of their room would find '#' or -1.
  const DictValue other = make(std::string(50, '#'), -1);
  // Fresh blocks of the same sizes take the room of any freed too early.
  auto check = [&](const DictValue& dict) {
    std::vector<DictValue> churn;
    for (int i = 0; i < 8; ++i) churn.push_back(DictClone(other));
    EXPECT_EQ(*DictFindString(dict, "s"), std::string(50, 's'));
    EXPECT_EQ(DictFindIntByPath(dict, "d.x"), 7);
    EXPECT_EQ(*DictFindStringByPath(dict, "d.t"), std::string(50, 's'));
    EXPECT_EQ(DictFindList(dict, "l")->size(), 1u);
    EXPECT_EQ(DictFindInt(dict, "n"), 7);
  };

  // The target already has "n" and "d", so the merge replaces one, fills the other and inserts "s"
  // and "l". Each must stay valid when the temporary clone is destroyed at the end of the
  // statement.
  DictValue target = DictValue().SetInt("n", 0).SetDict("d", DictValue());
  DictMerge(target, DictClone(original));
  check(target);
  DictValue into_empty;
  DictMerge(into_empty, DictClone(original));
  check(into_empty);
  DictValue moved = DictClone(original);
  DictValue holder = std::move(moved);
  check(holder);
  Value taken = ValueFromDict(DictClone(original));
  DictValue from_value = ValueTakeDict(taken);
  // Overwriting the Value destroys what the take left in it, which must not be anything that
  // `from_value` still needs.
  taken = ValueFromInt(0);
  check(from_value);
  // A clone emptied and filled again, and one merged into while empty.
  DictValue refilled = DictClone(original);
  DictClear(refilled);
  // Room for two is reserved but four members arrive, so the entries must grow during or before
  // the merge.
  DictReserve(refilled, 2);
  DictMerge(refilled, DictClone(original));
  check(refilled);
  DictValue regrown = DictClone(original);
  // These keys fall before, between and after the clone's "d", "l", "n" and "s", so the entry
  // array is shifted and outgrown. The reserve then moves it once more. Four members and six new
  // ones give the ten below.
  for (const char* key : {"a", "b", "c", "m", "o", "z"})
    DictSetInt(regrown, key, 0);
  DictReserve(regrown, 64);
  check(regrown);
  EXPECT_EQ(DictSize(regrown), 10u);
  // Assigning a nested dictionary to its own container.
  DictValue nested = DictClone(original);
  nested = std::move(*DictFindDict(nested, "d"));
  EXPECT_EQ(DictFindInt(nested, "x"), 7);
  EXPECT_EQ(DictSize(nested), 2u);
  // `from_value` began as a clone with its members in one block, `original` was set member by
  // member; the estimate must not depend on that difference.
  EXPECT_EQ(DictEstimateMemory(from_value), DictEstimateMemory(original));
}

TEST(ListValueTest, GrowthDoublesAndReserveIsExact) {
  ListValue list;
  list.AppendInt(1);
  EXPECT_EQ(list.capacity(), 1u);
  list.AppendInt(2);
  list.AppendInt(3);
  list.AppendInt(4);
  // The capacity went 1, 2, 4, and the fifth element doubles it to 8. A Reserve below the capacity
  // changes nothing, and Reserve(13) gives 13 rather than the next doubling, 16.
  EXPECT_EQ(list.capacity(), 4u);
  list.AppendInt(5);
  EXPECT_EQ(list.capacity(), 8u);
  list.Reserve(2);
  EXPECT_EQ(list.capacity(), 8u);
  list.Reserve(13);
  EXPECT_EQ(list.capacity(), 13u);
  EXPECT_EQ(ListWithCapacity(3).capacity(), 3u);
}

TEST(ListValueTest, AppendsAndAccess) {
  ListValue list;
  list.AppendBool(true);
  list.AppendStringView("view");
  list.AppendCString("c");
  list.AppendString("s");
  list.AppendList(ListValue());
  list.AppendDictChained(DictValue()).AppendDictChained(DictValue());
  Value text = ValueFromCString("moved");
  ListAppend(list, std::move(text));
  EXPECT_EQ(ValueGetString(text), "");  // NOLINT
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(ValueGetString(ListBack(list)), "moved");
  EXPECT_EQ(ValueGetString(ListAt(list, 1)), "view");
  // With eight elements, index 8 is the first one past the end.
  EXPECT_DEATH(ListAt(list, 8), "");
  EXPECT_DEATH(ListBack(ListValue()), "");
  EXPECT_DEATH(list.AppendCString(nullptr), "");
}

TEST(ListValueTest, EraseAndStaleIterators) {
  ListValue list;
  // Room for eight means that the array does not move in this test, so a stale iterator has to be
  // recognized by something other than a changed address.
  list.Reserve(8);
  for (const char* text : {"a", "b", "c"}) list.AppendCString(text);
  auto next = ListErase(list, ListBegin(list));
  EXPECT_EQ(ValueGetString(*next), "b");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ValueGetString(ListAt(list, 1)), "c");

  // No reallocation happens here (capacity 8): the end alone has moved.
  ListValue::iterator stale = ListBegin(list);
  list.AppendCString("d");
  // A death test runs its statement in a child process, so the list here still has its three
  // elements afterwards.
  EXPECT_DEATH(ListErase(list, stale), "");
  ListValue::iterator before_erase = ListBegin(list);
  ListErase(list, ListBegin(list));
  EXPECT_DEATH(ListErase(list, before_erase), "");
  EXPECT_DEATH(ListErase(list, ListEnd(list)), "");
  ListValue other;
  other.AppendInt(1);
  EXPECT_DEATH(ListErase(list, ListBegin(other)), "");
  EXPECT_DEATH(*ListEnd(list), "");

  // Clearing drops the elements but keeps the reserved room, so a refilled list does not allocate
  // its array again.
  ListClear(list);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.capacity(), 8u);
}

TEST(ListValueTest, ContainsString) {
  ListValue flat;
  flat.AppendCString("x");
  flat.AppendInt(1);
  EXPECT_TRUE(ListContainsString(flat, "x"));
  EXPECT_FALSE(ListContainsString(flat, ""));

  ListValue nested;
  nested.AppendInt(1);
  ListValue inner;
  inner.AppendCString("x");
  nested.AppendList(std::move(inner));
  // Only the list's own elements are compared; the "x" one level down is not found.
  EXPECT_FALSE(ListContainsString(nested, "x"));
  EXPECT_DEATH(ListContainsString(nested, nullptr), "");

  ListValue with_nul;
  // The length is given because the literal would otherwise end at its NUL. A comparison that
  // stopped there would take this string for "x"; the whole three characters must be compared.
  with_nul.AppendString(std::string("x\0y", 3));
  EXPECT_FALSE(ListContainsString(with_nul, "x"));
}

TEST(ListValueTest, RangeForAndClone) {
  ListValue list;
  list.AppendInt(1);
  list.AppendInt(2);
  int sum = 0;
  for (const Value& element : list) sum += ValueGetInt(element);
  EXPECT_EQ(sum, 3);
  ListValue copy = ListClone(list);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.capacity(), 2u);
}

}  // namespace
}  // namespace base
