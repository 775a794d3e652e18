/*
 * Implements Value, a tagged payload of one kind, with its two containers: DictValue, an array of
 * entries sorted by key, and ListValue, a vector of Values. Setters wrap plain data in a Value and
 * pass it to DictSet or ListAppend; lookups binary-search the entries, and path functions repeat
 * that per component. A dictionary filled by DictBuilder keeps its Values and entry array in
 * member blocks, which may be cut from reference-counted arena chunks. Entries must therefore be
 * destroyed before their blocks are freed. Full-size chunks are recycled through a per-thread
 * store.
 */
#include "base/values.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/check.h"
#include "base/notreached.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_string_conversions.h"
#include "base/trace_event/trace_event.h"
#include "base/values_internal.h"

namespace base {

namespace {

using internal::DictBuilder;
using internal::MemberBlock;
using internal::ValueAccess;
using Entry = DictValue::Entry;
using EntryValue = DictValue::EntryValue;

// Gives the entry a Value in an allocation of its own, independent of the dictionary's member
// blocks.
EntryValue OwnHeapValue(Value value) {
  return EntryValue(ValueNewOnHeap(std::move(value)));
}

// A block with `capacity` slots and as many entries of room, chained
// before `next`, from `arena` when one is given and the block fits it.
MemberBlock* NewMemberBlock(size_t capacity, MemberBlock* next,
                            internal::MemberArena* arena) {
  // One allocation covers the header, the Values and the entry array: capacity 3 takes the header
  // plus three Values and three entries.
  const size_t bytes =
      sizeof(MemberBlock) + capacity * (sizeof(Value) + sizeof(Entry));
  MemberBlock* block = arena ? arena->Allocate(bytes) : nullptr;
  if (!block) {
    // The null chunk set below marks a heap block; FreeMemberBlocks tells the two sources apart by
    // it.
    block = static_cast<MemberBlock*>(::operator new(bytes));
    block->chunk = nullptr;
  }
  block->next = next;
  block->capacity = capacity;
  block->used = 0;
  // Kept for the sized delete and for marking the room unusable, which both need the exact length.
  block->bytes = bytes;
  return block;
}

// Frees the blocks; no Value or entry in them may be alive.
void FreeMemberBlocks(MemberBlock*& blocks) {
  // Empties the caller's chain head first, so it never points at a freed block.
  MemberBlock* block = std::exchange(blocks, nullptr);
  while (block) {
    // Read now, because the block's own memory may be gone once it is released below.
    MemberBlock* next = block->next;
    if (internal::ArenaChunk* chunk = block->chunk) {
      // A chunk's room is never handed out twice while the chunk lives.
      internal::MarkArenaRoomUnusable(block, block->bytes);
      // Must follow the marking: dropping the last reference can free the chunk, after which its
      // room may not be touched.
      internal::ReleaseArenaChunk(chunk);
    } else {
      ::operator delete(block, block->bytes);
    }
    block = next;
  }
}

// Every double stored in a Value passes through here: JSON cannot represent
// NaN or infinities, so they are reported and replaced by 0.0.
double StoreFiniteDouble(double value) {
  // An exponent field of all ones is shared by the infinities and every NaN. The sign bit lies
  // outside the mask, so both infinities match, while 1.0 (0x3ff0000000000000) does not.
  constexpr uint64_t kExponentMask = 0x7ff0000000000000ull;
  if ((std::bit_cast<uint64_t>(value) & kExponentMask) != kExponentMask)
    return value;
  // A fixed place in the report: it does not shift as this file changes.
  DUMP_WILL_BE_NOTREACHED_AT(
      SourceLocation("StoreFiniteDouble", "../../base/values.cc", 215))
      << "Non-finite (i.e. NaN or positive/negative infinity) "
      << "values cannot be represented in JSON";
  // Used when the report above lets the process go on.
  return 0.0;
}

// Null when the payload is of another kind. Nothing is converted: GetIf<double> on an int gives
// null, and the widening is left to ValueGetIfDouble.
template <typename T>
const T* GetIf(const Value& value) {
  return std::get_if<T>(&ValueAccess::payload(value));
}
template <typename T>
T* GetIf(Value& value) {
  return std::get_if<T>(&ValueAccess::payload(value));
}

// Stops the process when `value` is not of the kind T.
template <typename T>
const T& GetOrDie(const Value& value) {
  const T* result = GetIf<T>(value);
  CHECK(result);
  return *result;
}
template <typename T>
T& GetOrDie(Value& value) {
  T* result = GetIf<T>(value);
  CHECK(result);
  return *result;
}

// Grows a full array to twice its capacity (1 when it has none) before an
// insertion, so that growth does not depend on the library's policy.
template <typename Array>
void GrowForOneMore(Array& array) {
  // An empty array that is full has capacity 0, which doubling would leave at 0. Five insertions
  // from empty pass through capacities 1, 2, 4 and 8. Growing moves the array, so callers must
  // turn a position into an index beforehand.
  if (array.size() == array.capacity())
    array.reserve(array.empty() ? 1 : array.capacity() * 2);
}

// The first entry whose key is not less than `key`.
const Entry* LowerBound(const DictValue::Entries& entries,
                        std::string_view key) {
  // A binary search, right only while the entries ascend by key. Among keys "a" and "c", looking
  // for "b" gives "c", which is also where "b" has to be inserted; a key greater than all gives
  // end().
  return std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const Entry& entry, std::string_view k) { return entry.key < k; });
}
Entry* LowerBound(DictValue::Entries& entries, std::string_view key) {
  return std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const Entry& entry, std::string_view k) { return entry.key < k; });
}

const Entry* FindEntry(const DictValue& dict, std::string_view key) {
  const DictValue::Entries& entries = ValueAccess::entries(dict);
  auto it = LowerBound(entries, key);
  // The lower bound of an absent key is its next neighbour, so the key itself still has to be
  // compared.
  if (it == entries.end() || it->key != key) return nullptr;
  return it;
}

// Splits a dotted path into its components, calling `visit(component, last)`
// for each until it returns false.
template <typename Visit>
void ForEachPathComponent(std::string_view path, Visit visit) {
  // "a.b" visits "a", then "b" as last. "a..b" has an empty component in the middle. An empty path
  // is visited once, as one empty component that is last.
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view component = path.substr(
        start,
        dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A dot at the very end adds no empty component: for "a." the dot is at 1 and 1 + 1 >= 2, so
    // "a" is already the last.
    bool last = dot == std::string_view::npos || dot + 1 >= path.size();
    if (!visit(component, last) || last) return;
    start = dot + 1;
  }
}

// Null covers both a path that leads nowhere and a Value of another kind; callers can't tell the
// two apart.
template <typename T>
const T* FindByPathAs(const DictValue& dict, std::string_view path) {
  const Value* value = DictFindByPath(dict, path);
  return value ? GetIf<T>(*value) : nullptr;
}

