#include "lumo/bindings/test/interface_fuzz.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/check_op.h"
#include "base/logging.h"
#include "lumo/bindings/message_header_validator.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo::test {

namespace {

struct Registry {
  std::vector<FuzzInterfaceRow> rows;
  bool sorted = false;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// A received-form message holding `bytes` with `handle_count` pipe ends
// attached.
Message ReceivedMessage(const std::vector<uint8_t>& bytes,
                        size_t handle_count) {
  LumoMessageHandle handle = 0;
  CHECK_EQ(SystemThunks::CreateMessage(nullptr, &handle), LUMO_RESULT_OK);
  std::vector<LumoHandle> handles;
  for (size_t i = 0; i < handle_count; ++i)
    handles.push_back(NewFuzzPipeEnd().release());
  const uint32_t commit[2] = {8, 1};
  void* data = nullptr;
  uint32_t capacity = 0;
  CHECK_EQ(SystemThunks::AppendMessageData(
               handle, static_cast<uint32_t>(bytes.size()), handles.data(),
               static_cast<uint32_t>(handles.size()), commit, &data,
               &capacity),
           LUMO_RESULT_OK);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  Message message(handle);
  CHECK(!message.IsNull());
  return message;
}

// A version-3 header for `name` with `flags`, the payload right after it.
std::vector<uint8_t> WithHeader(uint32_t name, uint32_t flags,
                                uint64_t request_id, std::string_view rest) {
  MessageHeader header{};
  header.num_bytes = sizeof(MessageHeader);
  header.version = 3;
  header.name = name;
  header.flags = flags;
  header.request_id = request_id;
  header.payload = sizeof(MessageHeader) - offsetof(MessageHeader, payload);
  std::vector<uint8_t> bytes(sizeof(header) + rest.size());
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (!rest.empty())
    std::memcpy(bytes.data() + sizeof(header), rest.data(), rest.size());
  return bytes;
}

// The header check, the interface's validator and, for what they accept,
// the method's reader, as the connector, the endpoint client and the stub
// (or the response forwarder) run them.
void ValidateAndRead(const FuzzInterfaceRow& row, bool response,
                     Message* message) {
  // The connector checks the header before anything else sees it.
  MessageHeaderValidator header("FuzzInterfaceValidators");
  if (!header.Accept(message)) return;
  const bool accepted = response ? row.validate_response(message)
                                 : row.validate_request(message);
  // Control messages go to handlers of their own.
  if (!accepted || message->IsControlMessage()) return;
  for (const FuzzMethodRow& m : row.methods) {
    if (m.id != message->name()) continue;
    bool (*read)(Message*) = response ? m.read_response : m.read_request;
    CHECK(read) << row.name << "." << m.name
                << ": a message the validator accepted has no reader";
    // A refused read is an outcome the readers may give (error 17); only
    // what reading does to the process matters here.
    (void)read(message);
    return;
  }
  LOG(FATAL) << row.name << ": the validator accepted a method "
             << message->name() << " it does not know";
}

// What the method's writer writes from the input's values, then patched:
// each patch (up to 8, from the bytes left) a payload offset and a byte,
// or a 32-bit value at an aligned offset.
void ValidateWrittenAndPatched(const FuzzInterfaceRow& row,
                               const FuzzMethodRow& method, bool response,
                               FuzzInput& input) {
  // A method without reply has only its request to write.
  response = response && method.has_reply;
  Message message(method.id,
                  response            ? kMessageIsResponse
                  : method.has_reply ? kMessageExpectsResponse
                                     : 0u,
                  0);
  (response ? method.write_response : method.write_request)(input, &message);
  const size_t size = message.payload_num_bytes();
  for (size_t patches = input.Pick(9); patches > 0 && size > 0; --patches) {
    const size_t at = input.U16() % size;
    if (input.Flag()) {
      message.mutable_payload()[at] = input.Byte();
    } else if (at / 4 * 4 + 4 <= size) {
      const uint32_t value = input.U32();
      std::memcpy(message.mutable_payload() + at / 4 * 4, &value, 4);
    }
  }
  Message received = SendThroughPipe(std::move(message));
  ValidateAndRead(row, response, &received);
}

const FuzzInterfaceRow* PickInterface(FuzzInput& input) {
  const std::span<const FuzzInterfaceRow> interfaces = FuzzInterfaces();
  if (interfaces.empty()) return nullptr;
  return &interfaces[input.U16() % interfaces.size()];
}

}  // namespace

bool RegisterFuzzInterfaces(std::span<const FuzzInterfaceRow> rows) {
  Registry& registry = GetRegistry();
  registry.rows.insert(registry.rows.end(), rows.begin(), rows.end());
  registry.sorted = false;
  return true;
}

std::span<const FuzzInterfaceRow> FuzzInterfaces() {
  Registry& registry = GetRegistry();
  if (!registry.sorted) {
    std::sort(registry.rows.begin(), registry.rows.end(),
              [](const FuzzInterfaceRow& a, const FuzzInterfaceRow& b) {
                return std::strcmp(a.name, b.name) < 0;
              });
    registry.sorted = true;
  }
  return registry.rows;
}

bool& FuzzDomainMissed() {
  thread_local bool missed = false;
  return missed;
}

base::Value FuzzTaggedValue(FuzzInput& input, int depth) {
  const size_t kinds = depth > kFuzzMaxDepth ? 6 : 8;
  switch (input.Pick(kinds)) {
    case 0:
      return base::ValueFromKind(base::ValueKind::kNone);
    case 1:
      return base::ValueFromBool(input.Flag());
    case 2:
      return base::ValueFromInt(FuzzInteger<int32_t>(input));
    case 3: {
      const double value = FuzzFloating<double>(input);
      return base::ValueFromDouble(std::isfinite(value) ? value : 0.5);
    }
    case 4:
      return base::ValueFromString(FuzzOf<std::string>(input, depth + 1));
    case 5:
      return base::ValueFromBlob(
          FuzzOf<std::vector<uint8_t>>(input, depth + 1));
    case 6:
      return base::ValueFromDict(FuzzDictValue(input, depth + 1));
    default: {
      base::ListValue list;
      for (size_t n = FuzzCount(input, depth); n > 0; --n)
        base::ListAppend(list, FuzzTaggedValue(input, depth + 1));
      return base::ValueFromList(std::move(list));
    }
  }
}

base::DictValue FuzzDictValue(FuzzInput& input, int depth) {
  base::DictValue dict;
  for (size_t n = FuzzCount(input, depth); n > 0; --n) {
    const std::string key = FuzzOf<std::string>(input, kFuzzMaxDepth);
    base::DictSet(dict, key, FuzzTaggedValue(input, depth + 1));
  }
  return dict;
}

ScopedHandle NewFuzzPipeEnd() {
  ScopedHandle ours, theirs;
  CHECK_EQ(CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  return ours;
}

Message FuzzSendAndValidate(Message message, bool (*validate)(Message*),
                            const char* what) {
  Message received = SendThroughPipe(std::move(message));
  MessageHeaderValidator header("FuzzRoundTrip");
  CHECK(header.Accept(&received))
      << what << ": the header of our own writing is refused";
  CHECK(validate(&received)) << what << ": our own writing is refused";
  return received;
}

void FuzzInterfaceValidators(const uint8_t* data, size_t size) {
  UseCoreThunks();
  FuzzInput input(data, size);
  const FuzzInterfaceRow* row = PickInterface(input);
  if (!row) return;
  const uint8_t mode = input.Byte();
  const bool response = (mode & 1) && row->validate_response;
  // The input's own header, or one naming a method of the table.
  const bool raw_header = (mode & 2) || row->methods.empty();
  const size_t handle_count = (mode >> 2) & 3;
  const FuzzMethodRow* method =
      row->methods.empty() ? nullptr
                           : &row->methods[input.Pick(row->methods.size())];
  if (method && (mode & 0x10)) {
    ValidateWrittenAndPatched(*row, *method, response, input);
    return;
  }
  const std::string_view rest = input.Bytes(input.remaining());
  std::vector<uint8_t> bytes(rest.begin(), rest.end());
  if (!raw_header) {
    const uint32_t flags = response            ? kMessageIsResponse
                           : method->has_reply ? kMessageExpectsResponse
                                               : 0u;
    bytes = WithHeader(method->id, flags, response ? 1 : 0, rest);
  }
  Message message = ReceivedMessage(bytes, handle_count);
  ValidateAndRead(*row, response, &message);
}

void FuzzInterfaceRoundTrips(const uint8_t* data, size_t size) {
  UseCoreThunks();
  FuzzInput input(data, size);
  const FuzzInterfaceRow* row = PickInterface(input);
  if (!row || row->methods.empty()) return;
  const FuzzMethodRow& method = row->methods[input.Pick(row->methods.size())];
  FuzzDomainMissed() = false;
  if (method.has_reply && input.Flag())
    method.round_trip_response(input);
  else
    method.round_trip_request(input);
}

}  // namespace lumo::test
