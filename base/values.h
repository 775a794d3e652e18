// Tagged values: the currency of every JSON document, command parameter and
// result.
//
// A `Value` holds one of eight kinds (ValueKind). Strings, blobs,
// dictionaries and lists live inside the Value itself; only their own storage
// is on the heap. A Value is move-only; ValueClone makes a deep copy.
//
//   DictValue dict;
//   DictSetInt(dict, "width", 800);
//   DictValue caps = DictValue().SetString("browserName", "vellum")
//                               .SetDict("timeouts", std::move(dict));
//   if (std::optional<int32_t> width = DictFindIntByPath(caps,
//   "timeouts.width"))
//     ...
//
// A double Value is always finite: storing NaN or an infinity writes an
// ERROR line ("NOTREACHED hit. ...") and stores 0.0 instead.
//
// There is no equality or ordering between Values. Nothing locks: a tree is
// used by one thread at a time.

#ifndef BASE_VALUES_H_
#define BASE_VALUES_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base {

namespace trace_event {
class TracedValue;
}  // namespace trace_event

class ListValue;
class Value;

// The kinds, in tag order.
enum class ValueKind : uint8_t {
  kNone = 0,
  kBool = 1,
  kInt = 2,
  kDouble = 3,
  kString = 4,
  kBlob = 5,
  kDict = 6,
  kList = 7,
};

namespace internal {
struct ValueAccess;
struct MemberBlock;
// Lets the builders of values_internal.h construct Values in place, in a
// container's own storage; only ValueAccess makes one.
class ValueKey {
 private:
  friend struct ValueAccess;
  ValueKey() = default;
};
}  // namespace internal

// ---------------------------------------------------------------------------
// DictValue: entries sorted by key (bytes compared as unsigned), one entry per
// key. Each entry's Value is allocated apart from the entry array, so a
// pointer to a stored Value stays valid until that key is replaced, removed
// or cleared.
class DictValue {
 public:
  // Owns an entry's Value. The Value has an allocation of its own, or a slot
  // in one of the dictionary's member blocks: a dictionary built in one go
  // (by the JSON reader, or as a clone) gets one block for all its members'
  // Values (and its first entry array) instead of one allocation per member.
  // A slot's room goes back with its block: when the dictionary is
  // destroyed, or cleared while its entry array is not in a block.
  class EntryValue {
   public:
    EntryValue() = default;
    explicit EntryValue(std::unique_ptr<Value> value)
        : bits_(reinterpret_cast<uintptr_t>(value.release())) {}
    EntryValue(EntryValue&& other) noexcept
        : bits_(std::exchange(other.bits_, 0)) {}
    EntryValue& operator=(EntryValue&& other) noexcept {
      // `other` may live inside the Value being replaced: take it first.
      uintptr_t taken = std::exchange(other.bits_, 0);
      reset();
      bits_ = taken;
      return *this;
    }
    EntryValue(const EntryValue&) = delete;
    EntryValue& operator=(const EntryValue&) = delete;
    ~EntryValue() { reset(); }

    Value* get() const { return reinterpret_cast<Value*>(bits_ & ~kInBlock); }
    Value& operator*() const { return *get(); }
    Value* operator->() const { return get(); }
    explicit operator bool() const { return bits_ != 0; }
    bool in_block() const { return bits_ & kInBlock; }
    // Destroys the Value (and frees it, when it has its own allocation).
    inline void reset();

   private:
    friend struct internal::ValueAccess;
    static constexpr uintptr_t kInBlock = 1;

    // The Value's address, with kInBlock set for a block slot.
    uintptr_t bits_ = 0;
  };

  struct Entry {
    std::string key;
    EntryValue value;
  };