// Copies the pointee, so the result stays usable after the Value it came from changes.
template <typename T>
std::optional<T> OptionalOf(const T* pointer) {
  if (!pointer) return std::nullopt;
  return *pointer;
}

std::optional<double> WidenedDouble(const Value* value) {
  return value ? ValueGetIfDouble(*value) : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this Value's own tree (v = std::move(child)):
  // take it out before the old payload is destroyed.
  Value taken(std::move(other));
  payload_ = std::move(taken.payload_);
  return *this;
}

// Gives the zero or empty Value of each kind. The switch has no default, which lets a compiler
// warn when an enumerator is added without a case.
Value ValueFromKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNone:
      return ValueAccess::Make<std::monostate>();
    case ValueKind::kBool:
      return ValueFromBool(false);
    case ValueKind::kInt:
      return ValueFromInt(0);
    case ValueKind::kDouble:
      return ValueFromDouble(0.0);
    case ValueKind::kString:
      return ValueFromString(std::string());
    case ValueKind::kBlob:
      return ValueFromBlob({});
    case ValueKind::kDict:
      return ValueFromDict(DictValue());
    case ValueKind::kList:
      return ValueFromList(ListValue());
  }
  // Reached only by a number cast to ValueKind that matches no enumerator.
  CHECK(false) << "no such value kind";
  __builtin_unreachable();
}

Value ValueFromBool(bool value) { return ValueAccess::Make<bool>(value); }
Value ValueFromInt(int32_t value) { return ValueAccess::Make<int32_t>(value); }
Value ValueFromDouble(double value) {
  return ValueAccess::Make<double>(StoreFiniteDouble(value));
}
Value ValueFromStringView(std::string_view value) {
  return ValueAccess::Make<std::string>(value);
}
Value ValueFromString(std::string value) {
  return ValueAccess::Make<std::string>(std::move(value));
}
Value ValueFromCString(const char* value) {
  // Building a std::string from a null pointer is undefined behaviour, so the process stops first.
  CHECK(value);
  return ValueAccess::Make<std::string>(value);
}
Value ValueFromBlob(std::vector<uint8_t> value) {
  return ValueAccess::Make<std::vector<uint8_t>>(std::move(value));
}
Value ValueFromDict(DictValue value) {
  return ValueAccess::Make<DictValue>(std::move(value));
}
Value ValueFromList(ListValue value) {
  return ValueAccess::Make<ListValue>(std::move(value));
}

std::unique_ptr<Value> ValueNewOnHeap(Value value) {
  return std::make_unique<Value>(std::move(value));
}

// Moves the contents out; the allocation itself is freed when the parameter goes away. A null
// pointer stops the process.
Value ValueFromHeap(std::unique_ptr<Value> value) {
  CHECK(value);
  return std::move(*value);
}

// A deep copy that shares nothing with its source. Dictionaries and lists come back here through
// DictClone and ListClone, so the recursion is as deep as the nesting.
Value ValueClone(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNone:
      return ValueFromKind(ValueKind::kNone);
    case ValueKind::kBool:
      return ValueFromBool(ValueGetBool(value));
    case ValueKind::kInt:
      return ValueFromInt(ValueGetInt(value));
    case ValueKind::kDouble:
      // Copied as it stands: the stored number already passed StoreFiniteDouble when its Value was
      // made.
      return ValueAccess::Make<double>(
          std::get<double>(ValueAccess::payload(value)));
    case ValueKind::kString:
      return ValueFromString(ValueGetString(value));
    case ValueKind::kBlob:
      return ValueFromBlob(ValueGetBlob(value));
    case ValueKind::kDict:
      return ValueFromDict(DictClone(ValueGetDict(value)));
    case ValueKind::kList:
      return ValueFromList(ListClone(ValueGetList(value)));
  }
  __builtin_unreachable();
}

// Leaves `value` a dictionary, now empty, since moving from a DictValue takes both its entries and
// its blocks. Any other kind stops the process.
DictValue ValueTakeDict(Value& value) {
  return std::move(GetOrDie<DictValue>(value));
}

bool ValueIsString(const Value& value) {
  return value.kind() == ValueKind::kString;
}

std::optional<bool> ValueGetIfBool(const Value& value) {
  return OptionalOf(GetIf<bool>(value));
}
std::optional<int32_t> ValueGetIfInt(const Value& value) {
  return OptionalOf(GetIf<int32_t>(value));
}
// An int is accepted as a double, and every int32_t converts exactly. The reverse does not hold:
// ValueGetIfInt gives nothing for a stored 2.0. A bool counts as neither.
std::optional<double> ValueGetIfDouble(const Value& value) {
  if (const int32_t* i = GetIf<int32_t>(value)) return static_cast<double>(*i);
  return OptionalOf(GetIf<double>(value));
}
const std::string* ValueGetIfString(const Value& value) {
  return GetIf<std::string>(value);
}
std::string* ValueGetIfString(Value& value) {
  return GetIf<std::string>(value);
}
const DictValue* ValueGetIfDict(const Value& value) {
  return GetIf<DictValue>(value);
}
DictValue* ValueGetIfDict(Value& value) { return GetIf<DictValue>(value); }
const ListValue* ValueGetIfList(const Value& value) {
  return GetIf<ListValue>(value);
}
ListValue* ValueGetIfList(Value& value) { return GetIf<ListValue>(value); }

bool ValueGetBool(const Value& value) { return GetOrDie<bool>(value); }
int32_t ValueGetInt(const Value& value) { return GetOrDie<int32_t>(value); }
// Goes through ValueGetIfDouble, not GetOrDie<double>, so that a stored int is accepted here too.
double ValueGetDouble(const Value& value) {
  std::optional<double> result = ValueGetIfDouble(value);
  CHECK(result);
  return *result;
}
const std::string& ValueGetString(const Value& value) {
  return GetOrDie<std::string>(value);
}
std::string& ValueGetString(Value& value) {
  return GetOrDie<std::string>(value);
}
const std::vector<uint8_t>& ValueGetBlob(const Value& value) {
  return GetOrDie<std::vector<uint8_t>>(value);
}
std::vector<uint8_t>& ValueGetBlob(Value& value) {
  return GetOrDie<std::vector<uint8_t>>(value);
}
const DictValue& ValueGetDict(const Value& value) {
  return GetOrDie<DictValue>(value);
}
DictValue& ValueGetDict(Value& value) { return GetOrDie<DictValue>(value); }
const ListValue& ValueGetList(const Value& value) {
  return GetOrDie<ListValue>(value);
}
ListValue& ValueGetList(Value& value) { return GetOrDie<ListValue>(value); }

// ---------------------------------------------------------------------------
// ValueRef

