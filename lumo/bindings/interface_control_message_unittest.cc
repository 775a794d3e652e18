/*
 * Checks the control message payloads from three sides: the builders against golden bytes, the
 * readers against what the builders wrote, and the validators against hand-made payloads with the
 * exact error line expected for each. A last test covers the conversions between the unions and
 * their variant structs, including the fatal check on reading the wrong one. The validator cases
 * feed raw words rather than built messages, because the builders cannot produce most of the
 * malformed shapes.
 */
#include "lumo/bindings/interface_control_message.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

class InterfaceControlMessageTest : public testing::Test {
 protected:
  // Runs ahead of each test body, so the thunks are in place before the first message is built.
  void SetUp() override { test::UseCoreThunks(); }
};

// Sets the fields one by one rather than through a variant's constructor, so a single helper can
// make a notice of any tag.
RunOrClosePipeInput Notice(RunOrClosePipeInput::Tag tag, uint32_t version = 0,
                           base::TimeDelta timeout = base::TimeDelta()) {
  RunOrClosePipeInput input;
  input.tag = tag;
  input.version = version;
  input.timeout = timeout;
  return input;
}

TEST_F(InterfaceControlMessageTest, WritersMatchTheGoldenBytes) {
  const auto golden = test::GoldenBytes();
  struct Case {
    const char* golden_name;
    Message message;
    uint32_t name;
    uint32_t flags;
  };
  // The two replies carry request id 9, and the notices have no flags because they are one-way.
  Case cases[] = {
      {"run_flush_request", BuildRunRequestMessage({RunInput::kFlushRequest}),
       kRunMessageId, kMessageExpectsResponse},
      {"run_version_reply_4",
       BuildRunResponseMessage(
           9, RunOutput{RunOutput::kVersionQueryResult, 4}),
       kRunMessageId, kMessageIsResponse},
      {"run_flush_reply", BuildRunResponseMessage(9, std::nullopt),
       kRunMessageId, kMessageIsResponse},
      {"run_or_close_version_7",
       BuildRunOrClosePipeMessage(
           Notice(RunOrClosePipeInput::kVersionRequirement, 7)),
       kRunOrClosePipeMessageId, 0},
      {"run_or_close_idle_tracking_1500us",
       BuildRunOrClosePipeMessage(
           Notice(RunOrClosePipeInput::kIdleTrackingRequest, 0,
                  base::TimeDelta::FromMicroseconds(1500))),
       kRunOrClosePipeMessageId, 0},
      {"run_or_close_ack",
       BuildRunOrClosePipeMessage(
           Notice(RunOrClosePipeInput::kMessageAcknowledgement)),
       kRunOrClosePipeMessageId, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.golden_name);
    EXPECT_EQ(c.message.name(), c.name);
    EXPECT_EQ(c.message.flags(), c.flags);
    EXPECT_STREQ(c.message.interface_name(), "ControlMessageProxy");
    // Compares the payload alone; the name, flags and interface name are checked separately above.
    EXPECT_EQ(test::LowerHex(c.message.payload(), c.message.payload_num_bytes()),
              golden.at(c.golden_name));
  }
  // The request id is not part of the payload, so the golden bytes cannot vouch for it. Entry 1 is
  // the version reply.
  EXPECT_EQ(cases[1].message.request_id(), 9u);
}