  // The entry array: grows like a vector's, and its room is an allocation
  // of its own or, for a dictionary built in one go, part of the member
  // block (one allocation then holds both the entries and their Values).
  class Entries {
   public:
    Entries() = default;
    // Takes over the other's entries and room; the other is left empty.
    Entries(Entries&& other) noexcept;
    Entries& operator=(Entries&& other) noexcept;
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    // Moved-from and empty arrays (most destroyed ones) own nothing.
    ~Entries() {
      if (data_) Destroy();
    }

    Entry* begin() { return data_; }
    Entry* end() { return data_ + size_; }
    const Entry* begin() const { return data_; }
    const Entry* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_ & ~kInBlock; }
    bool empty() const { return size_ == 0; }
    Entry& back() { return data_[size_ - 1]; }
    const Entry& back() const { return data_[size_ - 1]; }
    Entry& operator[](size_t i) { return data_[i]; }
    const Entry& operator[](size_t i) const { return data_[i]; }

    // When the capacity is below `n`, moves the entries to room for exactly
    // `n`.
    void reserve(size_t n) {
      if (capacity() < n) Reallocate(n);
    }
    // Needs the room for one more entry.
    void push_back(Entry entry) {
      new (data_ + size_) Entry(std::move(entry));
      ++size_;
    }
    // A full array first doubles its room (one entry when it had none).
    Entry* insert(Entry* position, Entry entry);
    Entry* erase(Entry* position);
    void pop_back() { data_[--size_].~Entry(); }
    // Destroys the entries, last first, keeping the room.
    void clear() {
      while (size_) pop_back();
    }
    bool in_block() const { return capacity_ & kInBlock; }

   private:
    friend struct internal::ValueAccess;
    static constexpr size_t kInBlock = size_t{1} << (sizeof(size_t) * 8 - 1);

    void Reallocate(size_t capacity);
    // Destroys the entries and frees room of its own.
    void Destroy();

    Entry* data_ = nullptr;
    size_t size_ = 0;
    // With kInBlock set when the room is part of a member block.
    size_t capacity_ = 0;
  };

  // Iterates in key order; dereferencing yields (key, value) references:
  //   for (auto [key, value] : dict) ...
  template <bool kConst>
  class Iterator {
   public:
    using EntryIt = std::conditional_t<kConst, const Entry*, Entry*>;
    using ValueType = std::conditional_t<kConst, const Value, Value>;
    using value_type = std::pair<const std::string&, ValueType&>;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(EntryIt it) : it_(it) {}
    // A mutable iterator converts to a read-only one at the same entry.
    template <bool kOther>
    requires(kConst && !kOther) Iterator(const Iterator<kOther>& other)
        : it_(other.entry()) {}  // NOLINT

    value_type operator*() const { return {it_->key, *it_->value}; }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++it_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.it_ == b.it_;
    }

    EntryIt entry() const { return it_; }

   private:
    EntryIt it_ = nullptr;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  DictValue();
  DictValue(DictValue&& other) noexcept;
  // Destroys this dictionary's entries and takes over the other's; the other
  // is left empty.
  DictValue& operator=(DictValue&& other) noexcept;
  DictValue(const DictValue&) = delete;
  DictValue& operator=(const DictValue&) = delete;
  ~DictValue();

  iterator begin() { return iterator(entries_.begin()); }
  iterator end() { return iterator(entries_.end()); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }

  // Chained setters: each stores as the matching DictSet* function does and
  // returns the dictionary, so that calls chain.
  DictValue& Set(std::string_view key, Value value) &;
  DictValue&& Set(std::string_view key, Value value) &&;
  DictValue& SetBool(std::string_view key, bool value) &;
  DictValue&& SetBool(std::string_view key, bool value) &&;
  DictValue& SetInt(std::string_view key, int32_t value) &;
  DictValue&& SetInt(std::string_view key, int32_t value) &&;
  DictValue& SetDouble(std::string_view key, double value) &;
  DictValue&& SetDouble(std::string_view key, double value) &&;
  DictValue& SetStringView(std::string_view key, std::string_view value) &;
  DictValue&& SetStringView(std::string_view key, std::string_view value) &&;
  DictValue& SetCString(std::string_view key, const char* value) &;
  DictValue&& SetCString(std::string_view key, const char* value) &&;
  DictValue& SetString(std::string_view key, std::string value) &;
  DictValue&& SetString(std::string_view key, std::string value) &&;
  DictValue& SetDict(std::string_view key, DictValue value) &;
  DictValue&& SetDict(std::string_view key, DictValue value) &&;
  DictValue& SetList(std::string_view key, ListValue value) &;
  DictValue&& SetList(std::string_view key, ListValue value) &&;

 private:
  friend struct internal::ValueAccess;

  Entries entries_;
  // The member blocks, chained; their slots are freed with them.
  internal::MemberBlock* blocks_ = nullptr;
};

