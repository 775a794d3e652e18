// What the generated fuzz tables of the bindings files share: the rows
// they register (every interface with its methods' readers and round
// trips), values of the in-memory field types built from fuzz bytes, and
// the round trip each method's params and reply go through.
//
// A bindings file's fuzz table (cmake's zv_lumom_fuzz_tables) defines
// FuzzFill(input, depth, record) for each of its records and registers
// its interfaces at start-up; the fuzz entry points iterate the registry.

#ifndef LUMO_BINDINGS_TEST_INTERFACE_FUZZ_H_
#define LUMO_BINDINGS_TEST_INTERFACE_FUZZ_H_

#include <stddef.h>
#include <stdint.h>

#include <bit>
#include <concepts>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/check.h"
#include "base/test/fuzz_input.h"
#include "base/values.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/shared_value.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo::test {

using base::test::FuzzInput;

class FuzzCallSink;
class FuzzEndpoints;

// One method of a registered interface. The readers take a message that
// passed the interface's validator and read its params (its reply) as the
// stub (the response forwarder) does, answering whether the read
// succeeded; what they read is written again and must pass and read back
// alike. The round trips build params (a reply) from the input, write
// them with the generated writer and check that validation passes and
// reading gives the same values.
struct FuzzMethodRow {
  const char* name;
  uint32_t id;
  bool has_reply;
  bool (*read_request)(Message* message);
  bool (*read_response)(Message* message);
  void (*round_trip_request)(FuzzInput& input);
  void (*round_trip_response)(FuzzInput& input);
  // Write params (a reply) built from the input into `message`, as a
  // start for the validators' mutations.
  void (*write_request)(FuzzInput& input, Message* message);
  void (*write_response)(FuzzInput& input, Message* message);
  // Whether the proxy also offers a synchronous form of the call.
  bool sync;
};

struct FuzzInterfaceRow {
  const char* name;
  std::span<const FuzzMethodRow> methods;
  bool (*validate_request)(Message* message);
  // Null for an interface without replies.
  bool (*validate_response)(Message* message);
  // The interface's generated endpoints around an implementation that
  // hands every call to `sink` (endpoint_fuzz.h).
  std::unique_ptr<FuzzEndpoints> (*make_endpoints)(FuzzCallSink* sink);
};

// Adds a file's interfaces; the generated tables call it at start-up.
bool RegisterFuzzInterfaces(std::span<const FuzzInterfaceRow> rows);
// Every registered interface, sorted by name, so that the same input picks
// the same interface in every program that links the same tables.
std::span<const FuzzInterfaceRow> FuzzInterfaces();

// Nesting at which optional values are absent and lists and maps empty, so
// that values of records that reach themselves stay finite.
inline constexpr int kFuzzMaxDepth = 5;

// A message pipe end whose peer is closed.
ScopedHandle NewFuzzPipeEnd();

// A value the domain's support chose for a record whose reader checks it
// as a whole (a URL that must parse, say); records without one are left as
// their holder's default has them. Supports specialise it.
template <typename T, typename = void>
struct FuzzSample {
  static constexpr bool kOwn = false;
  static T Make() { return T{}; }
};

// Whether a round trip's values stepped outside what the readers accept
// (a record its reader's check refuses, with no support value to take
// instead); such a round trip is not made. Reset by each round trip.
bool& FuzzDomainMissed();

// A value outside the readers' domain: the support's value in its place,
// or the round trip is not made.
template <typename T>
void FuzzMissDomain(T* value) {
  if constexpr (FuzzSample<T>::kOwn)
    *value = FuzzSample<T>::Make();
  else
    FuzzDomainMissed() = true;
}

// Records whose reader checks them whole declare FuzzHasReadCheck (the
// generated fuzz headers); those are filled from the input even where the
// support has a value of their own.
template <typename T>
constexpr bool FuzzIsChecked() {
  return requires(const T* p) { FuzzHasReadCheck(p); };
}

// Whether `value` equals its type's default, where the type compares.
template <typename T>
bool FuzzIsDefault(const T& value) {
  if constexpr (std::equality_comparable<T> && std::default_initializable<T>)
    return value == T{};
  else
    return false;
}

// One of the values of the runs {low, high} of a value set.
template <typename T>
T FuzzFromRuns(FuzzInput& input,
               std::initializer_list<std::pair<int64_t, int64_t>> runs) {
  const auto& run = *(runs.begin() + input.Pick(runs.size()));
  const uint64_t span = static_cast<uint64_t>(run.second - run.first);
  const uint64_t step = input.Flag() ? (input.Flag() ? span : 0)
                                     : input.UpTo(static_cast<size_t>(span));
  return static_cast<T>(run.first + static_cast<int64_t>(step));
}