ValueRef::ValueRef(const Value& value) {
  // Borrows instead of cloning: strings become views, and blobs, dictionaries and lists become
  // pointers, while the small kinds are copied. The source must therefore outlive the ValueRef and
  // keep its string unchanged meanwhile.
  payload_ = std::visit(
      [](const auto& stored) -> Payload {
        using T = std::decay_t<decltype(stored)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return std::string_view(stored);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> ||
                             std::is_same_v<T, DictValue> ||
                             std::is_same_v<T, ListValue>) {
          return &stored;
        } else {
          return stored;
        }
      },
      ValueAccess::payload(value));
}

ValueRef::ValueRef(const DictValue& dict) : payload_(&dict) {}
ValueRef::ValueRef(const ListValue& list) : payload_(&list) {}

// ---------------------------------------------------------------------------
// Trace arguments

namespace {

// Declared ahead because containers nest: this function and the two below call one another.
void WriteTraceItem(const Value& value, std::string_view name,
                    trace_event::TracedValue& traced);

void WriteTraceEntries(const DictValue& dict,
                       trace_event::TracedValue& traced) {
  for (const Entry& entry : ValueAccess::entries(dict))
    WriteTraceItem(*entry.value, entry.key, traced);
}

void WriteTraceElements(const ListValue& list,
                        trace_event::TracedValue& traced) {
  for (const Value& element : ValueAccess::elements(list))
    WriteTraceItem(element, std::string_view(), traced);
}

// Adds `value` to the innermost open container of `traced`: appended to an
// array, or as the entry `name` of a dictionary.
void WriteTraceItem(const Value& value, std::string_view name,
                    trace_event::TracedValue& traced) {
  // Decides between the append calls, which take no name, and the named calls for a dictionary. It
  // is read before a container is opened below, since opening one changes what is innermost.
  const bool item = traced.InArray();
  switch (value.kind()) {
    case ValueKind::kNone:
      item ? traced.AppendString("<none>") : traced.SetString(name, "<none>");
      return;
    case ValueKind::kBool:
      item ? traced.AppendBoolean(ValueGetBool(value))
           : traced.SetBoolean(name, ValueGetBool(value));
      return;
    case ValueKind::kInt:
      item ? traced.AppendInteger(ValueGetInt(value))
           : traced.SetInteger(name, ValueGetInt(value));
      return;
    case ValueKind::kDouble:
      item ? traced.AppendDouble(ValueGetDouble(value))
           : traced.SetDouble(name, ValueGetDouble(value));
      return;
    case ValueKind::kString:
      item ? traced.AppendString(ValueGetString(value))
           : traced.SetString(name, ValueGetString(value));
      return;
    case ValueKind::kBlob:
      item ? traced.AppendString("<binary data not supported>")
           : traced.SetString(name, "<binary data not supported>");
      return;
    case ValueKind::kDict:
      // Each Begin is matched by its End before returning, so the caller's container is the
      // innermost one again.
      item ? traced.BeginDictionary() : traced.BeginDictionary(name);
      WriteTraceEntries(ValueGetDict(value), traced);
      traced.EndDictionary();
      return;
    case ValueKind::kList:
      item ? traced.BeginArray() : traced.BeginArray(name);
      WriteTraceElements(ValueGetList(value), traced);
      traced.EndArray();
      return;
  }
}

}  // namespace

// Containers take the functions below, which may write into the container that is already open.
// Other kinds are added as a single item, under an empty name when a dictionary is open.
void ValueWriteIntoTrace(const Value& value, trace_event::TracedValue& traced) {
  if (const DictValue* dict = ValueGetIfDict(value)) {
    DictWriteIntoTrace(*dict, traced);
  } else if (const ListValue* list = ValueGetIfList(value)) {
    ListWriteIntoTrace(*list, traced);
  } else {
    WriteTraceItem(value, std::string_view(), traced);
  }
}

void DictWriteIntoTrace(const DictValue& dict,
                        trace_event::TracedValue& traced) {
  // An array needs a dictionary of its own as the element. With a dictionary open, the entries go
  // straight into it, beside whatever it already holds.
  if (traced.InArray()) {
    traced.BeginDictionary();
    WriteTraceEntries(dict, traced);
    traced.EndDictionary();
    return;
  }
  WriteTraceEntries(dict, traced);
}

void ListWriteIntoTrace(const ListValue& list,
                        trace_event::TracedValue& traced) {
  // The mirror image of DictWriteIntoTrace: elements join an array that is already open, and
  // otherwise get an array under an empty name.
  if (!traced.InArray()) {
    traced.BeginArray(std::string_view());
    WriteTraceElements(list, traced);
    traced.EndArray();
    return;
  }
  WriteTraceElements(list, traced);
}

// ---------------------------------------------------------------------------
// Memory estimates

size_t StringCapacityIfHeap(const std::string& text) {
  // A short string keeps its characters inside the std::string object, so a data pointer within
  // the object's own bytes means there is no heap block. With libstdc++ that holds for up to 15
  // characters; a heap string of capacity 30 counts as 31.
  const char* object = reinterpret_cast<const char*>(&text);
  bool inline_storage =
      text.data() >= object && text.data() < object + sizeof(text);
  // The heap block holds the characters and the terminating NUL.
  return inline_storage ? 0 : text.capacity() + 1;
}

// Counts only what the Value owns elsewhere, not sizeof(Value); whoever holds the Value adds that.
// Kinds stored within the payload give 0.
size_t ValueEstimateMemory(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kString:
      return StringCapacityIfHeap(ValueGetString(value));
    case ValueKind::kBlob:
      return ValueGetBlob(value).capacity();
    case ValueKind::kDict:
      return DictEstimateMemory(ValueGetDict(value));
    case ValueKind::kList:
      return ListEstimateMemory(ValueGetList(value));
    case ValueKind::kNone:
    case ValueKind::kBool:
    case ValueKind::kInt:
    case ValueKind::kDouble:
      return 0;
  }
  return 0;
}

size_t DictEstimateMemory(const DictValue& dict) {
  const DictValue::Entries& entries = ValueAccess::entries(dict);
  // Uses the capacity, so spare room counts too: three entries in an array with room for four are
  // charged four entries.
  size_t total = entries.capacity() * sizeof(Entry);
  for (const Entry& entry : entries) {
    total += StringCapacityIfHeap(entry.key);
    // A dictionary's Values lie outside the entry array, so each adds its own size as well as what
    // it owns.
    if (entry.value) total += ValueEstimateMemory(*entry.value) + sizeof(Value);
  }
  return total;
}

size_t ListEstimateMemory(const ListValue& list) {
  const std::vector<Value>& elements = ValueAccess::elements(list);
  // List elements lie in the vector itself, so the capacity already covers their sizes and the
  // loop adds only what they own.
  size_t total = elements.capacity() * sizeof(Value);
  for (const Value& element : elements) total += ValueEstimateMemory(element);
  return total;
}

// ---------------------------------------------------------------------------
// DictValue

