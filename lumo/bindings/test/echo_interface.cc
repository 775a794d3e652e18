#include "lumo/bindings/test/echo_interface.h"

#include <cstring>

#include "base/check.h"
#include "base/functional/bind.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_util.h"

namespace test::lumom {

namespace {

using lumo::Message;
using lumo::ValidationContext;

constexpr uint32_t kParamsSize = 16;

// {header, pointer to the string}.
struct Echo_Params_Data {
  lumo::StructHeader header;
  lumo::WirePointer value;
};
static_assert(sizeof(Echo_Params_Data) == kParamsSize);

bool ValidateParams(const void* data, ValidationContext* context) {
  if (!lumo::ValidateStructVersion(data, kParamsSize, context)) return false;
  const auto* params = static_cast<const Echo_Params_Data*>(data);
  if (!lumo::ValidateNonNullPointer(params->value, 0, context)) return false;
  return lumo::ValidateSignedByteArray(params->value.Get(), context);
}

struct MethodRow {
  uint32_t name;
  bool has_response;
};
constexpr MethodRow kMethods[] = {{Echo::kEchoStringName, true},
                                  {Echo::kPingName, false}};

const MethodRow* FindMethod(uint32_t name) {
  for (const MethodRow& row : kMethods) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool ValidateMessage(Message* message, ValidationContext::Kind kind) {
  if (!message->serialized() || message->IsControlMessage()) return true;
  ValidationContext context(message, Echo::Name_, kind);
  const bool is_response = kind == ValidationContext::kResponse;
  if (is_response && !lumo::ValidateResponse(message, &context)) return false;
  const MethodRow* row = FindMethod(message->name());
  if (!row || (is_response && !row->has_response)) {
    lumo::ReportValidationError(
        &context, lumo::VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD);
    return false;
  }
  if (!is_response &&
      !(row->has_response
            ? lumo::ValidateRequestExpectingResponse(message, &context)
            : lumo::ValidateRequestWithoutResponse(message, &context))) {
    return false;
  }
  return ValidateParams(message->payload(), &context);
}

// Runs the callback of an EchoString call with the reply's string.
class EchoStringForwardToCallback : public lumo::MessageResponder {
 public:
  explicit EchoStringForwardToCallback(Echo::EchoStringCallback callback)
      : callback_(std::move(callback)) {}
  bool Accept(Message* message) override {
    std::move(callback_).Run(ReadEchoParam(message));
    return true;
  }
  bool IsConnected() override { return true; }

 private:
  Echo::EchoStringCallback callback_;
};

// Copies the synchronous reply out.
class EchoStringHandleSyncResponse : public lumo::MessageResponder {
 public:
  explicit EchoStringHandleSyncResponse(std::string* out) : out_(out) {}
  bool Accept(Message* message) override {
    *out_ = ReadEchoParam(message);
    return true;
  }
  bool IsConnected() override { return true; }

 private:
  std::string* out_;
};

}  // namespace

bool EchoRequestValidator::Accept(Message* message) {
  return ValidateMessage(message, ValidationContext::kRequest);
}

bool EchoResponseValidator::Accept(Message* message) {
  return ValidateMessage(message, ValidationContext::kResponse);
}

Message BuildEchoMessage(uint32_t name, uint32_t flags,
                         const std::string& value) {
  Message message(name, flags, 0);
  lumo::MessageBuffer* buffer = message.payload_buffer();
  const size_t params = buffer->Allocate(kParamsSize);
  const lumo::StructHeader header{kParamsSize, 0};
  std::memcpy(buffer->data() + params, &header, sizeof(header));
  const size_t text = lumo::SerializeString(value, buffer);
  lumo::SetPointer(buffer, params + offsetof(Echo_Params_Data, value), text);
  return message;
}

std::string ReadEchoParam(Message* message) {
  const auto* params =
      reinterpret_cast<const Echo_Params_Data*>(message->payload());
  return std::string(lumo::ReadStringView(
      reinterpret_cast<const lumo::ArrayHeader*>(params->value.Get())));
}

void EchoProxy::EchoString(const std::string& value,
                           EchoStringCallback callback) {
  Message message =
      BuildEchoMessage(kEchoStringName, lumo::kMessageExpectsResponse, value);
  client_->SendMessageWithResponder(
      &message,
      std::make_unique<EchoStringForwardToCallback>(std::move(callback)));
}

void EchoProxy::Ping(const std::string& value) {
  Message message = BuildEchoMessage(kPingName, 0, value);
  client_->SendMessage(&message);
}

bool EchoProxy::EchoStringSync(const std::string& value, std::string* out) {
  Message message = BuildEchoMessage(
      kEchoStringName, lumo::kMessageExpectsResponse | lumo::kMessageIsSync,
      value);
  return client_->SendMessageWithResponder(
      &message, std::make_unique<EchoStringHandleSyncResponse>(out));
}

bool EchoStub::Accept(Message* message) {
  if (message->name() != Echo::kPingName) return false;
  impl_->Ping(ReadEchoParam(message));
  return true;
}

bool EchoStub::AcceptWithResponder(
    Message* message, std::unique_ptr<lumo::MessageResponder> responder) {
  if (message->name() != Echo::kEchoStringName) return false;
  const uint64_t request_id = message->request_id();
  const uint32_t trace_nonce = message->header()->trace_nonce;
  const bool is_sync = message->has_flag(lumo::kMessageIsSync);
  impl_->EchoString(
      ReadEchoParam(message),
      base::BindSingleUse(
          [](std::unique_ptr<lumo::MessageResponder> responder,
             uint64_t request_id, uint32_t trace_nonce, bool is_sync,
             const std::string& reply) {
            Message response = BuildEchoMessage(
                Echo::kEchoStringName,
                lumo::kMessageIsResponse |
                    (is_sync ? uint32_t{lumo::kMessageIsSync} : 0u),
                reply);
            response.set_request_id(request_id);
            response.mutable_header()->trace_nonce = trace_nonce;
            responder->Accept(&response);
          },
          std::move(responder), request_id, trace_nonce, is_sync));
  return true;
}

EchoRemote::EchoRemote(
    lumo::ScopedHandle pipe,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
    : router_(std::move(pipe),
              lumo::MultiplexRouter::kSingleInterfaceWithSyncMethods, true,
              task_runner, Echo::Name_),
      client_(&router_, nullptr, std::make_unique<EchoResponseValidator>(),
              task_runner, Echo::Name_) {
  router_.StartReceiving();
}

EchoReceiver::EchoReceiver(
    Echo* impl, lumo::ScopedHandle pipe,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
    : stub_(impl),
      router_(std::move(pipe),
              lumo::MultiplexRouter::kSingleInterfaceWithSyncMethods, false,
              task_runner, Echo::Name_),
      client_(&router_, &stub_, std::make_unique<EchoRequestValidator>(),
              task_runner, Echo::Name_) {
  router_.StartReceiving();
}

}  // namespace test::lumom
