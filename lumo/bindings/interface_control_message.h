#ifndef LUMO_BINDINGS_INTERFACE_CONTROL_MESSAGE_H_
#define LUMO_BINDINGS_INTERFACE_CONTROL_MESSAGE_H_

// The messages every interface endpoint understands besides its own
// methods: a run request (version query or flush) answered by a run
// response, and a one-way run-or-close-pipe notice whose rejection closes
// the connection. Their payloads are a 24-byte struct holding one inline
// union whose variant is a struct of its own.

#include <stdint.h>

#include <optional>

#include "base/time/time.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {

// The method names of the two kinds.
inline constexpr uint32_t kRunMessageId = 0xFFFFFFFF;
inline constexpr uint32_t kRunOrClosePipeMessageId = 0xFFFFFFFE;

// The variants of the three unions, each the struct its union points to.
struct VersionQuery {};
struct FlushRequest {};
struct VersionQueryResult {
  uint32_t version = 0;
};
struct VersionRequirement {
  uint32_t version = 0;
};
struct IdleTrackingRequest {
  // Microseconds on the wire.
  base::TimeDelta timeout;
};
struct MessageAcknowledgement {};
struct IdleNotification {};

// A union holds its tag and the fields of its variant; reading a variant
// that is not the one the tag names is a fatal check.
struct RunInput {
  enum Tag : uint32_t { kVersionQuery = 0, kFlushRequest = 1 };
  RunInput(Tag tag = kVersionQuery) : tag(tag) {}
  RunInput(VersionQuery) : tag(kVersionQuery) {}
  RunInput(FlushRequest) : tag(kFlushRequest) {}
  bool is_version_query() const { return tag == kVersionQuery; }
  bool is_flush_request() const { return tag == kFlushRequest; }

  Tag tag;
};

struct RunOutput {
  enum Tag : uint32_t { kVersionQueryResult = 0 };
  RunOutput(Tag tag = kVersionQueryResult, uint32_t version = 0)
      : tag(tag), version(version) {}
  RunOutput(VersionQueryResult result)
      : tag(kVersionQueryResult), version(result.version) {}
  VersionQueryResult get_version_query_result() const;

  Tag tag;
  uint32_t version;
};

struct RunOrClosePipeInput {
  enum Tag : uint32_t {
    kVersionRequirement = 0,
    kIdleTrackingRequest = 1,
    kMessageAcknowledgement = 2,
    kIdleNotification = 3,
  };
  RunOrClosePipeInput() = default;
  RunOrClosePipeInput(VersionRequirement requirement)
      : tag(kVersionRequirement), version(requirement.version) {}
  RunOrClosePipeInput(IdleTrackingRequest request)
      : tag(kIdleTrackingRequest), timeout(request.timeout) {}
  RunOrClosePipeInput(MessageAcknowledgement) : tag(kMessageAcknowledgement) {}
  RunOrClosePipeInput(IdleNotification) : tag(kIdleNotification) {}
  VersionRequirement get_version_requirement() const;
  IdleTrackingRequest get_idle_tracking_request() const;

  Tag tag = kVersionRequirement;
  // Of a version requirement.
  uint32_t version = 0;
  // Of an idle-tracking request.
  base::TimeDelta timeout;
};

// Unsent messages; the caller sets the request id of a run request.
Message BuildRunRequestMessage(const RunInput& input);
Message BuildRunResponseMessage(uint64_t request_id,
                                const std::optional<RunOutput>& output);
Message BuildRunOrClosePipeMessage(const RunOrClosePipeInput& input);

// Payload validators: the 24-byte struct, its union and the variant.
[[nodiscard]] bool ValidateRunRequest(const void* data,
                                      ValidationContext* context);
[[nodiscard]] bool ValidateRunResponse(const void* data,
                                       ValidationContext* context);
[[nodiscard]] bool ValidateRunOrClosePipeRequest(const void* data,
                                                 ValidationContext* context);

// Readers of validated payloads.
RunInput ReadRunRequest(const Message& message);
std::optional<RunOutput> ReadRunResponse(const Message& message);
RunOrClosePipeInput ReadRunOrClosePipeRequest(const Message& message);

}  // namespace lumo

#endif  // LUMO_BINDINGS_INTERFACE_CONTROL_MESSAGE_H_