// ---------------------------------------------------------------------------
// ListValue: Values in insertion order, stored inline. A full array doubles
// its capacity on append, so appends may invalidate element pointers.
class ListValue {
 public:
  // Checked iterator: it remembers the list's start and end as they were
  // when it was taken, and stops the process when used outside them.
  template <bool kConst>
  class Iterator {
   public:
    using ValueType = std::conditional_t<kConst, const Value, Value>;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(ValueType* start, ValueType* end, ValueType* current)
        : start_(start), end_(end), current_(current) {}
    template <bool kOther>
    requires(kConst && !kOther)
        Iterator(const Iterator<kOther>& other)  // NOLINT
        : start_(other.start()), end_(other.end()), current_(other.current()) {}

    ValueType& operator*() const;
    ValueType* operator->() const { return &**this; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.current_ == b.current_;
    }

    ValueType* start() const { return start_; }
    ValueType* end() const { return end_; }
    ValueType* current() const { return current_; }

   private:
    ValueType* start_ = nullptr;
    ValueType* end_ = nullptr;
    ValueType* current_ = nullptr;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  ListValue();
  ListValue(ListValue&& other) noexcept;
  // Destroys this list's elements and takes over the other's; the other is
  // left empty.
  ListValue& operator=(ListValue&& other) noexcept;
  ListValue(const ListValue&) = delete;
  ListValue& operator=(const ListValue&) = delete;
  ~ListValue();

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  size_t size() const;
  bool empty() const;
  size_t capacity() const;

  // When the capacity is below `n`, reallocates to exactly `n` elements.
  void Reserve(size_t n);

  void AppendBool(bool value);
  void AppendInt(int32_t value);
  // Through the non-finite rule: NaN and infinities are stored as 0.0.
  void AppendDouble(double value);
  void AppendStringView(std::string_view value);
  // A null `value` stops the process.
  void AppendCString(const char* value);
  void AppendString(std::string value);
  void AppendDict(DictValue value);
  void AppendList(ListValue value);
  // Appends and returns the list, for chaining.
  ListValue& AppendDictChained(DictValue value) &;
  ListValue&& AppendDictChained(DictValue value) &&;

 private:
  friend struct internal::ValueAccess;

  std::vector<Value> elements_;
};

// ---------------------------------------------------------------------------
class Value {
 public:
  // The moved-from Value keeps its kind: a string, blob, dict or list is left
  // empty, a bool, int or double keeps its value.
  Value(Value&& other) noexcept : payload_(std::move(other.payload_)) {
    // A moved-from string or blob is left empty whatever the library does.
    if (auto* text = std::get_if<std::string>(&other.payload_)) text->clear();
    if (auto* blob = std::get_if<std::vector<uint8_t>>(&other.payload_))
      blob->clear();
  }
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() = default;

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }

  // For the builders of values_internal.h: the payload of kind T, built in
  // place.
  template <typename T, typename... Args>
  Value(internal::ValueKey, std::in_place_type_t<T> kind, Args&&... args)
      : payload_(kind, std::forward<Args>(args)...) {}

 private:
  friend struct internal::ValueAccess;