DictValue::Entries::Entries(Entries&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

// Assigning an array to itself must stop here, or it would be taken out and put back for nothing.
DictValue::Entries& DictValue::Entries::operator=(Entries&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside one of these entries' Values: take it first.
  Entries taken(std::move(other));
  Destroy();
  data_ = std::exchange(taken.data_, nullptr);
  size_ = std::exchange(taken.size_, 0);
  capacity_ = std::exchange(taken.capacity_, 0);
  return *this;
}

// Destroys the entries first, then frees the array unless it lies in a member block, whose memory
// is freed as a whole. The object is left empty and can be filled again.
void DictValue::Entries::Destroy() {
  clear();
  if (data_ && !in_block())
    ::operator delete(data_, capacity() * sizeof(Entry));
  data_ = nullptr;
  capacity_ = 0;
}

void DictValue::Entries::Reallocate(size_t capacity) {
  // A smaller array could not hold the live entries that are moved over below.
  CHECK_GE(capacity, size_);
  Entry* data = static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
  // Entries move one by one into raw memory, and each old one is destroyed at once. An entry only
  // refers to its Value, so Value pointers handed out earlier stay good while pointers to entries
  // do not.
  for (size_t i = 0; i < size_; ++i) {
    new (data + i) Entry(std::move(data_[i]));
    data_[i].~Entry();
  }
  // Room in a block goes back with the block.
  if (data_ && !in_block())
    ::operator delete(data_, this->capacity() * sizeof(Entry));
  data_ = data;
  capacity_ = capacity;
}

Entry* DictValue::Entries::insert(Entry* position, Entry entry) {
  // Taken before growing, which may replace the array and leave `position` pointing into the old
  // one.
  const size_t index = static_cast<size_t>(position - data_);
  GrowForOneMore(*this);
  if (index < size_) {
    // The slot past the end is raw memory, so the last entry is constructed there, while the
    // others are assigned, back to front. Inserting at index 1 of a, c, d constructs d in slot 3,
    // assigns c to slot 2 and puts the new entry in slot 1.
    new (data_ + size_) Entry(std::move(data_[size_ - 1]));
    for (size_t i = size_ - 1; i > index; --i)
      data_[i] = std::move(data_[i - 1]);
    data_[index] = std::move(entry);
  } else {
    new (data_ + size_) Entry(std::move(entry));
  }
  ++size_;
  return data_ + index;
}

// Closes the gap by moving later entries down one place, then drops the emptied last slot. The
// order is kept, and the returned position holds the next entry, or is end() if the last was
// erased. `position` must refer to a live entry.
Entry* DictValue::Entries::erase(Entry* position) {
  for (Entry* next = position + 1; next != end(); ++next)
    next[-1] = std::move(*next);
  pop_back();
  return position;
}

DictValue::DictValue() = default;
// Entries and blocks have to change hands together, because the entries may refer to Values inside
// the blocks.
DictValue::DictValue(DictValue&& other) noexcept
    : entries_(std::move(other.entries_)),
      blocks_(std::exchange(other.blocks_, nullptr)) {}
DictValue& DictValue::operator=(DictValue&& other) noexcept {
  if (this == &other) return *this;
  // `other` may be nested inside this dictionary: detach it first.
  Entries taken = std::move(other.entries_);
  // Both parts are detached before anything of this dictionary is destroyed, since destroying it
  // could destroy `other` as well.
  MemberBlock* taken_blocks = std::exchange(other.blocks_, nullptr);
  { Entries old = std::move(entries_); }
  // The scope above has just destroyed the old entries. Freeing the blocks earlier would pull the
  // memory from under Values still to be destroyed.
  FreeMemberBlocks(blocks_);
  entries_ = std::move(taken);
  blocks_ = taken_blocks;
  return *this;
}
DictValue::~DictValue() {
  // A moved-from or empty dictionary owns nothing.
  if (entries_.begin() == nullptr && !blocks_) return;
  { Entries old = std::move(entries_); }
  // Entries first, blocks second, as in the move assignment.
  FreeMemberBlocks(blocks_);
}

namespace internal {

// Asks the kernel to supply writable pages in one call rather than by a fault at the first write
// to each. Where the request is not defined, it does nothing.
void PrepareForWriting(void* room, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  static const uintptr_t kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds inward, so that only pages wholly inside the room are touched. With 4096-byte pages, a
  // room at 0x1100 of 0x3000 bytes gives 0x2000 to 0x4000, two pages. A room without a whole page
  // gives end <= start and no call.
  const uintptr_t start =
      (reinterpret_cast<uintptr_t>(room) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(room) + bytes) & ~(kPage - 1);
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)room;
  (void)bytes;
#endif
}

// Under AddressSanitizer a later access to the room is reported; in other builds this does
// nothing.
void MarkArenaRoomUnusable(void* room, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(room, bytes);
#else
  (void)room;
  (void)bytes;
#endif
}

namespace {

// Makes a whole chunk usable again (the header never was marked), before it
// is handed out anew or freed.
void MarkChunkUsable(ArenaChunk* chunk) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(chunk, chunk->bytes);
#else
  (void)chunk;
#endif
}

// The chunk's room past its header, unusable while the chunk is kept.
void MarkKeptChunkUnusable(ArenaChunk* chunk) {
  // The header is left out because the chunk's size is still read from it when the chunk is taken
  // back or freed.
  MarkArenaRoomUnusable(chunk + 1, chunk->bytes - sizeof(ArenaChunk));
}

// Full-size chunks whose last dictionary went away, kept by the thread that
// let them go for the next document it reads: a thread that reads and drops
// large documents one after another then reuses the same written pages
// instead of taking fresh ones from the heap (which gives the pages of
// empty spans back to the system, so that each document would fault its
// member blocks in again). At most kMaxKeptArenaChunks (4 MiB) are kept per
// thread; the rest go back to the heap at once. The store is plain data, so that it
// can still be read while the thread's destructors run: once `closed` is
// set, chunks are freed rather than kept.
struct ChunkCacheStore {
  // Used as a stack: the first `count` slots hold chunks, and the one kept last is reused first.
  ArenaChunk* chunks[kMaxKeptArenaChunks];
  size_t count;
  bool closed;
};
thread_local constinit ChunkCacheStore g_chunk_cache = {};

// Frees the thread's kept chunks when it ends.
struct ChunkCacheCloser {
  ~ChunkCacheCloser() {
    // Set before the store is emptied: a dictionary destroyed later in the thread's shutdown must
    // free its chunk, as nothing would empty the store again.
    g_chunk_cache.closed = true;
    while (g_chunk_cache.count > 0) {
      ArenaChunk* chunk = g_chunk_cache.chunks[--g_chunk_cache.count];
      MarkChunkUsable(chunk);
      ::operator delete(chunk, chunk->bytes);
    }
  }
};

// True means the store now owns the chunk; false leaves it with the caller, who has to free it.
// Only the full size is kept, so any kept chunk suits any request for a full-size one.
bool KeepChunk(ArenaChunk* chunk) {
  ChunkCacheStore& cache = g_chunk_cache;
  if (chunk->bytes != MemberArena::kMaxChunkBytes || cache.closed ||
      cache.count == kMaxKeptArenaChunks)
    return false;
  if (cache.count == 0) {
    // Registers the thread's closer the first time a chunk is kept.
    thread_local ChunkCacheCloser closer;
    (void)closer;
  }
  MarkKeptChunkUnusable(chunk);
  cache.chunks[cache.count++] = chunk;
  return true;
}

// The header still carries its old contents, including a reference count of zero, so the caller
// must write a new header before use.
ArenaChunk* TakeKeptChunk() {
  ChunkCacheStore& cache = g_chunk_cache;
  if (cache.count == 0) return nullptr;
  ArenaChunk* chunk = cache.chunks[--cache.count];
  MarkChunkUsable(chunk);
  return chunk;
}

}  // namespace

