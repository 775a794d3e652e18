#include "lumo/core/test/system_fuzz_entry_points.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/test/fuzz_input.h"
#include "lumo/core/core_state.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core::test {
namespace {

// Each input stays short.
constexpr int kMaxOperations = 300;
constexpr size_t kMaxHandles = 24;

// Reads the fuzz input byte by byte; past its end every byte reads as 0.
using Input = base::test::FuzzInput;

enum class Kind { kPipe, kProducer, kConsumer, kBuffer, kTrap };

// What the model knows of one object behind a handle. Objects keep their
// identity while their handle travels inside a message.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  Kind kind;
  // Message-pipe end: its peer and the messages waiting to be read here.
  std::weak_ptr<Object> peer;
  std::deque<std::string> inbound;
  bool peer_closed = false;
  // Fused or otherwise out of the model's reach: only crashes count.
  bool loose = false;
  // Data pipe: the bytes in flight and whether an end went, shared by both
  // ends, and its element size and capacity.
  struct Ring {
    std::deque<char> bytes;
    bool broken = false;
  };
  std::shared_ptr<Ring> ring;
  uint32_t element_size = 1;
  uint32_t capacity = 0;
  // Shared buffer: its size.
  uint64_t size = 0;
};

struct Slot {
  LumoHandle handle;
  std::shared_ptr<Object> object;
};

// Trap events, which may arrive inside any call.
std::mutex g_events_lock;
int g_events = 0;
void OnTrapEvent(const LumoTrapEvent* event) {
  CHECK(event);
  CHECK_EQ(event->struct_size, 32u);
  std::lock_guard<std::mutex> lock(g_events_lock);
  ++g_events;
}

std::string Pattern(size_t n, int seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>(1 + (seed * 13 + i * 7) % 251);
  return bytes;
}

class SystemFuzzer {
 public:
  SystemFuzzer(const uint8_t* data, size_t size) : in_(data, size) {}

  void Run() {
    for (int op = 0; op < kMaxOperations && !in_.empty(); ++op) Step();
    for (void* address : mappings_) CHECK_EQ(t_.UnmapBuffer(address), 0u);
    mappings_.clear();
    while (!slots_.empty()) CloseAt(slots_.size() - 1);
  }

 private:
  void Step() {
    const size_t op = in_.Pick(16);
    if (trace_) {
      std::string kinds;
      for (const Slot& slot : slots_)
        kinds += "ptcbr"[static_cast<int>(slot.object->kind)];
      fprintf(stderr, "op %zu with handles [%s]\n", op, kinds.c_str());
    }
    switch (op) {
      case 0:
        return CreatePipe();
      case 1:
      case 2:
        return WriteMessage();
      case 3:
        return ReadMessage();
      case 4:
        return Close();
      case 5:
        return Fuse();
      case 6:
        return CreateDataPipe();
      case 7:
        return WriteData();
      case 8:
        return ReadData();
      case 9:
        return TwoPhase();
      case 10:
        return CreateBuffer();
      case 11:
        return MapBuffer();
      case 12:
        return Trap();
      case 13:
        return Query();
      case 14:
        return Messages();
      case 15:
        return InvalidHandles();
    }
  }