  using Payload =
      std::variant<std::monostate, bool, int32_t, double, std::string,
                   std::vector<uint8_t>, DictValue, ListValue>;

  template <typename T, typename... Args>
  explicit Value(std::in_place_type_t<T> kind, Args&&... args)
      : payload_(kind, std::forward<Args>(args)...) {}

  Payload payload_;
};

void DictValue::EntryValue::reset() {
  if (!bits_) return;
  Value* value = get();
  if (in_block())
    value->~Value();
  else
    delete value;
  bits_ = 0;
}

// ---------------------------------------------------------------------------
// A non-owning, read-only view of a Value, DictValue or ListValue. Valid only
// while what it views is alive and unchanged. The JSON writer takes one.
class ValueRef {
 public:
  // Alternatives in ValueKind order.
  using Payload = std::variant<std::monostate, bool, int32_t, double,
                               std::string_view, const std::vector<uint8_t>*,
                               const DictValue*, const ListValue*>;

  ValueRef(const Value& value);     // NOLINT: views convert implicitly.
  ValueRef(const DictValue& dict);  // NOLINT
  ValueRef(const ListValue& list);  // NOLINT

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  const Payload& payload() const { return payload_; }

 private:
  Payload payload_;
};

// ---------------------------------------------------------------------------
// Value construction. Each gives a Value of the kind named.

// The default of `kind`: none, false, 0, 0.0, empty text, blob, dict or list.
// A kind outside the eight stops the process.
Value ValueFromKind(ValueKind kind);
Value ValueFromBool(bool value);
Value ValueFromInt(int32_t value);
// NaN and infinities are stored as 0.0 after an ERROR report.
Value ValueFromDouble(double value);
Value ValueFromStringView(std::string_view value);
Value ValueFromString(std::string value);
// A null `value` stops the process.
Value ValueFromCString(const char* value);
Value ValueFromBlob(std::vector<uint8_t> value);
Value ValueFromDict(DictValue value);
Value ValueFromList(ListValue value);

// A separately allocated Value holding `value`.
std::unique_ptr<Value> ValueNewOnHeap(Value value);
// The contents of a separately allocated Value; the allocation is freed.
Value ValueFromHeap(std::unique_ptr<Value> value);

// Deep copy.
Value ValueClone(const Value& value);

// Moves the dictionary out of a dict Value, which stays a dict with no
// entries. Any other kind stops the process.
DictValue ValueTakeDict(Value& value);

bool ValueIsString(const Value& value);

// Typed access. The GetIf forms give nothing (or null) for another kind; the
// Get forms stop the process. Only ints widen to double; bools never widen.
std::optional<bool> ValueGetIfBool(const Value& value);
std::optional<int32_t> ValueGetIfInt(const Value& value);
std::optional<double> ValueGetIfDouble(const Value& value);
const std::string* ValueGetIfString(const Value& value);
std::string* ValueGetIfString(Value& value);
const DictValue* ValueGetIfDict(const Value& value);
DictValue* ValueGetIfDict(Value& value);
const ListValue* ValueGetIfList(const Value& value);
ListValue* ValueGetIfList(Value& value);

bool ValueGetBool(const Value& value);
int32_t ValueGetInt(const Value& value);
double ValueGetDouble(const Value& value);
const std::string& ValueGetString(const Value& value);
std::string& ValueGetString(Value& value);
const std::vector<uint8_t>& ValueGetBlob(const Value& value);
std::vector<uint8_t>& ValueGetBlob(Value& value);
const DictValue& ValueGetDict(const Value& value);
DictValue& ValueGetDict(Value& value);
const ListValue& ValueGetList(const Value& value);
ListValue& ValueGetList(Value& value);