// Counts the calling thread's chunks only, since the store is thread-local.
size_t KeptArenaChunksForTesting() {
  return g_chunk_cache.count;
}

void ReleaseArenaChunk(ArenaChunk* chunk) {
  // Whoever drops the last reference disposes of the chunk. Release ordering publishes this
  // thread's writes to it, and acquire ordering makes the last holder see those of all others
  // before the memory is reused or freed.
  if (chunk->references.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
      !KeepChunk(chunk)) {
    MarkChunkUsable(chunk);
    ::operator delete(chunk, chunk->bytes);
  }
}

void MemberArena::Reset(size_t chunk_bytes) {
  // Gives up only the arena's own reference. Blocks cut from the chunk drop theirs in
  // FreeMemberBlocks, so dictionaries may outlive the arena's use of the chunk.
  if (current_) ReleaseArenaChunk(std::exchange(current_, nullptr));
  // Applies from the next new chunk on; requests outside the range are moved to its nearer end.
  chunk_bytes_ = std::clamp(chunk_bytes, kMinChunkBytes, kMaxChunkBytes);
}

MemberBlock* MemberArena::AllocateInNewChunk(size_t bytes) {
  if (current_) ReleaseArenaChunk(current_);
  // The store holds only chunks of the maximum size, so an arena with smaller chunks goes straight
  // to the heap.
  current_ = chunk_bytes_ == kMaxChunkBytes ? TakeKeptChunk() : nullptr;
  if (!current_) {
    current_ = static_cast<ArenaChunk*>(::operator new(chunk_bytes_));
    // Only a fresh chunk needs this; a kept one has had its pages written already.
    PrepareForWriting(current_, chunk_bytes_);
  }
  // Starts with one reference, the arena's own, and with its free room beginning just past the
  // header. This also replaces the stale header of a reused chunk.
  new (current_) ArenaChunk{{1}, chunk_bytes_, sizeof(ArenaChunk)};
  return Allocate(bytes);
}

// Sets up one block with room for `count` members, so that adding them needs no further allocation
// for Values or entries. The dictionary must be empty, and `count` is an upper limit that
// AddBeyondCount enforces.
void DictBuilder::Start(DictValue& dict, size_t count, MemberArena* arena) {
  entries_ = &ValueAccess::entries(dict);
  block_ = nullptr;
  ascending_ = true;
  CHECK(entries_->empty());
  // With no members to come, no block is made and `block_` stays null.
  if (count == 0) return;
  MemberBlock*& blocks = ValueAccess::blocks(dict);
  block_ = NewMemberBlock(count, blocks, arena);
  // Puts the block at the head of the dictionary's chain, which from now on owns it.
  blocks = block_;
  // Places the entry array in the block as well, after which the array must not be freed
  // separately.
  ValueAccess::UseBlockRoom(*entries_, block_->entry_room(), count);
}

// Stops the process, because the block has no slot left to return.
void* DictBuilder::AddBeyondCount() {
  CHECK(false) << "more dictionary members than announced";
  __builtin_unreachable();
}

void DictBuilder::SortAndDropDuplicates() {
  DictValue::Entries& entries = *entries_;
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const Entry& a, const Entry& b) { return a.key < b.key; });
  // Of equal keys, the last one set wins; the stable sort left it last.
  size_t kept = 0;
  // Adding b=1, a=2, b=3 sorts to a=2, b=1, b=3. The entry b=1 is skipped since its successor has
  // the same key, b=3 moves down to slot 1, `kept` ends at 2 and the leftover slot is popped.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key)
      continue;
    // Skips the move while nothing has been dropped yet, which would move an entry onto itself.
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  while (entries.size() > kept) entries.pop_back();
}

}  // namespace internal

// Each setter comes in two forms, so that a chain works on a named dictionary and on a temporary
// one; the latter stays an rvalue and can be moved from at the end of the chain.
#define ZV_DICT_CHAINED_SETTER(Name, Type, Plain)                   \
  DictValue& DictValue::Name(std::string_view key, Type value)& {   \
    Plain(*this, key, std::move(value));                            \
    return *this;                                                   \
  }                                                                 \
  DictValue&& DictValue::Name(std::string_view key, Type value)&& { \
    Plain(*this, key, std::move(value));                            \
    return std::move(*this);                                        \
  }
ZV_DICT_CHAINED_SETTER(Set, Value, DictSet)
ZV_DICT_CHAINED_SETTER(SetBool, bool, DictSetBool)
ZV_DICT_CHAINED_SETTER(SetInt, int32_t, DictSetInt)
ZV_DICT_CHAINED_SETTER(SetDouble, double, DictSetDouble)
ZV_DICT_CHAINED_SETTER(SetStringView, std::string_view, DictSetStringView)
ZV_DICT_CHAINED_SETTER(SetCString, const char*, DictSetCString)
ZV_DICT_CHAINED_SETTER(SetString, std::string, DictSetString)
ZV_DICT_CHAINED_SETTER(SetDict, DictValue, DictSetDict)
ZV_DICT_CHAINED_SETTER(SetList, ListValue, DictSetList)
#undef ZV_DICT_CHAINED_SETTER

Value* DictSet(DictValue& dict, std::string_view key, Value value) {
  // Finds the key's place once, then either replaces the Value there or inserts a new entry, which
  // keeps the keys sorted and unique. Returns the stored Value.
  DictValue::Entries& entries = ValueAccess::entries(dict);
  auto it = LowerBound(entries, key);
  if (it != entries.end() && it->key == key) {
    // The old Value is destroyed, so pointers to it from earlier lookups of this key become
    // invalid.
    it->value = OwnHeapValue(std::move(value));
    return it->value.get();
  }
  // Kept as an index because growing may move the array and invalidate `it`.
  size_t index = it - entries.begin();
  GrowForOneMore(entries);
  it = entries.insert(entries.begin() + index,
                      Entry{std::string(key), OwnHeapValue(std::move(value))});
  return it->value.get();
}