  Slot* Pick(Kind kind) {
    std::vector<size_t> of_kind;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].object->kind == kind) of_kind.push_back(i);
    }
    if (of_kind.empty()) return nullptr;
    return &slots_[of_kind[in_.Pick(of_kind.size())]];
  }

  void Add(LumoHandle handle, std::shared_ptr<Object> object) {
    CHECK_NE(handle, 0u);
    slots_.push_back(Slot{handle, std::move(object)});
  }

  // What the peers of an object learn when it goes, with the handles that
  // were queued for it.
  void Gone(const std::shared_ptr<Object>& object) {
    if (object->kind == Kind::kPipe) {
      if (auto peer = object->peer.lock()) {
        peer->peer_closed = true;
        peer->peer.reset();
      }
      auto it = in_flight_.find(object.get());
      if (it != in_flight_.end()) {
        std::deque<std::shared_ptr<Object>> carried = std::move(it->second);
        in_flight_.erase(it);
        for (const auto& c : carried) Gone(c);
      }
    }
    if (object->ring) object->ring->broken = true;
  }

  // The model stops following an end, and everything that travels towards
  // it, since its handles may now close along ways it does not see.
  void Loosen(const std::shared_ptr<Object>& object) {
    object->loose = true;
    if (object->ring) object->ring->broken = true;
    if (auto peer = object->peer.lock()) peer->loose = true;
    auto it = in_flight_.find(object.get());
    if (it == in_flight_.end()) return;
    std::deque<std::shared_ptr<Object>> carried = std::move(it->second);
    in_flight_.erase(it);
    for (const auto& c : carried) Loosen(c);
  }

  void CloseAt(size_t at) {
    Slot slot = slots_[at];
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
    CHECK_EQ(t_.Close(slot.handle), 0u);
    Gone(slot.object);
  }

  bool Full() const { return slots_.size() >= kMaxHandles; }

  void CreatePipe() {
    if (Full()) return;
    LumoHandle a = 0, b = 0;
    CHECK_EQ(t_.CreateMessagePipe(nullptr, &a, &b), 0u);
    auto ea = std::make_shared<Object>(Kind::kPipe);
    auto eb = std::make_shared<Object>(Kind::kPipe);
    if (trace_) {
      fprintf(stderr, "  pipe %p %p\n", static_cast<void*>(ea.get()),
              static_cast<void*>(eb.get()));
    }
    ea->peer = eb;
    eb->peer = ea;
    Add(a, ea);
    Add(b, eb);
  }

  // Whether `target` is `from` or travels, at any depth, in the messages
  // queued for `from`.
  bool Reaches(const Object* from, const Object* target) const {
    if (from == target) return true;
    auto it = in_flight_.find(from);
    if (it == in_flight_.end()) return false;
    for (const auto& carried : it->second) {
      if (Reaches(carried.get(), target)) return true;
    }
    return false;
  }

  // Builds a message of some bytes and of up to two handles from the table,
  // which leave it. A pipe end whose queue holds, at any depth, the end
  // the message goes to stays out: the two would hold each other with
  // nothing left to read either, a cycle the portal layer never frees
  // (only an end sent through itself or its own peer is refused).
  LumoMessageHandle BuildMessage(const Object* receiver, std::string* bytes,
                                 std::vector<Slot>* carried) {
    LumoMessageHandle message = 0;
    CHECK_EQ(t_.CreateMessage(nullptr, &message), 0u);
    static constexpr uint32_t kSizes[] = {0, 1, 31, 32, 33, 200, 5000};
    const uint32_t n = kSizes[in_.Pick(std::size(kSizes))];
    *bytes = Pattern(n, ++seed_);
    const size_t count = in_.Pick(3);
    std::vector<LumoHandle> handles;
    for (size_t i = 0; i < count && !slots_.empty(); ++i) {
      const size_t at = in_.Pick(slots_.size());
      const Object* object = slots_[at].object.get();
      if (object->kind == Kind::kPipe && object != receiver &&
          object != pipe_end_.get() &&
          (!receiver || Reaches(object, receiver))) {
        continue;
      }
      // The same handle cannot be attached twice: attaching hands it over.
      handles.push_back(slots_[at].handle);
      carried->push_back(slots_[at]);
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void* buffer = nullptr;
    uint32_t capacity = 0;
    const uint32_t commit[2] = {8, 1};
    CHECK_EQ(t_.AppendMessageData(message, n, handles.data(),
                                  static_cast<uint32_t>(handles.size()), commit,
                                  &buffer, &capacity),
             0u);
    CHECK_GE(capacity, n);
    if (n) memcpy(buffer, bytes->data(), n);
    return message;
  }

  void WriteMessage() {
    Slot* picked = Pick(Kind::kPipe);
    if (!picked) return;
    const Slot pipe = *picked;
    std::string bytes;
    std::vector<Slot> carried;
    pipe_end_ = pipe.object;
    // Where the message goes is known only while the end is followed.
    const LumoMessageHandle message = BuildMessage(
        pipe.object->loose ? nullptr : pipe.object->peer.lock().get(), &bytes,
        &carried);
    pipe_end_.reset();
    const LumoResult rv = t_.WriteMessage(pipe.handle, message, nullptr);
    const std::shared_ptr<Object>& end = pipe.object;
    if (trace_) {
      fprintf(stderr, "  write %zu bytes and %zu handles to %p: %u\n",
              bytes.size(), carried.size(), static_cast<void*>(end.get()), rv);
      for (const Slot& slot : carried) {
        fprintf(stderr, "    carries %p (peer %p)\n",
                static_cast<void*>(slot.object.get()),
                static_cast<void*>(slot.object->peer.lock().get()));
      }
    }
    // The end itself, its own peer and a trap may not travel through the
    // end: the write is refused and the message closes what it carried.
    bool unsendable = false;
    for (const Slot& slot : carried) {
      unsendable |= slot.object == end || slot.object == end->peer.lock() ||
                    slot.object->kind == Kind::kTrap;
    }
    if (unsendable) {
      CHECK_EQ(rv, 3u) << "an end was sent through itself";
      for (const Slot& slot : carried) Gone(slot.object);
      return;
    }
    if (rv != 0) {
      // Refused: the message and the handles it carried are gone.
      CHECK(end->loose || end->peer_closed) << "a write failed: " << rv;
      if (!end->loose) {
        CHECK_EQ(rv, 9u);
      }
      for (const Slot& slot : carried) Gone(slot.object);
      return;
    }
    CHECK(end->loose || !end->peer_closed) << "a write to a closed peer";
    auto peer = end->peer.lock();
    if (end->loose || !peer) {
      for (const Slot& slot : carried) Loosen(slot.object);
      return;
    }
    // The peer's reader gets the bytes, then the carried handles.
    std::string record = bytes;
    record.push_back(static_cast<char>(carried.size()));
    peer->inbound.push_back(record);
    for (const Slot& slot : carried)
      in_flight_[peer.get()].push_back(slot.object);
  }

  void ReadMessage() {
    Slot* picked = Pick(Kind::kPipe);
    if (!picked) return;
    const Slot pipe = *picked;
    const std::shared_ptr<Object>& end = pipe.object;
    LumoMessageHandle message = 0;
    const LumoResult rv = t_.ReadMessage(pipe.handle, nullptr, &message);
    if (rv != 0) {
      CHECK(end->loose || end->inbound.empty())
          << "a queued message could not be read: " << rv;
      if (!end->loose) {
        CHECK_EQ(rv, end->peer_closed ? 9u : 17u);
      }
      return;
    }
    CHECK_NE(message, 0u);
    void* buffer = nullptr;
    uint32_t num_bytes = 0;
    LumoHandle handles[4] = {};
    uint32_t num_handles = 4;
    CHECK_EQ(t_.GetMessageData(message, nullptr, &buffer, &num_bytes, handles,
                               &num_handles),
             0u);
    // A message without handles leaves the count as it was given.
    if (handles[0] == 0) num_handles = 0;
    if (!end->loose) {
      CHECK(!end->inbound.empty()) << "read a message nobody wrote";
      const std::string record = end->inbound.front();
      end->inbound.pop_front();
      const std::string bytes = record.substr(0, record.size() - 1);
      CHECK_EQ(num_bytes, bytes.size()) << "messages out of order or cut";
      CHECK(num_bytes == 0 || memcmp(buffer, bytes.data(), num_bytes) == 0);
      CHECK_EQ(num_handles, static_cast<uint32_t>(record.back()));
    }
    std::deque<std::shared_ptr<Object>>& carried = in_flight_[end.get()];
    for (uint32_t i = 0; i < num_handles; ++i) {
      std::shared_ptr<Object> object;
      if (!end->loose && !carried.empty()) {
        object = carried.front();
        carried.pop_front();
      } else {
        // The kind is not known: the handle is closed at once.
        CHECK_EQ(t_.Close(handles[i]), 0u);
        continue;
      }
      // A data pipe's end that travelled is no longer followed in detail.
      if (object->ring) Loosen(object);
      if (Full()) {
        CHECK_EQ(t_.Close(handles[i]), 0u);
        Gone(object);
      } else {
        Add(handles[i], object);
      }
    }
    // Handles are handed out once.
    const bool had_handles = num_handles != 0;
    num_handles = 4;
    CHECK_EQ(t_.GetMessageData(message, nullptr, &buffer, &num_bytes, handles,
                               &num_handles),
             had_handles ? 5u : 0u);
    CHECK_EQ(t_.DestroyMessage(message), 0u);
  }

  void Close() {
    if (slots_.empty()) return;
    CloseAt(in_.Pick(slots_.size()));
  }

  // Fusing joins the peers of the two ends; the ends are consumed. A
  // handle fused with itself is refused and kept; two handles that cannot
  // be merged (a pipe with its own peer, a handle of another kind) are
  // closed.
  void Fuse() {
    if (slots_.empty()) return;
    const size_t a = in_.Pick(slots_.size());
    const size_t b = in_.Pick(slots_.size());
    if (a == b) {
      CHECK_EQ(t_.FuseMessagePipes(slots_[a].handle, slots_[a].handle, nullptr),
               3u);
      return;
    }
    const Slot first = slots_[a];
    const Slot second = slots_[b];
    // A fuse hands what is queued at each end to the other side: with
    // handles in flight towards these ends, or a peer that itself travels,
    // it could queue a pipe end inside its own route, a cycle the portal
    // layer never frees.
    for (const Slot& slot : {first, second}) {
      if (slot.object->kind != Kind::kPipe) continue;
      if (slot.object->loose || in_flight_.count(slot.object.get())) return;
      auto peer = slot.object->peer.lock();
      if (!peer) continue;
      if (peer->loose || in_flight_.count(peer.get())) return;
      const bool held =
          std::any_of(slots_.begin(), slots_.end(),
                      [&](const Slot& s) { return s.object == peer; });
      if (!held) return;
    }
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)));
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(std::min(a, b)));
    const LumoResult rv =
        t_.FuseMessagePipes(first.handle, second.handle, nullptr);
    if (trace_) {
      fprintf(stderr, "  fuse %p and %p: %u\n",
              static_cast<void*>(first.object.get()),
              static_cast<void*>(second.object.get()), rv);
    }
    const bool pipes =
        first.object->kind == Kind::kPipe && second.object->kind == Kind::kPipe;
    if (!pipes || first.object->peer.lock() == second.object) {
      CHECK_EQ(rv, 9u) << "a merge that cannot be made";
    } else {
      CHECK(rv == 0 || rv == 9) << rv;
    }
    // The peers now talk to each other, with whatever each end held.
    for (const Slot& slot : {first, second}) {
      if (auto peer = slot.object->peer.lock()) Loosen(peer);
      Loosen(slot.object);
      if (rv != 0) Gone(slot.object);
    }
  }

  void CreateDataPipe() {
    if (Full()) return;
    static constexpr uint32_t kElements[] = {1, 1, 2, 4, 7, 0};
    static constexpr uint32_t kCapacities[] = {0, 1, 7, 64, 4096, 65536};
    const uint32_t element = kElements[in_.Pick(std::size(kElements))];
    const uint32_t capacity = kCapacities[in_.Pick(std::size(kCapacities))];
    const uint32_t options[4] = {16, 0, element, capacity};
    LumoHandle producer = 0, consumer = 0;
    const LumoResult rv = t_.CreateDataPipe(options, &producer, &consumer);
    // The default capacity is cut to whole elements; a capacity asked for
    // must hold whole elements.
    const uint32_t real =
        capacity != 0 ? capacity : element ? 65536 - 65536 % element : 65536;
    if (element == 0 || element > real || real % element != 0) {
      CHECK_EQ(rv, 3u);
      return;
    }
    CHECK_EQ(rv, 0u);
    Object model(Kind::kProducer);
    model.ring = std::make_shared<Object::Ring>();
    model.element_size = element;
    model.capacity = real;
    auto p = std::make_shared<Object>(model);
    model.kind = Kind::kConsumer;
    auto c = std::make_shared<Object>(model);
    Add(producer, p);
    Add(consumer, c);
  }

  // Each end's model is shared with its peer through `bytes`; once either
  // end is loose, both are.
  bool Followed(const Object& end) const {
    return !end.loose && !end.ring->broken;
  }

  void WriteData() {
    Slot* picked = Pick(Kind::kProducer);
    if (!picked) return;
    Object& end = *picked->object;
    const uint32_t n = static_cast<uint32_t>(in_.Byte()) * 37;
    const bool all = in_.Flag();
    const std::string data = Pattern(n, ++seed_);
    uint32_t count = n;
    const uint32_t flags[2] = {8, all ? 1u : 0u};
    const LumoResult rv =
        t_.WriteData(picked->handle, data.data(), &count, flags);
    if (!Followed(end)) return;
    const uint64_t free_bytes = end.capacity - end.ring->bytes.size();
    if (rv != 0) {
      CHECK(n == 0 || n % end.element_size != 0 ||
            free_bytes < end.element_size || (all && free_bytes < n))
          << "a data write failed: " << rv;
      return;
    }
    uint64_t expected = std::min<uint64_t>(n, free_bytes);
    expected -= expected % end.element_size;
    CHECK_EQ(count, expected) << "a data write took " << count;
    end.ring->bytes.insert(end.ring->bytes.end(), data.begin(),
                           data.begin() + count);
  }

  void ReadData() {
    Slot* picked = Pick(Kind::kConsumer);
    if (!picked) return;
    Object& end = *picked->object;
    const uint32_t n = static_cast<uint32_t>(in_.Byte()) * 29;
    static constexpr uint32_t kFlags[] = {0, 1, 2, 4, 8, 3};
    const uint32_t flag = kFlags[in_.Pick(std::size(kFlags))];
    const uint32_t options[2] = {8, flag};
    std::vector<char> out(n);
    uint32_t count = n;
    const LumoResult rv =
        t_.ReadData(picked->handle, options, n ? out.data() : nullptr, &count);
    if (!Followed(end)) return;
    const uint64_t held = end.ring->bytes.size();
    if (flag == 4) {
      CHECK_EQ(rv, 0u);
      CHECK_EQ(count, held) << "a query counted other bytes";
      return;
    }
    if (rv != 0) {
      CHECK(held == 0 || n < end.element_size || n % end.element_size != 0 ||
            ((flag & 1) && held < n))
          << "a data read failed: " << rv;
      return;
    }
    uint64_t expected = std::min<uint64_t>(n, held);
    expected -= expected % end.element_size;
    CHECK_EQ(count, expected);
    if (!(flag & 2)) {
      CHECK(
          std::equal(out.begin(), out.begin() + count, end.ring->bytes.begin()))
          << "read other bytes than written";
    }
    if (!(flag & 8))
      end.ring->bytes.erase(end.ring->bytes.begin(),
                            end.ring->bytes.begin() + count);
  }

  // A two-phase write or read: the view's bytes are the ring's.
  void TwoPhase() {
    const bool write = in_.Flag();
    Slot* picked = Pick(write ? Kind::kProducer : Kind::kConsumer);
    if (!picked) return;
    Object& end = *picked->object;
    void* buffer = nullptr;
    uint32_t length = 0;
    const LumoResult rv =
        write ? t_.BeginWriteData(picked->handle, nullptr, &buffer, &length)
              : t_.BeginReadData(picked->handle, nullptr,
                                 const_cast<const void**>(&buffer), &length);
    if (rv != 0) return;
    CHECK(buffer);
    // Ending a phase with more than the view is refused; with a part of it
    // in whole elements it is taken.
    const uint32_t over = length + end.element_size;
    CHECK_NE(write ? t_.EndWriteData(picked->handle, over, nullptr)
                   : t_.EndReadData(picked->handle, over, nullptr),
             0u);
    // A refused end leaves the phase open or closed; start over.
    if ((write ? t_.BeginWriteData(picked->handle, nullptr, &buffer, &length)
               : t_.BeginReadData(picked->handle, nullptr,
                                  const_cast<const void**>(&buffer),
                                  &length)) != 0) {
      return;
    }
    uint32_t used = std::min<uint32_t>(length, in_.Byte() * 17u);
    used -= used % end.element_size;
    if (write) {
      const std::string data = Pattern(used, ++seed_);
      if (used) memcpy(buffer, data.data(), used);
      CHECK_EQ(t_.EndWriteData(picked->handle, used, nullptr), 0u);
      if (Followed(end))
        end.ring->bytes.insert(end.ring->bytes.end(), data.begin(), data.end());
      return;
    }
    if (Followed(end)) {
      CHECK_LE(length, end.ring->bytes.size());
      CHECK(std::equal(static_cast<char*>(buffer),
                       static_cast<char*>(buffer) + length,
                       end.ring->bytes.begin()))
          << "a read view shows other bytes than written";
    }
    CHECK_EQ(t_.EndReadData(picked->handle, used, nullptr), 0u);
    if (Followed(end))
      end.ring->bytes.erase(end.ring->bytes.begin(),
                            end.ring->bytes.begin() + used);
  }

  void CreateBuffer() {
    if (Full()) return;
    static constexpr uint64_t kSizes[] = {0, 1, 4095, 4096, 65536, 1 << 20};
    const uint64_t size = kSizes[in_.Pick(std::size(kSizes))];
    LumoHandle buffer = 0;
    const LumoResult rv = t_.CreateSharedBuffer(size, nullptr, &buffer);
    if (size == 0) {
      CHECK_EQ(rv, 8u);
      return;
    }
    CHECK_EQ(rv, 0u);
    auto object = std::make_shared<Object>(Kind::kBuffer);
    object->size = size;
    Add(buffer, object);
    if (in_.Flag() && !Full()) {
      LumoHandle copy = 0;
      CHECK_EQ(t_.DuplicateBufferHandle(buffer, nullptr, &copy), 0u);
      Add(copy, object);
    }
  }

  // Maps a range of a buffer (both ends of its domain), writes it and reads
  // it back through a second mapping of the same range.
  void MapBuffer() {
    if (in_.Flag() && !mappings_.empty()) {
      const size_t at = in_.Pick(mappings_.size());
      void* address = mappings_[at];
      mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(at));
      CHECK_EQ(t_.UnmapBuffer(address), 0u);
      CHECK_EQ(t_.UnmapBuffer(address), 3u) << "an address unmapped twice";
      return;
    }
    Slot* picked = Pick(Kind::kBuffer);
    if (!picked) return;
    const uint64_t size = picked->object->size;
    const uint64_t offset = in_.Flag() ? 0 : size - 1;
    const uint64_t length = in_.Flag() ? size - offset : 1;
    LumoSharedBufferInfo info;
    CHECK_EQ(t_.GetBufferInfo(picked->handle, nullptr, &info), 0u);
    CHECK_EQ(info.size, size);
    void* first = nullptr;
    if (t_.MapBuffer(picked->handle, offset, length, nullptr, &first) != 0)
      return;
    void* second = nullptr;
    CHECK_EQ(t_.MapBuffer(picked->handle, offset, length, nullptr, &second),
             0u);
    const std::string data = Pattern(static_cast<size_t>(length), ++seed_);
    memcpy(first, data.data(), data.size());
    CHECK_EQ(0, memcmp(second, data.data(), data.size()))
        << "two mappings of one buffer differ";
    mappings_.push_back(first);
    mappings_.push_back(second);
    // Past the end of the buffer.
    void* none = nullptr;
    CHECK_NE(t_.MapBuffer(picked->handle, size, 1, nullptr, &none), 0u);
  }

  void Trap() {
    if (Full()) return;
    LumoHandle trap = 0;
    CHECK_EQ(t_.CreateTrap(&OnTrapEvent, nullptr, &trap), 0u);
    const size_t triggers = in_.Pick(4);
    for (size_t i = 0; i < triggers && !slots_.empty(); ++i) {
      const Slot& slot = slots_[in_.Pick(slots_.size())];
      const LumoHandleSignals signals = 1u << in_.Pick(4);
      const LumoResult rv = t_.AddTrigger(trap, slot.handle, signals,
                                          in_.Pick(2), i + 1, nullptr);
      const bool watchable = slot.object->kind == Kind::kPipe ||
                             slot.object->kind == Kind::kProducer ||
                             slot.object->kind == Kind::kConsumer;
      if (!watchable) {
        CHECK_EQ(rv, 3u);
      }
      // The same context twice.
      if (rv == 0) {
        CHECK_EQ(t_.AddTrigger(trap, slot.handle, signals, 1, i + 1, nullptr),
                 6u);
      }
    }
    uint32_t num_events = 2;
    LumoTrapEvent events[2] = {};
    for (LumoTrapEvent& event : events) event.struct_size = 32;
    (void)t_.ArmTrap(trap, nullptr, &num_events, events);
    CHECK_LE(num_events, 2u);
    if (in_.Flag()) (void)t_.RemoveTrigger(trap, 1, nullptr);
    auto object = std::make_shared<Object>(Kind::kTrap);
    Add(trap, object);
  }

  void Query() {
    if (slots_.empty()) return;
    const Slot& slot = slots_[in_.Pick(slots_.size())];
    LumoHandleSignalsState state{};
    const LumoResult rv = t_.QueryHandleSignalsState(slot.handle, &state);
    const Object& object = *slot.object;
    if (object.kind == Kind::kBuffer || object.kind == Kind::kTrap) {
      CHECK_EQ(rv, 3u);
      return;
    }
    if (object.kind != Kind::kPipe || object.loose) return;
    CHECK_EQ(rv, 0u);
    CHECK_EQ((state.satisfied_signals & 1) != 0, !object.inbound.empty())
        << "readable does not match the queued messages";
    CHECK_EQ((state.satisfied_signals & 4) != 0, object.peer_closed)
        << "peer closed does not match";
    uint64_t limit = 1, usage = 0;
    CHECK_EQ(t_.QueryQuota(slot.handle, 0, nullptr, &limit, &usage), 0u);
    CHECK_EQ(usage, object.inbound.size());
    CHECK_EQ(limit, 0u);
  }

  // Message objects on their own: reserve, append, commit, data twice,
  // contexts, and serialising.
  void Messages() {
    LumoMessageHandle message = 0;
    CHECK_EQ(t_.CreateMessage(nullptr, &message), 0u);
    if (in_.Pick(4) == 0 && !slots_.empty()) {
      // One handle attached twice: the message owns it once.
      const size_t at = in_.Pick(slots_.size());
      const Slot slot = slots_[at];
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
      const LumoHandle twice[2] = {slot.handle, slot.handle};
      void* buffer = nullptr;
      uint32_t capacity = 0;
      const LumoResult rv = t_.AppendMessageData(message, 0, twice, 2, nullptr,
                                                 &buffer, &capacity);
      CHECK_EQ(t_.DestroyMessage(message), 0u);
      if (rv != 0) {
        CHECK_EQ(t_.Close(slot.handle), 0u);
      }
      Gone(slot.object);
      return;
    }
    void* buffer = nullptr;
    uint32_t num_bytes = 0;
    CHECK_EQ(t_.GetMessageData(message, nullptr, &buffer, &num_bytes, nullptr,
                               nullptr),
             9u);
    if (in_.Flag()) {
      CHECK_EQ(t_.SetMessageContext(message, 7, nullptr, nullptr, nullptr), 0u);
      CHECK_EQ(t_.SetMessageContext(message, 8, nullptr, nullptr, nullptr), 6u);
      uintptr_t context = 0;
      CHECK_EQ(t_.GetMessageContext(message, nullptr, &context), 0u);
      CHECK_EQ(context, 7u);
      CHECK_EQ(t_.SerializeMessage(message, nullptr), 5u) << "no serializer";
      CHECK_EQ(t_.DestroyMessage(message), 0u);
      return;
    }
    uint32_t capacity = 0;
    const uint32_t reserve = static_cast<uint32_t>(in_.Byte()) * 3;
    CHECK_EQ(t_.ReserveMessageCapacity(message, reserve, &capacity), 0u);
    CHECK_EQ(capacity, std::max<uint32_t>(reserve, 32));
    const uint32_t first = in_.Byte();
    const uint32_t second = in_.Byte();
    CHECK_EQ(t_.AppendMessageData(message, first, nullptr, 0, nullptr, &buffer,
                                  &capacity),
             0u);
    const uint32_t commit[2] = {8, 1};
    CHECK_EQ(t_.AppendMessageData(message, second, nullptr, 0, commit, &buffer,
                                  &capacity),
             0u);
    CHECK_GE(capacity, first + second);
    CHECK_EQ(t_.AppendMessageData(message, 1, nullptr, 0, nullptr, &buffer,
                                  &capacity),
             9u)
        << "appended to a committed message";
    for (int twice = 0; twice < 2; ++twice) {
      CHECK_EQ(t_.GetMessageData(message, nullptr, &buffer, &num_bytes, nullptr,
                                 nullptr),
               0u);
      CHECK_EQ(num_bytes, first + second);
    }
    CHECK_EQ(t_.DestroyMessage(message), 0u);
  }

  // Zero handles, outputs missing, and handles of the wrong kind.
  void InvalidHandles() {
    LumoHandleSignalsState state{};
    CHECK_EQ(t_.Close(0), 3u);
    CHECK_EQ(t_.QueryHandleSignalsState(0, &state), 3u);
    LumoMessageHandle message = 0;
    CHECK_EQ(t_.ReadMessage(0, nullptr, &message), 3u);
    CHECK_EQ(t_.WriteMessage(0, 0, nullptr), 3u);
    CHECK_EQ(t_.FuseMessagePipes(0, 0, nullptr), 3u);
    CHECK_EQ(t_.CreateMessage(nullptr, nullptr), 3u);
    CHECK_EQ(t_.SetQuota(0, 0, 0, nullptr), 12u);
    CHECK_EQ(t_.UnmapBuffer(&state), 3u);
    if (slots_.empty()) return;
    const Slot& slot = slots_[in_.Pick(slots_.size())];
    uint32_t count = 1;
    char byte = 0;
    if (slot.object->kind != Kind::kProducer) {
      CHECK_EQ(t_.WriteData(slot.handle, &byte, &count, nullptr), 3u);
    }
    if (slot.object->kind != Kind::kConsumer) {
      CHECK_EQ(t_.ReadData(slot.handle, nullptr, &byte, &count), 3u);
    }
    if (slot.object->kind != Kind::kBuffer) {
      void* address = nullptr;
      CHECK_EQ(t_.MapBuffer(slot.handle, 0, 1, nullptr, &address), 3u);
    }
  }

  Input in_;
  const SystemThunks& t_ = GetSystemThunks();
  std::vector<Slot> slots_;
  // Handles that travel in messages not yet read, by receiving end.
  std::map<const Object*, std::deque<std::shared_ptr<Object>>> in_flight_;
  std::vector<void*> mappings_;
  // The end a message is being built for.
  std::shared_ptr<Object> pipe_end_;
  int seed_ = 0;
  // SYSTEM_FUZZ_TRACE in the environment prints every operation, to follow
  // an input that fails.
  const bool trace_ = getenv("SYSTEM_FUZZ_TRACE") != nullptr;
};

}  // namespace

void FuzzSystemInterface(const uint8_t* data, size_t size) {
  if (!GetNode()) {
    CHECK(InitializeNode(NodeOptions()));
  }
  SystemFuzzer(data, size).Run();
}

}  // namespace lumo::core::test