// Writes the Value as structured trace arguments into the innermost open
// container of `traced` (its argument list when none is open): none as
// "<none>", a blob as "<binary data not supported>", a dictionary as a
// dictionary with its entries in key order, a list as an array, nested to
// any depth. A dictionary written where a dictionary is open (the argument
// list too) fills that one with its entries, and a list written where an
// array is open fills that one with its elements, so that
//
//   traced.BeginDictionary("params");
//   DictWriteIntoTrace(params, traced);
//   traced.EndDictionary();
//
// gives one argument "params". Any other Value becomes one item: appended
// to an open array, or an entry with an empty name of a dictionary.
void ValueWriteIntoTrace(const Value& value, trace_event::TracedValue& traced);
void DictWriteIntoTrace(const DictValue& dict,
                        trace_event::TracedValue& traced);
void ListWriteIntoTrace(const ListValue& list,
                        trace_event::TracedValue& traced);

// Heap bytes held by the payload (reserved room included).
size_t ValueEstimateMemory(const Value& value);
// The name the reporting code uses for ValueEstimateMemory.
inline size_t EstimateValueMemory(const Value& value) {
  return ValueEstimateMemory(value);
}
size_t DictEstimateMemory(const DictValue& dict);
size_t ListEstimateMemory(const ListValue& list);
// The size of the heap block holding the characters, 0 when they are stored
// inside the string object.
size_t StringCapacityIfHeap(const std::string& text);

// ---------------------------------------------------------------------------
// DictValue operations.

// Setters: store under `key`, replacing the Value of an existing key (its key
// and position stay) or inserting a new entry. Return the stored Value.
Value* DictSet(DictValue& dict, std::string_view key, Value value);
Value* DictSetBool(DictValue& dict, std::string_view key, bool value);
Value* DictSetInt(DictValue& dict, std::string_view key, int32_t value);
// Through the non-finite rule.
Value* DictSetDouble(DictValue& dict, std::string_view key, double value);
Value* DictSetStringView(DictValue& dict, std::string_view key,
                         std::string_view value);
// A null `value` stops the process.
Value* DictSetCString(DictValue& dict, std::string_view key, const char* value);
Value* DictSetString(DictValue& dict, std::string_view key, std::string value);
// Unpaired surrogates become U+FFFD.
Value* DictSetUtf16(DictValue& dict, std::string_view key,
                    std::u16string_view value);
Value* DictSetDict(DictValue& dict, std::string_view key, DictValue value);
Value* DictSetList(DictValue& dict, std::string_view key, ListValue value);

// DictSet with a shortcut for keys arriving in ascending order: a key after
// the last one is appended without a search. With DictReserve, rebuilds a
// dictionary from an ordered source without search or regrowth.
Value* DictSetAtEnd(DictValue& dict, std::string_view key, Value value);

// Finders give null (or nothing) when the key is absent or its Value is of
// another kind. DictFindDouble widens an int.
const Value* DictFind(const DictValue& dict, std::string_view key);
Value* DictFind(DictValue& dict, std::string_view key);
std::optional<bool> DictFindBool(const DictValue& dict, std::string_view key);
std::optional<int32_t> DictFindInt(const DictValue& dict, std::string_view key);
std::optional<double> DictFindDouble(const DictValue& dict,
                                     std::string_view key);
const std::string* DictFindString(const DictValue& dict, std::string_view key);
const DictValue* DictFindDict(const DictValue& dict, std::string_view key);
DictValue* DictFindDict(DictValue& dict, std::string_view key);
const ListValue* DictFindList(const DictValue& dict, std::string_view key);
ListValue* DictFindList(DictValue& dict, std::string_view key);

// Dotted paths: "a.b.c" walks nested dictionaries. A path ending in "." has
// no empty last component ("a." is "a"); "a..b" has the components "a", ""
// and "b"; the empty path is the one empty key.
const Value* DictFindByPath(const DictValue& dict, std::string_view path);
Value* DictFindByPath(DictValue& dict, std::string_view path);
std::optional<bool> DictFindBoolByPath(const DictValue& dict,
                                       std::string_view path);
std::optional<int32_t> DictFindIntByPath(const DictValue& dict,
                                         std::string_view path);