Value* DictSetBool(DictValue& dict, std::string_view key, bool value) {
  return DictSet(dict, key, ValueFromBool(value));
}
Value* DictSetInt(DictValue& dict, std::string_view key, int32_t value) {
  return DictSet(dict, key, ValueFromInt(value));
}
Value* DictSetDouble(DictValue& dict, std::string_view key, double value) {
  return DictSet(dict, key, ValueFromDouble(value));
}
Value* DictSetStringView(DictValue& dict, std::string_view key,
                         std::string_view value) {
  return DictSet(dict, key, ValueFromStringView(value));
}
Value* DictSetCString(DictValue& dict, std::string_view key,
                      const char* value) {
  return DictSet(dict, key, ValueFromCString(value));
}
Value* DictSetString(DictValue& dict, std::string_view key, std::string value) {
  return DictSet(dict, key, ValueFromString(std::move(value)));
}
Value* DictSetUtf16(DictValue& dict, std::string_view key,
                    std::u16string_view value) {
  return DictSet(dict, key, ValueFromString(ConvertUtf16ToUtf8(value)));
}
Value* DictSetDict(DictValue& dict, std::string_view key, DictValue value) {
  return DictSet(dict, key, ValueFromDict(std::move(value)));
}
Value* DictSetList(DictValue& dict, std::string_view key, ListValue value) {
  return DictSet(dict, key, ValueFromList(std::move(value)));
}

Value* DictSetAtEnd(DictValue& dict, std::string_view key, Value value) {
  DictValue::Entries& entries = ValueAccess::entries(dict);
  // Appending without a search is right only for a key greater than the last. After "b", the key
  // "c" is appended, while "b" or "a" goes through DictSet, which replaces or inserts in order.
  if (!entries.empty() && !(entries.back().key < key))
    return DictSet(dict, key, std::move(value));
  GrowForOneMore(entries);
  entries.push_back(Entry{std::string(key), OwnHeapValue(std::move(value))});
  return entries.back().value.get();
}

// The pointer stays good while other keys are added, as growth moves entries and not their Values.
// Replacing or removing this key ends its life.
const Value* DictFind(const DictValue& dict, std::string_view key) {
  const Entry* entry = FindEntry(dict, key);
  return entry ? entry->value.get() : nullptr;
}
// Shares the const lookup. Casting const away is allowed because the caller's dictionary is not
// const; the other non-const lookups work the same way.
Value* DictFind(DictValue& dict, std::string_view key) {
  return const_cast<Value*>(DictFind(std::as_const(dict), key));
}
std::optional<bool> DictFindBool(const DictValue& dict, std::string_view key) {
  const Value* value = DictFind(dict, key);
  return value ? ValueGetIfBool(*value) : std::nullopt;
}
std::optional<int32_t> DictFindInt(const DictValue& dict,
                                   std::string_view key) {
  const Value* value = DictFind(dict, key);
  return value ? ValueGetIfInt(*value) : std::nullopt;
}
std::optional<double> DictFindDouble(const DictValue& dict,
                                     std::string_view key) {
  return WidenedDouble(DictFind(dict, key));
}
const std::string* DictFindString(const DictValue& dict, std::string_view key) {
  const Value* value = DictFind(dict, key);
  return value ? ValueGetIfString(*value) : nullptr;
}
const DictValue* DictFindDict(const DictValue& dict, std::string_view key) {
  const Value* value = DictFind(dict, key);
  return value ? ValueGetIfDict(*value) : nullptr;
}
DictValue* DictFindDict(DictValue& dict, std::string_view key) {
  return const_cast<DictValue*>(DictFindDict(std::as_const(dict), key));
}
const ListValue* DictFindList(const DictValue& dict, std::string_view key) {
  const Value* value = DictFind(dict, key);
  return value ? ValueGetIfList(*value) : nullptr;
}
ListValue* DictFindList(DictValue& dict, std::string_view key) {
  return const_cast<ListValue*>(DictFindList(std::as_const(dict), key));
}

const Value* DictFindByPath(const DictValue& dict, std::string_view path) {
  const DictValue* current = &dict;
  const Value* found = nullptr;
  ForEachPathComponent(path, [&](std::string_view component, bool last) {
    found = DictFind(*current, component);
    // A missing component ends the walk with `found` null; the last one ends it with `found` as
    // the answer, whatever its kind.
    if (!found || last) return false;
    current = ValueGetIfDict(*found);
    // The path goes on but this Value has no members. Without the reset, "a.b" in {"a": 1} would
    // return the 1.
    if (!current) found = nullptr;
    return current != nullptr;
  });
  return found;
}
Value* DictFindByPath(DictValue& dict, std::string_view path) {
  return const_cast<Value*>(DictFindByPath(std::as_const(dict), path));
}
std::optional<bool> DictFindBoolByPath(const DictValue& dict,
                                       std::string_view path) {
  return OptionalOf(FindByPathAs<bool>(dict, path));
}
std::optional<int32_t> DictFindIntByPath(const DictValue& dict,
                                         std::string_view path) {
  return OptionalOf(FindByPathAs<int32_t>(dict, path));
}
std::optional<double> DictFindDoubleByPath(const DictValue& dict,
                                           std::string_view path) {
  return WidenedDouble(DictFindByPath(dict, path));
}
const std::string* DictFindStringByPath(const DictValue& dict,
                                        std::string_view path) {
  return FindByPathAs<std::string>(dict, path);
}
const DictValue* DictFindDictByPath(const DictValue& dict,
                                    std::string_view path) {
  return FindByPathAs<DictValue>(dict, path);
}
const ListValue* DictFindListByPath(const DictValue& dict,
                                    std::string_view path) {
  return FindByPathAs<ListValue>(dict, path);
}
ListValue* DictFindListByPath(DictValue& dict, std::string_view path) {
  return const_cast<ListValue*>(DictFindListByPath(std::as_const(dict), path));
}