// A length: empty, short, at 255/256, or long.
inline size_t FuzzLength(FuzzInput& input, int depth) {
  if (depth > kFuzzMaxDepth) return 0;
  switch (input.Pick(8)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 255 + input.Pick(2);
    case 3:
      return 4096 + input.Pick(2);
    case 4:
      // Past the largest block kept inline in a byte buffer.
      return 65536 + input.Pick(2);
    default:
      return input.UpTo(16);
  }
}

// How many elements a list or map gets.
inline size_t FuzzCount(FuzzInput& input, int depth) {
  if (depth > kFuzzMaxDepth) return 0;
  const size_t choice = input.Pick(8);
  return choice < 3 ? choice : choice < 7 ? input.UpTo(4) : input.UpTo(40);
}

template <typename T>
T FuzzInteger(FuzzInput& input) {
  using Limits = std::numeric_limits<T>;
  switch (input.Pick(8)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return Limits::max();
    case 3:
      return Limits::min();
    case 4:
      return static_cast<T>(-1);
    default: {
      uint64_t raw = input.U32();
      if constexpr (sizeof(T) == 8) raw |= uint64_t{input.U32()} << 32;
      return static_cast<T>(raw);
    }
  }
}

template <typename T>
T FuzzFloating(FuzzInput& input) {
  using Limits = std::numeric_limits<T>;
  switch (input.Pick(8)) {
    case 0:
      return 0;
    case 1:
      return -T{0};
    case 2:
      return Limits::infinity();
    case 3:
      return -Limits::infinity();
    case 4:
      return Limits::max();
    case 5:
      return Limits::denorm_min();
    default: {
      uint64_t raw = input.U32();
      raw |= uint64_t{input.U32()} << 32;
      T value;
      if constexpr (sizeof(T) == 8) {
        value = std::bit_cast<T>(raw);
      } else {
        value = std::bit_cast<T>(static_cast<uint32_t>(raw));
      }
      // Not-a-number never equals itself; the reading side passes it as
      // it is, which the byte comparison still sees.
      return value == value ? value : T{1.5};
    }
  }
}

template <typename T>
struct IsFuzzOptional : std::false_type {};
template <typename T>
struct IsFuzzOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsFuzzVector : std::false_type {};
template <typename T>
struct IsFuzzVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsFuzzMap : std::false_type {};
template <typename K, typename V, typename L>
struct IsFuzzMap<std::map<K, V, L>> : std::true_type {};
template <typename T>
struct IsFuzzShared : std::false_type {};
template <typename T>
struct IsFuzzShared<SharedValue<T>> : std::true_type {};

// A value of an in-memory field type built from the input. Records go
// through their generated FuzzFill (found by argument-dependent lookup);
// unions, enums and value sets never come here, the generated fills build
// those themselves.
template <typename T>
T FuzzOf(FuzzInput& input, int depth) {
  if constexpr (FuzzSample<T>::kOwn && !FuzzIsChecked<T>()) {
    return FuzzSample<T>::Make();
  } else if constexpr (std::is_same_v<T, bool>) {
    return input.Flag();
  } else if constexpr (std::is_integral_v<T>) {
    return FuzzInteger<T>(input);
  } else if constexpr (std::is_floating_point_v<T>) {
    return FuzzFloating<T>(input);
  } else if constexpr (std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::vector<uint8_t>>) {
    const size_t length = FuzzLength(input, depth);
    const std::string_view bytes = input.Bytes(length);
    T value(bytes.begin(), bytes.end());
    // Past the input's end the rest repeats one byte.
    value.resize(length, static_cast<typename T::value_type>('x'));
    return value;
  } else if constexpr (IsFuzzOptional<T>::value) {
    if (depth > kFuzzMaxDepth || !input.Flag()) return std::nullopt;
    return T(FuzzOf<typename T::value_type>(input, depth + 1));
  } else if constexpr (IsFuzzVector<T>::value) {
    T list;
    const size_t count = FuzzCount(input, depth);
    for (size_t i = 0; i < count; ++i)
      list.push_back(FuzzOf<typename T::value_type>(input, depth + 1));
    return list;
  } else if constexpr (IsFuzzMap<T>::value) {
    T map;
    const size_t count = FuzzCount(input, depth);
    for (size_t i = 0; i < count; ++i) {
      auto key = FuzzOf<typename T::key_type>(input, depth + 1);
      map.emplace(std::move(key),
                  FuzzOf<typename T::mapped_type>(input, depth + 1));
    }
    return map;
  } else if constexpr (IsFuzzShared<T>::value) {
    using Plain = std::remove_cvref_t<decltype(std::declval<T>().get())>;
    return T(FuzzOf<Plain>(input, depth));
  } else if constexpr (std::is_same_v<T, ScopedHandle>) {
    return NewFuzzPipeEnd();
  } else if constexpr (std::is_same_v<T, PendingReceiverHandle>) {
    return PendingReceiverHandle(NewFuzzPipeEnd());
  } else if constexpr (std::is_same_v<T, PendingRemoteHandle>) {
    return PendingRemoteHandle(NewFuzzPipeEnd(), FuzzInteger<uint32_t>(input));
  } else if constexpr (requires(T* out) { FuzzFill(input, depth, out); }) {
    T value{};
    FuzzFill(input, depth, &value);
    return value;
  } else {
    static_assert(!std::is_same_v<T, T>, "no fuzz value for this type");
  }
}