std::optional<double> DictFindDoubleByPath(const DictValue& dict,
                                           std::string_view path);
const std::string* DictFindStringByPath(const DictValue& dict,
                                        std::string_view path);
const DictValue* DictFindDictByPath(const DictValue& dict,
                                    std::string_view path);
const ListValue* DictFindListByPath(const DictValue& dict,
                                    std::string_view path);
ListValue* DictFindListByPath(DictValue& dict, std::string_view path);

// Creates missing dictionaries on the way. Gives null, and changes nothing,
// when a component on the way exists but is not a dictionary.
Value* DictSetByPath(DictValue& dict, std::string_view path, Value value);
Value* DictSetBoolByPath(DictValue& dict, std::string_view path, bool value);
Value* DictSetIntByPath(DictValue& dict, std::string_view path, int32_t value);
Value* DictSetDoubleByPath(DictValue& dict, std::string_view path,
                           double value);
Value* DictSetStringViewByPath(DictValue& dict, std::string_view path,
                               std::string_view value);
Value* DictSetCStringByPath(DictValue& dict, std::string_view path,
                            const char* value);
Value* DictSetStringByPath(DictValue& dict, std::string_view path,
                           std::string value);
Value* DictSetDictByPath(DictValue& dict, std::string_view path,
                         DictValue value);
Value* DictSetListByPath(DictValue& dict, std::string_view path,
                         ListValue value);

bool DictContains(const DictValue& dict, std::string_view key);
// The dictionary under `key`; an absent key or a Value of another kind is
// replaced by an empty dictionary first.
DictValue& DictEnsureDict(DictValue& dict, std::string_view key);
// True when the key was present.
bool DictRemove(DictValue& dict, std::string_view key);
// Removes the entry and returns its Value.
std::optional<Value> DictExtract(DictValue& dict, std::string_view key);
// Erases the entry at `it` and returns the one that followed it. The end
// position stops the process.
DictValue::iterator DictErase(DictValue& dict, DictValue::const_iterator it);
// Destroys every entry, keeping the capacity.
void DictClear(DictValue& dict);
size_t DictSize(const DictValue& dict);
void DictReserve(DictValue& dict, size_t n);
DictValue::iterator DictBegin(DictValue& dict);
DictValue::iterator DictEnd(DictValue& dict);
DictValue::const_iterator DictBegin(const DictValue& dict);
DictValue::const_iterator DictEnd(const DictValue& dict);
DictValue DictClone(const DictValue& dict);
// Moves the other's entries in: nested dictionaries present on both sides are
// merged, anything else (lists included) is replaced by the other's Value.
void DictMerge(DictValue& dict, DictValue other);

// ---------------------------------------------------------------------------
// ListValue operations.

ListValue ListWithCapacity(size_t n);
void ListAppend(ListValue& list, Value value);
// An index not below the size stops the process.
const Value& ListAt(const ListValue& list, size_t index);
Value& ListAt(ListValue& list, size_t index);
// An empty list stops the process.
const Value& ListBack(const ListValue& list);
Value& ListBack(ListValue& list);
ListValue::iterator ListBegin(ListValue& list);
ListValue::iterator ListEnd(ListValue& list);
ListValue::const_iterator ListBegin(const ListValue& list);
ListValue::const_iterator ListEnd(const ListValue& list);
// `it` must come from this list as it is now (no append or erase since) and
// must not be at the end; otherwise the process stops. Returns an iterator to
// the element now at the erased position.
ListValue::iterator ListErase(ListValue& list, ListValue::const_iterator it);
// Destroys every element, last first, keeping the capacity.
void ListClear(ListValue& list);
// Deep copy, with capacity equal to the size.
ListValue ListClone(const ListValue& list);
// True when some element is a string equal to `text` byte for byte; nested
// lists are not searched. A null `text` stops the process.
bool ListContainsString(const ListValue& list, const char* text);

}  // namespace base

#endif  // BASE_VALUES_H_