Value* DictSetByPath(DictValue& dict, std::string_view path, Value value) {
  // Check the existing part of the path first, so that a failure changes
  // nothing.
  const DictValue* probe = &dict;
  // Set when a Value that is no dictionary stands in the middle of the path. For "a.b" in {"a": 1}
  // the result is null, the 1 stays and `value` is dropped.
  bool blocked = false;
  ForEachPathComponent(path, [&](std::string_view component, bool last) {
    // The last component is not examined, since a Value of any kind there may be replaced.
    if (last) return false;
    const Value* existing = DictFind(*probe, component);
    if (!existing) return false;  // The rest of the path will be created.
    probe = ValueGetIfDict(*existing);
    blocked = probe == nullptr;
    return !blocked;
  });
  if (blocked) return nullptr;

  DictValue* current = &dict;
  Value* stored = nullptr;
  ForEachPathComponent(path, [&](std::string_view component, bool last) {
    if (last) {
      // Runs at most once, as the walk ends with the last component, so `value` is moved from only
      // once.
      stored = DictSet(*current, component, std::move(value));
      return false;
    }
    Value* existing = DictFind(*current, component);
    // Setting "a.b.c" in an empty dictionary creates "a", then "b" inside it, before "c" is
    // stored.
    if (!existing) existing = DictSetDict(*current, component, DictValue());
    // Cannot stop the process: the first walk showed that each existing Value on the way is a
    // dictionary, and a created one is.
    current = &ValueGetDict(*existing);
    return true;
  });
  return stored;
}
Value* DictSetBoolByPath(DictValue& dict, std::string_view path, bool value) {
  return DictSetByPath(dict, path, ValueFromBool(value));
}
Value* DictSetIntByPath(DictValue& dict, std::string_view path, int32_t value) {
  return DictSetByPath(dict, path, ValueFromInt(value));
}
Value* DictSetDoubleByPath(DictValue& dict, std::string_view path,
                           double value) {
  return DictSetByPath(dict, path, ValueFromDouble(value));
}
Value* DictSetStringViewByPath(DictValue& dict, std::string_view path,
                               std::string_view value) {
  return DictSetByPath(dict, path, ValueFromStringView(value));
}
Value* DictSetCStringByPath(DictValue& dict, std::string_view path,
                            const char* value) {
  return DictSetByPath(dict, path, ValueFromCString(value));
}
Value* DictSetStringByPath(DictValue& dict, std::string_view path,
                           std::string value) {
  return DictSetByPath(dict, path, ValueFromString(std::move(value)));
}
Value* DictSetDictByPath(DictValue& dict, std::string_view path,
                         DictValue value) {
  return DictSetByPath(dict, path, ValueFromDict(std::move(value)));
}
Value* DictSetListByPath(DictValue& dict, std::string_view path,
                         ListValue value) {
  return DictSetByPath(dict, path, ValueFromList(std::move(value)));
}

bool DictContains(const DictValue& dict, std::string_view key) {
  return FindEntry(dict, key) != nullptr;
}

// A Value of another kind under the key is replaced by an empty dictionary, so the result always
// refers to a dictionary stored in `dict`.
DictValue& DictEnsureDict(DictValue& dict, std::string_view key) {
  if (DictValue* existing = DictFindDict(dict, key)) return *existing;
  return ValueGetDict(*DictSetDict(dict, key, DictValue()));
}

bool DictRemove(DictValue& dict, std::string_view key) {
  return DictExtract(dict, key).has_value();
}

std::optional<Value> DictExtract(DictValue& dict, std::string_view key) {
  DictValue::Entries& entries = ValueAccess::entries(dict);
  auto it = LowerBound(entries, key);
  if (it == entries.end() || it->key != key) return std::nullopt;
  // Moved out before the erase, which destroys the entry's Value.
  Value value = std::move(*it->value);
  entries.erase(it);
  return value;
}

DictValue::iterator DictErase(DictValue& dict, DictValue::const_iterator it) {
  DictValue::Entries& entries = ValueAccess::entries(dict);
  // The end position has no entry to erase. The iterator must come from this dictionary, since its
  // place is worked out from the start of this entry array.
  CHECK(it != DictEnd(std::as_const(dict)));
  return DictValue::iterator(
      entries.erase(entries.begin() + (it.entry() - entries.begin())));
}

void DictClear(DictValue& dict) {
  // Last entry first; each entry's Value goes before its key.
  DictValue::Entries& entries = ValueAccess::entries(dict);
  while (!entries.empty()) {
    entries.back().value.reset();
    entries.pop_back();
  }
  // A block that holds the entry array stays with it (its room is kept).
  if (!entries.in_block()) FreeMemberBlocks(ValueAccess::blocks(dict));
}

size_t DictSize(const DictValue& dict) {
  return ValueAccess::entries(dict).size();
}

void DictReserve(DictValue& dict, size_t n) {
  ValueAccess::entries(dict).reserve(n);
}

DictValue::iterator DictBegin(DictValue& dict) { return dict.begin(); }
DictValue::iterator DictEnd(DictValue& dict) { return dict.end(); }
DictValue::const_iterator DictBegin(const DictValue& dict) {
  return dict.begin();
}
DictValue::const_iterator DictEnd(const DictValue& dict) { return dict.end(); }

DictValue DictClone(const DictValue& dict) {
  DictValue copy;
  const DictValue::Entries& entries = ValueAccess::entries(dict);
  // The exact count puts all members into one block. The source is already in key order, so the
  // copies are added in that order too.
  DictBuilder builder(copy, entries.size());
  for (const Entry& entry : entries)
    new (builder.Add(entry.key)) Value(ValueClone(*entry.value));
  builder.Finish();
  return copy;
}

void DictMerge(DictValue& dict, DictValue other) {
  DictValue::Entries& entries = ValueAccess::entries(dict);
  DictValue::Entries& incoming = ValueAccess::entries(other);
  if (entries.empty()) {
    // The order matters: the assignment first destroys this dictionary's old array, which may lie
    // in one of its blocks, and only then may those blocks be freed.
    entries = std::move(incoming);
    incoming.clear();
    FreeMemberBlocks(ValueAccess::blocks(dict));
    // The entries taken over may refer to Values in these blocks, so the blocks come along.
    ValueAccess::blocks(dict) =
        std::exchange(ValueAccess::blocks(other), nullptr);
    return;
  }
  // A Value in the other's member block moves into an allocation of its
  // own: the block goes with the other dictionary.
  auto take = [](EntryValue& value) {
    return value.in_block() ? OwnHeapValue(std::move(*value))
                            : std::move(value);
  };
  for (Entry& entry : incoming) {
    auto it = LowerBound(entries, entry.key);
    if (it != entries.end() && it->key == entry.key) {
      DictValue* mine = ValueGetIfDict(*it->value);
      DictValue* theirs = ValueGetIfDict(*entry.value);
      if (mine && theirs) {
        // Two dictionaries under the same key are merged: {"a": {"x": 1}} with {"a": {"y": 2}}
        // gives "a" both members. In any other pairing the incoming Value replaces the present
        // one.
        DictMerge(*mine, std::move(*theirs));
      } else {
        it->value = take(entry.value);
      }
      continue;
    }
    // Saved across the growth, as in DictSet.
    size_t index = it - entries.begin();
    GrowForOneMore(entries);
    entries.insert(entries.begin() + index,
                   Entry{entry.key, take(entry.value)});
  }
  DictClear(other);
}

// ---------------------------------------------------------------------------
// ListValue