TEST_F(InterfaceControlMessageTest, ReadersGiveBackWhatWasWritten) {
  for (RunInput::Tag tag : {RunInput::kVersionQuery, RunInput::kFlushRequest}) {
    EXPECT_EQ(ReadRunRequest(BuildRunRequestMessage({tag})).tag, tag);
  }
  EXPECT_EQ(ReadRunResponse(BuildRunResponseMessage(1, std::nullopt)),
            std::nullopt);
  // The largest version shows that all 32 bits survive the trip through the builder's 64-bit
  // value.
  const std::optional<RunOutput> output = ReadRunResponse(
      BuildRunResponseMessage(1, RunOutput{RunOutput::kVersionQueryResult,
                                           0xFFFFFFFF}));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->version, 0xFFFFFFFFu);
  // One notice for each tag. The timeout of -3 microseconds checks that the sign is kept on the
  // wire.
  const RunOrClosePipeInput notices[] = {
      Notice(RunOrClosePipeInput::kVersionRequirement, 12),
      Notice(RunOrClosePipeInput::kIdleTrackingRequest, 0,
             base::TimeDelta::FromMicroseconds(-3)),
      Notice(RunOrClosePipeInput::kMessageAcknowledgement),
      Notice(RunOrClosePipeInput::kIdleNotification),
  };
  for (const RunOrClosePipeInput& notice : notices) {
    SCOPED_TRACE(notice.tag);
    const RunOrClosePipeInput read =
        ReadRunOrClosePipeRequest(BuildRunOrClosePipeMessage(notice));
    EXPECT_EQ(read.tag, notice.tag);
    // For a variant that does not carry this field, both sides must show the default 0; the same
    // goes for the timeout below.
    EXPECT_EQ(read.version, notice.version);
    EXPECT_EQ(read.timeout, notice.timeout);
  }
}