// A tagged value of every kind the value union carries, doubles finite
// (the reader refuses the others), dictionaries and lists nested until the
// depth runs out.
base::Value FuzzTaggedValue(FuzzInput& input, int depth);
base::DictValue FuzzDictValue(FuzzInput& input, int depth);

// The handle kinds of nullable fields: absent or one from FuzzOf.
template <typename T>
T FuzzNullableHandle(FuzzInput& input, int depth) {
  if (input.Flag()) return T();
  return FuzzOf<T>(input, depth);
}

// The payload of a message as built or as received.
inline std::vector<uint8_t> FuzzPayload(const Message& message) {
  const uint8_t* payload = message.payload();
  return std::vector<uint8_t>(payload, payload + message.payload_num_bytes());
}

// Sends `message` through a fresh pipe and checks the header and the
// interface validator accept what arrives; answers the received message.
Message FuzzSendAndValidate(Message message, bool (*validate)(Message*),
                            const char* what);

// `value` written by `write` under `name` and `flags`, sent, validated by
// `validate` (both must pass) and read back by `read` (must succeed) into
// a value whose writing gives the same bytes and handle count; answers
// that value (its handles written away).
template <typename T, typename Write, typename Read>
T FuzzWriteAndReadBack(T value, uint32_t name, uint32_t flags,
                       bool (*validate)(Message*), const char* what,
                       Write write, Read read) {
  Message sent(name, flags, 0);
  write(&sent, value);
  const std::vector<uint8_t> written = FuzzPayload(sent);
  const size_t handles = sent.handles().size();
  Message received = FuzzSendAndValidate(std::move(sent), validate, what);
  T back{};
  CHECK(read(&received, &back)) << what << ": our own writing fails to read";
  Message again(name, flags, 0);
  write(&again, back);
  CHECK(FuzzPayload(again) == written)
      << what << ": what was read back writes other bytes";
  CHECK_EQ(again.handles().size(), handles) << what;
  return back;
}

// The round trip of `value`; where its type compares and `kExact` says no
// writer filters what it writes, the value read back must equal it.
template <bool kExact, typename T, typename Write, typename Read>
void FuzzRoundTrip(T value, uint32_t name, uint32_t flags,
                   bool (*validate)(Message*), const char* what, Write write,
                   Read read) {
  if (FuzzDomainMissed()) return;
  if constexpr (kExact && std::copy_constructible<T> &&
                std::equality_comparable<T>) {
    const T copy = value;
    const T back = FuzzWriteAndReadBack(std::move(value), name, flags,
                                        validate, what, write, read);
    CHECK(back == copy) << what << ": reads back other values";
  } else {
    (void)FuzzWriteAndReadBack(std::move(value), name, flags, validate, what,
                               write, read);
  }
}

// Entry points. The first byte pair picks an interface of the registry.
// Validators: a mode byte (bit 0: a reply; bit 1: the input holds the
// whole message with its header, else a version-3 header names a method
// of the table picked by the next byte; bits 2-3: pipe ends attached;
// bit 4: the payload is what the method's writer writes from the values
// that follow, then patched by the input's last bytes), then the message
// bytes; what the header and interface validators accept is read as the
// stub would. Round trips: a method, a direction, then the
// values of its params or reply.
void FuzzInterfaceValidators(const uint8_t* data, size_t size);
void FuzzInterfaceRoundTrips(const uint8_t* data, size_t size);

}  // namespace lumo::test

#endif  // LUMO_BINDINGS_TEST_INTERFACE_FUZZ_H_