template <bool kConst>
typename ListValue::Iterator<kConst>::ValueType&
ListValue::Iterator<kConst>::operator*() const {
  // The iterator carries the list's bounds from when it was made, so dereferencing the end
  // position stops the process.
  CHECK(current_ >= start_ && current_ < end_);
  return *current_;
}

template <bool kConst>
ListValue::Iterator<kConst>& ListValue::Iterator<kConst>::operator++() {
  CHECK(current_ < end_);
  ++current_;
  return *this;
}

// The member templates are defined in this source file, so both variants are instantiated here for
// other files to link against.
template class ListValue::Iterator<false>;
template class ListValue::Iterator<true>;

ListValue::ListValue() = default;
ListValue::ListValue(ListValue&& other) noexcept
    : elements_(std::move(other.elements_)) {
  other.elements_.clear();
}
ListValue& ListValue::operator=(ListValue&& other) noexcept {
  if (this == &other) return *this;
  // `other` may be nested inside this list: detach it first.
  std::vector<Value> taken = std::move(other.elements_);
  other.elements_.clear();
  // Destroys the old elements from the back, an order that plain vector assignment does not
  // promise.
  ListClear(*this);
  elements_ = std::move(taken);
  return *this;
}
ListValue::~ListValue() { ListClear(*this); }

// The three pointers are the start, the end and the current element. They are fixed at this
// moment, so an append or erase calls for new iterators.
ListValue::iterator ListValue::begin() {
  Value* data = elements_.data();
  return iterator(data, data + elements_.size(), data);
}
ListValue::iterator ListValue::end() {
  Value* data = elements_.data();
  return iterator(data, data + elements_.size(), data + elements_.size());
}
ListValue::const_iterator ListValue::begin() const {
  const Value* data = elements_.data();
  return const_iterator(data, data + elements_.size(), data);
}
ListValue::const_iterator ListValue::end() const {
  const Value* data = elements_.data();
  return const_iterator(data, data + elements_.size(), data + elements_.size());
}

size_t ListValue::size() const { return elements_.size(); }
bool ListValue::empty() const { return elements_.empty(); }
size_t ListValue::capacity() const { return elements_.capacity(); }

// Never shrinks the array.
void ListValue::Reserve(size_t n) {
  if (elements_.capacity() < n) elements_.reserve(n);
}

void ListValue::AppendBool(bool value) {
  ListAppend(*this, ValueFromBool(value));
}
void ListValue::AppendInt(int32_t value) {
  ListAppend(*this, ValueFromInt(value));
}
void ListValue::AppendDouble(double value) {
  ListAppend(*this, ValueFromDouble(value));
}
void ListValue::AppendStringView(std::string_view value) {
  ListAppend(*this, ValueFromStringView(value));
}
void ListValue::AppendCString(const char* value) {
  ListAppend(*this, ValueFromCString(value));
}
void ListValue::AppendString(std::string value) {
  ListAppend(*this, ValueFromString(std::move(value)));
}
void ListValue::AppendDict(DictValue value) {
  ListAppend(*this, ValueFromDict(std::move(value)));
}
void ListValue::AppendList(ListValue value) {
  ListAppend(*this, ValueFromList(std::move(value)));
}
ListValue& ListValue::AppendDictChained(DictValue value) & {
  AppendDict(std::move(value));
  return *this;
}
ListValue&& ListValue::AppendDictChained(DictValue value) && {
  AppendDict(std::move(value));
  return std::move(*this);
}

ListValue ListWithCapacity(size_t n) {
  ListValue list;
  list.Reserve(n);
  return list;
}

// Elements lie in the array itself, so growth invalidates references to them, unlike the Values of
// a dictionary. Since `value` is taken by value, an element moved from this same list is already
// out before the array grows.
void ListAppend(ListValue& list, Value value) {
  std::vector<Value>& elements = ValueAccess::elements(list);
  GrowForOneMore(elements);
  elements.push_back(std::move(value));
}

const Value& ListAt(const ListValue& list, size_t index) {
  const std::vector<Value>& elements = ValueAccess::elements(list);
  // The index after the last element is refused as well; an empty list accepts none.
  CHECK(index < elements.size());
  return elements[index];
}
Value& ListAt(ListValue& list, size_t index) {
  return const_cast<Value&>(ListAt(std::as_const(list), index));
}

const Value& ListBack(const ListValue& list) {
  const std::vector<Value>& elements = ValueAccess::elements(list);
  CHECK(!elements.empty());
  return elements.back();
}
Value& ListBack(ListValue& list) {
  return const_cast<Value&>(ListBack(std::as_const(list)));
}

ListValue::iterator ListBegin(ListValue& list) { return list.begin(); }
ListValue::iterator ListEnd(ListValue& list) { return list.end(); }
ListValue::const_iterator ListBegin(const ListValue& list) {
  return list.begin();
}
ListValue::const_iterator ListEnd(const ListValue& list) { return list.end(); }

ListValue::iterator ListErase(ListValue& list, ListValue::const_iterator it) {
  std::vector<Value>& elements = ValueAccess::elements(list);
  ListValue::const_iterator now_end = ListEnd(std::as_const(list));
  // Addresses are compared as integers: the iterator's may be stale.
  auto address = [](const Value* p) { return reinterpret_cast<uintptr_t>(p); };
  // Both bounds have to match the list as it is now, which rejects an iterator from another list
  // or from before a change of size or storage.
  CHECK(address(it.start()) == address(now_end.start()) &&
        address(it.end()) == address(now_end.end()));
  CHECK(it.current() >= it.start() && it.current() < it.end());
  size_t index = it.current() - it.start();
  elements.erase(elements.begin() + index);
  Value* data = elements.data();
  // Built from the new bounds, so it can be used for another erase. Erasing index 1 of 3 gives an
  // iterator to the former index 2; erasing the last element gives the end.
  return ListValue::iterator(data, data + elements.size(), data + index);
}

// Destroys the elements from last to first and leaves the vector's capacity in place.
void ListClear(ListValue& list) {
  std::vector<Value>& elements = ValueAccess::elements(list);
  while (!elements.empty()) elements.pop_back();
}

ListValue ListClone(const ListValue& list) {
  const std::vector<Value>& elements = ValueAccess::elements(list);
  // Room for every element is reserved up front, so the appends below never grow the array.
  ListValue copy = ListWithCapacity(elements.size());
  for (const Value& element : elements) ListAppend(copy, ValueClone(element));
  return copy;
}

bool ListContainsString(const ListValue& list, const char* text) {
  CHECK(text);
  std::string_view wanted(text);
  // Elements of other kinds are passed over, and nested lists are not searched. The whole string
  // must match, with case; as `text` ends at its first NUL, a stored string containing a NUL never
  // does.
  for (const Value& element : ValueAccess::elements(list)) {
    const std::string* candidate = ValueGetIfString(element);
    if (candidate && *candidate == wanted) return true;
  }
  return false;
}

}  // namespace base