// The payload of a control message as 32-bit words, validated alone.
TEST_F(InterfaceControlMessageTest, ValidatorsReportExactErrors) {
  using Validator = bool (*)(const void*, ValidationContext*);
  struct Case {
    const char* name;
    Validator validator;
    // {24, 0, 16, 1, 8, 0, 8, 0} is a 24-byte struct of version 0, a union of size 16 with tag 1,
    // a pointer of 8, and an 8-byte variant of version 0. The pointer counts from its own
    // position: it sits at byte 16, so 8 leads to byte 24, the seventh word.
    std::vector<uint32_t> payload;
    // The nesting depth the context starts at. Most cases use 0; 200 and 201 sit at the edge of
    // the limit, where the variant and the union itself go too deep.
    int depth;
    const char* log_line;  // null when valid
  } cases[] = {
      {"flush request", ValidateRunRequest, {24, 0, 16, 1, 8, 0, 8, 0}, 0,
       nullptr},
      {"version query", ValidateRunRequest, {24, 0, 16, 0, 8, 0, 8, 0}, 0,
       nullptr},
      {"null RunInput", ValidateRunRequest, {24, 0, 0, 0, 0, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 1)"},
      {"RunInput tag 2", ValidateRunRequest, {24, 0, 16, 2, 8, 0, 8, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunInput)"},
      {"flush pointer 0", ValidateRunRequest, {24, 0, 16, 1, 0, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 2)"},
      {"pointer 2^32", ValidateRunRequest, {24, 0, 16, 1, 0, 1}, 0,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_POINTER"},
      {"flush of 16 bytes", ValidateRunRequest,
       {24, 0, 16, 1, 8, 0, 16, 0, 0, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"request of 32 bytes", ValidateRunRequest,
       {32, 0, 16, 1, 16, 0, 0, 0, 8, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"union at depth 201", ValidateRunRequest, {24, 0, 16, 1, 8, 0, 8, 0},
       201, "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH"},
      {"variant past depth 200", ValidateRunRequest,
       {24, 0, 16, 1, 8, 0, 8, 0}, 200,
       "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH"},
      {"null RunOutput", ValidateRunResponse, {24, 0, 0, 0, 0, 0}, 0, nullptr},
      {"version result", ValidateRunResponse,
       {24, 0, 16, 0, 8, 0, 16, 0, 3, 0}, 0, nullptr},
      {"RunOutput tag 1", ValidateRunResponse,
       {24, 0, 16, 1, 8, 0, 16, 0, 3, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunOutput)"},
      {"version result pointer 0", ValidateRunResponse, {24, 0, 16, 0, 0, 0},
       0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 1)"},
      {"idle notification", ValidateRunOrClosePipeRequest,
       {24, 0, 16, 3, 8, 0, 8, 0}, 0, nullptr},
      {"RunOrClosePipeInput tag 4", ValidateRunOrClosePipeRequest,
       {24, 0, 16, 4, 8, 0, 8, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunOrClosePipeInput)"},
      {"idle notification pointer 0", ValidateRunOrClosePipeRequest,
       {24, 0, 16, 3, 0, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 4)"},
      {"version requirement of 8 bytes", ValidateRunOrClosePipeRequest,
       {24, 0, 16, 0, 8, 0, 8, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"null RunOrClosePipeInput", ValidateRunOrClosePipeRequest,
       {24, 0, 0, 2, 0, 0}, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
       "(null field 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored as 64-bit words so that the wire structs are aligned to 8 bytes, with the length
    // rounded up: six words are 24 bytes, and (24 + 7) / 8 gives 3.
    std::vector<uint64_t> aligned((c.payload.size() * 4 + 7) / 8);
    // Keeps the words in host order. On a little-endian host a pointer's low half comes first, so
    // the pair {0, 1} reads as 2^32.
    std::memcpy(aligned.data(), c.payload.data(), c.payload.size() * 4);
    test::ErrorLogCapture log;
    // The context is given the payload's own byte count, not the rounded one, so the bounds it
    // enforces are those of the case.
    ValidationContext context(aligned.data(), c.payload.size() * 4, 0, 0,
                              nullptr, "ControlRequestValidator", c.depth);
    // A case without a log line is a valid payload, so it must be accepted as well as stay silent.
    EXPECT_EQ(c.validator(aligned.data(), &context), c.log_line == nullptr);
    if (c.log_line) {
      // An assertion rather than an expectation, because the next line indexes the first entry.
      // Exactly one line also shows that the validator stops at its first error.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// Each union is made from its variant, travels as that variant, and reads
// back only as that variant.
TEST_F(InterfaceControlMessageTest, UnionsAreMadeFromAndReadAsTheirVariants) {
  // Relies on the implicit constructor that takes the variant struct and sets the matching tag.
  const RunOrClosePipeInput requirement = VersionRequirement{5};
  EXPECT_EQ(requirement.tag, RunOrClosePipeInput::kVersionRequirement);
  EXPECT_EQ(ReadRunOrClosePipeRequest(BuildRunOrClosePipeMessage(requirement))
                .get_version_requirement()
                .version,
            5u);
  // Three milliseconds travel as 3000 microseconds and must compare equal after the way back.
  const RunOrClosePipeInput tracking =
      IdleTrackingRequest{base::TimeDelta::FromMilliseconds(3)};
  EXPECT_EQ(ReadRunOrClosePipeRequest(BuildRunOrClosePipeMessage(tracking))
                .get_idle_tracking_request()
                .timeout,
            base::TimeDelta::FromMilliseconds(3));
  EXPECT_EQ(RunOrClosePipeInput(MessageAcknowledgement()).tag,
            RunOrClosePipeInput::kMessageAcknowledgement);
  EXPECT_EQ(RunOrClosePipeInput(IdleNotification()).tag,
            RunOrClosePipeInput::kIdleNotification);
  EXPECT_TRUE(ReadRunRequest(BuildRunRequestMessage(FlushRequest()))
                  .is_flush_request());
  EXPECT_TRUE(ReadRunRequest(BuildRunRequestMessage(VersionQuery()))
                  .is_version_query());
  const std::optional<RunOutput> output =
      ReadRunResponse(BuildRunResponseMessage(1, VersionQueryResult{8}));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->get_version_query_result().version, 8u);

  // Each death test runs its statement in a child process, so the failed check does not end this
  // test.
  EXPECT_DEATH(tracking.get_version_requirement(), "");
  EXPECT_DEATH(requirement.get_idle_tracking_request(), "");
}

}  // namespace
}  // namespace lumo
