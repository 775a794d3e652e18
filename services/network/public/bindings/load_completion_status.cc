/*
 * Builds completion and CORS error records, filling in the time or the id on the spot.
 * CompletionStatusForCorsError goes through CompletionStatusForError for its time stamp, and the
 * NewCorsErrorStatus overloads all end in the three-argument one, which draws the id. Nothing is
 * kept between calls.
 */
#include "services/network/public/bindings/load_completion_status.h"

#include <utility>

#include "base/token.h"

namespace network::lumom {

namespace {

constexpr int32_t kErrFailed = -2;

TimeRecord NowOn(base::MonotonicClockSource* clock) {
  if (!clock) clock = base::DefaultClocks::Get<base::MonotonicClockSource>();
  return TimeRecord{clock->Now().SinceOrigin().InMicroseconds()};
}

}  // namespace

LoadCompletionStatus CompletionStatusForError(
    int32_t error, base::MonotonicClockSource* clock) {
  LoadCompletionStatus status;
  status.error_code = error;
  status.completion_time = NowOn(clock);
  return status;
}

LoadCompletionStatus CompletionStatusForCorsError(
    const CorsFailureRecord& cors_error, base::MonotonicClockSource* clock) {
  LoadCompletionStatus status = CompletionStatusForError(kErrFailed, clock);
  status.cors_error_status = cors_error;
  return status;
}

CorsFailureRecord NewCorsErrorStatus() {
  return NewCorsErrorStatus(kDefaultCorsError);
}

CorsFailureRecord NewCorsErrorStatus(int32_t error) {
  return NewCorsErrorStatus(error, kUnknownAddressSpace, kUnknownAddressSpace);
}

CorsFailureRecord NewCorsErrorStatus(int32_t error, std::string detail_text) {
  // The one-argument overload runs first, so the id is drawn and both address spaces are unknown
  // before the text is added.
  CorsFailureRecord record = NewCorsErrorStatus(error);
  record.detail_text = std::move(detail_text);
  return record;
}

CorsFailureRecord NewCorsErrorStatus(int32_t error,
                                     int32_t resource_address_space) {
  // The arguments (30, 1) become (30, 1, 3), 3 being the unknown space.
  return NewCorsErrorStatus(error, resource_address_space,
                            kUnknownAddressSpace);
}

CorsFailureRecord NewCorsErrorStatus(int32_t error,
                                     int32_t resource_address_space,
                                     int32_t expected_address_space) {
  CorsFailureRecord record;
  record.cors_error = error;
  record.resource_address_space = resource_address_space;
  record.expected_address_space = expected_address_space;
  // Drawn once per call, so two errors with equal arguments have different ids, while a copy of a
  // record keeps its id.
  const base::RandomToken id = base::RandomToken::CreateRandom();
  record.error_id = TokenRecord{id.high(), id.low()};
  return record;
}

}  // namespace network::lumom
